// Drives the built plug-in the way a C++ host does: loads the library at run
// time, declares the factory and the driver as abstract classes whose pure
// virtual functions follow the table order, and calls through them with a
// host stream that is itself a C++ object. Every job must give the same
// results, bytes and write boundaries as the same job driven through the C
// tables of the statically linked core. On 32-bit Windows this is the check
// that the tables are called like a C++ vtable (thiscall, callee pops).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/plugin_loader.h"
#include "support/recording_stream.h"
#include "support/test_settings.h"

// The host's declarations: nothing of the plug-in but JobSettings. They have
// external linkage on purpose: in an unnamed namespace the compiler knows that
// no class implements them and may turn every call into a pure-virtual trap.
namespace host {

class HostPageDriver {
 public:
  virtual bool StartJob(pagecolor_test::HostStream* output, const char* jobName, const JobSettings* settings) = 0;
  virtual bool EndJob(bool abort, const JobSettings* settings) = 0;
  virtual bool StartPage() = 0;
  virtual bool EndPage(bool abort) = 0;
  virtual bool WriteLines(const uint8_t* lines, int32_t count) = 0;

 protected:
  ~HostPageDriver() = default;
};

class HostDriverFactory {
 public:
  virtual HostPageDriver* CreateDriver() = 0;
  virtual void DestroyDriver(HostPageDriver* driver) = 0;

 protected:
  ~HostDriverFactory() = default;
};

}  // namespace host

extern "C" int32_t RunCHostJob(DriverFactory* factory, const JobSettings* settings, int32_t pages,
                               uint8_t* out, int32_t capacity, int32_t* writes, int32_t* flushes);

namespace {

using host::HostDriverFactory;
using host::HostPageDriver;
using pagecolor_test::DefaultSettings;
using pagecolor_test::Escaped;
using pagecolor_test::RecordingStream;

using HostInitializeDriver = HostDriverFactory** (*)(HostDriverFactory**);

const char kHeaderOpening[] = "\x1b\x01@EJL \n@EJL SJ ID=\"";
const char kReset[] = "\x1drhE";
const char kTrailer[] = "@EJL \n\x1b\x01@EJL \n@EJL EJ \n\x1b\x01@EJL \n";

HostInitializeDriver LoadHostEntry() {
  std::string error;
  InitializeDriverFunction entry = pagecolor_test::LoadPlugin(&error);
  EXPECT_NE(entry, nullptr) << error;
  return reinterpret_cast<HostInitializeDriver>(entry);
}

HostDriverFactory* HostFactory() {
  HostInitializeDriver entry = LoadHostEntry();
  if (entry == nullptr) return nullptr;
  HostDriverFactory* factory = nullptr;
  entry(&factory);
  return factory;
}

// One WriteLines call: count lines of pattern, or count blank lines (null).
struct Lines {
  int32_t count;
  bool blank = false;
};

struct Page {
  std::vector<Lines> calls;
  bool abort = false;
};

struct Job {
  const char* name;
  const char* jobName;
  JobSettings settings;
  std::vector<Page> pages;
  bool abort = false;
  int failWrite = 0;     // the stream fails its Nth Write (0: none)
  int32_t flushResult = 1;
  int runs = 1;          // jobs run one after another on one driver
  const char* results;   // expected result of every call, in order
};

// Lines with runs and varying bytes, different for every line and plane.
std::vector<uint8_t> Pattern(const JobSettings& s, int32_t firstLine, int32_t count) {
  const int32_t planes = PAGECOLOR_PLANES(s.colorMode);
  const int32_t stride = PAGECOLOR_SRC_STRIDE(s.colorMode, s.widthPixels);
  std::vector<uint8_t> lines(size_t(count) * size_t(planes) * size_t(stride));
  size_t at = 0;
  for (int32_t line = firstLine; line < firstLine + count; ++line)
    for (int32_t plane = 0; plane < planes; ++plane)
      for (int32_t i = 0; i < stride; ++i)
        lines[at++] = ((line / 3 + i / 5 + plane) % 4 == 0) ? 0 : uint8_t(line * 31 + i * 17 + plane * 5);
  return lines;
}

struct Transcript {
  std::string results;
  std::vector<std::string> writes;
  int flushCount = 0;
};

// Runs a job through either view of the driver; Driver adapts the calls.
template <class Driver>
Transcript RunJob(Driver& driver, const Job& job) {
  RecordingStream stream(job.failWrite, job.flushResult);
  Transcript t;
  auto note = [&t](bool ok) { t.results += ok ? '1' : '0'; };
  for (int run = 0; run < job.runs; ++run) {
    const bool started = driver.StartJob(stream, job.jobName, &job.settings);
    note(started);
    if (!started) {
      note(driver.EndJob(true, &job.settings));
      continue;
    }
    for (const Page& page : job.pages) {
      note(driver.StartPage());
      int32_t line = 0;
      for (const Lines& call : page.calls) {
        const std::vector<uint8_t> lines = Pattern(job.settings, line, call.count);
        note(driver.WriteLines(call.blank ? nullptr : lines.data(), call.count));
        line += call.count;
      }
      note(driver.EndPage(page.abort));
    }
    note(driver.EndJob(job.abort, &job.settings));
  }
  t.writes = stream.writes();
  t.flushCount = stream.flushCount();
  return t;
}

class HostView {
 public:
  explicit HostView(HostDriverFactory* factory) : factory_(factory), driver_(factory->CreateDriver()) {}
  ~HostView() { factory_->DestroyDriver(driver_); }
  bool StartJob(RecordingStream& s, const char* name, const JobSettings* settings) {
    return driver_->StartJob(&s, name, settings);
  }
  bool EndJob(bool abort, const JobSettings* settings) { return driver_->EndJob(abort, settings); }
  bool StartPage() { return driver_->StartPage(); }
  bool EndPage(bool abort) { return driver_->EndPage(abort); }
  bool WriteLines(const uint8_t* lines, int32_t count) { return driver_->WriteLines(lines, count); }

