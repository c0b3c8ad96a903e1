// Strict reader of a whole job: EJL header, page setup, bands per page, form
// feeds, reset and EJL trailer, in that order and nothing else. The checks
// tie the parts together (EJL options against the setup, every band against
// the setup and the band grid), and every compressed plane is decoded, so a
// job that parses rebuilds to exactly the pages it carries.
#include "tools/inspect/job_parser.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <string_view>

#include "compress/band_decoder.h"

namespace pagecolor::inspect {
namespace {

using namespace std::string_view_literals;

// A GS byte directly followed by hex-looking text needs the literal split.
constexpr std::string_view kEjlOpening = "\x1b\x01@EJL \n@EJL SJ ID=\""sv;
// Starts with the quote that closes the job name, which the name loop leaves unread, and ends
// without a space because each option token brings its own leading one.
constexpr std::string_view kEjlAfterName = "\"\n@EJL SE LA=ESC/PAGE\n@EJL SET"sv;
// Opens with a newline while an option opens with a space, so the option loop can tell the two
// apart from one byte.
constexpr std::string_view kEjlClosing = "\n@EJL EN LA=ESC/PAGE-COLOR\n"sv;
constexpr std::string_view kEjlTrailer = "@EJL \n\x1b\x01@EJL \n@EJL EJ \n\x1b\x01@EJL \n"sv;
// Doubles as the end mark of the page list: ParsePages looks for it before each page, and
// ParseTrailer steps over it.
constexpr std::string_view kReset = "\x1d" "rhE"sv;
constexpr std::string_view kBandEnd = "\x1d" "ecrI"sv;
constexpr uint8_t kGs = 0x1d;
constexpr uint8_t kFormFeed = 0x0c;
// The two raw bytes that follow "bct{I".
constexpr uint8_t kBctData[2] = {0x01, 0x04};
// Leads the data of a compressed four-plane band only; uncompressed planes and a single compressed
// plane come without it.
constexpr uint8_t kFourPlanePrefix[4] = {0x00, 0x04, 0x01, 0x01};
// Four bytes of block length (the header counted in), two of line bytes and two of line count,
// high byte first.
constexpr size_t kPlaneHeaderBytes = 8;
// Height of the band grid. The first band of a page is shorter by bandTopOffset: 64 - 20 = 44
// lines, or 64 - 10 = 54.
constexpr int32_t kBandLines = 64;
// Longest parameter text of any known command: 8 numbers of 11 characters.
constexpr size_t kMaxParamChars = 100;
// Stops the name scan early when damaged input holds a long run of lower-case letters.
constexpr size_t kMaxNameChars = 8;
// Caps the input quoted after "found" in a message, so binary band data does not flood it.
constexpr size_t kFoundBytes = 16;

struct PaperName {
  int32_t code;
  const char* name;
};

// Serves both directions: code to name for the setup's psE, and name lookup for the EJL PS option.
// A code that is not listed is still accepted in the setup.
constexpr PaperName kPaperNames[] = {
    {13, "A3"},  {14, "A4"},  {15, "A5"},  {24, "B4"},  {25, "B5"}, {30, "LT"},  {31, "HLT"},
    {32, "LGL"}, {33, "EXE"}, {34, "GLG"}, {35, "GLT"}, {36, "B"},  {37, "F4"},  {75, "A3WIDE"},
    {80, "MON"}, {81, "C10"}, {90, "DL"},  {91, "C5"},  {92, "C6"}, {99, "IB5"},
};

// Null means the code has no name here, which is not an error: callers either fall back to A4 or
// say so in the listing.
const char* PaperNameOf(int32_t code) {
  for (const PaperName& p : kPaperNames) {
    if (p.code == code) return p.name;
  }
  return nullptr;
}

// The EJL option name a paper code is sent with: codes 13 to 99 without a
// name of their own go as A4.
const char* EjlPaperNameOf(int32_t code) {
  // Null tells ParseSetup that the PS option must be absent. So 15 gives "A5", 20 has no entry and
  // gives "A4", and 100 gives null.
  if (code < 13 || code > 99) return nullptr;
  const char* name = PaperNameOf(code);
  return name ? name : "A4";
}

// Tests the spelling only. Whether the name fits the paper code is settled in ParseSetup, once the
// code has been read.
bool IsKnownPaperName(std::string_view name) {
  for (const PaperName& p : kPaperNames) {
    if (name == p.name) return true;
  }
  return false;
}

// The position in this list is both an option's rank and its index into seen[] in ParseEjlHeader.
// A new key also needs a branch in ParseOption and a place in the two messages that spell out the
// list.
constexpr std::string_view kOptionOrder[] = {"DX", "RS", "PU", "PS", "OU",
                                             "RI", "SN", "CO", "PK", "LO"};

// One GS command as ReadCommand split it. The views point into the input buffer, which OffsetOf
// relies on to turn a bad value back into a file offset.
struct Command {
  size_t offset = 0;
  size_t end = 0;
  std::string_view params;
  std::string_view name;
  // The parameters cut at each semicolon; empty when the command has none, so "rhE" has a count of
  // 0 and not one empty value.
  std::vector<std::string_view> values;
};

// One " KEY=VALUE" of the EJL header, as views into the input. Reading it consumes nothing;
// whoever accepts it sets pos_ to end.
struct Token {
  size_t offset = 0;  // of the leading space
  size_t end = 0;
  std::string_view key;
  std::string_view value;
};

bool IsUpper(uint8_t c) { return c >= 'A' && c <= 'Z'; }
bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

// Strict %d: an optional minus, digits, no leading zeros, no "-0".
bool ParseDecimal(std::string_view text, int64_t lo, int64_t hi, int64_t* out) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && text[i] == '-') {
    negative = true;
    ++i;
  }
  // Catches both an empty text and a lone minus.
  if (i == text.size()) return false;
  // Leaves each number a single spelling: "0" and "-5" pass, while "00", "07" and "-0" do not.
  if (text[i] == '0' && (text.size() - i > 1 || negative)) return false;
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    if (!IsDigit(static_cast<uint8_t>(text[i]))) return false;
    // Checked before the multiplication so that value * 10 + 9 still fits. The value stays
    // non-negative in the loop, so negating it afterwards cannot overflow either.
    if (value > (std::numeric_limits<int64_t>::max() - 9) / 10) return false;
    value = value * 10 + (text[i] - '0');
  }
  if (negative) value = -value;
  // On any failure *out keeps what it held before.
  if (value < lo || value > hi) return false;
  *out = value;
  return true;
}

// What ParseOption notes down for ParseSetup, since several options can only be judged once the
// setup has shown the printer level, resolution, paper and media. Offsets point at the space
// before the key, which is why messages about them add 1.
struct EjlSummary {
  bool hasDx = false;
  bool hasRi = false;
  bool hasQt = false;
  size_t dxOffset = 0;
  size_t qtOffset = 0;
  // RS is a required option, so once the header has parsed, false means RS=QK and not that the
  // option was left out.
  bool fine = false;
  size_t rsOffset = 0;
  std::string paperName;  // empty: no PS
  size_t psOffset = 0;
  std::string media;
  // Set by FC, which is taken only after PK=TH or PK=ET; it changes the media type the setup must
  // carry.
  bool hasFace = false;
  size_t pkOffset = 0;
  size_t riOffset = 0;
};

