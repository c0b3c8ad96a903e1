// A line's events, found by one vector pass before its tokens are coded:
// bit i of equalAbove is set where line[i] == above[i], bit i of equalNext
// where line[i] == line[i + 1]. The token coder then decides copy, repeat,
// swap and literal runs from these bits and finds where each run ends by
// counting zeros in words, instead of loading and comparing bytes on the
// chain from one token's end to the next one's decision.
// The events are found a stretch at a time, as the token coder reaches
// them (EventCursor), so that the lines and margins that equal the line
// above are passed by the byte scan alone. Bits past a stretch are clear (so
// is equalNext's bit n - 1), which ends every scan at the stretch's end.
// Lines longer than kEventBytes are coded from the bytes as before.
#ifndef PAGECOLOR_COMPRESS_LINE_EVENTS_H
#define PAGECOLOR_COMPRESS_LINE_EVENTS_H

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "compress/byte_scans.h"

namespace pagecolor::events {

// Lines of up to 16 KiB: A3 at 600 dpi, turned, is 9920 bytes. The masks
// are 4 KiB on the stack of the line coder, bounded whatever the job.
constexpr size_t kEventBytes = 16384;
// One 32-bit word per 32 bytes, and the two cleared words after a stretch.
constexpr size_t kEventWords = kEventBytes / 32 + 4;

struct LineEvents {
  uint32_t equalAbove[kEventWords];
  uint32_t equalNext[kEventWords];
};

// The scans' word: 64 bits where the build has them in one register.
#if UINTPTR_MAX > 0xFFFFFFFFu
using EventWord = uint64_t;
#else
using EventWord = uint32_t;
#endif
constexpr unsigned kEventWordBits = sizeof(EventWord) * 8;

inline uint64_t LoadPair(const uint32_t* m) {
  uint64_t v;
  std::memcpy(&v, m, sizeof v);
  return v;
}

// Bits x and on, bit x lowest; on the 64-bit build the top (x & 31) bits
// are zeros shifted in, on the 32-bit build all 32 are the mask's.
inline EventWord WindowAt(const uint32_t* m, size_t x) {
  return static_cast<EventWord>(LoadPair(m + (x >> 5)) >> (x & 31));
}

inline bool BitAt(const uint32_t* m, size_t x) { return (m[x >> 5] >> (x & 31)) & 1; }

// First position from x on whose bit is clear; one exists by n.
inline size_t FirstClear(const uint32_t* m, size_t x) {
  for (;;) {
    const unsigned valid = kEventWordBits == 64 ? 64 - static_cast<unsigned>(x & 31) : 32;
    const unsigned c = static_cast<unsigned>(std::countr_zero(static_cast<EventWord>(~WindowAt(m, x))));
    if (c < valid) return x + c;
    x += valid;
  }
}

// First position p >= x (x >= 1) with next[p - 1] and next[p] set, that is
// line[p - 1] == line[p] == line[p + 1], or n.
inline size_t FirstTriple(const uint32_t* next, size_t x, size_t n) {
  for (; x < n; x += 32) {
    const uint32_t t =
        static_cast<uint32_t>(WindowAt(next, x)) & static_cast<uint32_t>(WindowAt(next, x - 1));
    if (t != 0) return x + static_cast<size_t>(std::countr_zero(t));
  }
  return n;
}

// Where the level has a vector pass for the events; by default none.
template <class Scans>
struct EventPass {
  static constexpr bool kHas = false;
};

#if PAGECOLOR_HAVE_WIDE_SCANS

PAGECOLOR_AVX2_SCAN uint32_t Equal256(__m256i a, __m256i b) {
  return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, b)));
}

// The events of line[from..end), from a multiple of 32 below end <= n <=
// kEventBytes, and end a multiple of 32 unless it is n; the word after
// them is cleared, so that every scan stops at end.
PAGECOLOR_AVX2_SCAN void FindEventsAvx2(const uint8_t* line, const uint8_t* above, size_t from,
                                        size_t end, size_t n, LineEvents& ev) {
  using scans::Load256;
  size_t i = from;
  // Each step reads one byte past its 32 for equalNext.
  for (; i + 33 <= end + (end < n); i += 32) {
    const __m256i a = Load256(line + i);
    ev.equalAbove[i >> 5] = Equal256(a, Load256(above + i));
    ev.equalNext[i >> 5] = Equal256(a, Load256(line + i + 1));
  }
  if (i < end) {
    // The line's last 1 to 32 bytes: loads that end at n, the bytes before
    // i they read shifted out; equalNext compares each byte with the one
    // before it.
    const size_t r = n - i;
    uint32_t up = 0, next = 0;
    if (n >= 33) {
      const __m256i a = Load256(line + n - 32);
      up = Equal256(a, Load256(above + n - 32)) >> (32 - r);
      // Shifted as 64 bits: the last byte alone (r == 1) shifts by 32.
      next = static_cast<uint32_t>(uint64_t{Equal256(Load256(line + n - 33), a)} >> (33 - r));
    } else {
      for (size_t k = 0; k < r; ++k) {
        up |= uint32_t{line[i + k] == above[i + k]} << k;
        if (i + k + 1 < n) next |= uint32_t{line[i + k] == line[i + k + 1]} << k;
      }
    }
    ev.equalAbove[i >> 5] = up;
    ev.equalNext[i >> 5] = next;
    i += 32;
  }
  // Two words: the scans read a pair from the word before the first.
  ev.equalAbove[i >> 5] = ev.equalNext[i >> 5] = 0;
  ev.equalAbove[(i >> 5) + 1] = ev.equalNext[(i >> 5) + 1] = 0;
}

template <>
struct EventPass<scans::Avx2Scans> {
  static constexpr bool kHas = true;
  static PAGECOLOR_AVX2_SCAN void Find(const uint8_t* line, const uint8_t* above, size_t from,
                                       size_t end, size_t n, LineEvents& ev) {
    FindEventsAvx2(line, above, from, end, n, ev);
  }
};

#endif  // PAGECOLOR_HAVE_WIDE_SCANS

}  // namespace pagecolor::events

#endif
