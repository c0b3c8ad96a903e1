// Assembles the page-format setup command by command in one buffer. Every
// number is plain signed decimal; nothing stands between two commands.
#include "commands/page_setup.h"

#include "commands/command_text.h"
#include "commands/ejl_header.h"
#include "commands/stream_write.h"

namespace pagecolor {
namespace {

constexpr int32_t kSetupBytes = 4096;
using SetupText = CommandText<kSetupBytes>;

// Selects the colour page language's command set.
constexpr char kPageMode[] = "\x1d" "12pmE";
// Resets the page state; muE gives the unit as 0.12 or 0.24.
constexpr char kResetAndUnitPrefix[] = "\x1drhE\x1d" "0;0.";
constexpr char kUnitEnd[] = "muE\x1d";
constexpr char kPaperSizeEnd[] = "psE";
constexpr char kCustomPaperPrefix[] = "-1;";
constexpr char kMediaTypeEnd[] = "ptE\x1d";
constexpr char kOrientationEnd[] = "poE";
constexpr char kCopiesEnd[] = "coO";
// Four-plane jobs at level 0 select the printer's colour separation.
constexpr char kPlaneSeparation[] = "\x1d" "0;1pdnO";
constexpr char kDepthPrefix[] = "\x1d" "2mmE\x1d";
constexpr char kDepthEnd[] = "pddO\x1d";
constexpr char kColourSpaceEnd[] = "csE";
constexpr char kColourGroupLevelled[] = "\x1d" "0;1cmmE\x1d" "0;";
constexpr char kColourGroupLevel0[] = "\x1d" "0;1;3cmmE\x1d" "0;";
constexpr char kColourGroupEnd[] = "raE\x1d" "1cmmE";
// bct{I carries two raw bytes, 0x01 and 0x04.
constexpr char kBandControlPrefix[] = "\x1d" "2;30bct{I\x01\x04\x1d";
constexpr char kBandControlMiddle[] = ";0lbmI\x1d";
constexpr char kBandControlEnd[] = "lbdI";

constexpr char kFormFeed[] = "\x0c";
constexpr char kPrinterReset[] = "\x1drhE";

void AppendCommand(SetupText& text, int64_t value, const char (&name)[4]) {
  text.AppendByte('\x1d');
  text.AppendDecimal(value);
  text.Append(name);
}

}  // namespace

bool WritePageSetup(OutputStream* output, const char* jobName, const JobSettings& s,
                    const PageFormat& format) {
  if (!WriteEjlHeader(output, jobName, s)) return false;

  const bool levelZero = s.printerLevel == 0;
  const bool turned = format.turned;
  SetupText text;
  if (!levelZero) text.Append(kPageMode);

  text.Append(kResetAndUnitPrefix);
  text.AppendDecimal(s.yResolution == 600 ? 12 : 24);
  text.Append(kUnitEnd);
  if (s.paperCode > 0) {
    text.AppendDecimal(s.paperCode);
  } else {
    // A custom size is the raster plus a 0.4-inch margin.
    text.Append(kCustomPaperPrefix);
    text.AppendDecimal(int64_t(s.widthPixels) + (s.xResolution == 600 ? 240 : 120));
    text.AppendByte(';');
    text.AppendDecimal(int64_t(s.heightLines) + (s.yResolution == 600 ? 240 : 120));
  }
  text.Append(kPaperSizeEnd);

  if (!levelZero) {
    text.AppendByte('\x1d');
    text.AppendDecimal(s.mediaType >= 0 && s.mediaType <= 9 ? s.mediaType : 0);
    text.Append(kMediaTypeEnd);
    // A turned page lies the other way round on the sheet.
    const bool landscape = (s.orientation != 0) != turned;
    text.AppendDecimal(landscape ? 1 : 0);
    text.Append(kOrientationEnd);
  }

  AppendCommand(text, levelZero && s.collate != 0 ? s.copies : 1, kCopiesEnd);
  if (levelZero && format.planes == 4) text.Append(kPlaneSeparation);

  text.Append(kDepthPrefix);
  text.AppendDecimal(format.oneBit ? 1 : 0);
  text.Append(kDepthEnd);
  text.AppendDecimal(format.planes == 1 ? 1 : 9);
  text.AppendByte(';');
  text.AppendDecimal(format.planes == 1 || format.oneBit ? 1 : 8);
  text.Append(kColourSpaceEnd);

  text.AppendText(levelZero ? kColourGroupLevel0 : kColourGroupLevelled);
  text.AppendDecimal(s.rasterAttribute != 0 ? 2 : 1);
  text.Append(kColourGroupEnd);

  text.Append(kBandControlPrefix);
  text.AppendDecimal(levelZero && format.oneBit ? 1 : 2);
  text.Append(kBandControlMiddle);
  text.AppendDecimal(0);
  text.Append(kBandControlEnd);

  return !text.overflow() && WriteBytes(output, text.data(), text.length());
}

bool WriteFormFeed(OutputStream* output) { return WriteBytes(output, kFormFeed, 1); }

bool WritePrinterReset(OutputStream* output) {
  return WriteBytes(output, kPrinterReset, sizeof kPrinterReset - 1);
}

}  // namespace pagecolor
