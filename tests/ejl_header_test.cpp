// The EJL job header: three writes, the job name filter and every option rule.
#include <gtest/gtest.h>

#include <string>

#include "support/recording_stream.h"
#include "support/test_settings.h"

namespace pagecolor_test {
namespace {

// The three constants are cut where the stream writes are cut. This one ends with the quote that
// opens the job name, and kAfterName begins with the quote that closes it.
const std::string kOpening = "\x1b\x01@EJL \n@EJL SJ ID=\"";
const std::string kAfterName = "\"\n@EJL SE LA=ESC/PAGE\n@EJL SET";
const std::string kClosing = "\n@EJL EN LA=ESC/PAGE-COLOR\n";

// The middle write of the header for these settings and name.
std::string MiddlePiece(const JobSettings& s, const char* name) {
  // The stream is declared before the driver because locals are destroyed in reverse order, so it
  // outlives the driver that was given a pointer to it.
  RecordingStream stream;
  DriverPtr driver = NewDriver();
  EXPECT_TRUE(driver->ops->StartJob(driver.get(), stream.AsOutputStream(), name, &s));
  EXPECT_GE(stream.writeCount(), 3);
  // EXPECT does not stop the function, so this return keeps the indexing below within the recorded
  // writes.
  if (stream.writeCount() < 3) return "";
  EXPECT_EQ(stream.writes()[0], kOpening);
  EXPECT_EQ(stream.writes()[2], kClosing);
  driver->ops->EndJob(driver.get(), true, &s);
  // Index 1 stays the middle of the header even after EndJob, because later writes are recorded
  // behind it.
  return stream.writes()[1];
}

// Strips the name and the fixed text to leave the option list. The one-letter name "N" accounts
// for the 1 in both offsets, so the two must change together.
std::string Options(const JobSettings& s) {
  const std::string middle = MiddlePiece(s, "N");
  EXPECT_EQ(middle.substr(0, 1 + kAfterName.size()), "N" + kAfterName);
  return middle.substr(1 + kAfterName.size());
}

// Two complete middle writes, one for a level with duplex and one for level 0, which leaves out
// DX, RI and QT. The sizes are checked apart from the text as a guard on the expected strings
// themselves.
TEST(EjlHeader, WorkedExamples) {
  JobSettings report = DefaultSettings();
  report.printerLevel = 2;
  report.duplexMode = 2;
  report.paperCode = 14;
  report.mediaType = 0;
  report.yResolution = 600;
  report.paperSource = 0;
  report.outputFace = 1;
  // The sense is inverted: 0 prints RI=ON and 1 prints RI=OFF.
  report.resolutionImprovement = 0;
  report.copies = 2;
  report.collate = 1;
  report.tonerSave = 0;
  const std::string middle = MiddlePiece(report, "Report");
  // 6 bytes of name, 30 of kAfterName and 79 of options make 115.
  EXPECT_EQ(middle.size(), 115u);
  EXPECT_EQ(middle, "Report" + kAfterName +
                        " DX=ON BD=LE RS=FN PU=AU PS=A4 OU=FD RI=ON SN=OFF CO=2 QT=1 PK=NM LO=0MM TO=0MM");

  JobSettings level0 = DefaultSettings();
  level0.printerLevel = 0;
  level0.paperCode = 0;
  level0.paperSource = 2;
  level0.outputFace = 0;
  level0.resolutionImprovement = 1;
  level0.yResolution = 300;
  level0.mediaType = 3;
  level0.copies = 3;
  // At level 0 there is no QT option, and a collated job prints CO=1 whatever the number of
  // copies, here 3.
  level0.collate = 1;
  level0.tonerSave = 1;
  const std::string defaultName = MiddlePiece(level0, "");
  // 11 bytes of default name, 30 of kAfterName and 48 of options make 89. Paper code 0 adds no PS
  // option.
  EXPECT_EQ(defaultName.size(), 89u);
  EXPECT_EQ(defaultName, "Kelbrin Job" + kAfterName + " RS=QK PU=2 OU=FU SN=ON CO=1 PK=NM LO=0MM TO=0MM");
  // A null name and an empty one both select the default name. A name emptied by the filter does
  // not, as JobNameFilterAndLimit shows.
  EXPECT_EQ(MiddlePiece(level0, nullptr), defaultName);
}

// Each case changes the defaults through a plain function pointer, so its lambda cannot capture
// anything. The rows also pin the fallbacks: copies below 1 print CO=1, trays 5 and -1 print
// PU=AU, and resolutions other than 600 print RS=QK.
TEST(EjlHeader, OptionRules) {
  struct Case {
    const char* name;
    void (*change)(JobSettings&);
    const char* options;
  };
  // DefaultSettings: level 2, A4, 600 dpi, tray auto, face up, one copy.
  const Case kCases[] = {
      {"level 2 defaults", [](JobSettings&) {}, " DX=OFF RS=FN PU=AU PS=A4 OU=FU RI=ON SN=OFF CO=1 QT=0 PK=NM LO=0MM TO=0MM"},
      {"level 0", [](JobSettings& s) { s.printerLevel = 0; s.copies = 4; }, " RS=FN PU=AU PS=A4 OU=FU SN=OFF CO=4 PK=NM LO=0MM TO=0MM"},
      {"level 0 collated", [](JobSettings& s) { s.printerLevel = 0; s.copies = 4; s.collate = 1; }, " RS=FN PU=AU PS=A4 OU=FU SN=OFF CO=1 PK=NM LO=0MM TO=0MM"},
      {"level 1", [](JobSettings& s) { s.printerLevel = 1; s.duplexMode = 1; }, " RS=FN PU=AU PS=A4 OU=FU RI=ON SN=OFF CO=1 QT=0 PK=NM LO=0MM TO=0MM"},
      {"level 3 long margins", [](JobSettings& s) { s.printerLevel = 3; }, " DX=OFF RS=FN PU=AU PS=A4 OU=FU RI=ON SN=OFF CO=1 QT=0 PK=NM LO=0MM TO=0MM LB=0MM TB=0MM"},
      {"level 9 acts as 3", [](JobSettings& s) { s.printerLevel = 9; s.mediaType = 13; }, " DX=OFF RS=FN PU=AU PS=A4 OU=FU RI=ON SN=OFF CO=1 QT=0 PK=ET FC=BA LO=0MM TO=0MM LB=0MM TB=0MM"},
      {"negative level", [](JobSettings& s) { s.printerLevel = -1; s.copies = 2; }, " RS=FN PU=AU PS=A4 OU=FU RI=ON SN=OFF CO=2 PK=NM LO=0MM TO=0MM"},
      {"duplex short", [](JobSettings& s) { s.duplexMode = 1; }, " DX=ON BD=SE RS=FN PU=AU PS=A4 OU=FU RI=ON SN=OFF CO=1 QT=0 PK=NM LO=0MM TO=0MM"},
      {"duplex 3 is off", [](JobSettings& s) { s.duplexMode = 3; }, " DX=OFF RS=FN PU=AU PS=A4 OU=FU RI=ON SN=OFF CO=1 QT=0 PK=NM LO=0MM TO=0MM"},
      {"300 dpi", [](JobSettings& s) { s.yResolution = 300; }, " DX=OFF RS=QK PU=AU PS=A4 OU=FU RI=ON SN=OFF CO=1 QT=0 PK=NM LO=0MM TO=0MM"},
      {"1200 dpi", [](JobSettings& s) { s.yResolution = 1200; }, " DX=OFF RS=QK PU=AU PS=A4 OU=FU RI=ON SN=OFF CO=1 QT=0 PK=NM LO=0MM TO=0MM"},
      {"tray 4", [](JobSettings& s) { s.paperSource = 4; }, " DX=OFF RS=FN PU=4 PS=A4 OU=FU RI=ON SN=OFF CO=1 QT=0 PK=NM LO=0MM TO=0MM"},
      {"tray 5", [](JobSettings& s) { s.paperSource = 5; }, " DX=OFF RS=FN PU=AU PS=A4 OU=FU RI=ON SN=OFF CO=1 QT=0 PK=NM LO=0MM TO=0MM"},
      {"tray -1", [](JobSettings& s) { s.paperSource = -1; }, " DX=OFF RS=FN PU=AU PS=A4 OU=FU RI=ON SN=OFF CO=1 QT=0 PK=NM LO=0MM TO=0MM"},
      {"paper 99", [](JobSettings& s) { s.paperCode = 99; }, " DX=OFF RS=FN PU=AU PS=IB5 OU=FU RI=ON SN=OFF CO=1 QT=0 PK=NM LO=0MM TO=0MM"},
      {"paper 13", [](JobSettings& s) { s.paperCode = 13; }, " DX=OFF RS=FN PU=AU PS=A3 OU=FU RI=ON SN=OFF CO=1 QT=0 PK=NM LO=0MM TO=0MM"},
      {"paper 16 unnamed", [](JobSettings& s) { s.paperCode = 16; }, " DX=OFF RS=FN PU=AU PS=A4 OU=FU RI=ON SN=OFF CO=1 QT=0 PK=NM LO=0MM TO=0MM"},
      {"paper 12", [](JobSettings& s) { s.paperCode = 12; }, " DX=OFF RS=FN PU=AU OU=FU RI=ON SN=OFF CO=1 QT=0 PK=NM LO=0MM TO=0MM"},
      {"paper 100", [](JobSettings& s) { s.paperCode = 100; }, " DX=OFF RS=FN PU=AU OU=FU RI=ON SN=OFF CO=1 QT=0 PK=NM LO=0MM TO=0MM"},
      {"custom paper", [](JobSettings& s) { s.paperCode = 0; }, " DX=OFF RS=FN PU=AU OU=FU RI=ON SN=OFF CO=1 QT=0 PK=NM LO=0MM TO=0MM"},
      {"face down", [](JobSettings& s) { s.outputFace = 1; }, " DX=OFF RS=FN PU=AU PS=A4 OU=FD RI=ON SN=OFF CO=1 QT=0 PK=NM LO=0MM TO=0MM"},
      {"face 2", [](JobSettings& s) { s.outputFace = 2; }, " DX=OFF RS=FN PU=AU PS=A4 OU=FU RI=ON SN=OFF CO=1 QT=0 PK=NM LO=0MM TO=0MM"},
      {"improvement off", [](JobSettings& s) { s.resolutionImprovement = 1; }, " DX=OFF RS=FN PU=AU PS=A4 OU=FU RI=OFF SN=OFF CO=1 QT=0 PK=NM LO=0MM TO=0MM"},
      {"toner save byte 7", [](JobSettings& s) { s.tonerSave = 7; }, " DX=OFF RS=FN PU=AU PS=A4 OU=FU RI=ON SN=ON CO=1 QT=0 PK=NM LO=0MM TO=0MM"},
      {"copies 0", [](JobSettings& s) { s.copies = 0; s.collate = 1; }, " DX=OFF RS=FN PU=AU PS=A4 OU=FU RI=ON SN=OFF CO=1 QT=1 PK=NM LO=0MM TO=0MM"},
      {"copies negative level 0", [](JobSettings& s) { s.printerLevel = 0; s.copies = -5; }, " RS=FN PU=AU PS=A4 OU=FU SN=OFF CO=1 PK=NM LO=0MM TO=0MM"},
      {"media 8", [](JobSettings& s) { s.mediaType = 8; }, " DX=OFF RS=FN PU=AU PS=A4 OU=FU RI=ON SN=OFF CO=1 QT=0 PK=TR LO=0MM TO=0MM"},
      {"media 9", [](JobSettings& s) { s.mediaType = 9; }, " DX=OFF RS=FN PU=AU PS=A4 OU=FU RI=ON SN=OFF CO=1 QT=0 PK=TH LO=0MM TO=0MM"},
      {"media 10", [](JobSettings& s) { s.mediaType = 10; }, " DX=OFF RS=FN PU=AU PS=A4 OU=FU RI=ON SN=OFF CO=1 QT=0 PK=TH FC=FR LO=0MM TO=0MM"},
      {"media 11", [](JobSettings& s) { s.mediaType = 11; }, " DX=OFF RS=FN PU=AU PS=A4 OU=FU RI=ON SN=OFF CO=1 QT=0 PK=TH FC=BA LO=0MM TO=0MM"},
      {"media 12 below level 3", [](JobSettings& s) { s.mediaType = 12; }, " DX=OFF RS=FN PU=AU PS=A4 OU=FU RI=ON SN=OFF CO=1 QT=0 PK=NM LO=0MM TO=0MM"},
      {"media 12 level 3", [](JobSettings& s) { s.printerLevel = 3; s.mediaType = 12; }, " DX=OFF RS=FN PU=AU PS=A4 OU=FU RI=ON SN=OFF CO=1 QT=0 PK=ET FC=FR LO=0MM TO=0MM LB=0MM TB=0MM"},
      {"media 14 level 3", [](JobSettings& s) { s.printerLevel = 3; s.mediaType = 14; }, " DX=OFF RS=FN PU=AU PS=A4 OU=FU RI=ON SN=OFF CO=1 QT=0 PK=NM LO=0MM TO=0MM LB=0MM TB=0MM"},
      {"media -1", [](JobSettings& s) { s.mediaType = -1; }, " DX=OFF RS=FN PU=AU PS=A4 OU=FU RI=ON SN=OFF CO=1 QT=0 PK=NM LO=0MM TO=0MM"},
  };
  // What the rows say about levels: DX needs 2, QT needs 1, and LB, TB and the ET media need 3. RI
  // is dropped at level 0 only, so level -1 still prints it while lacking DX and QT.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Starts from fresh defaults each time, so no case inherits a change from the one before.
    JobSettings s = DefaultSettings();
    c.change(s);
    EXPECT_EQ(Options(s), c.options);
  }
}

// Each setting picks the longest spelling of its option: duplex on adds BD and costs 12 bytes
// against 7 for DX=OFF, OFF is a byte longer than ON, and AU is a byte longer than a tray digit.
TEST(EjlHeader, LongestOptionListIs113Bytes) {
  JobSettings s = DefaultSettings();
  s.printerLevel = 3;
  s.duplexMode = 1;
  s.paperSource = 0;
  s.paperCode = 75;
  s.resolutionImprovement = 1;
  s.tonerSave = 0;
  // The largest int32_t, which gives CO its longest form of ten digits.
  s.copies = 2147483647;
  s.mediaType = 11;
  const std::string options = Options(s);
  EXPECT_EQ(options.size(), 113u);
  EXPECT_EQ(options,
            " DX=ON BD=SE RS=FN PU=AU PS=A3WIDE OU=FU RI=OFF SN=OFF CO=2147483647 QT=0 PK=TH FC=BA"
            " LO=0MM TO=0MM LB=0MM TB=0MM");
}

TEST(EjlHeader, JobNameFilterAndLimit) {
  const JobSettings s = DefaultSettings();
  // The literal is split after \x1b because a hexadecimal escape would swallow the following e as
  // another digit. The quote, line feed, carriage return and escape are dropped, while 7F, FF and
  // the space survive, which leaves 9 bytes.
  EXPECT_EQ(MiddlePiece(s, "a\"b\nc\rd\x1b" "e\x7f\xff z").substr(0, 9), "abcde\x7f\xff z");
  // Only quotes and control bytes: nothing is left, and the name is empty.
  EXPECT_EQ(MiddlePiece(s, "\"\n").substr(0, kAfterName.size()), kAfterName);

  // The lengths lie below, at and beyond the limit once the quote is gone: 8048, 8049 and 19999
  // bytes remain, of which 8048, 8049 and 8049 are kept. With the 30 bytes of kAfterName and a
  // 113-byte option list, the longest name makes a middle write of 8192 bytes.
  for (size_t length : {8049u, 8050u, 20000u}) {
    SCOPED_TRACE(length);
    std::string name(length, 'x');
    name[10] = '"';  // filtered bytes do not count against the limit
    const std::string middle = MiddlePiece(s, name.c_str());
    const size_t kept = std::min<size_t>(length - 1, 8049);
    EXPECT_EQ(middle.substr(0, kept), std::string(kept, 'x'));
    // The fixed text must follow the cut name directly, so a long name shortens itself and never
    // the options.
    EXPECT_EQ(middle.substr(kept, kAfterName.size()), kAfterName);
  }
}

}  // namespace
}  // namespace pagecolor_test
