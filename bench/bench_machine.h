// What a benchmark run needs to say about its machine and to control the
// caches: the CPU, its caches and SIMD, a cache eviction, a read pass over a
// buffer, a running checksum for output streams and the time-stamp counter.
// Standard library and compiler intrinsics only, so the .so benchmark and the
// DLL's timing host (MinGW, 32-bit) measure in the same way.
#ifndef PAGECOLOR_BENCH_BENCH_MACHINE_H
#define PAGECOLOR_BENCH_BENCH_MACHINE_H

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <x86intrin.h>
#include <emmintrin.h>
#define PAGECOLOR_BENCH_X86 1
#else
#define PAGECOLOR_BENCH_X86 0
#endif

namespace pagebench {

struct Machine {
  std::string model = "unknown CPU";
  int64_t l1d = 0, l2 = 0, l3 = 0;  // bytes per instance, 0 when unknown
  bool sse2 = false, avx2 = false, avx512bw = false, gfni = false;
  double tscHz = 0;  // time-stamp counter ticks per second, 0 without one
};

#if PAGECOLOR_BENCH_X86
inline void Cpuid(unsigned leaf, unsigned sub, unsigned r[4]) {
  __cpuid_count(leaf, sub, r[0], r[1], r[2], r[3]);
}
// The OS-enabled register state; asm, since _xgetbv needs -mxsave.
inline uint64_t EnabledState() {
  unsigned lo, hi;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return (uint64_t(hi) << 32) | lo;
}
#endif

// Measured once against the steady clock; what "cycles" means in the tables
// (the nominal clock, not the boosted core clock).
inline double MeasureTscHz() {
#if PAGECOLOR_BENCH_X86
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const uint64_t ticks = __rdtsc();
  while (Clock::now() - start < std::chrono::milliseconds(50)) {
  }
  const uint64_t end = __rdtsc();
  return double(end - ticks) / std::chrono::duration<double>(Clock::now() - start).count();
#else
  return 0;
#endif
}

inline const Machine& ThisMachine() {
  static const Machine machine = [] {
    Machine m;
#if PAGECOLOR_BENCH_X86
    unsigned r[4];
    Cpuid(0x80000000u, 0, r);
    const unsigned maxExtended = r[0];
    if (maxExtended >= 0x80000004u) {
      char brand[49] = {};
      for (unsigned i = 0; i < 3; ++i) {
        Cpuid(0x80000002u + i, 0, r);
        std::memcpy(brand + 16 * i, r, 16);
      }
      std::string text(brand);
      text.erase(0, text.find_first_not_of(' '));
      text.erase(text.find_last_not_of(' ') + 1);
      if (!text.empty()) m.model = text;
    }
    Cpuid(0, 0, r);
    const unsigned maxLeaf = r[0];
    const bool amd = r[1] == 0x68747541u;  // "Auth"
    // Deterministic cache parameters: leaf 4 on Intel, 0x8000001D on AMD.
    const unsigned cacheLeaf = amd ? 0x8000001Du : 4u;
    if ((amd && maxExtended >= cacheLeaf) || (!amd && maxLeaf >= 4)) {
      for (unsigned sub = 0; sub < 8; ++sub) {
        Cpuid(cacheLeaf, sub, r);
        const unsigned type = r[0] & 31;
        if (type == 0) break;
        if (type == 2) continue;  // instruction cache
        const unsigned level = (r[0] >> 5) & 7;
        const int64_t bytes = int64_t((r[1] >> 22) + 1) * (((r[1] >> 12) & 1023) + 1) *
                              ((r[1] & 4095) + 1) * (int64_t(r[2]) + 1);
        if (level == 1) m.l1d = bytes;
        if (level == 2) m.l2 = bytes;
        if (level == 3) m.l3 = bytes;
      }
    }
    Cpuid(1, 0, r);
    m.sse2 = (r[3] >> 26) & 1;
    const bool osAvx = ((r[2] >> 27) & 1) && ((r[2] >> 28) & 1) && (EnabledState() & 6) == 6;
    if (maxLeaf >= 7) {
      Cpuid(7, 0, r);
      m.avx2 = osAvx && ((r[1] >> 5) & 1);
      m.avx512bw = osAvx && ((r[1] >> 30) & 1) && (EnabledState() & 0xe0) == 0xe0;
      m.gfni = (r[2] >> 8) & 1;
    }
#endif
    m.tscHz = MeasureTscHz();
    return m;
  }();
  return machine;
}

// One paragraph for the top of a run's output.
inline std::string DescribeMachine(const char* build) {
  const Machine& m = ThisMachine();
  char text[512];
  std::snprintf(text, sizeof text,
                "machine: %s; L1d %lld KiB, L2 %lld KiB, L3 %lld MiB per instance; CPU has%s%s%s%s;\n"
                "time-stamp counter %.3f GHz (cycles below are these ticks); build: %s\n",
                m.model.c_str(), (long long)(m.l1d >> 10), (long long)(m.l2 >> 10),
                (long long)(m.l3 >> 20), m.sse2 ? " SSE2" : "", m.avx2 ? " AVX2" : "",
                m.avx512bw ? " AVX-512BW" : "", m.gfni ? " GFNI" : "", m.tscHz / 1e9, build);
  return text;
}

// A running checksum over every byte, cheap enough to stay far below a copy
// and dependent on each byte, so nothing is skipped: what a host writing to
// a file or a socket costs at least.
struct Checksum {
  uint64_t sum = 0;
  uint64_t mixed = 0;
  // SSE2 words of 32-bit lanes, the same instructions in the 32-bit build
  // as in the 64-bit one (left to the compiler, the 32-bit read ran 1.5 x slower).
  void Add(const uint8_t* data, size_t length) {
    uint32_t lane[8] = {};
    size_t i = 0;
#if defined(__SSE2__)
    __m128i a = _mm_setzero_si128(), b = _mm_setzero_si128(), c = _mm_setzero_si128(),
            d = _mm_setzero_si128();
    for (; i + 64 <= length; i += 64) {
      a = _mm_add_epi32(a, _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i)));
      b = _mm_add_epi32(b, _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 16)));
      c = _mm_add_epi32(c, _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 32)));
      d = _mm_add_epi32(d, _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 48)));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lane), _mm_add_epi32(a, c));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lane + 4), _mm_add_epi32(b, d));
