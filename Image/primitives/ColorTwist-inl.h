// Three planes through a 3 x 4 affine matrix. Each output is evaluated as
// ((m0 * a + m1 * b) + m2 * c) + m3, every product and sum rounded on its own
// (no fused multiply-add), so every target gives the same bits.
#if defined(ZO_COLORTWIST_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef ZO_COLORTWIST_INL_H_
#undef ZO_COLORTWIST_INL_H_
#else
#define ZO_COLORTWIST_INL_H_
#endif

#include <cstddef>

#include "hwy/highway.h"
#include "primitives/ZoRows-inl.h"

HWY_BEFORE_NAMESPACE();
namespace zo {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

template <class D>
struct TwistMatrix {
    hn::Vec<D> m[3][4];

    HWY_INLINE hn::Vec<D> Output(int k, hn::Vec<D> a, hn::Vec<D> b, hn::Vec<D> c) const {
        return hn::Add(hn::Add(hn::Add(hn::Mul(m[k][0], a), hn::Mul(m[k][1], b)), hn::Mul(m[k][2], c)), m[k][3]);
    }

    // All three inputs of a pixel are read before any output is stored.
    template <class Store>
    HWY_INLINE void Apply(hn::Vec<D> a, hn::Vec<D> b, hn::Vec<D> c, const Store& store) const {
        const hn::Vec<D> o0 = Output(0, a, b, c);
        const hn::Vec<D> o1 = Output(1, a, b, c);
        const hn::Vec<D> o2 = Output(2, a, b, c);
        store(0, o0);
        store(1, o1);
        store(2, o2);
    }
};

void ColorTwistPlanes(const float* const src[3], std::ptrdiff_t srcStep, float* const dst[3],
                      std::ptrdiff_t dstStep, std::size_t width, std::size_t height, const float (*twist)[4]) {
    const hn::ScalableTag<float> d;
    using V = hn::Vec<decltype(d)>;
    TwistMatrix<decltype(d)> matrix;
    for (int k = 0; k < 3; ++k)
        for (int j = 0; j < 4; ++j) matrix.m[k][j] = hn::Set(d, twist[k][j]);

    const std::size_t lanes = hn::Lanes(d);
    for (std::size_t y = 0; y < height; ++y) {
        const float* const in0 = RowAt(src[0], srcStep, y);
        const float* const in1 = RowAt(src[1], srcStep, y);
        const float* const in2 = RowAt(src[2], srcStep, y);
        float* const out[3] = {RowAt(dst[0], dstStep, y), RowAt(dst[1], dstStep, y), RowAt(dst[2], dstStep, y)};
        std::size_t x = 0;
        for (; x + lanes <= width; x += lanes)
            matrix.Apply(hn::LoadU(d, in0 + x), hn::LoadU(d, in1 + x), hn::LoadU(d, in2 + x),
                         [&](int k, V v) HWY_ATTR { hn::StoreU(v, d, out[k] + x); });
        if (x < width) {
            const auto mask = hn::FirstN(d, width - x);
            matrix.Apply(hn::MaskedLoad(mask, d, in0 + x), hn::MaskedLoad(mask, d, in1 + x),
                         hn::MaskedLoad(mask, d, in2 + x),
                         [&](int k, V v) HWY_ATTR { hn::BlendedStore(v, mask, d, out[k] + x); });
        }
    }
}

}  // namespace HWY_NAMESPACE
}  // namespace zo
HWY_AFTER_NAMESPACE();

#endif  // ZO_COLORTWIST_INL_H_
