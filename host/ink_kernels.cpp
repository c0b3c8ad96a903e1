// The colour rule on 16 (SSE2) or 32 (AVX2) pixels at a time. Interleaved
// samples are split into planes by repeated perfect shuffles of the byte
// sequence (unpack instructions, lane by lane): with s samples a pixel,
// log2(16) rounds move sample c of pixel q to byte 16 c + q of its lane.
// AVX2 lanes hold two runs of 16 pixels, so the planes come out contiguous.
#include "ink_kernels.h"

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
// Set for compilers that announce SSE2, for 64-bit MSVC and for 32-bit MSVC building with SSE2 or
// better. Elsewhere the macro stays undefined, which the #if below reads as 0.
#define PAGECOLOR_INK_SSE2 1
#include <emmintrin.h>
#endif
#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
// Limited to GCC and Clang on x86 because the AVX2 code relies on their target attribute and CPU
// detection builtins. Other compilers stop at SSE2.
#define PAGECOLOR_INK_AVX2 1
#include <immintrin.h>
#endif

namespace pagecolor_host {

#if PAGECOLOR_INK_SSE2

namespace {

// One perfect shuffle of three vectors' bytes, lane by lane (P is _mm or
// _mm256); four of them split RGB.
#define PAGECOLOR_SHUFFLE3(P, a, b, c)                          \
  do {                                                          \
    auto t0 = P##_unpacklo_epi8(a, P##_unpackhi_epi64(b, b));   \
    auto t1 = P##_unpacklo_epi8(P##_unpackhi_epi64(a, a), c);   \
    auto t2 = P##_unpacklo_epi8(b, P##_unpackhi_epi64(c, c));   \
    a = t0;                                                     \
    b = t1;                                                     \
    c = t2;                                                     \
  } while (0)

// One shuffle interleaves the first 24 bytes of the 48 with the last 24, so the byte at i moves to
// 2 i modulo 47. Red of pixel 1 goes 3, 6, 12, 24, 1 and ends as byte 1 of a; blue of pixel 1 goes
// 5, 10, 20, 40, 33 and ends as byte 1 of c.
#define PAGECOLOR_SPLIT3(P, a, b, c) \
  do {                               \
    PAGECOLOR_SHUFFLE3(P, a, b, c);  \
    PAGECOLOR_SHUFFLE3(P, a, b, c);  \
    PAGECOLOR_SHUFFLE3(P, a, b, c);  \
    PAGECOLOR_SHUFFLE3(P, a, b, c);  \
  } while (0)

// The two halves of the 64 bytes are a, b and c, d, so a pairs with c and b with d. The results go
// through temporaries since each input is read twice before it may be overwritten.
#define PAGECOLOR_SHUFFLE4(P, a, b, c, d) \
  do {                                    \
    auto t0 = P##_unpacklo_epi8(a, c);    \
    auto t1 = P##_unpackhi_epi8(a, c);    \
    auto t2 = P##_unpacklo_epi8(b, d);    \
    auto t3 = P##_unpackhi_epi8(b, d);    \
    a = t0;                               \
    b = t1;                               \
    c = t2;                               \
    d = t3;                               \
  } while (0)

// Here the byte at i moves to 2 i modulo 63 in each round. K of pixel 1 goes 7, 14, 28, 56, 49,
// which is byte 1 of the fourth vector.
#define PAGECOLOR_SPLIT4(P, a, b, c, d) \
  do {                                  \
    PAGECOLOR_SHUFFLE4(P, a, b, c, d);  \
    PAGECOLOR_SHUFFLE4(P, a, b, c, d);  \
    PAGECOLOR_SHUFFLE4(P, a, b, c, d);  \
    PAGECOLOR_SHUFFLE4(P, a, b, c, d);  \
  } while (0)

// 255 - (77 r + 150 g + 29 b + 128) / 256 on 16-bit lanes of 0..255; the
// sum stays below 65536, so the unsigned wrap of the adds never happens.
#define PAGECOLOR_GRAY_INK16(P, r, g, b)                                               \
  P##_add_epi16(P##_add_epi16(P##_mullo_epi16(r, P##_set1_epi16(77)),                  \
                              P##_mullo_epi16(g, P##_set1_epi16(150))),                \
                P##_add_epi16(P##_mullo_epi16(b, P##_set1_epi16(29)), P##_set1_epi16(128)))

// x / 255 for 0 <= x <= 65025, exactly.
#define PAGECOLOR_DIV255(P, x) \
  P##_srli_epi16(P##_add_epi16(P##_add_epi16(x, P##_set1_epi16(1)), P##_srli_epi16(x, 8)), 8)

// Load and Store are the unaligned forms, so neither the pixels nor the planes need any alignment.
inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Returns light, not ink: the macro yields only the weighted sum, the shift by 8 happens here, and
// callers invert the result. Bytes are widened to 16 bits in two halves to make room for the
// products. After the shift every lane is at most 255, so the saturating pack changes nothing.
inline __m128i Luma(__m128i r, __m128i g, __m128i b) {
  const __m128i zero = _mm_setzero_si128();
  __m128i lo = _mm_srli_epi16(PAGECOLOR_GRAY_INK16(_mm, _mm_unpacklo_epi8(r, zero),
                                                   _mm_unpacklo_epi8(g, zero),
                                                   _mm_unpacklo_epi8(b, zero)), 8);
  __m128i hi = _mm_srli_epi16(PAGECOLOR_GRAY_INK16(_mm, _mm_unpackhi_epi8(r, zero),
                                                   _mm_unpackhi_epi8(g, zero),
                                                   _mm_unpackhi_epi8(b, zero)), 8);
  return _mm_packus_epi16(lo, hi);
}

// (255 - ink) (255 - k) / 255 on 16-bit lanes.
inline __m128i Light16(__m128i ink, __m128i white) {
  // On lanes of 0..255, XOR with 255 is 255 - ink. The product is at most 65025, which fits an
  // unsigned lane, and the division shifts logically, so a set top bit is not taken as a sign. 155
  // * 200 = 31000 gives (31000 + 1 + 121) >> 8 = 121.
  __m128i product = _mm_mullo_epi16(_mm_xor_si128(ink, _mm_set1_epi16(255)), white);
  return PAGECOLOR_DIV255(_mm, product);
}

// Returns how many leading pixels were converted, a multiple of 16, and leaves the rest to the
// caller: of 50 pixels it does 48.
size_t Sse2RgbToCmyk(const uint8_t* rgb, size_t count, uint8_t* c, uint8_t* m, uint8_t* y,
                     uint8_t* k) {
  const __m128i ones = _mm_set1_epi8(-1);
  size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    __m128i r = Load(rgb + 3 * i), g = Load(rgb + 3 * i + 16), b = Load(rgb + 3 * i + 32);
    PAGECOLOR_SPLIT3(_mm, r, g, b);
    // The largest of R, G, B is 255 - K, so each colour ink, (255 - R) - K for cyan, is simply
    // most - R. For 200, 100, 50 most is 200, giving C 0, M 100, Y 150 and K 55, as in the scalar
    // rule.
    __m128i most = _mm_max_epu8(_mm_max_epu8(r, g), b);
    Store(c + i, _mm_sub_epi8(most, r));
    Store(m + i, _mm_sub_epi8(most, g));
    Store(y + i, _mm_sub_epi8(most, b));
    Store(k + i, _mm_xor_si128(most, ones));
  }
  return i;
}

size_t Sse2RgbToGray(const uint8_t* rgb, size_t count, uint8_t* ink) {
  const __m128i ones = _mm_set1_epi8(-1);
  size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    __m128i r = Load(rgb + 3 * i), g = Load(rgb + 3 * i + 16), b = Load(rgb + 3 * i + 32);
    PAGECOLOR_SPLIT3(_mm, r, g, b);
    // XOR with all ones is 255 - x in each byte, which turns the luminance into ink.
    Store(ink + i, _mm_xor_si128(Luma(r, g, b), ones));
  }
  return i;
}