// Single forward pass over one job with pos_ as the cursor. Each step either moves pos_ past what
// it accepted or records one error and returns false, which every caller passes straight up, so
// the first fault is the one reported. Facts gathered early (ejl_, the setup, jobWidth_) steer
// later checks, so an object serves one job only.
class Parser {
 public:
  Parser(const uint8_t* data, size_t size, const ParseOptions& options, Job* job)
      : data_(data), size_(size), options_(options), job_(job) {}

  bool Run() {
    job_->fileBytes = size_;
    // The order is binding: the setup is compared with ejl_, and bands are measured against
    // job_->setup. The chain stops at the first part that fails.
    return ParseEjlHeader() && ParseSetup() && ParsePages() && ParseTrailer();
  }

  // Lets ParseJob give an offset when memory runs out, a case in which no Fail call has set one.
  size_t position() const { return pos_; }

  ParseError error;

 private:
  // Returns false so that a caller can report and leave in one statement.
  bool Fail(size_t offset, std::string message) {
    error.offset = offset;
    error.message = std::move(message);
    return false;
  }

  std::string Found(size_t offset) const {
    // An offset at the end is normal for a truncated file, so it is put in words and no byte is
    // read.
    if (offset >= size_) return "end of file";
    return QuoteBytes(data_ + offset, size_ - offset, kFoundBytes);
  }

  bool FailExpected(size_t offset, std::string_view what) {
    return Fail(offset, "expected " + std::string(what) + ", found " + Found(offset));
  }

  // Passes the full length as the limit, so the expected text is shown uncut.
  static std::string Quoted(std::string_view literal) {
    return QuoteBytes(reinterpret_cast<const uint8_t*>(literal.data()), literal.size(),
                      literal.size());
  }

  bool StartsWith(size_t at, std::string_view literal) const {
    // The first test keeps size_ - at from wrapping. With 100 bytes and at = 98, a literal of 4
    // bytes fails on 2 < 4 before memcmp can read past the end.
    return at <= size_ && size_ - at >= literal.size() &&
           std::memcmp(data_ + at, literal.data(), literal.size()) == 0;
  }

  // Moves pos_ only on a full match; on a mismatch the error points at the start of the literal,
  // not at the first byte that differs.
  bool ExpectLiteral(std::string_view literal, std::string_view what) {
    if (!StartsWith(pos_, literal)) {
      return FailExpected(pos_, std::string(what) + " " + Quoted(literal));
    }
    pos_ += literal.size();
    return true;
  }

  // Works only for a view that lies inside data_, such as one made by View. For a view of a
  // constant or a copied string the pointer difference would mean nothing.
  size_t OffsetOf(std::string_view inData) const {
    return static_cast<size_t>(reinterpret_cast<const uint8_t*>(inData.data()) - data_);
  }

  // Makes no check of its own: callers must pass from <= to <= size_.
  std::string_view View(size_t from, size_t to) const {
    return {reinterpret_cast<const char*>(data_ + from), to - from};
  }

  // ---- EJL header ----

  // " KEY=VALUE" at offset, without consuming anything.
  bool PeekToken(size_t at, Token* token) const {
    // The key is 1 to 8 capitals, the value 1 to 16 capitals or digits. A longer value is cut at
    // 16 characters, and its remainder then fails as the next token because it does not begin with
    // a space.
    if (at >= size_ || data_[at] != ' ') return false;
    size_t i = at + 1;
    size_t keyStart = i;
    while (i < size_ && IsUpper(data_[i]) && i - keyStart < 8) ++i;
    if (i == keyStart || i >= size_ || data_[i] != '=') return false;
    // keyEnd stays on the '=' while i moves on to the first byte of the value.
    size_t keyEnd = i++;
    size_t valueStart = i;
    while (i < size_ && (IsUpper(data_[i]) || IsDigit(data_[i])) && i - valueStart < 16) ++i;
    if (i == valueStart) return false;
    // Filled only after the whole shape has matched, so a failed peek leaves the caller's token as
    // it was.
    token->offset = at;
    token->end = i;
    token->key = View(keyStart, keyEnd);
    token->value = View(valueStart, i);
    return true;
  }

  // Tests for a follower such as BD or QT. The token is overwritten even if its key is a different
  // one, so it may be used only when this returns true.
  bool PeekKey(std::string_view key, Token* token) const {
    return PeekToken(pos_, token) && token->key == key;
  }

  // Points at the value and not at the key, so the offset leads to the text that is wrong.
  bool FailValue(const Token& t, std::string_view expected) {
    return Fail(OffsetOf(t.value), "expected " + std::string(expected) + " for EJL option " +
                                       std::string(t.key) + ", found " +
                                       Quoted(t.value));
  }

