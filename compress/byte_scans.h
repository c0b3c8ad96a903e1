// The forward scans that find where the band encoder's runs end, word-wide:
// a portable version on 64-bit words; where the compiler targets SSE2
// (every x86-64 build and the 32-bit Windows build), a 16-byte version; and
// where it builds for wider x86 targets, a 32-byte AVX2 version, called only
// on CPUs that have AVX2. Each set is gathered in a level (PortableScans,
// Sse2Scans, Avx2Scans) that the encoder's kernel is built on once per
// level; the tests check every level built.
// Each takes a line of n bytes and a start z <= n and returns a position in
// z..n; none reads outside line[0..n) or above[0..n).
#ifndef PAGECOLOR_COMPRESS_BYTE_SCANS_H
#define PAGECOLOR_COMPRESS_BYTE_SCANS_H

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "compress/simd.h"

namespace pagecolor::scans {

inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) {
    uint64_t r = 0;
    for (int i = 0; i < 8; ++i) r |= ((v >> (8 * i)) & 0xFF) << (56 - 8 * i);
    v = r;
  }
  return v;
}

// Index of the lowest nonzero byte of a nonzero word read by Load64.
inline size_t FirstByte(uint64_t v) { return static_cast<size_t>(std::countr_zero(v)) >> 3; }

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighBits = 0x8080808080808080ull;

// First position from z on where line and above differ, or n.
inline size_t CopyAboveEndPortable(const uint8_t* line, const uint8_t* above, size_t z, size_t n) {
  while (n - z >= 32) {
    const uint64_t d0 = Load64(line + z) ^ Load64(above + z);
    const uint64_t d1 = Load64(line + z + 8) ^ Load64(above + z + 8);
    const uint64_t d2 = Load64(line + z + 16) ^ Load64(above + z + 16);
    const uint64_t d3 = Load64(line + z + 24) ^ Load64(above + z + 24);
    if ((d0 | d1) | (d2 | d3)) break;
    z += 32;
  }
  while (n - z >= 8) {
    const uint64_t d = Load64(line + z) ^ Load64(above + z);
    if (d) return z + FirstByte(d);
    z += 8;
  }
  while (z < n && line[z] == above[z]) ++z;
  return z;
}

// First position from z on whose byte is not value, or n.
inline size_t RepeatEndPortable(const uint8_t* line, size_t z, size_t n, uint8_t value) {
  const uint64_t pattern = kOnes * value;
  while (n - z >= 8) {
    const uint64_t d = Load64(line + z) ^ pattern;
    if (d) return z + FirstByte(d);
    z += 8;
  }
  while (z < n && line[z] == value) ++z;
  return z;
}

// First position p > z with line[p - 1] == line[p] == line[p + 1] and
// p + 1 < n, or n: where literals that began before z stop.
inline size_t LiteralEndPortable(const uint8_t* line, size_t z, size_t n) {
  while (z + 10 <= n) {
    const uint64_t w1 = Load64(line + z + 1);
    const uint64_t t = (Load64(line + z) ^ w1) | (w1 ^ Load64(line + z + 2));
    // The lowest flagged byte is exact; higher ones may be borrow artefacts.
    const uint64_t zero = (t - kOnes) & ~t & kHighBits;
    if (zero) return z + FirstByte(zero) + 1;
    z += 8;
  }
  for (; z + 2 < n; ++z) {
    if (line[z] == line[z + 1] && line[z + 1] == line[z + 2]) return z + 1;
  }
  return n;
}

// First position from z on where line or above differs from the byte p
// before it, or n; needs 0 < p <= z.
inline size_t PeriodEndPortable(const uint8_t* line, const uint8_t* above, size_t z, size_t n,
                                size_t p) {
  while (n - z >= 8) {
    const uint64_t d = (Load64(line + z) ^ Load64(line + z - p)) |
                       (Load64(above + z) ^ Load64(above + z - p));
    if (d) return z + FirstByte(d);
    z += 8;
  }
  while (z < n && line[z] == line[z - p] && above[z] == above[z - p]) ++z;
  return z;
}

#ifdef PAGECOLOR_HAVE_SSE2