size_t Sse2CmykToGray(const uint8_t* cmyk, size_t count, uint8_t* ink) {
  const __m128i ones = _mm_set1_epi8(-1), zero = _mm_setzero_si128();
  const __m128i full = _mm_set1_epi16(255);
  size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    __m128i c = Load(cmyk + 4 * i), m = Load(cmyk + 4 * i + 16), y = Load(cmyk + 4 * i + 32),
            k = Load(cmyk + 4 * i + 48);
    PAGECOLOR_SPLIT4(_mm, c, m, y, k);
    // 255 - K is computed once per half and shared by the three channels. Light16 divides each
    // channel before the weighting, which keeps the rounding of the scalar rule.
    __m128i whiteLo = _mm_sub_epi16(full, _mm_unpacklo_epi8(k, zero));
    __m128i whiteHi = _mm_sub_epi16(full, _mm_unpackhi_epi8(k, zero));
    __m128i lo = _mm_srli_epi16(
        PAGECOLOR_GRAY_INK16(_mm, Light16(_mm_unpacklo_epi8(c, zero), whiteLo),
                             Light16(_mm_unpacklo_epi8(m, zero), whiteLo),
                             Light16(_mm_unpacklo_epi8(y, zero), whiteLo)), 8);
    __m128i hi = _mm_srli_epi16(
        PAGECOLOR_GRAY_INK16(_mm, Light16(_mm_unpackhi_epi8(c, zero), whiteHi),
                             Light16(_mm_unpackhi_epi8(m, zero), whiteHi),
                             Light16(_mm_unpackhi_epi8(y, zero), whiteHi)), 8);
    Store(ink + i, _mm_xor_si128(_mm_packus_epi16(lo, hi), ones));
  }
  return i;
}

