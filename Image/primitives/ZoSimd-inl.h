// Per-target helpers shared by the Highway kernels. Include after
// hwy/highway.h, from inside a file that foreach_target re-includes.
#if defined(ZO_SIMD_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef ZO_SIMD_INL_H_
#undef ZO_SIMD_INL_H_
#else
#define ZO_SIMD_INL_H_
#endif

#include <cmath>

#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace zo {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// a * b + c rounded once. Targets with hardware FMA use it; the others use
// the correctly rounded software fma so that every target gives the same bits.
template <class V>
HWY_INLINE V FusedMulAdd(V a, V b, V c) {
#if HWY_NATIVE_FMA
    return hn::MulAdd(a, b, c);
#else
    const hn::DFromV<V> d;
    constexpr size_t kMax = 64 / sizeof(hn::TFromV<V>);
    alignas(64) hn::TFromV<V> la[kMax], lb[kMax], lc[kMax];
    hn::Store(a, d, la);
    hn::Store(b, d, lb);
    hn::Store(c, d, lc);
    for (size_t i = 0; i < hn::Lanes(d); ++i) la[i] = std::fma(la[i], lb[i], lc[i]);
    return hn::Load(d, la);
#endif
}

}  // namespace HWY_NAMESPACE
}  // namespace zo
HWY_AFTER_NAMESPACE();

#endif  // ZO_SIMD_INL_H_
