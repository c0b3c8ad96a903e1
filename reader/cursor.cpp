// Command syntax and fault reports shared by every part of the reader.
#include "reader/cursor.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace pagecolor::reader {
namespace {

constexpr uint8_t kGs = 0x1d;
// Longest parameter text of any known command: 8 numbers of 11 characters.
constexpr size_t kMaxParamChars = 100;
// The length caps end the scan early when the bytes are not a command at all.
constexpr size_t kMaxNameChars = 8;
constexpr size_t kFoundBytes = 16;

bool IsUpper(uint8_t c) { return c >= 'A' && c <= 'Z'; }
bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

}  // namespace

// The "..." goes outside the closing quote, so it cannot be taken for quoted bytes: 1d 30 cut to
// one byte gives "\x1d"... with the dots last.
std::string QuoteBytes(const uint8_t* data, size_t size, size_t maxBytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  const size_t n = std::min(size, maxBytes);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t c = data[i];
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  out += '"';
  if (n < size) out += "...";
  return out;
}

// Passing the size as the maximum means this form does not cut.
std::string QuoteBytes(std::string_view bytes) {
  return QuoteBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), bytes.size());
}

// out is written on success alone, so a caller's variable keeps its value when the text is
// refused.
bool ParseDecimal(std::string_view text, int64_t lo, int64_t hi, int64_t* out) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && text[i] == '-') {
    negative = true;
    ++i;
  }
  // Catches both empty text and a lone minus, and makes the read of text[i] below valid.
  if (i == text.size()) return false;
  // "0" passes; "007", "-0" and "-05" do not.
  if (text[i] == '0' && (text.size() - i > 1 || negative)) return false;
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    if (!IsDigit(static_cast<uint8_t>(text[i]))) return false;
    // Tested before multiplying so that value * 10 + 9 cannot overflow. The largest number that
    // gets through is 9223372036854775799, slightly below the int64_t maximum, whatever hi allows.
    if (value > (std::numeric_limits<int64_t>::max() - 9) / 10) return false;
    value = value * 10 + (text[i] - '0');
  }
  if (negative) value = -value;
  if (value < lo || value > hi) return false;
  *out = value;
  return true;
}

// A later fault replaces an earlier one, so callers should return at once on false. The position
// is not changed.
bool Cursor::Fail(size_t offset, std::string message) {
  error_.offset = offset;
  error_.message = std::move(message);
  return false;
}

std::string Cursor::Found(size_t offset) const {
  if (offset >= size_) return "end of file";
  return QuoteBytes(data_ + offset, size_ - offset, kFoundBytes);
}

bool Cursor::FailExpected(size_t offset, std::string_view what) {
  return Fail(offset, "expected " + std::string(what) + ", found " + Found(offset));
}

// The first test keeps the unsigned subtraction from wrapping when at lies beyond the end.
bool Cursor::StartsWith(size_t at, std::string_view literal) const {
  return at <= size_ && size_ - at >= literal.size() &&
         std::memcmp(data_ + at, literal.data(), literal.size()) == 0;
}

bool Cursor::Expect(std::string_view literal, std::string_view what) {
  if (!StartsWith(pos_, literal)) {
    return FailExpected(pos_, std::string(what) + " " + QuoteBytes(literal));
  }
  pos_ += literal.size();
  return true;
}

// Scans with a local index and writes pos_ and c at the very end, so a failure changes neither. GS
// followed by 0;1;1;1lbaI gives the name lbaI and four values.
bool Cursor::ReadCommand(std::string_view what, Command* c) {
  size_t i = pos_;
  if (i >= size_ || data_[i] != kGs) return FailExpected(pos_, what);
  ++i;
  const size_t paramStart = i;
  while (i < size_ &&
         (IsDigit(data_[i]) || data_[i] == ';' || data_[i] == '-' || data_[i] == '.') &&
         i - paramStart <= kMaxParamChars) {
    ++i;
  }
  const size_t nameStart = i;
  while (i < size_ && ((data_[i] >= 'a' && data_[i] <= 'z') || data_[i] == '{') &&
         i - nameStart <= kMaxNameChars) {
    ++i;
  }
  // At least one small letter or '{' must come before the capital, so GS and a capital alone are
  // refused.
  if (i == nameStart || i >= size_ || !IsUpper(data_[i])) return FailExpected(pos_, what);
  ++i;
  c->offset = pos_;
  c->end = i;
  c->params = View(paramStart, nameStart);
  c->name = View(nameStart, i);
  c->values.clear();
  // No parameter text gives no values, but "1;" gives two, the second empty; Value then refuses
  // that one as "nothing".
  if (!c->params.empty()) {
    size_t from = 0;
    for (;;) {
      const size_t semi = c->params.find(';', from);
      c->values.push_back(c->params.substr(
          from, semi == std::string_view::npos ? std::string_view::npos : semi - from));
      if (semi == std::string_view::npos) break;
      from = semi + 1;
    }
  }
  pos_ = i;
  return true;
}

// The count matters beyond syntax: Value indexes c.values unchecked, so Want should come before
// it.
bool Cursor::Want(const Command& c, std::string_view name, size_t count, std::string_view what) {
  if (c.name != name || c.values.size() != count) return FailExpected(c.offset, what);
  return true;
}

bool Cursor::WantExact(const Command& c, std::string_view params, std::string_view name,
                       std::string_view what) {
  if (c.name != name || c.params != params) return FailExpected(c.offset, what);
  return true;
}

// The text is a view into the input, which lets OffsetOf turn it back into the exact byte offset
// for the fault. A command whose values were copied elsewhere would break this.
bool Cursor::Value(const Command& c, size_t index, int64_t lo, int64_t hi, std::string_view what,
                   int64_t* out) {
  const std::string_view text = c.values[index];
  if (!ParseDecimal(text, lo, hi, out)) {
    return Fail(OffsetOf(text), "expected " + std::string(what) + ", found " +
                                    (text.empty() ? std::string("nothing") : QuoteBytes(text)));
  }
  return true;
}

}  // namespace pagecolor::reader