size_t Sse2SplitCmyk(const uint8_t* cmyk, size_t count, uint8_t* c, uint8_t* m, uint8_t* y,
                     uint8_t* k) {
  size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    // The 64 bytes are still interleaved in these four vectors; only after the split do a, b, d, e
    // hold C, M, Y, K.
    __m128i a = Load(cmyk + 4 * i), b = Load(cmyk + 4 * i + 16), d = Load(cmyk + 4 * i + 32),
            e = Load(cmyk + 4 * i + 48);
    PAGECOLOR_SPLIT4(_mm, a, b, d, e);
    Store(c + i, a);
    Store(m + i, b);
    Store(y + i, d);
    Store(k + i, e);
  }
  return i;
}

// The entries are matched to the fields by position. The two RGB and CMYK to gray functions share
// one signature, as do the two that write four planes, so a swap within either pair would still
// compile.
const InkKernels kSse2 = {Sse2RgbToCmyk, Sse2RgbToGray, Sse2CmykToGray, Sse2SplitCmyk};

#if PAGECOLOR_INK_AVX2
// Lets single functions use AVX2 while the rest of the build does not assume it. Such a function
// may run only after the CPU check in Avx2InkKernels.
#define PAGECOLOR_AVX2_FN __attribute__((target("avx2")))

