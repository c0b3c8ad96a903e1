// What the vector paths of the plug-in may use, decided here alone.
// PAGECOLOR_HAVE_SSE2: the build targets SSE2 (every x86-64 build and the
// 32-bit Windows build), so SSE2 code is used unconditionally.
// PAGECOLOR_HAVE_X86_TARGETS: the compiler builds single functions for wider
// x86 targets (target attributes), which are called only where the CPU
// reports the extension at run time.
#ifndef PAGECOLOR_COMPRESS_SIMD_H
#define PAGECOLOR_COMPRESS_SIMD_H

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#define PAGECOLOR_HAVE_SSE2 1
#include <emmintrin.h>
#endif

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
#define PAGECOLOR_HAVE_X86_TARGETS 1
#include <immintrin.h>
#endif

namespace pagecolor {

#if PAGECOLOR_HAVE_X86_TARGETS
inline bool CpuHasSse2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("sse2");
}
inline bool CpuHasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}
#else
inline bool CpuHasSse2() { return false; }
inline bool CpuHasAvx2() { return false; }
#endif

// AVX-512 with byte and word lanes (BW) and byte permutes across the
// register (VBMI), and the bit-matrix products of GFNI, which every CPU with
// both has; each is checked on its own.
#if PAGECOLOR_HAVE_X86_TARGETS
inline bool CpuHasAvx512bw() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
}
inline bool CpuHasAvx512vbmi() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512vbmi");
}
inline bool CpuHasGfni() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("gfni");
}
#else
inline bool CpuHasAvx512bw() { return false; }
inline bool CpuHasAvx512vbmi() { return false; }
inline bool CpuHasGfni() { return false; }
#endif

}  // namespace pagecolor

#endif
