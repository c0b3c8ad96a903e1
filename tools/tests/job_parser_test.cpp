// The job parser on jobs written byte by byte: every format decodes to its
// pages, every broken rule is reported at the offset where it is broken, and
// no truncation or corruption makes it crash or read past the job.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "job_writer.h"
#include "reader/job_reader.h"

namespace pagecolor_tool_test {
namespace {

using pagecolor::reader::Job;
using pagecolor::reader::PageInfo;
using pagecolor::reader::PageRaster;
using pagecolor::reader::ReadError;
using pagecolor::reader::ReadOptions;

// Everything one run of the reader yields, so a test can check success, structure, error and
// pixels together. `job` stays default-constructed when the reader returns no job, and `error` has
// meaning only when `ok` is false.
struct Parsed {
  bool ok = false;
  Job job;
  ReadError error;
  std::vector<PageRaster> pages;
};

// Runs the reader over the whole string and collects its results. `options` is taken by value
// because its `onPage` is replaced here; a callback set by the caller would never run, while
// limits such as `maxPageBytes` pass through.
Parsed Parse(const std::string& bytes, ReadOptions options = {}) {
  Parsed p;
  // The rasters reach the tests only through this callback, so each one is copied into `p.pages`
  // in the order of delivery. `p` is captured by reference and outlives the ReadJobs call.
  options.onPage = [&](const Job&, const PageInfo&, const PageRaster& raster) {
    p.pages.push_back(raster);
    return true;
  };
  std::vector<pagecolor::reader::Job> jobs;
  p.ok = pagecolor::reader::ReadJobs(reinterpret_cast<const uint8_t*>(bytes.data()),
                                     bytes.size(), options, &jobs, &p.error);
  // Only the first job is kept; a test on input with several jobs would have to look at the rest
  // itself.
  if (!jobs.empty()) p.job = jobs[0];
  return p;
}

// Text for assertion messages, so that a failed check shows what the reader complained about and
// where.
std::string Describe(const Parsed& p) {
  return p.ok ? "parsed" : "offset " + std::to_string(p.error.offset) + ": " + p.error.message;
}

// A round trip: pages written by JobWriter must come back with the same setup values, band split
// and plane bytes. The two pages also show that state is reset between them, since band numbers
// start again at 0 on the second.
TEST(JobParser, ReadsUncompressedJobsOfEveryFormat) {
  struct Case {
    const char* name;
    JobShape shape;
  };
  // The shape values are level, 600 dpi flag, plane count, one-bit flag and paper code; code 0
  // stands for a custom size.
  const Case kCases[] = {
      {"mono one-bit, level 1", {1, true, 1, true, 14}},
      {"gray 8-bit, level 0, 300 dpi", {0, false, 1, false, 14}},
      {"CMYK one-bit, level 3, custom size", {3, false, 4, true, 0}},
      {"CMYK 8-bit, level 2", {2, true, 4, false, 13}},
      {"CMYK 8-bit, level 0", {0, true, 4, false, 14}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The sizes handed to the writer are the page plus margins: 240 across, and 240 down at 600
    // dpi or 120 otherwise. They matter for the custom size case, which is not 600 dpi and so
    // declares 277 x 270 for a page of 37 x 150.
    JobWriter writer(c.shape, 37 + 240, 150 + (c.shape.y600 ? 240 : 120));
    const InkPage first = MakePage(c.shape, 37, 150, 1);
    const InkPage second = MakePage(c.shape, 37, 150, 2);
    writer.AddPage(first);
    writer.AddPage(second);
    const Parsed p = Parse(writer.Finish());
    ASSERT_TRUE(p.ok) << Describe(p);
    EXPECT_EQ(p.job.name, "Fixture");
    EXPECT_EQ(p.job.setup.levelZero, c.shape.level == 0);
    EXPECT_EQ(p.job.setup.planes, c.shape.planes);
    EXPECT_EQ(p.job.setup.oneBit, c.shape.oneBit);
    // An ASSERT, because the checks below index both pages and would run past the vector if one
    // were lacking.
    ASSERT_EQ(p.job.pages.size(), 2u);
    // 150 lines: 44 + 64 + 42 at 600 dpi, 54 + 64 + 32 otherwise.
    const std::vector<int> lines = c.shape.y600 ? std::vector<int>{44, 64, 42}
                                                : std::vector<int>{54, 64, 32};
    ASSERT_EQ(p.job.pages[1].bands.size(), lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(p.job.pages[1].bands[i].lines, lines[i]);
      EXPECT_EQ(p.job.pages[1].bands[i].number, static_cast<int>(i));
    }
    EXPECT_EQ(p.job.pages[0].heightLines, 150);
    EXPECT_EQ(p.job.pages[0].widthPixels, 37);
    // The raw size counts both pages and all planes. For the 8-bit gray case that is 2 * 150 * 37
    // * 1 = 11100 bytes.
    EXPECT_EQ(p.job.rawBytes, 2u * 150 * first.lineBytes * c.shape.planes);
    ASSERT_EQ(p.pages.size(), 2u);
    for (int plane = 0; plane < c.shape.planes; ++plane) {
      EXPECT_EQ(p.pages[0].plane[plane], first.planes[plane]) << "plane " << plane;
      EXPECT_EQ(p.pages[1].plane[plane], second.planes[plane]) << "plane " << plane;
    }
  }
}

TEST(JobParser, AcceptsAJobWithoutPages) {
  const Parsed p = Parse(JobWriter(JobShape{}).Finish());
  ASSERT_TRUE(p.ok) << Describe(p);
  EXPECT_TRUE(p.job.pages.empty());
  EXPECT_EQ(p.job.options.size(), 9u);  // all but DX at level 1
}

// Streams whose bytes follow from the encoder's rules for these lines; the
// variant is the one the printer level selects.
TEST(JobParser, DecodesCompressedPlanesWithTheLevelsVariant) {
  // `streams` has one entry per plane, and `coded` picks the one that carries `line`; the
  // remaining planes must decode to zeros.
  struct Case {
    const char* name;
    int level;
    int planes;
    int width;
    std::vector<std::string> streams;
    std::string line;  // what the stream of index `coded` decodes to
    size_t coded;
  };
  // One byte that decodes to a whole blank line, whatever its width; it fills the planes that are
  // not under test.
  const std::string zero = Bytes({0x7e});
  const Case kCases[] = {
      {"one plane, line-aligned", 1, 1, 4, {Bytes({0xef, 0xe0, 0xc1, 0xff, 0x0f})},
       Bytes({0x10, 0x20, 0x20, 0x20}), 0},
      {"literal run at line end, line-aligned", 2, 1, 6, {Bytes({0x2f, 0x57, 0x53, 0x53})},
       Bytes({7, 9, 7, 9, 7, 9}), 0},
      {"literal run at line end, continuous", 0, 1, 6, {Bytes({0x2f, 0x57, 0x53, 0xd3, 0x3f})},
       Bytes({7, 9, 7, 9, 7, 9}), 0},
      {"four planes", 3, 4, 4, {zero, Bytes({0xef, 0xe0, 0xc1, 0xff, 0x0f}), zero, zero},
       Bytes({0x10, 0x20, 0x20, 0x20}), 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    JobShape shape;
    shape.level = c.level;
    shape.planes = c.planes;
    JobWriter writer(shape);
    // One band of a single line with method 30, the compressed one. A single plane's stream is
    // stored bare, while four planes need the prefix and plane headers that FourPlaneBlock puts
    // around them.
    writer.AddBand(0, 1, c.width, 30,
                   c.planes == 1 ? c.streams[0] : FourPlaneBlock(c.streams, c.width, 1));
    writer.AddFormFeed();
    const Parsed p = Parse(writer.Finish());
    ASSERT_TRUE(p.ok) << Describe(p);
    ASSERT_EQ(p.pages.size(), 1u);
    for (int plane = 0; plane < c.planes; ++plane) {
      // Only the coded plane may hold data. In the four-plane case that is plane 1, so a stream
      // decoded into the wrong plane shows up both there and in a plane that should be blank.
      const std::string want = plane == static_cast<int>(c.coded) ? c.line
                                                                  : std::string(c.width, '\0');
      EXPECT_EQ(std::string(p.pages[0].plane[plane].begin(), p.pages[0].plane[plane].end()), want)
          << "plane " << plane;
    }
  }
}

TEST(JobParser, RejectsAStreamOfTheOtherVariant) {
  // The continuous stream of 07 09 07 09 07 09 carries a trailing escape that
  // the line-aligned reader of a level 1 job must not accept.
  JobWriter writer(JobShape{});
  writer.AddBand(0, 1, 6, 30, Bytes({0x2f, 0x57, 0x53, 0xd3, 0x3f}));
  writer.AddFormFeed();
  const std::string job = writer.Finish();
  const Parsed p = Parse(job);
  ASSERT_FALSE(p.ok);
  EXPECT_NE(p.error.message.find("line-aligned"), std::string::npos) << Describe(p);
  // The stream starts right after the data command. The check accepts any offset within its five
  // bytes, so it does not depend on which byte the decoder stops at.
  const size_t stream = job.find("cr{I") + 4;
  EXPECT_GE(p.error.offset, stream);
  EXPECT_LT(p.error.offset, stream + 5);
}

TEST(JobParser, AcceptsUncompressedBandsInACompressedJob) {
  // A band whose plane does not fit compressed goes as method 0.
  JobShape shape;
  shape.planes = 4;
  JobWriter writer(shape);
  writer.AddBand(0, 44, 3, 30, FourPlaneBlock({std::string(44, '\x7e'), std::string(44, '\x7e'),
                                               std::string(44, '\x7e'), std::string(44, '\x7e')},
                                              3, 44));
  std::string raw;
  // The 4 planes * 5 lines * 3 bytes get the values 1 to 60, so each value tells its own position.
  // Plane 2 starts at index 2 * 15 = 30, which holds 31.
  for (int i = 0; i < 4 * 5 * 3; ++i) raw += static_cast<char>(i + 1);
  writer.AddBand(1, 5, 3, 0, raw);
  writer.AddFormFeed();
  const Parsed p = Parse(writer.Finish());
  ASSERT_TRUE(p.ok) << Describe(p);
  ASSERT_EQ(p.job.pages.size(), 1u);
  EXPECT_EQ(p.job.pages[0].bands[0].method, 30);
  EXPECT_EQ(p.job.pages[0].bands[1].method, 0);
  EXPECT_EQ(p.job.pages[0].heightLines, 49);
  // Plane 2's rows of the second band: bytes 31 to 45 of the block.
  const std::vector<uint8_t>& cyan = p.pages[0].plane[2];
  // Both bands must end up in one raster: 44 + 5 lines of 3 bytes. Index 44 * 3 is the first byte
  // of the plain band, and index 0 comes from the compressed one.
  ASSERT_EQ(cyan.size(), 49u * 3);
  EXPECT_EQ(cyan[44 * 3], 31);
  EXPECT_EQ(cyan[0], 0);
}

// A gray level 1 job at 600 dpi: two pages of 5 x 50 (bands of 44 and 6).
std::string BaseJob() {
  JobShape shape;
  JobWriter writer(shape);
  writer.AddPage(MakePage(shape, 5, 50, 7));
  writer.AddPage(MakePage(shape, 5, 50, 8));
  return writer.Finish();
}

// One edit to the base job and the error it must cause. An anchor is needed where the edited text
// is valid by itself and the conflict only appears at a later command, as with an EJL value that a
// setup command contradicts.
struct Mutation {
  const char* name;
  std::string find;  // first occurrence in the base job
  std::string replace;
  const char* anchor;  // where the fault is reported, in the changed job; null: at find
  size_t delta;        // the error's offset from there
  const char* expect;
};

TEST(JobParser, ReportsEveryBrokenRuleWhereItIsBroken) {
  const std::string base = BaseJob();
  // The unchanged job has to parse, or a rejected mutation would prove nothing about its edit.
  ASSERT_TRUE(Parse(base).ok) << Describe(Parse(base));
  // The literals are split after \x1d because a hex escape takes in every hex digit that follows,
  // so "\x1d14" would not be the byte 1d followed by "14". Deltas count from the start of the
  // searched text: in 1d "1;11;0;0;10;20;" the wrong top offset begins at 10. A delta of 25 for
  // method 30 is the length of the whole changed command, so the fault lies at the data command
  // after it.
  const Mutation kMutations[] = {
      {"EJL opening", "\x1b\x01@EJL \n", "\x1b\x01@EJL\n", nullptr, 0, "expected EJL job header"},
      {"control byte in the job name", "Fixture", "Fix\x01ture", nullptr, 3, "job name byte"},
      {"unknown EJL option", " SN=OFF", " XX=OFF", nullptr, 1, "EJL option DX, RS"},
      {"EJL options out of order", " OU=FD RI=ON", " RI=ON OU=FD", nullptr, 7, "in the order"},
      {"EJL value", " PU=AU", " PU=5", nullptr, 4, "AU or 1 to 4"},
      {"RS against muE", " RS=FN", " RS=QK", "\x1d" "0;0.12muE", 0, "to match EJL RS=QK"},
      {"RI missing above level 0", " RI=ON", "", "\x1d" "12pmE", 0, "EJL RI option"},
      {"paper against PS", "\x1d" "14psE", "\x1d" "13psE", nullptr, 0, "matches EJL PS=A4"},
      {"leading zero", "\x1d" "14psE", "\x1d" "014psE", nullptr, 1, "a paper code"},
      {"copies above level 0", "\x1d" "1coO", "\x1d" "2coO", nullptr, 1, "copy count 1"},
      {"planes against bit depth", "\x1d" "1;1csE", "\x1d" "9;1csE", nullptr, 0, "expected planes"},
      {"level 0 colour group", "\x1d" "0;1cmmE", "\x1d" "0;1;3cmmE", nullptr, 0, "colour group"},
      {"unknown setup command", "\x1d" "0;1raE", "\x1d" "0;1rbE", nullptr, 0, "raster attribute"},
      {"bytes after bct{I", "{I\x01\x04", "{I\x01\x05", nullptr, 2, "\\x01\\x04"},
      {"band number", "\x1d" "0;1;1;1lbaI", "\x1d" "0;2;1;1lbaI", nullptr, 3, "band number 1"},
      {"plane code", "\x1d" "1;11;0;0;20;20;5;44dcrI", "\x1d" "9;11;0;0;20;20;5;44dcrI", nullptr, 1,
       "plane code 1"},
      {"band top offset", "\x1d" "1;11;0;0;20;20;", "\x1d" "1;11;0;0;10;20;", nullptr, 10,
       "band top offset 20"},
      {"first band without its value", "0;20;20;5;44dcrI", "0;20;0;5;44dcrI", nullptr, 5,
       "first-band value 20"},
      {"later band with the first-band value", "0;20;0;5;6dcrI", "0;20;20;5;6dcrI", nullptr, 5,
       "0 (not a first band)"},
      {"first band too long", "0;20;20;5;44dcrI", "0;20;20;5;45dcrI", nullptr, 10, "from 1 to 44"},
      {"method 30 with an uncompressed data command", "\x1d" "1;11;0;0;20;20;5;44dcrI",
       "\x1d" "1;11;0;30;20;20;5;44dcrI", nullptr, 25, "compressed data command"},
      {"unknown method", "\x1d" "1;11;0;0;20;20;5;44dcrI", "\x1d" "1;11;0;7;20;20;5;44dcrI",
       nullptr, 8, "method 0 or 30"},
      {"uncompressed size", "\x1d" "220;44cu{I", "\x1d" "221;44cu{I", nullptr, 1, "220 bytes"},
      {"lines of the data command", "\x1d" "220;44cu{I", "\x1d" "220;43cu{I", nullptr, 5,
       "44 lines"},
      {"band end", "\x1d" "ecrI", "\x1d" "ecrX", nullptr, 0, "expected band end"},
      {"no EJL trailer", "@EJL EJ", "@EJL EX", "\x1d" "rhE@", 4, "expected EJL trailer"},
  };
  for (const Mutation& m : kMutations) {
    SCOPED_TRACE(m.name);
    const size_t at = base.find(m.find);
    // Guards the table: an entry whose text no longer occurs in the base job fails here instead of
    // passing a bad position to replace().
    ASSERT_NE(at, std::string::npos);
    std::string job = base;
    job.replace(at, m.find.size(), m.replace);
    const Parsed p = Parse(job);
    ASSERT_FALSE(p.ok);
    EXPECT_NE(p.error.message.find(m.expect), std::string::npos) << Describe(p);
    // The anchor is looked up in the changed job, since an edit may shift what follows; dropping "
    // RI=ON" moves it six bytes forward.
    const size_t where = m.anchor ? job.find(m.anchor) : at;
    EXPECT_EQ(p.error.offset, where + m.delta) << Describe(p);
  }
}

// Faults that come from how bands and pages are combined, so each job is built with the writer
// instead of edited from the base job. The message is matched by its text, but the offset is only
// required to lie within the job.
TEST(JobParser, ReportsFaultsBetweenBandsAndPages) {
  JobShape shape;
  struct Case {
    const char* name;
    std::string job;
    std::string expect;
  };
  std::vector<Case> cases;
  {
    JobWriter w(shape);
    // A band of 43 lines is allowed as the last of a page; it is the band after it that makes it
    // an error.
    w.AddBand(0, 43, 5, 0, std::string(43 * 5, '\1'));
    w.AddBand(1, 6, 5, 0, std::string(6 * 5, '\1'));
    w.AddFormFeed();
    cases.push_back({"short band before the last", w.Finish(), "form feed after band 0 of 43"});
  }
  {
    JobWriter w(shape);
    // Each page is valid alone; the second is rejected because the first fixed the width at 5.
    w.AddPage(MakePage(shape, 5, 20, 1));
    w.AddPage(MakePage(shape, 6, 20, 1));
    cases.push_back({"pages of different widths", w.Finish(), "expected band width 5"});
  }
  {
    JobShape custom = shape;
    custom.paperCode = 0;
    JobWriter w(custom, 5 + 240, 20 + 120);  // 600 dpi: the height margin is 240
    w.AddPage(MakePage(custom, 5, 20, 1));
    cases.push_back({"custom size against the page", w.Finish(),
                     "custom size 245 x 140 dots, found 5 x 20 pixels"});
  }
  {
    JobShape mono = shape;
    mono.oneBit = true;
    JobWriter w(mono);
    w.AddBand(0, 1, 8, 30, Bytes({0x7e}));
    w.AddFormFeed();
    cases.push_back({"compressed one-bit band", w.Finish(), "one-bit data is never compressed"});
  }
  {
    JobWriter w(shape);
    // Finish() follows the band directly, so the job ends its page without a form feed.
    w.AddBand(0, 1, 4, 0, std::string(4, '\1'));
    cases.push_back({"no form feed before the reset", w.Finish(), "form feed after band 0"});
  }
  {
    JobWriter w(shape);
    w.AddFormFeed();
    cases.push_back({"page without bands", w.Finish(), "band number command"});
  }
  {
    JobWriter w(shape);
    // Built from bytes() and not Finish(), so that nothing follows the data. The command announces
    // 5 bytes and only "ab" is there; a trailer would have supplied the missing three.
    std::string job = w.bytes() + "\x1d" "0;0;1;1lbaI\x1d" "1;11;0;0;20;20;5;1dcrI\x1d" "5;1cu{Iab";
    cases.push_back({"band data beyond the end", job, "expected 5 bytes of band data, found 2"});
  }
  {
    JobShape colour = shape;
    colour.planes = 4;
    JobWriter w(colour);
    std::string block = FourPlaneBlock({Bytes({0x7e}), Bytes({0x7e}), Bytes({0x7e}),
                                        Bytes({0x7e})}, 4, 1);
    // Changes the last byte of the prefix 00 04 01 01, leaving the plane blocks behind it intact.
    block[3] = 2;
    w.AddBand(0, 1, 4, 30, block);
    w.AddFormFeed();
    cases.push_back({"four-plane prefix", w.Finish(), "four-plane prefix 00 04 01 01"});
  }
  // The first plane's header follows the 4-byte prefix, so these fields are bytes 7, 9 and 11 of
  // the block. Setting them to 0x40 spoils the block length, the line bytes and the line count in
  // turn.
  for (int field : {3, 5, 7}) {
    JobShape colour = shape;
    colour.planes = 4;
    JobWriter w(colour);
    std::string block = FourPlaneBlock({Bytes({0x7e}), Bytes({0x7e}), Bytes({0x7e}),
                                        Bytes({0x7e})}, 4, 1);
    block[4 + field] = 0x40;
    w.AddBand(0, 1, 4, 30, block);
    w.AddFormFeed();
    cases.push_back({"plane block header", w.Finish(),
                     field == 3 ? "block length" : field == 5 ? "line bytes 4" : "1 lines"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Parsed p = Parse(c.job);
    ASSERT_FALSE(p.ok);
    EXPECT_NE(p.error.message.find(c.expect), std::string::npos) << Describe(p);
    // Equality is allowed because input that ends too early can be reported at its very end.
    EXPECT_LE(p.error.offset, c.job.size());
  }
}

TEST(JobParser, RefusesRastersBeyondItsLimitsBeforeDecoding) {
  // A blank line costs one byte compressed, so tiny jobs can claim huge pages.
  JobShape shape;
  JobWriter w(shape);
  // The page would take 44 * 100000 = 4400000 bytes, above the limit of 1048576 set below, while
  // its data is only 44 bytes.
  w.AddBand(0, 44, 100000, 30, std::string(44, '\x7e'));
  w.AddFormFeed();
  const std::string job = w.Finish();
  ReadOptions small;
  small.maxPageBytes = 1 << 20;
  Parsed p = Parse(job, small);
  ASSERT_FALSE(p.ok);
  EXPECT_NE(p.error.message.find("page raster of at most 1048576 bytes"), std::string::npos)
      << Describe(p);
  // The page limit stays in force, so this job now breaks both limits. Expecting the width message
  // fixes the order: width is checked before the raster size.
  small.maxWidthPixels = 50000;
  p = Parse(job, small);
  ASSERT_FALSE(p.ok);
  EXPECT_NE(p.error.message.find("band width from 1 to 50000"), std::string::npos) << Describe(p);
}

// A job with two pages, one of four planes, compressed and plain bands.
std::string RichJob() {
  JobShape shape;
  shape.planes = 4;
  shape.level = 2;
  JobWriter w(shape);
  w.AddPage(MakePage(shape, 3, 50, 3));
  w.AddBand(0, 1, 3, 30, FourPlaneBlock({Bytes({0x7e}), Bytes({0x7e}), Bytes({0x7e}),
                                         Bytes({0x7e})}, 3, 1));
  w.AddFormFeed();
  return w.Finish();
}

TEST(JobParser, FailsCleanlyOnEveryTruncation) {
  const std::string job = RichJob();
  // Runs from the empty input up to one byte short of the full job, so even the last byte must be
  // required for success.
  for (size_t size = 0; size < job.size(); ++size) {
    const std::string cut = job.substr(0, size);
    const Parsed p = Parse(cut);
    ASSERT_FALSE(p.ok) << "prefix of " << size << " bytes parsed";
    ASSERT_FALSE(p.error.message.empty());
    ASSERT_LE(p.error.offset, size) << p.error.message;
  }
}

// Overwrites one byte at a time and accepts either outcome, since a changed pixel byte can still
// give a valid job. What must hold is that the reader returns, and that a failure has a message
// and an offset inside the input.
TEST(JobParser, SurvivesCorruptedBytes) {
  const std::string job = RichJob();
  for (size_t at = 0; at < job.size(); ++at) {
    // Besides the extremes 00 and ff, these are bytes with a role in the format: a digit, the
    // parameter separator, the byte that starts a command, and the form feed.
    for (char value : {'\0', '\xff', '9', ';', '\x1d', '\x0c'}) {
      // Writing the value already there would only parse the intact job again.
      if (job[at] == value) continue;
      std::string bad = job;
      bad[at] = value;
      const Parsed p = Parse(bad);
      if (!p.ok) {
        ASSERT_FALSE(p.error.message.empty());
        ASSERT_LE(p.error.offset, bad.size()) << p.error.message;
      }
    }
  }
}

}  // namespace
}  // namespace pagecolor_tool_test