inline __m128i Load128(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline size_t FirstSet(uint32_t mask) { return static_cast<size_t>(std::countr_zero(mask)); }

// The first step of the vector scans: one 64-bit word where the build has
// them; on the 32-bit build, where such a word is a register pair and its
// tests take several instructions each, one 16-byte compare instead. Each
// returns true with the end in z when it found it.
#if UINTPTR_MAX > 0xFFFFFFFFu
constexpr bool kWordFirstStep = true;
#else
constexpr bool kWordFirstStep = false;
#endif

inline bool CopyAboveFirstStep(const uint8_t* line, const uint8_t* above, size_t& z, size_t n) {
  if constexpr (kWordFirstStep) {
    if (n - z >= 8) {
      const uint64_t d = Load64(line + z) ^ Load64(above + z);
      if (d != 0) return z += FirstByte(d), true;
      z += 8;
    }
  } else if (n - z >= 16) {
    const __m128i e = _mm_cmpeq_epi8(Load128(line + z), Load128(above + z));
    const uint32_t m = ~static_cast<uint32_t>(_mm_movemask_epi8(e)) & 0xFFFF;
    if (m != 0) return z += FirstSet(m), true;
    z += 16;
  }
  return false;
}

inline bool RepeatFirstStep(const uint8_t* line, size_t& z, size_t n, uint8_t value) {
  if constexpr (kWordFirstStep) {
    if (n - z >= 8) {
      const uint64_t d = Load64(line + z) ^ kOnes * value;
      if (d != 0) return z += FirstByte(d), true;
      z += 8;
    }
  } else if (n - z >= 16) {
    const __m128i e = _mm_cmpeq_epi8(Load128(line + z), _mm_set1_epi8(static_cast<char>(value)));
    const uint32_t m = ~static_cast<uint32_t>(_mm_movemask_epi8(e)) & 0xFFFF;
    if (m != 0) return z += FirstSet(m), true;
    z += 16;
  }
  return false;
}

// Most runs are short: one word first ends them sooner than the vector
// setup would.
inline size_t CopyAboveEndSse2(const uint8_t* line, const uint8_t* above, size_t z, size_t n) {
  if (CopyAboveFirstStep(line, above, z, n)) return z;
  while (n - z >= 32) {
    const __m128i e0 = _mm_cmpeq_epi8(Load128(line + z), Load128(above + z));
    const __m128i e1 = _mm_cmpeq_epi8(Load128(line + z + 16), Load128(above + z + 16));
    if (_mm_movemask_epi8(_mm_and_si128(e0, e1)) != 0xFFFF) {
      const uint32_t m0 = ~static_cast<uint32_t>(_mm_movemask_epi8(e0)) & 0xFFFF;
      const uint32_t m1 = ~static_cast<uint32_t>(_mm_movemask_epi8(e1)) & 0xFFFF;
      return z + FirstSet(m0 | m1 << 16);
    }
    z += 32;
  }
  if (n - z >= 16) {
    const __m128i e = _mm_cmpeq_epi8(Load128(line + z), Load128(above + z));
    const uint32_t m = ~static_cast<uint32_t>(_mm_movemask_epi8(e)) & 0xFFFF;
    if (m != 0) return z + FirstSet(m);
    z += 16;
  }
  return CopyAboveEndPortable(line, above, z, n);
}

inline size_t RepeatEndSse2(const uint8_t* line, size_t z, size_t n, uint8_t value) {
  if (RepeatFirstStep(line, z, n, value)) return z;
  const __m128i pattern = _mm_set1_epi8(static_cast<char>(value));
  while (n - z >= 32) {
    const __m128i e0 = _mm_cmpeq_epi8(Load128(line + z), pattern);
    const __m128i e1 = _mm_cmpeq_epi8(Load128(line + z + 16), pattern);
    if (_mm_movemask_epi8(_mm_and_si128(e0, e1)) != 0xFFFF) {
      const uint32_t m0 = ~static_cast<uint32_t>(_mm_movemask_epi8(e0)) & 0xFFFF;
      const uint32_t m1 = ~static_cast<uint32_t>(_mm_movemask_epi8(e1)) & 0xFFFF;
      return z + FirstSet(m0 | m1 << 16);
    }
    z += 32;
  }
  return RepeatEndPortable(line, z, n, value);
}

inline size_t LiteralEndSse2(const uint8_t* line, size_t z, size_t n) {
  while (z + 18 <= n) {
    const __m128i w1 = Load128(line + z + 1);
    const __m128i triple = _mm_and_si128(_mm_cmpeq_epi8(Load128(line + z), w1),
                                         _mm_cmpeq_epi8(w1, Load128(line + z + 2)));
    const uint32_t m = static_cast<uint32_t>(_mm_movemask_epi8(triple));
    if (m != 0) return z + FirstSet(m) + 1;
    z += 16;
  }
  return LiteralEndPortable(line, z, n);
}

// Most calls end in the first word: the encoder tries a period wherever its
// coding state recurs, and most such tries fail at once.
inline size_t PeriodEndSse2(const uint8_t* line, const uint8_t* above, size_t z, size_t n,
                            size_t p) {
  if (n - z >= 8) {
    const uint64_t d = (Load64(line + z) ^ Load64(line + z - p)) |
                       (Load64(above + z) ^ Load64(above + z - p));
    if (d != 0) return z + FirstByte(d);
    z += 8;
  }
  while (n - z >= 16) {
    const __m128i e = _mm_and_si128(_mm_cmpeq_epi8(Load128(line + z), Load128(line + z - p)),
                                    _mm_cmpeq_epi8(Load128(above + z), Load128(above + z - p)));
    const uint32_t m = ~static_cast<uint32_t>(_mm_movemask_epi8(e)) & 0xFFFF;
    if (m != 0) return z + FirstSet(m);
    z += 16;
  }
  return PeriodEndPortable(line, above, z, n, p);
}

#endif  // PAGECOLOR_HAVE_SSE2

#if PAGECOLOR_HAVE_SSE2 && PAGECOLOR_HAVE_X86_TARGETS
#define PAGECOLOR_HAVE_WIDE_SCANS 1
#define PAGECOLOR_AVX2_SCAN __attribute__((target("avx2"))) inline

PAGECOLOR_AVX2_SCAN __m256i Load256(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
// Bit i set where the 32 bytes at a and b differ at i.
PAGECOLOR_AVX2_SCAN uint32_t Differ256(__m256i a, __m256i b) {
  return ~static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, b)));
}
inline size_t FirstSet64(uint64_t mask) { return static_cast<size_t>(std::countr_zero(mask)); }