#endif
    for (; i + 32 <= length; i += 32) {
      uint32_t w[8];
      std::memcpy(w, data + i, 32);
      for (int k = 0; k < 8; ++k) lane[k] += w[k];
    }
    uint64_t total = 0;
    for (int k = 0; k < 8; ++k) total += uint64_t(lane[k]) << k;
    for (; i < length; ++i) total += uint64_t(data[i]) << (8 * (i & 3));
    sum += total;
    mixed = (mixed ^ sum ^ length) * 0x100000001b3ull;
  }
};

// Reads every byte once; the sum keeps the reads.
inline uint64_t ReadPass(const uint8_t* data, size_t length) {
  Checksum checksum;
  checksum.Add(data, length);
  return checksum.sum;
}

inline volatile uint64_t gBenchSink = 0;

// Evicts the caches: reads a buffer of four times the last level (at least
// 128 MiB) that was written once, so the pass leaves no dirty lines behind.
inline void EvictCaches() {
  static std::vector<uint8_t> sweep = [] {
    const int64_t l3 = ThisMachine().l3 > 0 ? ThisMachine().l3 : (32ll << 20);
    std::vector<uint8_t> bytes(size_t(std::max<int64_t>(4 * l3, 128ll << 20)));
    for (size_t i = 0; i < bytes.size(); i += 64) bytes[i] = uint8_t(i >> 6);
    return bytes;
  }();
  gBenchSink = gBenchSink + ReadPass(sweep.data(), sweep.size());
}

inline uint64_t Ticks() {
#if PAGECOLOR_BENCH_X86
  return __rdtsc();
#else
  return 0;
#endif
}

}  // namespace pagebench

#endif
