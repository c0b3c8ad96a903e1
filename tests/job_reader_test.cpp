// The job reader on the plug-in's own jobs, in every build (under wine too):
// files of several jobs, bytes that are not a job after one, and the check
// that writes nothing giving the same verdict as decoding on every damaged
// byte of a compressed job.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reader/job_reader.h"
#include "support/job_stream.h"
#include "support/recording_stream.h"
#include "support/test_settings.h"

namespace pagecolor_test {
namespace {

namespace reader = pagecolor::reader;

std::string PrintJob(int32_t colorMode, int32_t printerLevel, uint32_t seed) {
  JobSettings s = DefaultSettings(40, 120);
  s.colorMode = colorMode;
  s.printerLevel = printerLevel;
  const int32_t hostLineBytes =
      PAGECOLOR_SRC_STRIDE(s.colorMode, s.widthPixels) * PAGECOLOR_PLANES(s.colorMode);
  RecordingStream stream;
  DriverPtr driver = NewDriver();
  EXPECT_TRUE(RunJob(driver.get(), stream, s, {MakePage(2, 120, hostLineBytes, seed)}).ended);
  return stream.bytes();
}

bool Read(const std::string& bytes, bool decode, std::vector<reader::Job>* jobs,
          reader::ReadError* error) {
  reader::ReadOptions options;
  if (decode) {
    options.onBand = [](const reader::Job&, const reader::PageInfo&, const reader::BandInfo&,
                        const reader::BandRows&) { return true; };
  }
  return reader::ReadJobs(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), options,
                          jobs, error);
}

TEST(JobReader, ReadsConcatenatedJobs) {
  const std::string a = PrintJob(5, 2, 1);
  const std::string b = PrintJob(2, 0, 2);
  struct Case {
    const char* name;
    std::string bytes;
    size_t jobs;           // read when it succeeds
    const char* error;     // start of the message, or null
    size_t errorOffset;
  };
  const Case kCases[] = {
      {"one", a, 1, nullptr, 0},
      {"two of different shapes", a + b, 2, nullptr, 0},
      {"three", a + b + a, 3, nullptr, 0},
      {"a stray byte after a job", a + "\n", 0,
       "expected end of file or the EJL header of another job", a.size()},
      {"a second job cut short", a + b.substr(0, b.size() - 1), 0, "expected EJL trailer", 0},
      {"the start of a header only", a + b.substr(0, 5), 0, "expected EJL job header",
       a.size()},
      {"nothing", "", 0, "expected EJL job header", 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<reader::Job> jobs;
    reader::ReadError error;
    const bool ok = Read(c.bytes, false, &jobs, &error);
    ASSERT_EQ(ok, c.error == nullptr) << error.message;
    if (ok) {
      ASSERT_EQ(jobs.size(), c.jobs);
      size_t at = 0;
      for (const reader::Job& job : jobs) {
        EXPECT_EQ(job.offset, at);
        EXPECT_EQ(job.pages.size(), 1u);
        at += job.bytes;
      }
      EXPECT_EQ(at, c.bytes.size());
    } else {
      EXPECT_EQ(error.message.rfind(c.error, 0), 0u) << error.message;
      if (c.errorOffset != 0) {
        EXPECT_EQ(error.offset, c.errorOffset);
      }
    }
  }
}

// Every byte of the page damaged in turn: checking and decoding agree.
TEST(JobReader, CheckingAgreesWithDecodingOnEveryDamagedByte) {
  for (const int32_t level : {0, 2}) {
    for (const int32_t mode : {2, 5}) {
      SCOPED_TRACE(testing::Message() << "level " << level << " mode " << mode);
      const std::string job = PrintJob(mode, level, 3);
      std::vector<reader::Job> jobs;
      reader::ReadError error;
      ASSERT_TRUE(Read(job, false, &jobs, &error)) << error.message;
      const size_t pageStart = jobs[0].pages[0].offset;
      const size_t pageEnd = pageStart + jobs[0].pages[0].wireBytes;
      int faults = 0;
      for (size_t at = pageStart; at < pageEnd; ++at) {
        {
          // Low and high bits in turn.
          const uint8_t mask = (at & 1) ? 0x80 : 0x01;
          std::string damaged = job;
          damaged[at] = char(damaged[at] ^ mask);
          reader::ReadError checked, decoded;
          const bool checkOk = Read(damaged, false, &jobs, &checked);
          const bool decodeOk = Read(damaged, true, &jobs, &decoded);
          ASSERT_EQ(checkOk, decodeOk) << "byte " << at;
          ASSERT_EQ(checked.offset, decoded.offset) << "byte " << at;
          ASSERT_EQ(checked.message, decoded.message) << "byte " << at;
          faults += !checkOk;
        }
      }
      // The sweep met faults (not every flip is one: some change pixels only).
      EXPECT_GT(faults, 0);
    }
  }
}

}  // namespace
}  // namespace pagecolor_test