  // Takes one option together with the followers that belong to it, notes in ejl what the setup
  // must agree with, and appends a single entry to job_->options. A follower in the wrong place is
  // not caught here: it is left unread and fails in ParseEjlHeader as an unknown key.
  bool ParseOption(const Token& first, EjlSummary* ejl) {
    // Has to come before any PeekKey call, since that looks at pos_ and would otherwise see this
    // same option again.
    pos_ = first.end;
    std::string_view key = first.key;
    std::string_view value = first.value;
    std::string meaning;
    Token more;
    if (key == "DX") {
      ejl->hasDx = true;
      ejl->dxOffset = first.offset;
      if (value == "OFF") {
        meaning = "duplex off";
      } else if (value == "ON") {
        // BD is mandatory after DX=ON and refused after DX=OFF, where it is left for the main loop
        // to reject.
        if (!PeekKey("BD", &more)) {
          return FailExpected(pos_, "binding \" BD=SE\" or \" BD=LE\" after DX=ON");
        }
        if (more.value == "SE") {
          meaning = "duplex, short-edge binding";
        } else if (more.value == "LE") {
          meaning = "duplex, long-edge binding";
        } else {
          return FailValue(more, "SE or LE");
        }
        pos_ = more.end;
      } else {
        return FailValue(first, "ON or OFF");
      }
    } else if (key == "RS") {
      ejl->rsOffset = first.offset;
      if (value == "FN") {
        ejl->fine = true;
        meaning = "resolution: fine (600 dpi)";
      } else if (value == "QK") {
        meaning = "resolution: quick (not 600 dpi)";
      } else {
        return FailValue(first, "FN or QK");
      }
    } else if (key == "PU") {
      if (value == "AU") {
        meaning = "paper source: automatic";
      } else if (value.size() == 1 && value[0] >= '1' && value[0] <= '4') {
        meaning = "paper source: tray " + std::string(value);
      } else {
        return FailValue(first, "AU or 1 to 4");
      }
    } else if (key == "PS") {
      if (!IsKnownPaperName(value)) return FailValue(first, "a paper name such as A4");
      ejl->paperName = std::string(value);
      ejl->psOffset = first.offset;
      meaning = "paper size: " + std::string(value);
    } else if (key == "OU") {
      if (value == "FD") {
        meaning = "output face down";
      } else if (value == "FU") {
        meaning = "output face up";
      } else {
        return FailValue(first, "FD or FU");
      }
    } else if (key == "RI") {
      // Only the presence of RI matters later: it is required above level 0 and refused at level
      // 0.
      ejl->hasRi = true;
      ejl->riOffset = first.offset;
      if (value != "ON" && value != "OFF") return FailValue(first, "ON or OFF");
      meaning = "resolution improvement " + std::string(value == "ON" ? "on" : "off");
    } else if (key == "SN") {
      if (value != "ON" && value != "OFF") return FailValue(first, "ON or OFF");
      meaning = "toner save " + std::string(value == "ON" ? "on" : "off");
    } else if (key == "CO") {
      int64_t copies = 0;
      // The lower bound of 1 refuses "0", and ParseDecimal refuses "01".
      if (!ParseDecimal(value, 1, std::numeric_limits<int32_t>::max(), &copies)) {
        return FailValue(first, "a copy count of 1 or more");
      }
      meaning = std::to_string(copies) + (copies == 1 ? " copy" : " copies");
      if (PeekKey("QT", &more)) {
        if (more.value == "1") {
          meaning += ", collated";
        } else if (more.value == "0") {
          meaning += ", not collated";
        } else {
          return FailValue(more, "0 or 1");
        }
        // Remembered because QT is refused at level 0, which is not known until the setup has been
        // read.
        ejl->hasQt = true;
        ejl->qtOffset = more.offset;
        pos_ = more.end;
      }
    } else if (key == "PK") {
      ejl->pkOffset = first.offset;
      ejl->media = std::string(value);
      if (value == "NM") {
        meaning = "media: normal paper";
      } else if (value == "TR") {
        meaning = "media: transparency";
      } else if (value == "TH") {
        meaning = "media: thick paper";
      } else if (value == "ET") {
        meaning = "media: extra thick paper";
      } else {
        return FailValue(first, "NM, TR, TH or ET");
      }
      // ET must have a face and TH may have one. For NM and TR an FC stays unread and is then
      // rejected as an unknown option.
      bool needsFace = value == "ET";
      bool mayFace = value == "TH" || value == "ET";
      if (mayFace && PeekKey("FC", &more)) {
        if (more.value == "FR") {
          meaning += ", front side";
        } else if (more.value == "BA") {
          meaning += ", back side";
        } else {
          return FailValue(more, "FR or BA");
        }
        ejl->hasFace = true;
        pos_ = more.end;
      } else if (needsFace) {
        return FailExpected(pos_, "face \" FC=FR\" or \" FC=BA\" after PK=ET");
      }
    } else if (key == "LO") {
      auto isMargin = [](std::string_view v) {
        // The size test comes first: it keeps size() - 2 from wrapping and demands at least one
        // digit, so "0MM" passes and "MM" does not.
        return v.size() > 2 && v.substr(v.size() - 2) == "MM" &&
               std::all_of(v.begin(), v.end() - 2, [](char c) { return c >= '0' && c <= '9'; });
      };
      if (!isMargin(value)) return FailValue(first, "a margin such as 0MM");
      meaning = "margins: LO " + std::string(value);
      constexpr std::string_view kFollowers[] = {"TO", "LB", "TB"};
      // TO is mandatory. LB may be missing, which ends the option, but once LB is there TB must
      // follow. So "LO=0MM TO=0MM" is complete, while adding "LB=0MM" alone is an error.
      for (std::string_view follower : kFollowers) {
        if (!PeekKey(follower, &more)) {
          if (follower == "TO") return FailExpected(pos_, "margin \" TO=0MM\" after LO");
          if (follower == "TB") return FailExpected(pos_, "margin \" TB=0MM\" after LB");
          break;
        }
        if (!isMargin(more.value)) return FailValue(more, "a margin such as 0MM");
        meaning += ", " + std::string(follower) + " " + std::string(more.value);
        pos_ = more.end;
      }
    }
    EjlOption option;
    option.offset = first.offset + 1;
    // pos_ now stands behind the last follower, so the text covers them all, as in "DX=ON BD=SE",
    // without the leading space.
    option.text = std::string(View(first.offset + 1, pos_));
    option.meaning = std::move(meaning);
    job_->options.push_back(std::move(option));
    return true;
  }

  bool ParseEjlHeader() {
    if (!ExpectLiteral(kEjlOpening, "EJL job header")) return false;
    size_t nameStart = pos_;
    // The first quote ends the name; there is no escape for one inside it. If the file ends first,
    // the loop stops and the ExpectLiteral below reports the end of file.
    while (pos_ < size_ && data_[pos_] != '"') {
      // Refuses control bytes, newline included. Bytes of 0x80 and above pass and are kept
      // unchanged in the name.
      if (data_[pos_] < 0x20) {
        return FailExpected(pos_, "job name byte (0x20 or above) or closing quote");
      }
      ++pos_;
    }
    job_->name = std::string(View(nameStart, pos_));
    if (!ExpectLiteral(kEjlAfterName, "text after the job name")) return false;

    size_t lastOrder = 0;
    bool seen[std::size(kOptionOrder)] = {};
    while (!StartsWith(pos_, kEjlClosing)) {
      Token token;
      if (!PeekToken(pos_, &token)) {
        return FailExpected(pos_, "EJL option \" KEY=VALUE\" or header closing " +
                                      Quoted(kEjlClosing));
      }
      // An unknown key gives the size of the list, which must be ruled out before the number is
      // used as an index into seen[].
      size_t order = std::find(std::begin(kOptionOrder), std::end(kOptionOrder), token.key) -
                     std::begin(kOptionOrder);
      if (order == std::size(kOptionOrder)) {
        return FailExpected(token.offset + 1,
                            "EJL option DX, RS, PU, PS, OU, RI, SN, CO, PK or LO");
      }
      // Both tests are needed. RS after RS has equal ranks and is caught by seen, while DX after
      // RS is caught by 0 < 1. Gaps are allowed here and judged after the loop.
      if (seen[order] || order < lastOrder) {
        return Fail(token.offset + 1,
                    "expected EJL options once each in the order DX RS PU PS OU RI SN CO PK LO, "
                    "found " + std::string(token.key) + " after " +
                        std::string(kOptionOrder[lastOrder]));
      }
      seen[order] = true;
      lastOrder = order;
      if (!ParseOption(token, &ejl_)) return false;
    }
    for (size_t i = 0; i < std::size(kOptionOrder); ++i) {
      std::string_view key = kOptionOrder[i];
      // These three depend on the printer level or the paper code, so ParseSetup decides whether
      // their absence is right.
      bool optional = key == "DX" || key == "PS" || key == "RI";
      if (!optional && !seen[i]) {
        return Fail(pos_, "expected EJL option " + std::string(key) +
                              " before the header closing, found " + Found(pos_));
      }
    }
    // The loop above ended only because this text is at pos_, so it can be skipped without another
    // test.
    pos_ += kEjlClosing.size();
    return true;
  }

  // ---- Page setup ----

