// Strict EJL header and trailer: every option a known one, with a known
// value, once, in the order DX RS PU PS OU RI SN CO PK LO, with the options
// that must follow it (BD after DX=ON, QT after CO, FC after PK=ET, TO LB TB
// after LO).
#include "reader/ejl_reader.h"

#include <algorithm>
#include <iterator>
#include <limits>

#include "reader/paper_names.h"

namespace pagecolor::reader {

using namespace std::string_view_literals;

// A GS byte directly followed by hex-looking text needs the literal split.
const std::string_view kEjlOpening = "\x1b\x01@EJL \n@EJL SJ ID=\""sv;

namespace {

// Starts with the quote that closes the job name, because ReadEjlHeader stops in front of that
// quote without consuming it.
constexpr std::string_view kEjlAfterName = "\"\n@EJL SE LA=ESC/PAGE\n@EJL SET"sv;
// Begins with a newline where an option begins with a space, which is how the option loop knows
// the header is over.
constexpr std::string_view kEjlClosing = "\n@EJL EN LA=ESC/PAGE-COLOR\n"sv;
constexpr std::string_view kEjlTrailer = "@EJL \n\x1b\x01@EJL \n@EJL EJ \n\x1b\x01@EJL \n"sv;
// The index in this table is the option's rank; ReadEjlHeader uses it for the order check and to
// mark what was seen.
constexpr std::string_view kOptionOrder[] = {"DX", "RS", "PU", "PS", "OU",
                                             "RI", "SN", "CO", "PK", "LO"};

// key and value are views into the cursor's input, and end is one past the value, ready for Seek.
struct Token {
  size_t offset = 0;  // of the leading space
  size_t end = 0;
  std::string_view key;
  std::string_view value;
};

bool IsUpper(uint8_t c) { return c >= 'A' && c <= 'Z'; }
bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

// " KEY=VALUE" at offset, without consuming anything.
bool PeekToken(const Cursor& cur, size_t at, Token* token) {
  const uint8_t* d = cur.data();
  const size_t size = cur.size();
  if (at >= size || d[at] != ' ') return false;
  size_t i = at + 1;
  const size_t keyStart = i;
  while (i < size && IsUpper(d[i]) && i - keyStart < 8) ++i;
  if (i == keyStart || i >= size || d[i] != '=') return false;
  // Keeps the position of '=' as the key's end and steps over it. For " DX=ON" at offset 10 the
  // key is 11 to 13, the value starts at 14 and end is 16.
  const size_t keyEnd = i++;
  const size_t valueStart = i;
  while (i < size && (IsUpper(d[i]) || IsDigit(d[i])) && i - valueStart < 16) ++i;
  if (i == valueStart) return false;
  token->offset = at;
  token->end = i;
  token->key = cur.View(keyStart, keyEnd);
  token->value = cur.View(valueStart, i);
  return true;
}

// The token is filled even when another key is found, so it is meaningful just when this returns
// true.
bool PeekKey(const Cursor& cur, std::string_view key, Token* token) {
  return PeekToken(cur, cur.pos(), token) && token->key == key;
}

bool FailValue(Cursor& cur, const Token& t, std::string_view expected) {
  return cur.Fail(cur.OffsetOf(t.value), "expected " + std::string(expected) + " for EJL option " +
                                             std::string(t.key) + ", found " + QuoteBytes(t.value));
}

bool OnOff(Cursor& cur, const Token& t, const char* what, std::string* meaning) {
  if (t.value != "ON" && t.value != "OFF") return FailValue(cur, t, "ON or OFF");
  *meaning = std::string(what) + (t.value == "ON" ? " on" : " off");
  return true;
}

// Expects a key that ReadEjlHeader has found in kOptionOrder, hence no branch for an unknown one.
// It moves past the first token at once so that PeekKey looks at the options that may follow, and
// each accepted follower moves the cursor on.
bool ReadOption(Cursor& cur, const Token& first, EjlHeader* header) {
  EjlFacts* ejl = &header->facts;
  cur.Seek(first.end);
  const std::string_view key = first.key;
  const std::string_view value = first.value;
  std::string meaning;
  Token more;
  if (key == "DX") {
    ejl->hasDx = true;
    ejl->dxOffset = first.offset;
    if (value == "OFF") {
      meaning = "duplex off";
    } else if (value == "ON") {
      // BD is looked for after DX=ON alone. After DX=OFF it stays unread, and the option loop then
      // refuses it as an unknown option.
      if (!PeekKey(cur, "BD", &more)) {
        return cur.FailExpected(cur.pos(), "binding \" BD=SE\" or \" BD=LE\" after DX=ON");
      }
      if (more.value == "SE") {
        meaning = "duplex, short-edge binding";
      } else if (more.value == "LE") {
        meaning = "duplex, long-edge binding";
      } else {
        return FailValue(cur, more, "SE or LE");
      }
      cur.Seek(more.end);
    } else {
      return FailValue(cur, first, "ON or OFF");
    }
  } else if (key == "RS") {
    if (value == "FN") {
      ejl->fine = true;
      meaning = "resolution: fine (600 dpi)";
    } else if (value == "QK") {
      meaning = "resolution: quick (not 600 dpi)";
    } else {
      return FailValue(cur, first, "FN or QK");
    }
  } else if (key == "PU") {
    if (value == "AU") {
      meaning = "paper source: automatic";
    } else if (value.size() == 1 && value[0] >= '1' && value[0] <= '4') {
      meaning = "paper source: tray " + std::string(value);
    } else {
      return FailValue(cur, first, "AU or 1 to 4");
    }
  } else if (key == "PS") {
    if (!IsKnownPaperName(value)) return FailValue(cur, first, "a paper name such as A4");
    ejl->paperName = std::string(value);
    meaning = "paper size: " + std::string(value);
  } else if (key == "OU") {
    if (value == "FD") {
      meaning = "output face down";
    } else if (value == "FU") {
      meaning = "output face up";
    } else {
      return FailValue(cur, first, "FD or FU");
    }
  } else if (key == "RI") {
    ejl->hasRi = true;
    ejl->riOffset = first.offset;
    if (!OnOff(cur, first, "resolution improvement", &meaning)) return false;
  } else if (key == "SN") {
    if (!OnOff(cur, first, "toner save", &meaning)) return false;
  } else if (key == "CO") {
    int64_t copies = 0;
    // The strict decimal rules apply here too, so CO=0 and CO=01 are both refused.
    if (!ParseDecimal(value, 1, std::numeric_limits<int32_t>::max(), &copies)) {
      return FailValue(cur, first, "a copy count of 1 or more");
    }
    meaning = std::to_string(copies) + (copies == 1 ? " copy" : " copies");
    // QT may be left out. When present it becomes part of the CO option, and its own offset is
    // kept for the page setup check.
    if (PeekKey(cur, "QT", &more)) {
      if (more.value == "1") {
        meaning += ", collated";
      } else if (more.value == "0") {
        meaning += ", not collated";
      } else {
        return FailValue(cur, more, "0 or 1");
      }
      ejl->hasQt = true;
      ejl->qtOffset = more.offset;
      cur.Seek(more.end);
    }
  } else if (key == "PK") {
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
      return FailValue(cur, first, "NM, TR, TH or ET");
    }
    // ET must be followed by FC and TH may be. With NM or TR an FC is left unread, so the option
    // loop stops at it.
    const bool needsFace = value == "ET";
    const bool mayFace = value == "TH" || value == "ET";
    if (mayFace && PeekKey(cur, "FC", &more)) {
      if (more.value == "FR") {
        meaning += ", front side";
      } else if (more.value == "BA") {
        meaning += ", back side";
      } else {
        return FailValue(cur, more, "FR or BA");
      }
      ejl->hasFace = true;
      cur.Seek(more.end);
    } else if (needsFace) {
      return cur.FailExpected(cur.pos(), "face \" FC=FR\" or \" FC=BA\" after PK=ET");
    }
  } else if (key == "LO") {
    auto isMargin = [](std::string_view v) {
      // More than two characters means at least one digit in front of MM and keeps the substr in
      // range: "0MM" passes, "MM" does not. Leading zeros are allowed here, unlike in
      // ParseDecimal.
      return v.size() > 2 && v.substr(v.size() - 2) == "MM" &&
             std::all_of(v.begin(), v.end() - 2, [](char c) { return c >= '0' && c <= '9'; });
    };
    if (!isMargin(value)) return FailValue(cur, first, "a margin such as 0MM");
    meaning = "margins: LO " + std::string(value);
    constexpr std::string_view kFollowers[] = {"TO", "LB", "TB"};
    // TO is required, while LB and TB come as a pair or not at all. A missing LB ends the loop
    // quietly; once LB has been read, a missing TB is a fault. A TB without LB is left for the
    // option loop to refuse.
    for (std::string_view follower : kFollowers) {
      if (!PeekKey(cur, follower, &more)) {
        if (follower == "TO") return cur.FailExpected(cur.pos(), "margin \" TO=0MM\" after LO");
        if (follower == "TB") return cur.FailExpected(cur.pos(), "margin \" TB=0MM\" after LB");
        break;
      }
      if (!isMargin(more.value)) return FailValue(cur, more, "a margin such as 0MM");
      meaning += ", " + std::string(follower) + " " + std::string(more.value);
      cur.Seek(more.end);
    }
  }
  EjlOption option;
  option.offset = first.offset + 1;
  // The text runs up to the cursor, so it takes in the followers read above, as in "DX=ON BD=LE".
  // Both offset and text skip the leading space, whereas the offsets in EjlFacts point at it.
  option.text = std::string(cur.View(first.offset + 1, cur.pos()));
  option.meaning = std::move(meaning);
  header->options.push_back(std::move(option));
  return true;
}

}  // namespace