// The short runs end in the first word as on SSE2; a long one goes 64 bytes
// a step, and its last 32 bytes or fewer are one load that ends at n (the
// bytes before z it reads lie inside the line and are shifted out).
PAGECOLOR_AVX2_SCAN size_t CopyAboveEndAvx2(const uint8_t* line, const uint8_t* above, size_t z,
                                            size_t n) {
  if (CopyAboveFirstStep(line, above, z, n)) return z;
  if (n < 32) return CopyAboveEndPortable(line, above, z, n);
  while (n - z >= 64) {
    const uint32_t m0 = Differ256(Load256(line + z), Load256(above + z));
    const uint32_t m1 = Differ256(Load256(line + z + 32), Load256(above + z + 32));
    if ((m0 | m1) != 0) return z + FirstSet64(m0 | uint64_t{m1} << 32);
    z += 64;
  }
  if (n - z >= 32) {
    const uint32_t m = Differ256(Load256(line + z), Load256(above + z));
    if (m != 0) return z + FirstSet(m);
    z += 32;
  }
  if (z == n) return n;
  const uint32_t m = Differ256(Load256(line + n - 32), Load256(above + n - 32)) >> (32 - (n - z));
  return m != 0 ? z + FirstSet(m) : n;
}

PAGECOLOR_AVX2_SCAN size_t RepeatEndAvx2(const uint8_t* line, size_t z, size_t n, uint8_t value) {
  if (RepeatFirstStep(line, z, n, value)) return z;
  if (n < 32) return RepeatEndPortable(line, z, n, value);
  const __m256i pattern = _mm256_set1_epi8(static_cast<char>(value));
  while (n - z >= 64) {
    const uint32_t m0 = Differ256(Load256(line + z), pattern);
    const uint32_t m1 = Differ256(Load256(line + z + 32), pattern);
    if ((m0 | m1) != 0) return z + FirstSet64(m0 | uint64_t{m1} << 32);
    z += 64;
  }
  if (n - z >= 32) {
    const uint32_t m = Differ256(Load256(line + z), pattern);
    if (m != 0) return z + FirstSet(m);
    z += 32;
  }
  if (z == n) return n;
  const uint32_t m = Differ256(Load256(line + n - 32), pattern) >> (32 - (n - z));
  return m != 0 ? z + FirstSet(m) : n;
}