  // GS, parameter text, then a name of lower-case letters (and '{') ending
  // in one capital. Does not check which command it is.
  bool ReadCommand(std::string_view what, Command* c) {
    // Scans with a local index, so pos_ stays at the GS until the whole command has the right
    // shape, and errors point there.
    size_t i = pos_;
    if (i >= size_ || data_[i] != kGs) return FailExpected(pos_, what);
    ++i;
    size_t paramStart = i;
    // The length limit ends the scan of a damaged file early. The byte it stopped at is then no
    // lower-case letter, so the name test below fails.
    while (i < size_ && (IsDigit(data_[i]) || data_[i] == ';' || data_[i] == '-' ||
                         data_[i] == '.') &&
           i - paramStart <= kMaxParamChars) {
      ++i;
    }
    size_t nameStart = i;
    while (i < size_ && ((data_[i] >= 'a' && data_[i] <= 'z') || data_[i] == '{') &&
           i - nameStart <= kMaxNameChars) {
      ++i;
    }
    // Covers a missing name, the end of the file inside the command, and a name that does not end
    // in a capital.
    if (i == nameStart || i >= size_ || !IsUpper(data_[i])) return FailExpected(pos_, what);
    ++i;
    c->offset = pos_;
    c->end = i;
    c->params = View(paramStart, nameStart);
    c->name = View(nameStart, i);
    c->values.clear();
    if (!c->params.empty()) {
      size_t from = 0;
      for (;;) {
        size_t semi = c->params.find(';', from);
        // "2;30" becomes "2" and "30". A trailing semicolon gives an empty last value, which
        // counts as a parameter and fails in Value.
        c->values.push_back(c->params.substr(from, semi == std::string_view::npos
                                                        ? std::string_view::npos
                                                        : semi - from));
        if (semi == std::string_view::npos) break;
        from = semi + 1;
      }
    }
    pos_ = i;
    return true;
  }

  // The command must be name with count parameters.
  bool Want(const Command& c, std::string_view name, size_t count, std::string_view what) {
    // The count has to be settled before Value is called, because Value indexes c.values without a
    // range check. pos_ is already past the command, so the error uses c.offset.
    if (c.name != name || c.values.size() != count) return FailExpected(c.offset, what);
    return true;
  }

  // The command must be exactly params followed by name.
  bool WantExact(const Command& c, std::string_view params, std::string_view name,
                 std::string_view what) {
    if (c.name != name || c.params != params) return FailExpected(c.offset, what);
    return true;
  }

  // Callers that need one exact number pass it as both lo and hi, which keeps the range test and
  // the message in one place.
  bool Value(const Command& c, size_t index, int64_t lo, int64_t hi, std::string_view what,
             int64_t* out) {
    std::string_view text = c.values[index];
    if (!ParseDecimal(text, lo, hi, out)) {
      return Fail(OffsetOf(text), "expected " + std::string(what) + ", found " +
                                      (text.empty() ? std::string("nothing") : Quoted(text)));
    }
    return true;
  }

  void AddSetup(const Command& c, std::string meaning) {
    SetupCommand command;
    command.offset = c.offset;
    // Quotes up to pos_ and not up to c.end, so data bytes that belong to the command are shown if
    // pos_ was moved past them first.
    command.text = QuoteBytes(data_ + c.offset, pos_ - c.offset, pos_ - c.offset);
    command.meaning = std::move(meaning);
    job_->setup.commands.push_back(std::move(command));
  }

