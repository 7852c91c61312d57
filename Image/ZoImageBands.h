// Band-by-band evaluation of per-pixel chains.
//
// Each step of a chain of whole-plane operations streams every plane it
// touches through memory once, so a long chain costs about one plane copy per
// step. Running all the steps over a band of rows, then over the next band,
// keeps the band's data in the core's own cache from one step to the next.
// Every element-wise primitive computes each pixel from the same pixel of its
// operands alone, so a chain evaluated band by band gives the same bits as the
// same chain evaluated step by step over whole planes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "ZoImage.h"

namespace zo {

// Bytes that the planes of one band of a chain take together. Chains ran
// fastest with bands about twice the first-level data cache: the band stays
// in the second-level cache with room to spare, and much of it still sits in
// the first level when the next step comes to it.
inline constexpr std::int64_t kBandBytes = 96 * 1024;

// A non-owning image standing for a band of rows of planes [first, first + count)
// of another image, re-pointed from band to band. Its row pointers live inside
// it, so it is neither copied nor moved.
class BandView {
public:
    BandView(const ZoImage& image, int first, int count) : image_(image), first_(first) {
        view_.Owner = false;
        if (count > kInlinePlanes) heapPlanes_ = std::make_unique<float*[]>(static_cast<std::size_t>(count));
        view_.Planes = heapPlanes_ ? heapPlanes_.get() : inlinePlanes_;
        view_.NumPlanes = count;
        view_.Steps = image.Steps + first;
        view_.Size = {image.Size.width, 0};
    }
    explicit BandView(const ZoImage& image) : BandView(image, 0, image.NumPlanes) {}
    BandView(const BandView&) = delete;
    BandView& operator=(const BandView&) = delete;

    // Bytes of one row over the view's planes.
    std::int64_t RowBytes() const {
        std::int64_t bytes = 0;
        for (int i = 0; i < view_.NumPlanes; ++i) bytes += view_.Steps[i];
        return bytes;
    }

    // The view, pointed at rows [y0, y0 + rows).
    ZoImage& Rows(int y0, int rows) {
        for (int i = 0; i < view_.NumPlanes; ++i)
            view_.Planes[i] = reinterpret_cast<float*>(reinterpret_cast<char*>(image_.Planes[first_ + i]) +
                                                       static_cast<std::ptrdiff_t>(y0) * view_.Steps[i]);
        view_.Size.height = rows;
        return view_;
    }

private:
    static constexpr int kInlinePlanes = 4;
    const ZoImage& image_;
    int first_;
    float* inlinePlanes_[kInlinePlanes] = {};
    std::unique_ptr<float*[]> heapPlanes_;
    ZoImage view_;
};

namespace detail {

// Runs chain(band of each view...) over successive bands of rows down to height.
template <std::size_t N, class Chain>
void RunBands(BandView (&views)[N], int height, Chain& chain) {
    std::int64_t rowBytes = 0;
    for (const BandView& view : views) rowBytes += view.RowBytes();
    const std::int64_t fit = kBandBytes / std::max<std::int64_t>(rowBytes, 1);
    const int bandRows = static_cast<int>(std::clamp<std::int64_t>(fit, 1, std::max(height, 1)));
    for (int y0 = 0, rows = 0; y0 < height; y0 += rows) {
        rows = std::min(bandRows, height - y0);
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            chain(views[I].Rows(y0, rows)...);
        }(std::make_index_sequence<N>{});
    }
}

}  // namespace detail

// Runs chain(band of each image...) band by band over all planes of the
// images, for chains with a step across planes. The images share one height.
// Views are made before the first band, so nothing is allocated while the
// chain runs.
template <class Chain, class... Images>
void ForEachBand(Chain chain, const Images&... images) {
    BandView views[] = {BandView(images)...};
    detail::RunBands(views, std::min({images.Size.height...}), chain);
}

// Runs chain(band of plane i of each image...) for each plane i below count,
// band by band, for chains whose planes are independent: a band then holds one
// plane of each image. The images share one height and have at least count
// planes each.
template <class Chain, class... Images>
void ForEachPlaneInBands(int count, Chain chain, const Images&... images) {
    for (int i = 0; i < count; ++i) {
        BandView views[] = {BandView(images, i, 1)...};
        detail::RunBands(views, std::min({images.Size.height...}), chain);
    }
}

}  // namespace zo
