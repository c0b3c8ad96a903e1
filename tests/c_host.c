/*
 * A host written in C11 against the public header alone, compiled with
 * -Werror (and -pedantic-errors where thiscall is not in play) so the header
 * stays valid C. It defines its own
 * stream, whose operations carry PAGECOLOR_CALL as the table demands, and
 * drives one job of blank pages through the tables of the factory it is
 * given. host_abi_test compares its bytes with the C++ host's.
 */
#include <pagecolor.h>
#include <string.h>

typedef struct CHostStream {
  OutputStream base; /* first, so an OutputStream* is a CHostStream* */
  uint8_t* buffer;
  int32_t capacity;
  int32_t length;
  int32_t writes;
  int32_t flushes;
} CHostStream;

static int32_t PAGECOLOR_CALL CHostWrite(OutputStream* self, const uint8_t* data, int32_t length) {
  CHostStream* stream = (CHostStream*)self;
  if (length < 0 || length > stream->capacity - stream->length) return 0;
  memcpy(stream->buffer + stream->length, data, (size_t)length);
  stream->length += length;
  stream->writes += 1;
  return 1;
}

static int32_t PAGECOLOR_CALL CHostFlush(OutputStream* self) {
  ((CHostStream*)self)->flushes += 1;
  return 1;
}

static const OutputStreamOps kCHostStreamOps = {NULL, NULL, NULL, CHostWrite, CHostFlush};

/* Runs StartJob, pages blank pages (each one WriteLines of null lines and a
   normal EndPage) and EndJob. Returns the bytes stored in out, or -1 when a
   call failed; *writes and *flushes count the stream calls. */
int32_t RunCHostJob(DriverFactory* factory, const JobSettings* settings, int32_t pages, uint8_t* out,
                    int32_t capacity, int32_t* writes, int32_t* flushes) {
  CHostStream stream = {{&kCHostStreamOps}, out, capacity, 0, 0, 0};
  PageDriver* driver = factory->ops->CreateDriver(factory);
  bool ok = driver != NULL;
  if (ok) ok = driver->ops->StartJob(driver, &stream.base, "c host", settings);
  for (int32_t page = 0; ok && page < pages; ++page) {
    ok = driver->ops->StartPage(driver) && driver->ops->WriteLines(driver, NULL, settings->heightLines) &&
         driver->ops->EndPage(driver, false);
  }
  if (ok) ok = driver->ops->EndJob(driver, false, settings);
  factory->ops->DestroyDriver(factory, driver);
  *writes = stream.writes;
  *flushes = stream.flushes;
  return ok ? stream.length : -1;
}