  // Reads the setup commands in their one accepted order, fills job_->setup and compares it with
  // the EJL options. Each command is recorded once accepted. Checks that need a later command,
  // such as the one on pdnO, keep an offset and are made further down.
  bool ParseSetup() {
    PageSetup& s = job_->setup;
    Command c;
    if (!ReadCommand("page setup \"\\x1d12pmE\" or \"\\x1drhE\"", &c)) return false;
    // Any first command other than pmE counts as level 0 for now; the rhE check below then rejects
    // whatever is not a reset.
    s.levelZero = c.name != "pmE";
    if (!s.levelZero) {
      if (!WantExact(c, "12", "pmE", "printer level command \"\\x1d12pmE\"")) return false;
      AddSetup(c, "printer level 1 or higher (level 0 sends no pmE)");
      if (!ReadCommand("printer reset \"\\x1drhE\"", &c)) return false;
    }
    if (!WantExact(c, "", "rhE", "printer reset \"\\x1drhE\" or level command \"\\x1d12pmE\"")) {
      return false;
    }
    AddSetup(c, "reset");

    if (!ReadCommand("resolution value \"\\x1d0;0.12muE\" or \"\\x1d0;0.24muE\"", &c)) {
      return false;
    }
    if (c.name != "muE" || (c.params != "0;0.12" && c.params != "0;0.24")) {
      return FailExpected(c.offset, "resolution value \"\\x1d0;0.12muE\" or \"\\x1d0;0.24muE\"");
    }
    s.yResolution600 = c.params == "0;0.12";
    // Bands lie on a 64-line grid that starts this many lines above the page, so the first band
    // has room for 44 or 54 lines.
    s.bandTopOffset = s.yResolution600 ? 20 : 10;
    if (s.yResolution600 != ejl_.fine) {
      return Fail(c.offset, std::string("expected resolution value ") +
                                (ejl_.fine ? "0.12" : "0.24") + " to match EJL RS=" +
                                (ejl_.fine ? "FN" : "QK") + ", found " + Found(c.offset));
    }
    AddSetup(c, s.yResolution600 ? "resolution value 0.12: 600 dpi, first band 44 lines"
                                 : "resolution value 0.24: not 600 dpi, first band 54 lines");

    constexpr std::string_view kPaperWhat =
        "paper size \"\\x1d%dpsE\" or custom size \"\\x1d-1;%d;%dpsE\"";
    if (!ReadCommand(kPaperWhat, &c)) return false;
    if (c.name != "psE" || (c.values.size() != 1 && c.values.size() != 3)) {
      return FailExpected(c.offset, kPaperWhat);
    }
    int64_t v = 0;
    std::string paperMeaning;
    if (c.values.size() == 1) {
      // A code must be at least 1, which leaves -1 free to mark a custom size in s.paperCode.
      if (!Value(c, 0, 1, std::numeric_limits<int32_t>::max(), "a paper code of 1 or more", &v)) {
        return false;
      }
      s.paperCode = static_cast<int32_t>(v);
      const char* name = PaperNameOf(s.paperCode);
      paperMeaning = "paper size " + std::to_string(v) +
                     (name ? " (" + std::string(name) + ")" : std::string(" (no EJL name)"));
    } else {
      int64_t w = 0;
      int64_t h = 0;
      if (c.values[0] != "-1") return FailExpected(OffsetOf(c.values[0]), "-1 (custom size)");
      if (!Value(c, 1, 1, std::numeric_limits<int32_t>::max(), "a width in dots", &w) ||
          !Value(c, 2, 1, std::numeric_limits<int32_t>::max(), "a height in dots", &h)) {
        return false;
      }
      s.paperCode = -1;
      s.customWidthDots = static_cast<int32_t>(w);
      s.customHeightDots = static_cast<int32_t>(h);
      paperMeaning = "custom paper size " + std::to_string(w) + " x " + std::to_string(h) +
                     " dots (raster plus margins)";
    }
    // A custom size has no EJL name, so it goes the same way as a code outside 13 to 99: the PS
    // option must be absent.
    const char* ejlPaper = s.paperCode > 0 ? EjlPaperNameOf(s.paperCode) : nullptr;
    // Null turns into an empty string, which is also how ejl_ records a missing PS, so one
    // comparison covers both cases. Code 14 needs PS=A4; code 100 needs no PS.
    if ((ejlPaper ? std::string(ejlPaper) : std::string()) != ejl_.paperName) {
      std::string want = ejlPaper ? "EJL PS=" + std::string(ejlPaper) : "no EJL PS option";
      return Fail(c.offset, "expected a paper size that matches " +
                                (ejl_.paperName.empty() ? std::string("the missing EJL PS option")
                                                        : "EJL PS=" + ejl_.paperName) +
                                " (this one goes with " + want + "), found " + Found(c.offset));
    }
    AddSetup(c, paperMeaning);

    // Level 0 has neither command, so mediaType and orientation are left as the Job was created.
    if (!s.levelZero) {
      // The order of the three calls matters: read, check name and count, and only then parse
      // values[0].
      if (!ReadCommand("media type \"\\x1d%dptE\"", &c) ||
          !Want(c, "ptE", 1, "media type \"\\x1d%dptE\"") ||
          !Value(c, 0, 0, 9, "a media type from 0 to 9", &v)) {
        return false;
      }
      s.mediaType = static_cast<int32_t>(v);
      if (!MediaMatches(s.mediaType)) {
        return Fail(OffsetOf(c.values[0]), "expected a media type that matches EJL PK=" +
                                               ejl_.media + (ejl_.hasFace ? " with FC" : "") +
                                               ", found " + Quoted(c.values[0]));
      }
      AddSetup(c, "media type " + std::to_string(v) +
                      (v <= 7 ? " (normal paper)" : v == 8 ? " (transparency)" : " (thick paper)"));
      if (!ReadCommand("orientation \"\\x1d%dpoE\"", &c) ||
          !Want(c, "poE", 1, "orientation \"\\x1d%dpoE\"") ||
          !Value(c, 0, 0, 1, "orientation 0 or 1", &v)) {
        return false;
      }
      s.orientation = static_cast<int32_t>(v);
      AddSetup(c, v ? "orientation 1: landscape" : "orientation 0: portrait");
    }

    // The range is the whole of int32_t, so at level 0 zero and negative counts are accepted as
    // they stand. Above level 0 the next check allows only 1.
    if (!ReadCommand("copies \"\\x1d%dcoO\"", &c) || !Want(c, "coO", 1, "copies \"\\x1d%dcoO\"") ||
        !Value(c, 0, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(),
               "a copy count", &v)) {
      return false;
    }
    if (!s.levelZero && v != 1) {
      return Fail(OffsetOf(c.values[0]),
                  "expected copy count 1 (above level 0 the EJL CO option counts copies), found " +
                      Quoted(c.values[0]));
    }
    s.copies = static_cast<int32_t>(v);
    AddSetup(c, "copies: " + std::to_string(v) +
                    (s.levelZero && v != 1 ? " (collated by the printer)" : ""));

    constexpr std::string_view kModeWhat = "mode \"\\x1d2mmE\"";
    if (!ReadCommand(kModeWhat, &c)) return false;
    size_t pdnOffset = 0;
    bool hasPdn = c.name == "pdnO";
    if (hasPdn) {
      if (!WantExact(c, "0;1", "pdnO", "\"\\x1d0;1pdnO\"")) return false;
      // Whether pdnO belongs here depends on the plane count, which comes two commands later, so
      // its offset is kept for that check.
      pdnOffset = c.offset;
      AddSetup(c, "four colour planes at level 0");
      if (!ReadCommand(kModeWhat, &c)) return false;
    }
    if (!WantExact(c, "2", "mmE", hasPdn ? kModeWhat : "mode \"\\x1d2mmE\" or \"\\x1d0;1pdnO\"")) {
      return false;
    }
    // Gives the error a place to point at if pdnO turns out to be missing, as it would have stood
    // just before this command.
    size_t modeOffset = c.offset;
    AddSetup(c, "mode 2");

    if (!ReadCommand("bit depth \"\\x1d%dpddO\"", &c) ||
        !Want(c, "pddO", 1, "bit depth \"\\x1d%dpddO\"") ||
        !Value(c, 0, 0, 1, "bit depth value 0 or 1", &v)) {
      return false;
    }
    s.oneBit = v == 1;
    AddSetup(c, s.oneBit ? "one bit per pixel" : "eight bits per pixel");

    constexpr std::string_view kPlanesWhat =
        "planes \"\\x1d1;1csE\", \"\\x1d9;8csE\" or \"\\x1d9;1csE\"";
    if (!ReadCommand(kPlanesWhat, &c)) return false;
    if (c.name != "csE" || (c.params != "1;1" && c.params != "9;8" && c.params != "9;1")) {
      return FailExpected(c.offset, kPlanesWhat);
    }
    s.planes = c.params == "1;1" ? 1 : 4;
    // The second number repeats the bit depth for four planes and must agree with pddO. A single
    // plane is "1;1" at either depth.
    if ((c.params == "9;8" && s.oneBit) || (c.params == "9;1" && !s.oneBit)) {
      return Fail(c.offset, std::string("expected planes \"\\x1d") + (s.oneBit ? "9;1" : "9;8") +
                                "csE\" for the bit depth above, found " + Found(c.offset));
    }
    AddSetup(c, s.planes == 1 ? "one plane"
                              : (s.oneBit ? "four planes (CMYK), one bit each"
                                          : "four planes (CMYK), eight bits each"));
    // The delayed check of pdnO: required for four planes at level 0, refused in every other case.
    bool wantPdn = s.levelZero && s.planes == 4;
    if (hasPdn != wantPdn) {
      return hasPdn ? Fail(pdnOffset, "expected no \"\\x1d0;1pdnO\" (only four planes at level 0 "
                                      "send it), found " + Found(pdnOffset))
                    : Fail(modeOffset, "expected \"\\x1d0;1pdnO\" before the mode command (four "
                                       "planes at level 0), found " + Found(modeOffset));
    }

    const std::string_view openParams = s.levelZero ? "0;1;3" : "0;1";
    const std::string openWhat = std::string("colour group \"\\x1d") + std::string(openParams) +
                                 "cmmE\"" + (s.levelZero ? " (level 0)" : " (level 1 or more)");
    if (!ReadCommand(openWhat, &c) || !WantExact(c, openParams, "cmmE", openWhat)) return false;
    AddSetup(c, "opens the colour group");
    if (!ReadCommand("raster attribute \"\\x1d0;%draE\"", &c) ||
        !Want(c, "raE", 2, "raster attribute \"\\x1d0;%draE\"")) {
      return false;
    }
    if (c.values[0] != "0") return FailExpected(OffsetOf(c.values[0]), "0");
    if (!Value(c, 1, 1, 2, "raster attribute 1 or 2", &v)) return false;
    s.rasterAttribute = static_cast<int32_t>(v);
    AddSetup(c, v == 2 ? "raster attribute set" : "raster attribute clear");
    if (!ReadCommand("colour group end \"\\x1d1cmmE\"", &c) ||
        !WantExact(c, "1", "cmmE", "colour group end \"\\x1d1cmmE\"")) {
      return false;
    }
    AddSetup(c, "closes the colour group");

    if (!ReadCommand("band compression \"\\x1d2;30bct{I\"", &c) ||
        !WantExact(c, "2;30", "bct{I", "band compression \"\\x1d2;30bct{I\"")) {
      return false;
    }
    // The length test comes first so that neither byte is read past the end of the file.
    if (size_ - pos_ < 2 || data_[pos_] != kBctData[0] || data_[pos_ + 1] != kBctData[1]) {
      return FailExpected(pos_, "the bytes \\x01\\x04 after \"bct{I\"");
    }
    // Done before AddSetup so that the recorded text includes the two data bytes.
    pos_ += 2;
    AddSetup(c, "band compression 2;30, data bytes 01 04");

    // Mode 1 goes with one-bit data at level 0; the other three combinations use mode 2.
    const int64_t wantMode = s.levelZero && s.oneBit ? 1 : 2;
    const std::string lbmWhat = "line band mode \"\\x1d" + std::to_string(wantMode) + ";0lbmI\"";
    if (!ReadCommand(lbmWhat, &c) ||
        !WantExact(c, std::to_string(wantMode) + ";0", "lbmI", lbmWhat)) {
      return false;
    }
    s.lineBandMode = static_cast<int32_t>(wantMode);
    AddSetup(c, "line band mode " + std::to_string(wantMode));
    if (!ReadCommand("\"\\x1d0lbdI\"", &c) || !WantExact(c, "0", "lbdI", "\"\\x1d0lbdI\"")) {
      return false;
    }
    AddSetup(c, "line band value 0");

    // The EJL options that follow the printer level.
    if (ejl_.hasRi == s.levelZero) {
      return Fail(s.levelZero ? ejl_.riOffset + 1 : job_->setup.commands[0].offset,
                  s.levelZero ? "expected no EJL RI option at level 0 (the setup has no "
                                "\"\\x1d12pmE\")"
                              : "expected the EJL RI option for a printer above level 0");
    }
    if (s.levelZero && ejl_.hasDx) {
      return Fail(ejl_.dxOffset + 1, "expected no EJL DX option at level 0 (the setup has no "
                                     "\"\\x1d12pmE\")");
    }
    if (s.levelZero && ejl_.hasQt) {
      return Fail(ejl_.qtOffset + 1, "expected no EJL QT at level 0 (the setup has no "
                                     "\"\\x1d12pmE\")");
    }
    return true;
  }

