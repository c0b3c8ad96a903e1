// The setup's commands one by one, in the order the plug-in sends them;
// after them the EJL options that depend on the printer level are checked.
#include "reader/page_setup_reader.h"

#include <limits>
#include <string_view>

#include "reader/paper_names.h"

namespace pagecolor::reader {
namespace {

// The two raw bytes that follow "bct{I".
constexpr uint8_t kBctData[2] = {0x01, 0x04};

// Takes the text from the command's start to the cursor, so it must be called after any data bytes
// of the command are skipped and before the next command is read. The bytes are copied into a
// string the setup owns.
void AddSetup(const Cursor& cur, const Command& c, PageSetup* s, std::string meaning) {
  SetupCommand command;
  command.offset = c.offset;
  command.text = std::string(cur.View(c.offset, cur.pos()));
  command.meaning = std::move(meaning);
  s->commands.push_back(std::move(command));
}

bool MediaMatches(const EjlFacts& ejl, int32_t t) {
  // The face option is tested first and overrules the media name: with it, type 0 is the one match
  // whatever PK says. Without it, TR takes 8, TH takes 9 and other names take 0 to 7; the caller
  // has already refused negative types.
  if (ejl.hasFace) return t == 0;
  if (ejl.media == "TR") return t == 8;
  if (ejl.media == "TH") return t == 9;
  return t <= 7;  // NM, also for media 12 and 13 below level 3
}

}  // namespace

// Walks a fixed sequence in which a command is read, checked, stored in setup and then listed by
// AddSetup. A fault returns at once, leaving the commands listed so far. The list is appended to
// and its first entry is used at the end, so setup must come in fresh.
bool ReadPageSetup(Cursor& cur, const EjlFacts& ejl, PageSetup* setup) {
  PageSetup& s = *setup;
  Command c;
  if (!cur.ReadCommand("page setup \"\\x1d12pmE\" or \"\\x1drhE\"", &c)) return false;
  // Anything but pmE is taken for level 0 at this point. That is provisional: the same command
  // must then pass as the reset, so an unknown one is still refused.
  s.levelZero = c.name != "pmE";
  if (!s.levelZero) {
    if (!cur.WantExact(c, "12", "pmE", "printer level command \"\\x1d12pmE\"")) return false;
    AddSetup(cur, c, &s, "printer level 1 or higher (level 0 sends no pmE)");
    // Reads the reset into c, where a level 0 job already has it, so the check below serves both
    // cases.
    if (!cur.ReadCommand("printer reset \"\\x1drhE\"", &c)) return false;
  }
  if (!cur.WantExact(c, "", "rhE", "printer reset \"\\x1drhE\" or level command \"\\x1d12pmE\"")) {
    return false;
  }
  AddSetup(cur, c, &s, "reset");

  if (!cur.ReadCommand("resolution value \"\\x1d0;0.12muE\" or \"\\x1d0;0.24muE\"", &c)) {
    return false;
  }
  // The parameters are compared as text, so another spelling of the same number, such as 0.120, is
  // refused.
  if (c.name != "muE" || (c.params != "0;0.12" && c.params != "0;0.24")) {
    return cur.FailExpected(c.offset, "resolution value \"\\x1d0;0.12muE\" or \"\\x1d0;0.24muE\"");
  }
  s.yResolution600 = c.params == "0;0.12";
  // The reader of bands derives the first band's height from this: 64 - 20 = 44 lines, or 64 - 10
  // = 54.
  s.bandTopOffset = s.yResolution600 ? 20 : 10;
  if (s.yResolution600 != ejl.fine) {
    return cur.Fail(c.offset, std::string("expected resolution value ") +
                                  (ejl.fine ? "0.12" : "0.24") + " to match EJL RS=" +
                                  (ejl.fine ? "FN" : "QK") + ", found " + cur.Found(c.offset));
  }
  AddSetup(cur, c, &s,
           s.yResolution600 ? "resolution value 0.12: 600 dpi, first band 44 lines"
                            : "resolution value 0.24: not 600 dpi, first band 54 lines");

  constexpr std::string_view kPaperWhat =
      "paper size \"\\x1d%dpsE\" or custom size \"\\x1d-1;%d;%dpsE\"";
  if (!cur.ReadCommand(kPaperWhat, &c)) return false;
  // One value is a paper code and three are a custom size; two fit neither form.
  if (c.name != "psE" || (c.values.size() != 1 && c.values.size() != 3)) {
    return cur.FailExpected(c.offset, kPaperWhat);
  }
  int64_t v = 0;
  std::string paperMeaning;
  if (c.values.size() == 1) {
    // With 1 as the lowest code, a positive paperCode means a coded size and -1 a custom one; the
    // default 0 does not survive this step.
    if (!cur.Value(c, 0, 1, std::numeric_limits<int32_t>::max(), "a paper code of 1 or more", &v)) {
      return false;
    }
    s.paperCode = static_cast<int32_t>(v);
    const char* name = PaperNameOf(s.paperCode);
    paperMeaning = "paper size " + std::to_string(v) +
                   (name ? " (" + std::string(name) + ")" : std::string(" (no EJL name)"));
  } else {
    int64_t w = 0;
    int64_t h = 0;
    if (c.values[0] != "-1") return cur.FailExpected(cur.OffsetOf(c.values[0]), "-1 (custom size)");
    // The upper bound is that of int32_t, so the casts into the setup below lose nothing.
    if (!cur.Value(c, 1, 1, std::numeric_limits<int32_t>::max(), "a width in dots", &w) ||
        !cur.Value(c, 2, 1, std::numeric_limits<int32_t>::max(), "a height in dots", &h)) {
      return false;
    }
    s.paperCode = -1;
    s.customWidthDots = static_cast<int32_t>(w);
    s.customHeightDots = static_cast<int32_t>(h);
    paperMeaning = "custom paper size " + std::to_string(w) + " x " + std::to_string(h) +
                   " dots (raster plus margins)";
  }
  // A custom size and a code outside 13 to 99 both give null here, which becomes an empty name and
  // so matches a header without PS. A code in that range must match by name: 14 needs PS=A4, and
  // so does 20, which has no name of its own.
  const char* ejlPaper = s.paperCode > 0 ? EjlPaperNameOf(s.paperCode) : nullptr;
  if ((ejlPaper ? std::string(ejlPaper) : std::string()) != ejl.paperName) {
    std::string want = ejlPaper ? "EJL PS=" + std::string(ejlPaper) : "no EJL PS option";
    return cur.Fail(c.offset, "expected a paper size that matches " +
                                  (ejl.paperName.empty() ? std::string("the missing EJL PS option")
                                                         : "EJL PS=" + ejl.paperName) +
                                  " (this one goes with " + want + "), found " +
                                  cur.Found(c.offset));
  }
  AddSetup(cur, c, &s, paperMeaning);

  // At level 0 neither command is sent, and mediaType and orientation keep their -1.
  if (!s.levelZero) {
    if (!cur.ReadCommand("media type \"\\x1d%dptE\"", &c) ||
        !cur.Want(c, "ptE", 1, "media type \"\\x1d%dptE\"") ||
        !cur.Value(c, 0, 0, 9, "a media type from 0 to 9", &v)) {
      return false;
    }
    s.mediaType = static_cast<int32_t>(v);
    if (!MediaMatches(ejl, s.mediaType)) {
      // The fault is placed at the value, not at the start of its command.
      return cur.Fail(cur.OffsetOf(c.values[0]),
                      "expected a media type that matches EJL PK=" + ejl.media +
                          (ejl.hasFace ? " with FC" : "") + ", found " + QuoteBytes(c.values[0]));
    }
    AddSetup(cur, c, &s,
             "media type " + std::to_string(v) +
                 (v <= 7   ? " (normal paper)"
                  : v == 8 ? " (transparency)"
                           : " (thick paper)"));
    if (!cur.ReadCommand("orientation \"\\x1d%dpoE\"", &c) ||
        !cur.Want(c, "poE", 1, "orientation \"\\x1d%dpoE\"") ||
        !cur.Value(c, 0, 0, 1, "orientation 0 or 1", &v)) {
      return false;
    }
    s.orientation = static_cast<int32_t>(v);
    AddSetup(cur, c, &s, v ? "orientation 1: landscape" : "orientation 0: portrait");
  }

  if (!cur.ReadCommand("copies \"\\x1d%dcoO\"", &c) ||
      !cur.Want(c, "coO", 1, "copies \"\\x1d%dcoO\"") ||
      !cur.Value(c, 0, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(),
                 "a copy count", &v)) {
    return false;
  }
  // The whole int32_t range was accepted above because level 0 carries its real count here. Higher
  // levels count copies in the EJL header, so anything but 1 would contradict it.
  if (!s.levelZero && v != 1) {
    return cur.Fail(
        cur.OffsetOf(c.values[0]),
        "expected copy count 1 (above level 0 the EJL CO option counts copies), found " +
            QuoteBytes(c.values[0]));
  }
  s.copies = static_cast<int32_t>(v);
  AddSetup(
      cur, c, &s,
      "copies: " + std::to_string(v) + (s.levelZero && v != 1 ? " (collated by the printer)" : ""));

  constexpr std::string_view kModeWhat = "mode \"\\x1d2mmE\"";
  if (!cur.ReadCommand(kModeWhat, &c)) return false;
  // Whether pdnO belongs here depends on the plane count, which comes two commands later. Its
  // presence and offset are kept until then so that the fault can still point at the right place.
  size_t pdnOffset = 0;
  bool hasPdn = c.name == "pdnO";
  if (hasPdn) {
    if (!cur.WantExact(c, "0;1", "pdnO", "\"\\x1d0;1pdnO\"")) return false;
    pdnOffset = c.offset;
    AddSetup(cur, c, &s, "four colour planes at level 0");
    if (!cur.ReadCommand(kModeWhat, &c)) return false;
  }
  // Once pdnO has been read, the mode command is the one thing that may follow, so the expected
  // text no longer offers both.
  if (!cur.WantExact(c, "2", "mmE",
                     hasPdn ? kModeWhat : "mode \"\\x1d2mmE\" or \"\\x1d0;1pdnO\"")) {
    return false;
  }
  // Kept for the fault of a missing pdnO, which is reported where it should have stood.
  size_t modeOffset = c.offset;
  AddSetup(cur, c, &s, "mode 2");

  if (!cur.ReadCommand("bit depth \"\\x1d%dpddO\"", &c) ||
      !cur.Want(c, "pddO", 1, "bit depth \"\\x1d%dpddO\"") ||
      !cur.Value(c, 0, 0, 1, "bit depth value 0 or 1", &v)) {
    return false;
  }
  s.oneBit = v == 1;
  AddSetup(cur, c, &s, s.oneBit ? "one bit per pixel" : "eight bits per pixel");

  constexpr std::string_view kPlanesWhat =
      "planes \"\\x1d1;1csE\", \"\\x1d9;8csE\" or \"\\x1d9;1csE\"";
  if (!cur.ReadCommand(kPlanesWhat, &c)) return false;
  if (c.name != "csE" || (c.params != "1;1" && c.params != "9;8" && c.params != "9;1")) {
    return cur.FailExpected(c.offset, kPlanesWhat);
  }
  s.planes = c.params == "1;1" ? 1 : 4;
  // The second number must agree with the depth read just before: 9;8 with eight bits, 9;1 with
  // one. The single plane, 1;1, goes with either depth.
  if ((c.params == "9;8" && s.oneBit) || (c.params == "9;1" && !s.oneBit)) {
    return cur.Fail(c.offset, std::string("expected planes \"\\x1d") + (s.oneBit ? "9;1" : "9;8") +
                                  "csE\" for the bit depth above, found " + cur.Found(c.offset));
  }
  AddSetup(cur, c, &s,
           s.planes == 1 ? "one plane"
                         : (s.oneBit ? "four planes (CMYK), one bit each"
                                     : "four planes (CMYK), eight bits each"));
  bool wantPdn = s.levelZero && s.planes == 4;
  // Both directions are faults: pdnO sent without being due, and due without being sent. The first
  // points at pdnO itself, the second at the mode command that came in its place.
  if (hasPdn != wantPdn) {
    return hasPdn ? cur.Fail(pdnOffset,
                             "expected no \"\\x1d0;1pdnO\" (only four planes at level 0 "
                             "send it), found " +
                                 cur.Found(pdnOffset))
                  : cur.Fail(modeOffset,
                             "expected \"\\x1d0;1pdnO\" before the mode command (four "
                             "planes at level 0), found " +
                                 cur.Found(modeOffset));
  }

  // Level 0 opens the group with a third value; elsewhere exactly two are accepted.
  const std::string_view openParams = s.levelZero ? "0;1;3" : "0;1";
  const std::string openWhat = std::string("colour group \"\\x1d") + std::string(openParams) +
                               "cmmE\"" + (s.levelZero ? " (level 0)" : " (level 1 or more)");
  if (!cur.ReadCommand(openWhat, &c) || !cur.WantExact(c, openParams, "cmmE", openWhat))
    return false;
  AddSetup(cur, c, &s, "opens the colour group");
  if (!cur.ReadCommand("raster attribute \"\\x1d0;%draE\"", &c) ||
      !cur.Want(c, "raE", 2, "raster attribute \"\\x1d0;%draE\"")) {
    return false;
  }
  if (c.values[0] != "0") return cur.FailExpected(cur.OffsetOf(c.values[0]), "0");
  if (!cur.Value(c, 1, 1, 2, "raster attribute 1 or 2", &v)) return false;
  s.rasterAttribute = static_cast<int32_t>(v);
  AddSetup(cur, c, &s, v == 2 ? "raster attribute set" : "raster attribute clear");
  if (!cur.ReadCommand("colour group end \"\\x1d1cmmE\"", &c) ||
      !cur.WantExact(c, "1", "cmmE", "colour group end \"\\x1d1cmmE\"")) {
    return false;
  }
  AddSetup(cur, c, &s, "closes the colour group");

  if (!cur.ReadCommand("band compression \"\\x1d2;30bct{I\"", &c) ||
      !cur.WantExact(c, "2;30", "bct{I", "band compression \"\\x1d2;30bct{I\"")) {
    return false;
  }
  // The two bytes are raw data after the command, not part of its parameters. The count is tested
  // first so that neither read goes past the end of the input.
  if (cur.left() < 2 || cur.data()[cur.pos()] != kBctData[0] ||
      cur.data()[cur.pos() + 1] != kBctData[1]) {
    return cur.FailExpected(cur.pos(), "the bytes \\x01\\x04 after \"bct{I\"");
  }
  // Skipped before AddSetup so that the listed text includes both bytes.
  cur.Skip(2);
  AddSetup(cur, c, &s, "band compression 2;30, data bytes 01 04");

  // Mode 1 needs level 0 and one bit per pixel together; the other three combinations give 2.
  const int64_t wantMode = s.levelZero && s.oneBit ? 1 : 2;
  const std::string lbmWhat = "line band mode \"\\x1d" + std::to_string(wantMode) + ";0lbmI\"";
  if (!cur.ReadCommand(lbmWhat, &c) ||
      !cur.WantExact(c, std::to_string(wantMode) + ";0", "lbmI", lbmWhat)) {
    return false;
  }
  s.lineBandMode = static_cast<int32_t>(wantMode);
  AddSetup(cur, c, &s, "line band mode " + std::to_string(wantMode));
  if (!cur.ReadCommand("\"\\x1d0lbdI\"", &c) || !cur.WantExact(c, "0", "lbdI", "\"\\x1d0lbdI\"")) {
    return false;
  }
  AddSetup(cur, c, &s, "line band value 0");

  // The EJL options that follow the printer level.
  if (ejl.hasRi == s.levelZero) {
    // RI must be present exactly when the level is above 0, so equal flags are a fault. In the
    // second case commands[0] is the pmE command that showed the higher level, a fitting place to
    // report the missing option.
    return cur.Fail(s.levelZero ? ejl.riOffset + 1 : s.commands[0].offset,
                    s.levelZero ? "expected no EJL RI option at level 0 (the setup has no "
                                  "\"\\x1d12pmE\")"
                                : "expected the EJL RI option for a printer above level 0");
  }
  // Unlike RI, the DX and QT options may be left out above level 0, so just their presence at
  // level 0 is tested.
  if (s.levelZero && ejl.hasDx) {
    return cur.Fail(ejl.dxOffset + 1,
                    "expected no EJL DX option at level 0 (the setup has no "
                    "\"\\x1d12pmE\")");
  }
  if (s.levelZero && ejl.hasQt) {
    return cur.Fail(ejl.qtOffset + 1,
                    "expected no EJL QT at level 0 (the setup has no "
                    "\"\\x1d12pmE\")");
  }
  return true;
}

}  // namespace pagecolor::reader
