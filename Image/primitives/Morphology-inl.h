// Dilation and erosion kernels: the maximum or minimum over the non-zero cells
// of a mask, edges replicated. Rows come through a ring of edge-extended copies,
// each source row copied once, so a destination equal to the source is safe.
// The extremum is a compare and select in a fixed cell order: every target
// keeps the same value among equal ones (signed zeros) and passes NaN the same way.
#if defined(ZO_MORPHOLOGY_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef ZO_MORPHOLOGY_INL_H_
#undef ZO_MORPHOLOGY_INL_H_
#else
#define ZO_MORPHOLOGY_INL_H_
#endif

#include <algorithm>
#include <cstddef>

#include "hwy/highway.h"
#include "primitives/ZoMorphology.h"
#include "primitives/ZoRows-inl.h"

HWY_BEFORE_NAMESPACE();
namespace zo {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Copies source row `row` (clamped into the plane) with its replicated margins
// into ring slot `row` mod the mask height: entry k holds pixel k - anchor.x.
inline void LoadRingRow(const MorphShape& shape, float* ring, const float* src, std::ptrdiff_t srcStep,
                        std::ptrdiff_t width, std::ptrdiff_t height, std::ptrdiff_t row) {
    const std::ptrdiff_t slot = ((row % shape.maskHeight) + shape.maskHeight) % shape.maskHeight;
    const float* in = RowAt(src, srcStep, static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(row, 0, height - 1)));
    float* out = ring + slot * shape.ringStride;
    const std::ptrdiff_t left = shape.anchorX;
    const std::ptrdiff_t right = shape.maskWidth - 1 - shape.anchorX;
    std::fill_n(out, left, in[0]);
    std::copy_n(in, width, out + left);
    std::fill_n(out + left + width, right, in[width - 1]);
}

template <bool kMaximum, class D>
HWY_INLINE hn::Vec<D> Extremum(hn::Vec<D> acc, hn::Vec<D> v) {
    if constexpr (kMaximum) return hn::IfThenElse(hn::Gt(v, acc), v, acc);
    return hn::IfThenElse(hn::Lt(v, acc), v, acc);
}

template <bool kMaximum>
void MorphPlane(const MorphShape& shape, const MorphCell* cells, float* ring, const float* src,
                std::ptrdiff_t srcStep, float* dst, std::ptrdiff_t dstStep, std::size_t width, std::size_t height) {
    const hn::ScalableTag<float> d;
    const std::size_t lanes = hn::Lanes(d);
    const auto w = static_cast<std::ptrdiff_t>(width);
    const auto h = static_cast<std::ptrdiff_t>(height);
    // Output row y reads ring rows y - anchor.y to y - anchor.y + maskHeight - 1.
    std::ptrdiff_t next = -shape.anchorY;
    for (std::ptrdiff_t y = 0; y < h; ++y) {
        for (const std::ptrdiff_t last = y - shape.anchorY + shape.maskHeight - 1; next <= last; ++next)
            LoadRingRow(shape, ring, src, srcStep, w, h, next);
        const float* lines[kMorphMaxCellsPerPass];
        float* out = RowAt(dst, dstStep, static_cast<std::size_t>(y));
        // Cells go in batches so the line pointers stay on the stack.
        for (std::ptrdiff_t first = 0; first < shape.cellCount; first += kMorphMaxCellsPerPass) {
            const std::ptrdiff_t count = std::min<std::ptrdiff_t>(kMorphMaxCellsPerPass, shape.cellCount - first);
            for (std::ptrdiff_t c = 0; c < count; ++c) {
                const MorphCell& cell = cells[first + c];
                const std::ptrdiff_t row = y - shape.anchorY + cell.y;
                const std::ptrdiff_t slot = ((row % shape.maskHeight) + shape.maskHeight) % shape.maskHeight;
                lines[c] = ring + slot * shape.ringStride + cell.x;
            }
            // The first batch starts from its first cell, later ones from the output so far.
            const bool fresh = first == 0;
            std::size_t x = 0;
            for (; x + lanes <= width; x += lanes) {
                auto acc = fresh ? hn::LoadU(d, lines[0] + x) : hn::LoadU(d, out + x);
                for (std::ptrdiff_t c = fresh ? 1 : 0; c < count; ++c)
                    acc = Extremum<kMaximum, decltype(d)>(acc, hn::LoadU(d, lines[c] + x));
                hn::StoreU(acc, d, out + x);
            }
            if (x < width) {
                const auto m = hn::FirstN(d, width - x);
                auto acc = fresh ? hn::MaskedLoad(m, d, lines[0] + x) : hn::MaskedLoad(m, d, out + x);
                for (std::ptrdiff_t c = fresh ? 1 : 0; c < count; ++c)
                    acc = Extremum<kMaximum, decltype(d)>(acc, hn::MaskedLoad(m, d, lines[c] + x));
                hn::BlendedStore(acc, m, d, out + x);
            }
        }
    }
}

void DilatePlane(const MorphShape& shape, const MorphCell* cells, float* ring, const float* src,
                 std::ptrdiff_t srcStep, float* dst, std::ptrdiff_t dstStep, std::size_t width, std::size_t height) {
    MorphPlane<true>(shape, cells, ring, src, srcStep, dst, dstStep, width, height);
}

void ErodePlane(const MorphShape& shape, const MorphCell* cells, float* ring, const float* src,
                std::ptrdiff_t srcStep, float* dst, std::ptrdiff_t dstStep, std::size_t width, std::size_t height) {
    MorphPlane<false>(shape, cells, ring, src, srcStep, dst, dstStep, width, height);
}

}  // namespace HWY_NAMESPACE
}  // namespace zo
HWY_AFTER_NAMESPACE();

#endif  // ZO_MORPHOLOGY_INL_H_