  bool MediaMatches(int32_t t) const {
    // A face outweighs the media name, so TH with FC needs type 0 and TH without it type 9. ET
    // always has a face by now and so never gets past this line.
    if (ejl_.hasFace) return t == 0;
    if (ejl_.media == "TR") return t == 8;
    if (ejl_.media == "TH") return t == 9;
    return t <= 7;  // NM, also for media 12 and 13 below level 3
  }

  // ---- Bands ----

  int64_t LineBytesOf(int64_t pixels) const {
    // One-bit lines fill whole bytes: 10 pixels take (10 + 7) / 8 = 2 bytes.
    return job_->setup.oneBit ? (pixels + 7) / 8 : pixels;
  }

  // Room for n more lines of every plane; without a sink the band goes to
  // scratch and is dropped after it has been checked.
  uint8_t* PlaneRows(int32_t plane, size_t bytes) {
    // Relies on ParseBand having sized scratch_ for all planes of the band. Each band overwrites
    // the one before.
    if (!options_.onPage) return scratch_.data() + plane * bytes;
    std::vector<uint8_t>& rows = raster_.plane[plane];
    size_t at = rows.size();
    // May move the rows, so the returned pointer holds only until the next call for this plane;
    // callers fill it at once.
    rows.resize(at + bytes);
    return rows.data() + at;
  }

  bool DecodePlane(size_t at, size_t bytes, int32_t lineBytes, int32_t lines, uint8_t* out,
                   const std::string& which) {
    // A block that consists of its header alone ends up here, with nothing left to decode.
    if (bytes == 0) return Fail(at, "expected a method-30 stream for " + which + ", found none");
    Method30Variant variant =
        job_->setup.levelZero ? Method30Variant::kContinuous : Method30Variant::kLineAligned;
    Method30DecodeResult r = DecodeMethod30(variant, data_ + at, bytes, lineBytes, lines, out);
    if (!r.ok) {
      // The decoder counts from the start of its stream; the clamp keeps the reported place from
      // running past the stream's end.
      size_t where = at + std::min(r.errorOffset, bytes);
      return Fail(where, std::string("malformed method-30 stream (") +
                             (variant == Method30Variant::kContinuous ? "continuous"
                                                                      : "line-aligned") +
                             ") in " + which + ": " + (r.error ? r.error : "undecodable"));
    }
    return true;
  }

