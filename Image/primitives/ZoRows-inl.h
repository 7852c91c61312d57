// Row walkers for the element-wise kernels. Each visits the region row by row:
// whole vectors first, then one masked vector for the row's tail, so nothing
// outside a row is read or written whatever the width, step or alignment.
// Every lane is loaded before its result is stored at the same place, which
// keeps a destination equal to a source safe.
#if defined(ZO_ROWS_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef ZO_ROWS_INL_H_
#undef ZO_ROWS_INL_H_
#else
#define ZO_ROWS_INL_H_
#endif

#include <cstddef>
#include <type_traits>

#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace zo {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

template <typename T>
HWY_INLINE T* RowAt(T* base, std::ptrdiff_t stepBytes, std::size_t y) {
    using Byte = std::conditional_t<std::is_const_v<T>, const unsigned char, unsigned char>;
    return reinterpret_cast<T*>(reinterpret_cast<Byte*>(base) + static_cast<std::ptrdiff_t>(y) * stepBytes);
}

// dst = op(src) over one row of n floats.
template <class D, class Op>
HWY_INLINE void UnaryRow(D d, const float* src, float* dst, std::size_t n, const Op& op) {
    const std::size_t lanes = hn::Lanes(d);
    std::size_t x = 0;
    for (; x + lanes <= n; x += lanes) hn::StoreU(op(hn::LoadU(d, src + x)), d, dst + x);
    if (x < n) {
        const auto m = hn::FirstN(d, n - x);
        hn::BlendedStore(op(hn::MaskedLoad(m, d, src + x)), m, d, dst + x);
    }
}

template <class D, class Op>
HWY_INLINE void UnaryPlane(D d, const float* src, std::ptrdiff_t srcStep, float* dst, std::ptrdiff_t dstStep,
                           std::size_t width, std::size_t height, const Op& op) {
    for (std::size_t y = 0; y < height; ++y) UnaryRow(d, RowAt(src, srcStep, y), RowAt(dst, dstStep, y), width, op);
}

// dst = op(a, b) over a region.
template <class D, class Op>
HWY_INLINE void BinaryPlane(D d, const float* a, std::ptrdiff_t aStep, const float* b, std::ptrdiff_t bStep,
                            float* dst, std::ptrdiff_t dstStep, std::size_t width, std::size_t height, const Op& op) {
    const std::size_t lanes = hn::Lanes(d);
    for (std::size_t y = 0; y < height; ++y) {
        const float* ra = RowAt(a, aStep, y);
        const float* rb = RowAt(b, bStep, y);
        float* rd = RowAt(dst, dstStep, y);
        std::size_t x = 0;
        for (; x + lanes <= width; x += lanes) hn::StoreU(op(hn::LoadU(d, ra + x), hn::LoadU(d, rb + x)), d, rd + x);
        if (x < width) {
            const auto m = hn::FirstN(d, width - x);
            hn::BlendedStore(op(hn::MaskedLoad(m, d, ra + x), hn::MaskedLoad(m, d, rb + x)), m, d, rd + x);
        }
    }
}

}  // namespace HWY_NAMESPACE
}  // namespace zo
HWY_AFTER_NAMESPACE();

#endif  // ZO_ROWS_INL_H_
