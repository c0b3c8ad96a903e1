// A fixed buffer in which printer commands are assembled before one Write.
// Appending past the end is refused (and remembered), never performed.
#ifndef PAGECOLOR_COMMANDS_COMMAND_TEXT_H
#define PAGECOLOR_COMMANDS_COMMAND_TEXT_H

#include <cstdint>
#include <cstring>

namespace pagecolor {

template <int32_t kCapacity>
class CommandText {
 public:
  void Append(const char* text, int32_t length) {
    if (length > kCapacity - length_) {
      overflow_ = true;
      return;
    }
    std::memcpy(bytes_ + length_, text, size_t(length));
    length_ += length;
  }
  template <int32_t kLiteralSize>
  void Append(const char (&literal)[kLiteralSize]) {
    Append(literal, kLiteralSize - 1);  // the terminator is never sent
  }
  void AppendText(const char* text) { Append(text, int32_t(std::strlen(text))); }
  void AppendByte(char byte) { Append(&byte, 1); }
  // A signed decimal number: a minus sign only when negative, no leading zeros.
  void AppendDecimal(int64_t value) {
    char digits[24];
    int32_t count = 0;
    const bool negative = value < 0;
    uint64_t magnitude = negative ? 0 - uint64_t(value) : uint64_t(value);
    do {
      digits[sizeof digits - 1 - count++] = char('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0);
    if (negative) digits[sizeof digits - 1 - count++] = '-';
    Append(digits + sizeof digits - count, count);
  }

  const char* data() const { return bytes_; }
  int32_t length() const { return length_; }
  bool overflow() const { return overflow_; }

 private:
  char bytes_[kCapacity];
  int32_t length_ = 0;
  bool overflow_ = false;
};

}  // namespace pagecolor

#endif