  // Reads one band: number command, format command, data command, data, end mark. Sizes are worked
  // out from the format command and limited before the data is touched, so a length in the file is
  // never followed unchecked. It sets page->widthPixels, while the page totals are left for
  // ParsePage to add.
  bool ParseBand(int32_t k, PageInfo* page, BandInfo* band) {
    const PageSetup& s = job_->setup;
    Command c;
    std::string numberWhat = "band number command \"\\x1d0;" + std::to_string(k) + ";1;1lbaI\"";
    // Names what else could stand here: a reset instead of a first band, or a form feed instead of
    // a later one. Both were looked for before this call.
    if (!ReadCommand(numberWhat + (k == 0 ? " or printer reset \"\\x1drhE\"" : " or form feed"),
                     &c)) {
      return false;
    }
    band->offset = c.offset;
    band->number = k;
    if (!Want(c, "lbaI", 4, numberWhat) || c.values[0] != "0" || c.values[2] != "1" ||
        c.values[3] != "1") {
      return FailExpected(c.offset, numberWhat);
    }
    int64_t v = 0;
    if (!Value(c, 1, k, k, "band number " + std::to_string(k), &v)) return false;

    constexpr std::string_view kFormatWhat =
        "band format command \"\\x1d%d;%d;0;%d;%d;%d;%d;%ddcrI\"";
    if (!ReadCommand(kFormatWhat, &c) || !Want(c, "dcrI", 8, kFormatWhat)) return false;
    const int64_t planeCode = s.planes == 1 ? 1 : 9;
    const int64_t formatCode = s.planes == 1 ? 11 : (s.oneBit ? 902 : 901);
    const int64_t top = s.bandTopOffset;
    // At 600 dpi the first band has at most 64 - 20 = 44 lines and later ones 64.
    const int64_t maxLines = k == 0 ? kBandLines - top : kBandLines;
    int64_t method = 0;
    int64_t pixels = 0;
    int64_t lines = 0;
    if (!Value(c, 0, planeCode, planeCode,
               "plane code " + std::to_string(planeCode) + " (as the setup's csE)", &v) ||
        !Value(c, 1, formatCode, formatCode, "band format " + std::to_string(formatCode), &v) ||
        !Value(c, 2, 0, 0, "0", &v) ||
        !Value(c, 3, 0, 30, "method 0 or 30", &method)) {
      return false;
    }
    if (method != 0 && method != 30) {
      return Fail(OffsetOf(c.values[3]), "expected method 0 or 30, found " + Quoted(c.values[3]));
    }
    if (method == 30 && s.oneBit) {
      return Fail(OffsetOf(c.values[3]),
                  "expected method 0 (one-bit data is never compressed), found \"30\"");
    }
    // The grid offset is the same in every band, but the value after it repeats it only in the
    // first: at 600 dpi "20;20" for band 0 and "20;0" for the rest.
    if (!Value(c, 4, top, top, "band top offset " + std::to_string(top) + " (from muE)", &v) ||
        !Value(c, 5, k == 0 ? top : 0, k == 0 ? top : 0,
               k == 0 ? "first-band value " + std::to_string(top)
                      : std::string("0 (not a first band)"),
               &v) ||
        !Value(c, 6, 1, options_.maxWidthPixels,
               "a band width from 1 to " + std::to_string(options_.maxWidthPixels) + " pixels",
               &pixels)) {
      return false;
    }
    // 0 stands for no band read yet; it cannot be a real width, as the range starts at 1. The
    // width is kept across pages.
    if (jobWidth_ != 0 && pixels != jobWidth_) {
      return Fail(OffsetOf(c.values[6]),
                  "expected band width " + std::to_string(jobWidth_) +
                      " pixels (every band of the job has the width of the first), found " +
                      Quoted(c.values[6]));
    }
    if (!Value(c, 7, 1, maxLines,
               "band lines from 1 to " + std::to_string(maxLines) +
                   (k == 0 ? " (first band)" : ""),
               &lines)) {
      return false;
    }
    jobWidth_ = pixels;
    page->widthPixels = static_cast<int32_t>(pixels);
    band->lines = static_cast<int32_t>(lines);
    band->method = static_cast<int32_t>(method);

    const int64_t lineBytes = LineBytesOf(pixels);
    const uint64_t planeBytes = static_cast<uint64_t>(lines) * static_cast<uint64_t>(lineBytes);
    const uint64_t rawBytes = planeBytes * static_cast<uint64_t>(s.planes);
    band->rawBytes = rawBytes;
    // Both limits are tested before memory is taken for the band, since a few bytes of compressed
    // data can stand for a large raster.
    if (page->rawBytes + rawBytes > options_.maxPageBytes) {
      return Fail(c.offset, "expected a page raster of at most " +
                                std::to_string(options_.maxPageBytes) + " bytes, found " +
                                std::to_string(page->rawBytes + rawBytes) + " with this band");
    }
    // job_->rawBytes covers finished pages only, so the earlier bands of this page have to be
    // added as well.
    if (job_->rawBytes + page->rawBytes + rawBytes > options_.maxJobBytes) {
      return Fail(c.offset, "expected a job raster of at most " +
                                std::to_string(options_.maxJobBytes) + " bytes in all");
    }

    const bool compressed = method == 30;
    const std::string dataWhat = compressed
                                     ? "compressed data command \"\\x1d%d;%dcr{I\" (method 30)"
                                     : "uncompressed data command \"\\x1d%d;%dcu{I\" (method 0)";
    if (!ReadCommand(dataWhat, &c) || !Want(c, compressed ? "cr{I" : "cu{I", 2, dataWhat)) {
      return false;
    }
    // Always counts 64 lines, even for a short band. The 36 is the 4-byte prefix plus four 8-byte
    // headers: 100 bytes a line allow 6,400 for one plane and 36 + 25,600 = 25,636 for four.
    const uint64_t capacity =
        s.planes == 1 ? 64 * static_cast<uint64_t>(lineBytes)
                      : 36 + 4 * 64 * static_cast<uint64_t>(lineBytes);
    int64_t dataBytes = 0;
    if (compressed) {
      if (!Value(c, 0, 1, static_cast<int64_t>(capacity),
                 "a compressed size from 1 to " + std::to_string(capacity) + " bytes",
                 &dataBytes)) {
        return false;
      }
    } else if (!Value(c, 0, static_cast<int64_t>(rawBytes), static_cast<int64_t>(rawBytes),
                      std::to_string(rawBytes) + " bytes (lines x line bytes x planes)",
                      &dataBytes)) {
      return false;
    }
    if (!Value(c, 1, lines, lines, std::to_string(lines) + " lines (as the format command)", &v)) {
      return false;
    }
    band->dataBytes = static_cast<uint64_t>(dataBytes);
    const size_t dataAt = pos_;
    // Must precede any copy or decoding, which trust that the data lies wholly inside the file.
    if (static_cast<uint64_t>(size_ - pos_) < band->dataBytes) {
      return Fail(pos_, "expected " + std::to_string(dataBytes) + " bytes of band data, found " +
                            std::to_string(size_ - pos_) + " before the end of the file");
    }

    // Only grows, so later bands mostly reuse it. It is not needed with onPage, where rows go to
    // raster_.
    if (!options_.onPage && scratch_.size() < rawBytes) scratch_.resize(rawBytes);
    const int32_t lb = static_cast<int32_t>(lineBytes);
    const int32_t n = static_cast<int32_t>(lines);
    if (!compressed) {
      for (int32_t p = 0; p < s.planes; ++p) {
        // Uncompressed planes follow one another without headers, so plane p starts p * planeBytes
        // into the data.
        std::memcpy(PlaneRows(p, planeBytes), data_ + dataAt + p * planeBytes, planeBytes);
      }
    } else if (s.planes == 1) {
      if (!DecodePlane(dataAt, band->dataBytes, lb, n, PlaneRows(0, planeBytes),
                       "band " + std::to_string(k))) {
        return false;
      }
    } else if (!DecodeFourPlanes(dataAt, band->dataBytes, lb, n, planeBytes, k)) {
      return false;
    }
    // Moves by the length the data command gave, so the end mark is expected at that place
    // whatever the decoder did.
    pos_ = dataAt + band->dataBytes;
    if (!ExpectLiteral(kBandEnd, "band end")) return false;
    // Counts from the GS of the number command to the last byte of the end mark.
    band->wireBytes = pos_ - band->offset;
    return true;
  }

  // Walks the four plane blocks by their own lengths. The caller has made sure that dataBytes lie
  // within the file, so end is a valid limit for every read here.
  bool DecodeFourPlanes(size_t at, uint64_t dataBytes, int32_t lineBytes, int32_t lines,
                        uint64_t planeBytes, int32_t k) {
    const size_t end = at + dataBytes;
    if (dataBytes < 4 || std::memcmp(data_ + at, kFourPlanePrefix, 4) != 0) {
      return FailExpected(at, "four-plane prefix 00 04 01 01");
    }
    size_t q = at + 4;
    for (int32_t p = 0; p < 4; ++p) {
      const std::string which = "plane " + std::to_string(p) + " of band " + std::to_string(k);
      if (end - q < kPlaneHeaderBytes) {
        return Fail(q, "expected the 8-byte header of " + which + ", found " +
                           std::to_string(end - q) + " bytes left in the band data");
      }
      const uint8_t* h = data_ + q;
      // The high byte comes first and the header is included: 00 00 01 08 is 264, the 8 header
      // bytes and 256 of stream.
      const uint32_t blockBytes = (uint32_t{h[0]} << 24) | (uint32_t{h[1]} << 16) |
                                  (uint32_t{h[2]} << 8) | uint32_t{h[3]};
      const uint32_t headerLineBytes = (uint32_t{h[4]} << 8) | h[5];
      const uint32_t headerLines = (uint32_t{h[6]} << 8) | h[7];
      // The lower limit keeps blockBytes - 8 from wrapping, the upper one keeps the stream inside
      // this band's data.
      if (blockBytes < kPlaneHeaderBytes || blockBytes > end - q) {
        return Fail(q, "expected a block length of " + which + " from 8 to " +
                           std::to_string(end - q) + " (the rest of the band data), found " +
                           std::to_string(blockBytes));
      }
      // The field has only 16 bits, so a longer line is compared by its low part: 70,000 line
      // bytes appear as 4,464.
      if (headerLineBytes != (static_cast<uint32_t>(lineBytes) & 0xffff)) {
        return Fail(q + 4, "expected line bytes " + std::to_string(lineBytes & 0xffff) +
                               " in the header of " + which + ", found " +
                               std::to_string(headerLineBytes));
      }
      if (headerLines != static_cast<uint32_t>(lines)) {
        return Fail(q + 6, "expected " + std::to_string(lines) + " lines in the header of " +
                               which + ", found " + std::to_string(headerLines));
      }
      if (!DecodePlane(q + kPlaneHeaderBytes, blockBytes - kPlaneHeaderBytes, lineBytes, lines,
                       PlaneRows(p, planeBytes), which)) {
        return false;
      }
      q += blockBytes;
    }
    // All four lengths together must use up the data exactly; leftover bytes are an error, not
    // padding.
    if (q != end) {
      return Fail(q, "expected the band data to end after four plane blocks, found " +
                         std::to_string(end - q) + " more bytes");
    }
    return true;
  }

