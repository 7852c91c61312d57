// Row and column filter kernels. Both are one weighted sum per output pixel,
// out(x) = sum_j taps[j] * in_j(x), where in_j is the input line for tap j:
// the row shifted by j pixels for the row filter, the row j rows up for the
// column filter. Every lane computes the same chain of fused multiply-adds in
// tap order, so each target gives the same bits.
#if defined(ZO_SEPARABLE_FILTER_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef ZO_SEPARABLE_FILTER_INL_H_
#undef ZO_SEPARABLE_FILTER_INL_H_
#else
#define ZO_SEPARABLE_FILTER_INL_H_
#endif

#include <cstddef>

#include "hwy/highway.h"
#include "primitives/ZoRows-inl.h"
#include "primitives/ZoSimd-inl.h"

HWY_BEFORE_NAMESPACE();
namespace zo {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// One output line of n floats. The input of tap j starts tapStepBytes * j
// bytes before `line0`, the input of tap 0. Only lanes below n are read.
template <class D>
HWY_INLINE void WeightedLine(D d, const float* line0, std::ptrdiff_t tapStepBytes, const float* taps,
                             std::size_t length, float* out, std::size_t n) {
    using V = hn::Vec<D>;
    const std::size_t lanes = hn::Lanes(d);
    auto tapLine = [&](std::size_t j) { return RowAt(line0, -tapStepBytes, j); };
    std::size_t x = 0;
    // Four independent chains keep the multiply-add units busy.
    for (; x + 4 * lanes <= n; x += 4 * lanes) {
        V w = hn::Set(d, taps[0]);
        V a0 = hn::Mul(w, hn::LoadU(d, line0 + x));
        V a1 = hn::Mul(w, hn::LoadU(d, line0 + x + lanes));
        V a2 = hn::Mul(w, hn::LoadU(d, line0 + x + 2 * lanes));
        V a3 = hn::Mul(w, hn::LoadU(d, line0 + x + 3 * lanes));
        for (std::size_t j = 1; j < length; ++j) {
            const float* in = tapLine(j) + x;
            w = hn::Set(d, taps[j]);
            a0 = FusedMulAdd(w, hn::LoadU(d, in), a0);
            a1 = FusedMulAdd(w, hn::LoadU(d, in + lanes), a1);
            a2 = FusedMulAdd(w, hn::LoadU(d, in + 2 * lanes), a2);
            a3 = FusedMulAdd(w, hn::LoadU(d, in + 3 * lanes), a3);
        }
        hn::StoreU(a0, d, out + x);
        hn::StoreU(a1, d, out + x + lanes);
        hn::StoreU(a2, d, out + x + 2 * lanes);
        hn::StoreU(a3, d, out + x + 3 * lanes);
    }
    for (; x + lanes <= n; x += lanes) {
        V acc = hn::Mul(hn::Set(d, taps[0]), hn::LoadU(d, line0 + x));
        for (std::size_t j = 1; j < length; ++j)
            acc = FusedMulAdd(hn::Set(d, taps[j]), hn::LoadU(d, tapLine(j) + x), acc);
        hn::StoreU(acc, d, out + x);
    }
    if (x < n) {
        const auto m = hn::FirstN(d, n - x);
        V acc = hn::Mul(hn::Set(d, taps[0]), hn::MaskedLoad(m, d, line0 + x));
        for (std::size_t j = 1; j < length; ++j)
            acc = FusedMulAdd(hn::Set(d, taps[j]), hn::MaskedLoad(m, d, tapLine(j) + x), acc);
        hn::BlendedStore(acc, m, d, out + x);
    }
}

// out(x, y) = sum_j taps[j] * in(x + anchor - j, y)
void FilterRowPlane(const float* src, std::ptrdiff_t srcStep, float* dst, std::ptrdiff_t dstStep,
                    std::size_t width, std::size_t height, const float* taps, std::size_t length,
                    std::ptrdiff_t anchor) {
    const hn::ScalableTag<float> d;
    for (std::size_t y = 0; y < height; ++y)
        WeightedLine(d, RowAt(src, srcStep, y) + anchor, static_cast<std::ptrdiff_t>(sizeof(float)), taps, length,
                     RowAt(dst, dstStep, y), width);
}

// out(x, y) = sum_j taps[j] * in(x, y + anchor - j)
void FilterColumnPlane(const float* src, std::ptrdiff_t srcStep, float* dst, std::ptrdiff_t dstStep,
                       std::size_t width, std::size_t height, const float* taps, std::size_t length,
                       std::ptrdiff_t anchor) {
    const hn::ScalableTag<float> d;
    for (std::size_t y = 0; y < height; ++y) {
        const float* line0 = reinterpret_cast<const float*>(reinterpret_cast<const unsigned char*>(src) +
                                                            (static_cast<std::ptrdiff_t>(y) + anchor) * srcStep);
        WeightedLine(d, line0, srcStep, taps, length, RowAt(dst, dstStep, y), width);
    }
}

}  // namespace HWY_NAMESPACE
}  // namespace zo
HWY_AFTER_NAMESPACE();

#endif  // ZO_SEPARABLE_FILTER_INL_H_