PAGECOLOR_AVX2_SCAN size_t LiteralEndAvx2(const uint8_t* line, size_t z, size_t n) {
  while (z + 34 <= n) {
    const __m256i w1 = Load256(line + z + 1);
    const __m256i triple = _mm256_and_si256(_mm256_cmpeq_epi8(Load256(line + z), w1),
                                            _mm256_cmpeq_epi8(w1, Load256(line + z + 2)));
    const uint32_t m = static_cast<uint32_t>(_mm256_movemask_epi8(triple));
    if (m != 0) return z + FirstSet(m) + 1;
    z += 32;
  }
  return LiteralEndSse2(line, z, n);
}

PAGECOLOR_AVX2_SCAN size_t PeriodEndAvx2(const uint8_t* line, const uint8_t* above, size_t z,
                                         size_t n, size_t p) {
  if (n - z >= 8) {
    const uint64_t d = (Load64(line + z) ^ Load64(line + z - p)) |
                       (Load64(above + z) ^ Load64(above + z - p));
    if (d != 0) return z + FirstByte(d);
    z += 8;
  }
  while (n - z >= 32) {
    const uint32_t m = Differ256(Load256(line + z), Load256(line + z - p)) |
                       Differ256(Load256(above + z), Load256(above + z - p));
    if (m != 0) return z + FirstSet(m);
    z += 32;
  }
  return PeriodEndSse2(line, above, z, n, p);
}

#endif  // PAGECOLOR_HAVE_WIDE_SCANS

// The levels the kernel is built on: one set of scans each.
struct PortableScans {
  static size_t CopyAboveEnd(const uint8_t* line, const uint8_t* above, size_t z, size_t n) {
    return CopyAboveEndPortable(line, above, z, n);
  }
  static size_t RepeatEnd(const uint8_t* line, size_t z, size_t n, uint8_t value) {
    return RepeatEndPortable(line, z, n, value);
  }
  static size_t LiteralEnd(const uint8_t* line, size_t z, size_t n) {
    return LiteralEndPortable(line, z, n);
  }
  static size_t PeriodEnd(const uint8_t* line, const uint8_t* above, size_t z, size_t n,
                          size_t p) {
    return PeriodEndPortable(line, above, z, n, p);
  }
};

#ifdef PAGECOLOR_HAVE_SSE2
struct Sse2Scans {
  static size_t CopyAboveEnd(const uint8_t* line, const uint8_t* above, size_t z, size_t n) {
    return CopyAboveEndSse2(line, above, z, n);
  }
  static size_t RepeatEnd(const uint8_t* line, size_t z, size_t n, uint8_t value) {
    return RepeatEndSse2(line, z, n, value);
  }
  static size_t LiteralEnd(const uint8_t* line, size_t z, size_t n) {
    return LiteralEndSse2(line, z, n);
  }
  static size_t PeriodEnd(const uint8_t* line, const uint8_t* above, size_t z, size_t n,
                          size_t p) {
    return PeriodEndSse2(line, above, z, n, p);
  }
};
#endif

#if PAGECOLOR_HAVE_WIDE_SCANS
struct Avx2Scans {
  static PAGECOLOR_AVX2_SCAN size_t CopyAboveEnd(const uint8_t* line, const uint8_t* above,
                                                 size_t z, size_t n) {
    return CopyAboveEndAvx2(line, above, z, n);
  }
  static PAGECOLOR_AVX2_SCAN size_t RepeatEnd(const uint8_t* line, size_t z, size_t n,
                                              uint8_t value) {
    return RepeatEndAvx2(line, z, n, value);
  }
  static PAGECOLOR_AVX2_SCAN size_t LiteralEnd(const uint8_t* line, size_t z, size_t n) {
    return LiteralEndAvx2(line, z, n);
  }
  static PAGECOLOR_AVX2_SCAN size_t PeriodEnd(const uint8_t* line, const uint8_t* above,
                                              size_t z, size_t n, size_t p) {
    return PeriodEndAvx2(line, above, z, n, p);
  }
};

#endif

}  // namespace pagecolor::scans

#endif
