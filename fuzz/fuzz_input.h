// Draws a fuzz case's parameters from the front of its input. Once the input
// is used up every draw returns 0, so every byte string, the empty one too,
// is a valid case and small edits to an input make small edits to the case.
#ifndef PAGECOLOR_FUZZ_FUZZ_INPUT_H
#define PAGECOLOR_FUZZ_FUZZ_INPUT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace pagecolor_fuzz {

class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint16_t U16() { return uint16_t(Byte() | Byte() << 8); }
  uint32_t U32() { return uint32_t(U16()) | uint32_t(U16()) << 16; }
  int32_t I32() { return int32_t(U32()); }

  // The bytes not drawn yet; taking them ends the input.
  const uint8_t* Rest(size_t* size) {
    const uint8_t* rest = data_ + pos_;
    *size = size_ - pos_;
    pos_ = size_;
    return rest;
  }
  // Up to want bytes, fewer when the input ends first.
  const uint8_t* Take(size_t want, size_t* size) {
    const uint8_t* taken = data_ + pos_;
    *size = want < size_ - pos_ ? want : size_ - pos_;
    pos_ += *size;
    return taken;
  }
  bool empty() const { return pos_ >= size_; }
  size_t size() const { return size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// The pattern repeated over size bytes; bytes of i x 7 when it is empty.
inline void Repeat(uint8_t* out, size_t size, const uint8_t* pattern, size_t patternBytes) {
  size_t filled = size < 256 ? size : 256;
  if (patternBytes) filled = size < patternBytes ? size : patternBytes;
  for (size_t i = 0; i < filled; ++i) out[i] = patternBytes ? pattern[i] : uint8_t(i * 7);
  while (filled < size) {
    const size_t more = filled < size - filled ? filled : size - filled;
    std::memcpy(out + filled, out, more);
    filled += more;
  }
}

// A broken invariant: say which and stop, so libFuzzer keeps the input.
[[noreturn]] inline void Fail(const char* what, long long a = 0, long long b = 0) {
  std::fprintf(stderr, "invariant broken: %s (%lld, %lld)\n", what, a, b);
  std::abort();
}

#define FUZZ_CHECK(cond, ...) \
  do {                        \
    if (!(cond)) ::pagecolor_fuzz::Fail(#cond __VA_OPT__(, ) __VA_ARGS__); \
  } while (0)

}  // namespace pagecolor_fuzz

#endif
