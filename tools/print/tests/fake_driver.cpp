// A stand-in plug-in for the tests of pagecolor-print: it exports
// InitializeDriver like the real one, refuses calls out of the host's
// calling order, and writes what it was given instead of printer commands:
//   "job name=... level=... (every JobSettings field)\n"
//   per page: "page\n" and heightLines host lines exactly as received
//             (blank lines as zero bytes), "endpage\n"
//   "endjob\n"
// FAKE_DRIVER_FAIL_PAGE=N makes WriteLines fail on page N.
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#define PAGECOLOR_BUILDING
#include "pagecolor.h"

namespace {

// Implements the driver interface for tests by checking the order of calls and writing what
// arrives to the job's output stream. CreateDriver hands out the embedded base, and Self turns it
// back into the whole object in each later call. StartJob opens a job and copies its settings;
// pages then go through StartPage, WriteLines and EndPage before EndJob. The two open flags and
// the line count carry the state by which calls are refused.
struct FakeDriver {
  // Must stay the first member, as Self casts its address to that of the whole object.
  PageDriver base;
  OutputStream* output = nullptr;
  JobSettings settings{};
  bool jobOpen = false, pageOpen = false;
  int page = 0, failPage = 0;
  int64_t lines = 0, lineBytes = 0;
};

FakeDriver* Self(PageDriver* driver) { return reinterpret_cast<FakeDriver*>(driver); }

bool Write(FakeDriver* d, const std::string& text) {
  return d->output->ops->Write(d->output, reinterpret_cast<const uint8_t*>(text.data()),
                               static_cast<int32_t>(text.size())) != 0;
}

bool PAGECOLOR_CALL StartJob(PageDriver* driver, OutputStream* output, const char* name,
                             const JobSettings* s) {
  FakeDriver* d = Self(driver);
  if (d->jobOpen || s->widthPixels < 1 || s->heightLines < 1) return false;
  d->output = output;
  // Copied because WriteLines and EndPage still need the height after this call.
  d->settings = *s;
  d->page = 0;
  d->lineBytes = int64_t{PAGECOLOR_SRC_STRIDE(s->colorMode, s->widthPixels)} *
                 PAGECOLOR_PLANES(s->colorMode);
  const char* fail = std::getenv("FAKE_DRIVER_FAIL_PAGE");
  // Pages count from 1, so 0, which atoi also gives for text that is no number, fails none.
  d->failPage = fail ? std::atoi(fail) : 0;
  char text[1024];
  std::snprintf(text, sizeof text,
                "job name=%s level=%d duplex=%d orientation=%d paper=%d media=%d width=%d "
                "height=%d xres=%d yres=%d mode=%d tray=%d face=%d ri=%d copies=%d collate=%d "
                "toner=%d raster=%d\n",
                name ? name : "(null)", s->printerLevel, s->duplexMode, s->orientation,
                s->paperCode, s->mediaType, s->widthPixels, s->heightLines, s->xResolution,
                s->yResolution, s->colorMode, s->paperSource, s->outputFace,
                s->resolutionImprovement, s->copies, s->collate, s->tonerSave, s->rasterAttribute);
  if (!Write(d, text)) return false;
  // Set only after the write succeeded, so a failed start leaves no job open.
  d->jobOpen = true;
  return true;
}

// An abort succeeds in any state and drops an open page. A normal end needs an open job with its
// page ended, but clears jobOpen even when it fails.
bool PAGECOLOR_CALL EndJob(PageDriver* driver, bool abort, const JobSettings*) {
  FakeDriver* d = Self(driver);
  bool wasOpen = d->jobOpen;
  d->jobOpen = false;
  if (abort) {
    d->pageOpen = false;
    return true;
  }
  if (!wasOpen || d->pageOpen) return false;
  return Write(d, "endjob\n") && d->output->ops->Flush(d->output) != 0;
}

bool PAGECOLOR_CALL StartPage(PageDriver* driver) {
  FakeDriver* d = Self(driver);
  if (!d->jobOpen || d->pageOpen) return false;
  d->pageOpen = true;
  d->lines = 0;
  ++d->page;
  return Write(d, "page\n");
}

bool PAGECOLOR_CALL WriteLines(PageDriver* driver, const uint8_t* lines, int32_t count) {
  FakeDriver* d = Self(driver);
  // The sum is 64 bits wide, so a large count cannot wrap past the limit.
  if (!d->pageOpen || count < 0 || d->lines + count > d->settings.heightLines) return false;
  if (d->page == d->failPage) return false;
  // Declared outside the if so that the zero bytes live until the write below.
  std::vector<uint8_t> zeros;
  if (lines == nullptr) {
    zeros.assign(static_cast<size_t>(d->lineBytes * count), 0);
    lines = zeros.data();
  }
  d->lines += count;
  return count == 0 ||
         d->output->ops->Write(d->output, lines, static_cast<int32_t>(d->lineBytes * count)) != 0;
}

bool PAGECOLOR_CALL EndPage(PageDriver* driver, bool abort) {
  FakeDriver* d = Self(driver);
  if (!d->pageOpen) return false;
  // Closed before the checks, so a page that ends short can still be followed by EndJob.
  d->pageOpen = false;
  if (abort) return true;
  // The host must have delivered the whole page; the real plug-in would pad.
  if (d->lines != d->settings.heightLines) return false;
  return Write(d, "endpage\n");
}

// The entries follow the order of the fields in PageDriverOps, which differs from the calling
// order: EndPage stands before WriteLines.
const PageDriverOps kDriverOps = {StartJob, EndJob, StartPage, EndPage, WriteLines};

PageDriver* PAGECOLOR_CALL CreateDriver(DriverFactory*) {
  // Without memory the host gets null, not an exception through the plug-in interface.
  FakeDriver* d = new (std::nothrow) FakeDriver;
  if (d != nullptr) d->base.ops = &kDriverOps;
  return d ? &d->base : nullptr;
}

void PAGECOLOR_CALL DestroyDriver(DriverFactory*, PageDriver* driver) { delete Self(driver); }

const DriverFactoryOps kFactoryOps = {CreateDriver, DestroyDriver};
DriverFactory gFactory = {&kFactoryOps};

}  // namespace

// The factory is one static object, which the caller must not free; a null slot is simply
// returned.
extern "C" PAGECOLOR_EXPORT DriverFactory** InitializeDriver(DriverFactory** slot) {
  if (slot != nullptr) *slot = &gFactory;
  return slot;
}