 private:
  HostDriverFactory* factory_;
  HostPageDriver* driver_;
};

class CTablesView {
 public:
  CTablesView() : driver_(pagecolor_test::NewDriver()) {}
  bool StartJob(RecordingStream& s, const char* name, const JobSettings* settings) {
    return driver_->ops->StartJob(driver_.get(), s.AsOutputStream(), name, settings);
  }
  bool EndJob(bool abort, const JobSettings* settings) {
    return driver_->ops->EndJob(driver_.get(), abort, settings);
  }
  bool StartPage() { return driver_->ops->StartPage(driver_.get()); }
  bool EndPage(bool abort) { return driver_->ops->EndPage(driver_.get(), abort); }
  bool WriteLines(const uint8_t* lines, int32_t count) {
    return driver_->ops->WriteLines(driver_.get(), lines, count);
  }

 private:
  pagecolor_test::DriverPtr driver_;
};

JobSettings With(JobSettings s, void (*change)(JobSettings&)) {
  change(s);
  return s;
}

// Results: StartJob, then per page StartPage, each WriteLines, EndPage; EndJob.
const Job kJobs[] = {
    {"no pages", "abi", DefaultSettings(), {}, false, 0, 1, 1, "11"},
    {"gray page in three calls", "abi", DefaultSettings(64, 100), {{{{1}, {50}, {49}}}}, false, 0, 1, 1,
     "1111111"},
    {"compressed CMYK, short page completed by EndPage, no job name", nullptr,
     With(DefaultSettings(100, 130), [](JobSettings& s) { s.colorMode = 5; }), {{{{70}}}}, false, 0, 1, 1,
     "11111"},
    {"one-bit CMYK, turned page", "",
     With(DefaultSettings(90, 80), [](JobSettings& s) { s.colorMode = 3; s.orientation = 0; }),
     {{{{80}}}}, false, 0, 1, 1, "11111"},
    {"mono at level 0, two pages with blank lines",
     "abi",
     With(DefaultSettings(200, 70), [](JobSettings& s) { s.colorMode = 0; s.printerLevel = 0; }),
     {{{{20}, {20, true}, {30}}}, {{{70, true}}}}, false, 0, 1, 1, "1111111111"},
    {"aborted page and job", "abi", DefaultSettings(64, 100), {{{{10}}, true}}, true, 0, 1, 1, "11111"},
    {"two jobs on one driver", "abi", DefaultSettings(64, 50), {{{{50}}}}, false, 0, 1, 2, "1111111111"},
    {"first write fails", "abi", DefaultSettings(), {{{{10}}}}, false, 1, 1, 1, "01"},
    {"first band write fails", "abi", DefaultSettings(64, 100), {{{{100}}, true}}, true, 5, 1, 1, "11011"},
    {"flush fails", "abi", DefaultSettings(), {}, false, 0, 0, 1, "10"},
};

void ExpectSameWrites(const Transcript& host, const Transcript& c) {
  ASSERT_EQ(host.writes.size(), c.writes.size());
  for (size_t i = 0; i < host.writes.size(); ++i) {
    ASSERT_EQ(Escaped(host.writes[i]), Escaped(c.writes[i])) << "write " << i + 1;
  }
}

TEST(HostAbi, ExportResolvesToTheLoadedLibrary) {
  std::string error;
  InitializeDriverFunction entry = pagecolor_test::LoadPlugin(&error);
  ASSERT_NE(entry, nullptr) << error;
  // Not the statically linked copy: the test really goes through the library.
  EXPECT_NE(entry, &InitializeDriver);

  DriverFactory* first = nullptr;
  DriverFactory* second = nullptr;
  EXPECT_EQ(entry(&first), &first);
  EXPECT_EQ(entry(&second), &second);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_NE(first, pagecolor_test::Factory());
  EXPECT_EQ(entry(nullptr), nullptr);
}

TEST(HostAbi, CreatesAndDestroysDriversThroughTheFactory) {
  HostDriverFactory* factory = HostFactory();
  ASSERT_NE(factory, nullptr);
  HostPageDriver* a = factory->CreateDriver();
  HostPageDriver* b = factory->CreateDriver();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  factory->DestroyDriver(a);
  factory->DestroyDriver(nullptr);
  factory->DestroyDriver(b);
}

TEST(HostAbi, DestroyingADriverMidJobWritesNothing) {
  HostDriverFactory* factory = HostFactory();
  ASSERT_NE(factory, nullptr);
  const JobSettings settings = DefaultSettings(64, 100);
  RecordingStream stream;
  HostPageDriver* driver = factory->CreateDriver();
  ASSERT_NE(driver, nullptr);
  ASSERT_TRUE(driver->StartJob(&stream, "abi", &settings));
  ASSERT_TRUE(driver->StartPage());
  const std::vector<uint8_t> lines = Pattern(settings, 0, 10);
  ASSERT_TRUE(driver->WriteLines(lines.data(), 10));
  const int writes = stream.writeCount();
  factory->DestroyDriver(driver);
  EXPECT_EQ(stream.writeCount(), writes);
  EXPECT_EQ(stream.flushCount(), 0);
}

TEST(HostAbi, JobsMatchTheCTablesOfTheCore) {
  HostDriverFactory* factory = HostFactory();
  ASSERT_NE(factory, nullptr);
  for (const Job& job : kJobs) {
    SCOPED_TRACE(job.name);
    HostView hostView(factory);
    CTablesView cView;
    const Transcript host = RunJob(hostView, job);
    const Transcript c = RunJob(cView, job);
    EXPECT_EQ(host.results, job.results);
    EXPECT_EQ(c.results, job.results);
    EXPECT_EQ(host.flushCount, c.flushCount);
    ExpectSameWrites(host, c);
    ASSERT_FALSE(host.writes.empty());
    EXPECT_EQ(host.writes[0].rfind(kHeaderOpening, 0), 0u) << Escaped(host.writes[0]);
  }
}

TEST(HostAbi, JobWithoutPagesEndsWithResetTrailerAndOneFlush) {
  HostDriverFactory* factory = HostFactory();
  ASSERT_NE(factory, nullptr);
  HostView view(factory);
  const Transcript t = RunJob(view, kJobs[0]);
  ASSERT_EQ(t.writes.size(), 6u);
  EXPECT_EQ(t.writes[4], kReset);
  EXPECT_EQ(t.writes[5], kTrailer);
  EXPECT_EQ(t.flushCount, 1);
}

// A C host on the loaded library and a C++ host must see the same job.
TEST(HostAbi, CHostSeesTheSameJobAsTheCppHost) {
  std::string error;
  InitializeDriverFunction entry = pagecolor_test::LoadPlugin(&error);
  ASSERT_NE(entry, nullptr) << error;
  DriverFactory* factory = nullptr;
  entry(&factory);
  ASSERT_NE(factory, nullptr);

  Job job{"two blank pages", "c host", DefaultSettings(120, 90), {}, false, 0, 1, 1, "11111111"};
  job.pages = {{{{90, true}}}, {{{90, true}}}};
  HostView cppHost(HostFactory());
  const Transcript expected = RunJob(cppHost, job);
  ASSERT_EQ(expected.results, job.results);
  std::string joined;
  for (const std::string& w : expected.writes) joined += w;

  std::vector<uint8_t> out(joined.size() + 64);
  int32_t writes = 0;
  int32_t flushes = 0;
  const int32_t length = RunCHostJob(factory, &job.settings, 2, out.data(), int32_t(out.size()), &writes, &flushes);
  ASSERT_EQ(length, int32_t(joined.size()));
  EXPECT_EQ(Escaped(std::string(out.begin(), out.begin() + length)), Escaped(joined));
  EXPECT_EQ(size_t(writes), expected.writes.size());
  EXPECT_EQ(flushes, 1);
}

}  // namespace
