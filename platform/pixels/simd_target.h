#pragma once
// The target attributes of the vector forms in platform/pixels and the
// processor checks that choose between them, made once a process. Private
// to platform/pixels; include only where __x86_64__ with GCC or Clang.

#define KX_AVX2 __attribute__((target("avx2")))
#define KX_AVX512 __attribute__((target("avx2,avx512f,avx512bw")))

namespace platform::pixels::simd {

inline bool HasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

// The 512-bit forms work on byte and word lanes too.
inline bool HasAvx512() {
    static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
    return has;
}

}  // namespace platform::pixels::simd