// Two runs of 16 pixels, one a lane: bytes at p and p + run of each vector.
PAGECOLOR_AVX2_FN inline __m256i Load2(const uint8_t* p, size_t run) {
  // The cast leaves the upper lane undefined; the insert then fills it with the second run.
  return _mm256_inserti128_si256(_mm256_castsi128_si256(Load(p)), Load(p + run), 1);
}
PAGECOLOR_AVX2_FN inline void Store32(uint8_t* p, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

// Unpack and pack both work within lanes, so their effects cancel: lo holds pixels 0..7 and
// 16..23, hi holds 8..15 and 24..31, and the pack puts them back in order without a permute.
PAGECOLOR_AVX2_FN inline __m256i Luma32(__m256i r, __m256i g, __m256i b) {
  const __m256i zero = _mm256_setzero_si256();
  __m256i lo = _mm256_srli_epi16(PAGECOLOR_GRAY_INK16(_mm256, _mm256_unpacklo_epi8(r, zero),
                                                      _mm256_unpacklo_epi8(g, zero),
                                                      _mm256_unpacklo_epi8(b, zero)), 8);
  __m256i hi = _mm256_srli_epi16(PAGECOLOR_GRAY_INK16(_mm256, _mm256_unpackhi_epi8(r, zero),
                                                      _mm256_unpackhi_epi8(g, zero),
                                                      _mm256_unpackhi_epi8(b, zero)), 8);
  return _mm256_packus_epi16(lo, hi);
}

PAGECOLOR_AVX2_FN inline __m256i Light32(__m256i ink, __m256i white) {
  __m256i product = _mm256_mullo_epi16(_mm256_xor_si256(ink, _mm256_set1_epi16(255)), white);
  return PAGECOLOR_DIV255(_mm256, product);
}

PAGECOLOR_AVX2_FN size_t Avx2RgbToCmyk(const uint8_t* rgb, size_t count, uint8_t* c, uint8_t* m,
                                       uint8_t* y, uint8_t* k) {
  const __m256i ones = _mm256_set1_epi8(-1);
  size_t i = 0;
  for (; i + 32 <= count; i += 32) {
    const uint8_t* p = rgb + 3 * i;
    // A run is 48 bytes, 16 pixels of 3. The low lanes of r, g, b take bytes 0..47 and the high
    // lanes bytes 48..95, so each lane splits on its own as in the SSE2 code.
    __m256i r = Load2(p, 48), g = Load2(p + 16, 48), b = Load2(p + 32, 48);
    PAGECOLOR_SPLIT3(_mm256, r, g, b);
    __m256i most = _mm256_max_epu8(_mm256_max_epu8(r, g), b);
    Store32(c + i, _mm256_sub_epi8(most, r));
    Store32(m + i, _mm256_sub_epi8(most, g));
    Store32(y + i, _mm256_sub_epi8(most, b));
    Store32(k + i, _mm256_xor_si256(most, ones));
  }
  return i;
}

PAGECOLOR_AVX2_FN size_t Avx2RgbToGray(const uint8_t* rgb, size_t count, uint8_t* ink) {
  const __m256i ones = _mm256_set1_epi8(-1);
  size_t i = 0;
  // Up to 31 pixels can remain here, and Convert gives them to the scalar rule, not to the SSE2
  // kernels.
  for (; i + 32 <= count; i += 32) {
    const uint8_t* p = rgb + 3 * i;
    __m256i r = Load2(p, 48), g = Load2(p + 16, 48), b = Load2(p + 32, 48);
    PAGECOLOR_SPLIT3(_mm256, r, g, b);
    Store32(ink + i, _mm256_xor_si256(Luma32(r, g, b), ones));
  }
  return i;
}

PAGECOLOR_AVX2_FN size_t Avx2CmykToGray(const uint8_t* cmyk, size_t count, uint8_t* ink) {
  const __m256i ones = _mm256_set1_epi8(-1), zero = _mm256_setzero_si256();
  const __m256i full = _mm256_set1_epi16(255);
  size_t i = 0;
  for (; i + 32 <= count; i += 32) {
    const uint8_t* p = cmyk + 4 * i;
    // With 4 bytes a pixel the second run of 16 starts 64 bytes on.
    __m256i c = Load2(p, 64), m = Load2(p + 16, 64), y = Load2(p + 32, 64), k = Load2(p + 48, 64);
    PAGECOLOR_SPLIT4(_mm256, c, m, y, k);
    __m256i whiteLo = _mm256_sub_epi16(full, _mm256_unpacklo_epi8(k, zero));
    __m256i whiteHi = _mm256_sub_epi16(full, _mm256_unpackhi_epi8(k, zero));
    __m256i lo = _mm256_srli_epi16(
        PAGECOLOR_GRAY_INK16(_mm256, Light32(_mm256_unpacklo_epi8(c, zero), whiteLo),
                             Light32(_mm256_unpacklo_epi8(m, zero), whiteLo),
                             Light32(_mm256_unpacklo_epi8(y, zero), whiteLo)), 8);
    __m256i hi = _mm256_srli_epi16(
        PAGECOLOR_GRAY_INK16(_mm256, Light32(_mm256_unpackhi_epi8(c, zero), whiteHi),
                             Light32(_mm256_unpackhi_epi8(m, zero), whiteHi),
                             Light32(_mm256_unpackhi_epi8(y, zero), whiteHi)), 8);
    Store32(ink + i, _mm256_xor_si256(_mm256_packus_epi16(lo, hi), ones));
  }
  return i;
}

PAGECOLOR_AVX2_FN size_t Avx2SplitCmyk(const uint8_t* cmyk, size_t count, uint8_t* c, uint8_t* m,
                                       uint8_t* y, uint8_t* k) {
  size_t i = 0;
  for (; i + 32 <= count; i += 32) {
    const uint8_t* p = cmyk + 4 * i;
    __m256i a = Load2(p, 64), b = Load2(p + 16, 64), d = Load2(p + 32, 64), e = Load2(p + 48, 64);
    PAGECOLOR_SPLIT4(_mm256, a, b, d, e);
    Store32(c + i, a);
    Store32(m + i, b);
    Store32(y + i, d);
    Store32(k + i, e);
  }
  return i;
}

const InkKernels kAvx2 = {Avx2RgbToCmyk, Avx2RgbToGray, Avx2CmykToGray, Avx2SplitCmyk};
#endif

}  // namespace

// No check at run time: this branch is compiled only when the build itself already assumes SSE2.
const InkKernels* Sse2InkKernels() { return &kSse2; }

const InkKernels* Avx2InkKernels() {
#if PAGECOLOR_INK_AVX2
  // The CPU is asked once, on the first call, and the answer is kept. The init call comes first so
  // that the query also works during static initialization.
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has ? &kAvx2 : nullptr;
#else
  return nullptr;
#endif
}

#else

// Without SSE2 there is no AVX2 either, since its functions use the Load helper and split macros
// of the branch above. KernelsFor then returns null for every path.
const InkKernels* Sse2InkKernels() { return nullptr; }
const InkKernels* Avx2InkKernels() { return nullptr; }

#endif

}  // namespace pagecolor_host