  bool ParsePage(int32_t pageNumber) {
    const PageSetup& s = job_->setup;
    PageInfo page;
    page.offset = pos_;
    // PlaneRows appends, so rows of the previous page would otherwise stay at the top of this one.
    // The buffers keep their memory for reuse.
    for (auto& plane : raster_.plane) plane.clear();
    int64_t heightLines = 0;
    // Has no end condition: only a form feed ends a page. At least one band is read first, so a
    // page without bands is an error.
    for (int32_t k = 0;; ++k) {
      BandInfo band;
      if (!ParseBand(k, &page, &band)) return false;
      heightLines += band.lines;
      // Summed in 64 bits so that the test comes before the narrowing to int32_t below.
      if (heightLines > std::numeric_limits<int32_t>::max()) {
        return Fail(band.offset, "expected a page of at most 2147483647 lines");
      }
      page.rawBytes += band.rawBytes;
      page.dataBytes += band.dataBytes;
      page.wireBytes += band.wireBytes;
      // With the first band limited to 44 lines, a page of 100 lines is 44 + 56; the 56 makes the
      // second band short and thus the last.
      const bool full = band.lines == (k == 0 ? kBandLines - s.bandTopOffset : kBandLines);
      page.bands.push_back(band);
      // Tested before the short-band rule, because a page may also end on a full band.
      if (pos_ < size_ && data_[pos_] == kFormFeed) {
        ++pos_;
        page.wireBytes += 1;
        break;
      }
      if (!full) {
        return FailExpected(pos_, "form feed after band " + std::to_string(k) + " of " +
                                      std::to_string(band.lines) +
                                      " lines (only a page's last band is short)");
      }
    }
    page.heightLines = static_cast<int32_t>(heightLines);
    if (s.paperCode < 0) {
      // A custom size is the raster as delivered (never turned) plus a margin
      // of 240 dots at 600 dpi and 120 otherwise; x and y each by their own.
      const int64_t widthMargin = int64_t{s.customWidthDots} - page.widthPixels;
      const int64_t heightMargin = int64_t{s.customHeightDots} - page.heightLines;
      // A raster of 1,000 x 2,000 at 600 dpi needs a custom height of 2,240 and a width of 1,120
      // or 1,240. Either width margin is accepted because the setup gives only the y resolution.
      if ((widthMargin != 120 && widthMargin != 240) ||
          heightMargin != (s.yResolution600 ? 240 : 120)) {
        return Fail(page.offset, "expected a page that with its margins makes the custom size " +
                                     std::to_string(s.customWidthDots) + " x " +
                                     std::to_string(s.customHeightDots) + " dots, found " +
                                     std::to_string(page.widthPixels) + " x " +
                                     std::to_string(page.heightLines) + " pixels");
      }
    }
    // Added once the page has passed all checks, so the job totals hold whole pages only.
    job_->rawBytes += page.rawBytes;
    job_->dataBytes += page.dataBytes;
    job_->pages.push_back(page);
    if (options_.onPage) {
      raster_.widthPixels = page.widthPixels;
      raster_.heightLines = page.heightLines;
      raster_.lineBytes = static_cast<int32_t>(LineBytesOf(page.widthPixels));
      raster_.planes = s.planes;
      raster_.oneBit = s.oneBit;
      // The raster is the parser's own and is emptied at the next page, so the callback has to
      // copy what it wants to keep. Returning false ends the parse.
      if (!options_.onPage(job_->pages.back(), raster_)) {
        return Fail(pos_, "stopped at page " + std::to_string(pageNumber));
      }
    }
    return true;
  }

  bool ParsePages() {
    // A job without pages is accepted. At the end of the file the literal does not match, so
    // ParsePage runs and reports what is missing, which ends the loop.
    for (int32_t pageNumber = 1; !StartsWith(pos_, kReset); ++pageNumber) {
      if (!ParsePage(pageNumber)) return false;
    }
    return true;
  }

  bool ParseTrailer() {
    // ParsePages returned true only because the reset is at pos_.
    pos_ += kReset.size();
    if (!ExpectLiteral(kEjlTrailer, "EJL trailer")) return false;
    // Holds the file to one job: anything after the trailer, even a newline, is an error.
    if (pos_ != size_) return FailExpected(pos_, "end of file after the EJL trailer");
    return true;
  }

  const uint8_t* data_;
  size_t size_;
  // Kept by reference, so the options must outlive the parser.
  const ParseOptions& options_;
  Job* job_;
  // The next unread byte. It stays at or below size_, which the size_ - pos_ subtractions depend
  // on.
  size_t pos_ = 0;
  EjlSummary ejl_;
  int64_t jobWidth_ = 0;
  // The rows of the current page, gathered only when onPage is set.
  PageRaster raster_;
  std::vector<uint8_t> scratch_;
};

}  // namespace

// Clears *job first and fills it as parsing goes on, so after a failure it holds what was accepted
// up to that point. *error is written only on failure.
bool ParseJob(const uint8_t* data, size_t size, const ParseOptions& options, Job* job,
              ParseError* error) {
  *job = Job();
  Parser parser(data, size, options, job);
  bool ok = false;
  try {
    ok = parser.Run();
  } catch (const std::bad_alloc&) {
    // An allocation can fail in the middle of a step, so the offset is merely the last position
    // reached, often the start of a band's data.
    parser.error.offset = parser.position();
    parser.error.message = "out of memory while decoding the raster";
    ok = false;
  }
  if (!ok) *error = parser.error;
  return ok;
}

// Shows bytes as printable ASCII in quotes, for messages and for the listing. Reads at most
// maxBytes, and never more than size.
std::string QuoteBytes(const uint8_t* data, size_t size, size_t maxBytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  size_t n = std::min(size, maxBytes);
  for (size_t i = 0; i < n; ++i) {
    uint8_t c = data[i];
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      // Two digits each time, high half first: byte 0x0c becomes \x0c.
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  out += '"';
  // Put after the closing quote, so the mark for cut text cannot be taken for dots in the data.
  if (n < size) out += "...";
  return out;
}

}  // namespace pagecolor::inspect
