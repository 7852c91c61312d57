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

    // All three inputs of a pixel are read before any output is stored.
    HWY_INLINE void Apply(hn::Vec<D> a, hn::Vec<D> b, hn::Vec<D> c, hn::Vec<D> out[3]) const {
        for (int k = 0; k < 3; ++k)
            out[k] = hn::Add(hn::Add(hn::Add(hn::Mul(m[k][0], a), hn::Mul(m[k][1], b)), hn::Mul(m[k][2], c)), m[k][3]);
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
        const float* in[3];
        float* out[3];
        for (int k = 0; k < 3; ++k) {
            in[k] = RowAt(src[k], srcStep, y);
            out[k] = RowAt(dst[k], dstStep, y);
        }
        V v[3];
        std::size_t x = 0;
        for (; x + lanes <= width; x += lanes) {
            matrix.Apply(hn::LoadU(d, in[0] + x), hn::LoadU(d, in[1] + x), hn::LoadU(d, in[2] + x), v);
            for (int k = 0; k < 3; ++k) hn::StoreU(v[k], d, out[k] + x);
        }
        if (x < width) {
            const auto mask = hn::FirstN(d, width - x);
            matrix.Apply(hn::MaskedLoad(mask, d, in[0] + x), hn::MaskedLoad(mask, d, in[1] + x),
                         hn::MaskedLoad(mask, d, in[2] + x), v);
            for (int k = 0; k < 3; ++k) hn::BlendedStore(v[k], mask, d, out[k] + x);
        }
    }
}

}  // namespace HWY_NAMESPACE
}  // namespace zo
HWY_AFTER_NAMESPACE();

#endif  // ZO_COLORTWIST_INL_H_
