// The one position and the one error of a job read: every part of the reader
// (EJL frame, page setup, bands) advances the same cursor and reports a fault
// through it, with the byte offset where it was found and what was expected.
// The helpers read ESC/Page-Color commands (GS, parameters, name) and check
// their parameters as strict decimals.
#ifndef PAGECOLOR_READER_CURSOR_H
#define PAGECOLOR_READER_CURSOR_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pagecolor::reader {

struct ReadError {
  size_t offset = 0;
  std::string message;  // "expected band end \"\\x1decrI\", found ..."
};

// One command as sent: GS, parameter text, name ending in a capital.
struct Command {
  size_t offset = 0;
  size_t end = 0;
  std::string_view params;
  std::string_view name;
  std::vector<std::string_view> values;  // params split at ';'
};

// Bytes as a quoted C-like literal ("\x1d0;1lbaI"), at most maxBytes of them
// followed by "..." when cut.
std::string QuoteBytes(const uint8_t* data, size_t size, size_t maxBytes);
std::string QuoteBytes(std::string_view bytes);

// Strict %d: an optional minus, digits, no leading zeros, no "-0".
bool ParseDecimal(std::string_view text, int64_t lo, int64_t hi, int64_t* out);

class Cursor {
 public:
  Cursor(const uint8_t* data, size_t size, size_t pos = 0) : data_(data), size_(size), pos_(pos) {}

  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  size_t pos() const { return pos_; }
  void Seek(size_t pos) { pos_ = pos; }
  void Skip(size_t bytes) { pos_ += bytes; }
  size_t left() const { return size_ - pos_; }
  bool AtEnd() const { return pos_ >= size_; }
  // The byte at the cursor; only when !AtEnd().
  uint8_t Peek() const { return data_[pos_]; }

  // Always false, so a reader can `return Fail(...)`.
  bool Fail(size_t offset, std::string message);
  bool FailExpected(size_t offset, std::string_view what);
  // Up to 16 bytes from offset, quoted, or "end of file".
  std::string Found(size_t offset) const;

  bool StartsWith(size_t at, std::string_view literal) const;
  // Consumes literal, or fails with "expected <what> <literal>".
  bool Expect(std::string_view literal, std::string_view what);

  size_t OffsetOf(std::string_view inData) const {
    return static_cast<size_t>(reinterpret_cast<const uint8_t*>(inData.data()) - data_);
  }
  std::string_view View(size_t from, size_t to) const {
    return {reinterpret_cast<const char*>(data_ + from), to - from};
  }

  // GS, parameter text, then a name of lower-case letters (and '{') ending
  // in one capital. Does not check which command it is.
  bool ReadCommand(std::string_view what, Command* c);
  // The command must be name with count parameters.
  bool Want(const Command& c, std::string_view name, size_t count, std::string_view what);
  // The command must be exactly params followed by name.
  bool WantExact(const Command& c, std::string_view params, std::string_view name,
                 std::string_view what);
  // Parameter index must be a strict decimal in [lo, hi].
  bool Value(const Command& c, size_t index, int64_t lo, int64_t hi, std::string_view what,
             int64_t* out);

  const ReadError& error() const { return error_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_;
  ReadError error_;
};

}  // namespace pagecolor::reader

#endif