// Reads the opening, the name, the fixed text, the options and the closing in that order, and
// leaves the cursor behind the closing. The header is filled along the way, so after a failure it
// holds what was read until then.
bool ReadEjlHeader(Cursor& cur, EjlHeader* header) {
  if (!cur.Expect(kEjlOpening, "EJL job header")) return false;
  const size_t nameStart = cur.pos();
  // The name ends at the first quote, as there is no escape for one inside it. If the input ends
  // first, the Expect below reports the end of file.
  while (!cur.AtEnd() && cur.Peek() != '"') {
    // Bytes are unsigned, so those of 0x80 and above pass as part of the name.
    if (cur.Peek() < 0x20) {
      return cur.FailExpected(cur.pos(), "job name byte (0x20 or above) or closing quote");
    }
    cur.Skip(1);
  }
  header->name = std::string(cur.View(nameStart, cur.pos()));
  if (!cur.Expect(kEjlAfterName, "text after the job name")) return false;

  size_t lastOrder = 0;
  bool seen[std::size(kOptionOrder)] = {};
  // Each round either returns or moves the cursor past at least one token, so the loop comes to an
  // end on any input.
  while (!cur.StartsWith(cur.pos(), kEjlClosing)) {
    Token token;
    if (!PeekToken(cur, cur.pos(), &token)) {
      return cur.FailExpected(
          cur.pos(), "EJL option \" KEY=VALUE\" or header closing " + QuoteBytes(kEjlClosing));
    }
    const size_t order = std::find(std::begin(kOptionOrder), std::end(kOptionOrder), token.key) -
                         std::begin(kOptionOrder);
    if (order == std::size(kOptionOrder)) {
      return cur.FailExpected(token.offset + 1,
                              "EJL option DX, RS, PU, PS, OU, RI, SN, CO, PK or LO");
    }
    // Both tests are needed: a repeated option has the same rank as the last one, which the order
    // test lets pass. RS after PU fails on order, as rank 1 is below 2. lastOrder starts at 0, so
    // the first option may have any rank.
    if (seen[order] || order < lastOrder) {
      return cur.Fail(token.offset + 1,
                      "expected EJL options once each in the order DX RS PU PS OU RI SN CO PK "
                      "LO, found " +
                          std::string(token.key) + " after " +
                          std::string(kOptionOrder[lastOrder]));
    }
    seen[order] = true;
    lastOrder = order;
    if (!ReadOption(cur, token, header)) return false;
  }
  // Options may be skipped in the order check, so a missing one is noticed here, after the closing
  // has been found. RS, PU, OU, SN, CO, PK and LO must all be present.
  for (size_t i = 0; i < std::size(kOptionOrder); ++i) {
    const std::string_view key = kOptionOrder[i];
    const bool optional = key == "DX" || key == "PS" || key == "RI";
    if (!optional && !seen[i]) {
      return cur.Fail(cur.pos(), "expected EJL option " + std::string(key) +
                                     " before the header closing, found " + cur.Found(cur.pos()));
    }
  }
  // The loop ended because the closing stands at the cursor, so it can be skipped without matching
  // it again.
  cur.Skip(kEjlClosing.size());
  return true;
}

// The trailer has no variable parts and is matched as one literal; on success the cursor stands
// where another job could begin.
bool ReadEjlTrailer(Cursor& cur) { return cur.Expect(kEjlTrailer, "EJL trailer"); }

}  // namespace pagecolor::reader
