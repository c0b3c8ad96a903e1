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

}  // namespace pagecolor

#endif
