// Gaussian filter with replicated border: a row pass, then a column pass.
//
// Both passes run the same vertical FIR over a contiguous strip buffer that
// already holds the replicated border: the row pass transposes kStrip source
// rows into it, the column pass copies kStrip columns of the row-pass result.
// Every output pixel accumulates its taps in the same order with one fused
// multiply-add each, whatever the target, so all targets agree bit for bit.
// A window whose values are all the same (same bits, not NaN) yields its
// centre value itself, so flat areas stay exactly flat.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "ZoPrimitives.h"
#include "primitives/GaussLayout.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "primitives/Gauss.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"
#include "primitives/ZoSimd-inl.h"

#define ZO_UNROLL _Pragma("GCC unroll 16")

HWY_BEFORE_NAMESPACE();
namespace zo {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using gauss::kBlock;
using gauss::kStrip;

using DF = hn::ScalableTag<float>;
using DI = hn::RebindToSigned<DF>;
using VF = hn::Vec<DF>;
using VI = hn::Vec<DI>;

// Tile of kRows outputs down by kVecs vectors across: each loaded strip row
// feeds kRows accumulators, and the accumulators fit the register file.
#if HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
constexpr size_t kRows = 8;
constexpr size_t kVecs = 2;
#elif HWY_TARGET == HWY_AVX2
constexpr size_t kRows = 5;
constexpr size_t kVecs = 2;
#else
constexpr size_t kRows = 4;
constexpr size_t kVecs = 1;
#endif

// R consecutive outputs o..o+R-1 of one column group. `in` points at strip row
// o of the group; output o takes rows o..o+k-1 with taps 0..k-1 in that order.
// rs holds, per lane, the first row of the run of equal values that ends at
// the last row already scanned (o + k - 2); it is advanced here.
template <size_t R>
HWY_INLINE void FirTile(const float* HWY_RESTRICT in, const float* HWY_RESTRICT taps, size_t k, int32_t o,
                        VI* rs, float* HWY_RESTRICT out, size_t outStride) {
    const DF d;
    const DI di;
    const size_t N = hn::Lanes(d);
    constexpr size_t V = kVecs;
    VF acc[R][V];
    ZO_UNROLL for (size_t r = 0; r < R; ++r) {
        ZO_UNROLL for (size_t v = 0; v < V; ++v) acc[r][v] = hn::Zero(d);
    }
    // Rows that reach only the first outputs of the tile.
    ZO_UNROLL for (size_t i = 0; i + 1 < R; ++i) {
        VF x[V];
        ZO_UNROLL for (size_t v = 0; v < V; ++v) x[v] = hn::Load(d, in + i * kStrip + v * N);
        ZO_UNROLL for (size_t r = 0; r <= i; ++r) {
            const VF w = hn::Set(d, taps[i - r]);
            ZO_UNROLL for (size_t v = 0; v < V; ++v) acc[r][v] = FusedMulAdd(w, x[v], acc[r][v]);
        }
    }
    for (size_t i = R - 1; i < k; ++i) {
        const float* row = in + i * kStrip;
        VF x[V];
        ZO_UNROLL for (size_t v = 0; v < V; ++v) x[v] = hn::Load(d, row + v * N);
        const float* t = taps + i;
        ZO_UNROLL for (size_t r = 0; r < R; ++r) {
            const VF w = hn::Set(d, t[-static_cast<ptrdiff_t>(r)]);
            ZO_UNROLL for (size_t v = 0; v < V; ++v) acc[r][v] = FusedMulAdd(w, x[v], acc[r][v]);
        }
    }
    // Rows that reach only the last outputs of the tile.
    ZO_UNROLL for (size_t e = 0; e + 1 < R; ++e) {
        const size_t i = k + e;
        VF x[V];
        ZO_UNROLL for (size_t v = 0; v < V; ++v) x[v] = hn::Load(d, in + i * kStrip + v * N);
        ZO_UNROLL for (size_t r = e + 1; r < R; ++r) {
            const VF w = hn::Set(d, taps[i - r]);
            ZO_UNROLL for (size_t v = 0; v < V; ++v) acc[r][v] = FusedMulAdd(w, x[v], acc[r][v]);
        }
    }

    const size_t half = k / 2;
    ZO_UNROLL for (size_t r = 0; r < R; ++r) {
        const float* last = in + (r + k - 1) * kStrip;
        const float* centre = in + (r + half) * kStrip;
        const VI lastIndex = hn::Set(di, static_cast<int32_t>(o + r + k - 1));
        const VI firstIndex = hn::Set(di, static_cast<int32_t>(o + r));
        ZO_UNROLL for (size_t v = 0; v < V; ++v) {
            const VF cur = hn::Load(d, last + v * N);
            const VF prev = hn::Load(d, last - kStrip + v * N);
            const auto same = hn::And(hn::Eq(hn::BitCast(di, cur), hn::BitCast(di, prev)),
                                      hn::RebindMask(di, hn::Eq(cur, cur)));
            rs[v] = hn::IfThenElse(same, rs[v], lastIndex);
            const auto mixed = hn::RebindMask(d, hn::Gt(rs[v], firstIndex));
            hn::StoreU(hn::IfThenElse(mixed, acc[r][v], hn::Load(d, centre + v * N)), d,
                       out + r * outStride + v * N);
        }
    }
}

// Output window: where the outputs of one block go.
struct BlockTarget {
    float* out;
    size_t stride;  // floats between consecutive outputs
};

// Runs the FIR down a strip of n + k - 1 rows, n outputs, in blocks of
// kBlock outputs. target(first) gives where the block's outputs go; done(first,
// count) is called once the block is written.
template <class Target, class Done>
void FilterStrip(const float* HWY_RESTRICT strip, size_t n, const float* HWY_RESTRICT taps, size_t k,
                 Target target, Done done) {
    const DF d;
    const DI di;
    const size_t N = hn::Lanes(d);
    const size_t groupWidth = kVecs * N;
    const size_t groups = static_cast<size_t>(kStrip) / groupWidth;

    // Runs of equal values over the rows before the first window's last one.
    alignas(64) int32_t runStart[kStrip];
    for (size_t c = 0; c < static_cast<size_t>(kStrip); c += N) {
        VI rs = hn::Zero(di);
        for (size_t t = 1; t + 1 < k; ++t) {
            const VF cur = hn::Load(d, strip + t * kStrip + c);
            const VF prev = hn::Load(d, strip + (t - 1) * kStrip + c);
            const auto same = hn::And(hn::Eq(hn::BitCast(di, cur), hn::BitCast(di, prev)),
                                      hn::RebindMask(di, hn::Eq(cur, cur)));
            rs = hn::IfThenElse(same, rs, hn::Set(di, static_cast<int32_t>(t)));
        }
        hn::Store(rs, di, runStart + c);
    }

    for (size_t first = 0; first < n; first += kBlock) {
        const size_t count = std::min<size_t>(kBlock, n - first);
        const BlockTarget bt = target(first);
        for (size_t g = 0; g < groups; ++g) {
            const size_t c = g * groupWidth;
            VI rs[kVecs];
            for (size_t v = 0; v < kVecs; ++v) rs[v] = hn::Load(di, runStart + c + v * N);
            size_t j = 0;
            // The tile's first and last rows assume at least kRows - 1 taps.
            for (; k + 1 >= kRows && j + kRows <= count; j += kRows) {
                const size_t o = first + j;
                FirTile<kRows>(strip + o * kStrip + c, taps, k, static_cast<int32_t>(o), rs,
                               bt.out + j * bt.stride + c, bt.stride);
            }
            for (; j < count; ++j) {
                const size_t o = first + j;
                FirTile<1>(strip + o * kStrip + c, taps, k, static_cast<int32_t>(o), rs, bt.out + j * bt.stride + c,
                           bt.stride);
            }
            for (size_t v = 0; v < kVecs; ++v) hn::Store(rs[v], di, runStart + c + v * N);
        }
        done(first, count);
    }
}

inline const float* RowOf(const float* base, ptrdiff_t strideFloats, ptrdiff_t y) {
    return base + y * strideFloats;
}

// Strides are in floats. The strip buffer holds (max(w, h) + k - 1) * kStrip
// floats, the block buffer kBlock * kStrip floats.
void GaussFilterPlane(const float* src, ptrdiff_t srcStride, float* dst, ptrdiff_t dstStride, int width,
                      int height, const float* taps, int kernelSize, float* strip, float* block) {
    const ptrdiff_t w = width;
    const ptrdiff_t h = height;
    const ptrdiff_t k = kernelSize;
    const ptrdiff_t half = k / 2;
    const ptrdiff_t S = kStrip;

    // Row pass: kStrip source rows at a time, transposed so that x runs down
    // the strip; rows past the bottom repeat the last one (their results are
    // dropped).
    for (ptrdiff_t y0 = 0; y0 < h; y0 += S) {
        const ptrdiff_t rows = std::min(S, h - y0);
        const ptrdiff_t length = w + k - 1;
        constexpr ptrdiff_t kTile = 64;
        for (ptrdiff_t t0 = 0; t0 < length; t0 += kTile) {
            const ptrdiff_t t1 = std::min(length, t0 + kTile);
            for (ptrdiff_t s = 0; s < S; ++s) {
                const float* row = RowOf(src, srcStride, y0 + std::min(s, rows - 1));
                for (ptrdiff_t t = t0; t < t1; ++t) {
                    const ptrdiff_t x = std::clamp<ptrdiff_t>(t - half, 0, w - 1);
                    strip[t * S + s] = row[x];
                }
            }
        }
        FilterStrip(
            strip, static_cast<size_t>(w), taps, static_cast<size_t>(k),
            [&](size_t) { return BlockTarget{block, static_cast<size_t>(S)}; },
            [&](size_t first, size_t count) {
                for (ptrdiff_t s = 0; s < rows; ++s) {
                    float* out = dst + (y0 + s) * dstStride + static_cast<ptrdiff_t>(first);
                    for (size_t j = 0; j < count; ++j) out[j] = block[j * S + s];
                }
            });
    }

    // Column pass over the row-pass result, kStrip columns at a time; columns
    // past the right edge repeat the last one.
    for (ptrdiff_t x0 = 0; x0 < w; x0 += S) {
        const ptrdiff_t cols = std::min(S, w - x0);
        const ptrdiff_t length = h + k - 1;
        for (ptrdiff_t t = 0; t < length; ++t) {
            const ptrdiff_t y = std::clamp<ptrdiff_t>(t - half, 0, h - 1);
            const float* row = RowOf(dst, dstStride, y) + x0;
            float* to = strip + t * S;
            std::memcpy(to, row, static_cast<size_t>(cols) * sizeof(float));
            for (ptrdiff_t c = cols; c < S; ++c) to[c] = row[cols - 1];
        }
        if (cols == S) {
            FilterStrip(
                strip, static_cast<size_t>(h), taps, static_cast<size_t>(k),
                [&](size_t first) {
                    return BlockTarget{dst + static_cast<ptrdiff_t>(first) * dstStride + x0,
                                       static_cast<size_t>(dstStride)};
                },
                [](size_t, size_t) {});
        } else {
            FilterStrip(
                strip, static_cast<size_t>(h), taps, static_cast<size_t>(k),
                [&](size_t) { return BlockTarget{block, static_cast<size_t>(S)}; },
                [&](size_t first, size_t count) {
                    for (size_t j = 0; j < count; ++j) {
                        float* out = dst + (static_cast<ptrdiff_t>(first + j)) * dstStride + x0;
                        std::memcpy(out, block + j * S, static_cast<size_t>(cols) * sizeof(float));
                    }
                });
        }
    }
}

}  // namespace HWY_NAMESPACE
}  // namespace zo
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace zo {
HWY_EXPORT(GaussFilterPlane);

namespace {

bool ValidPlane(const void* p, int step, IppiSize roi) {
    return p != nullptr && step >= 4 * static_cast<std::int64_t>(roi.width) && step % 4 == 0;
}

// Byte range [begin, end) that a plane touches.
bool Overlap(const void* a, int aStep, const void* b, int bStep, IppiSize roi) {
    const auto span = [&](const void* p, int step) {
        const auto begin = reinterpret_cast<std::uintptr_t>(p);
        const auto end = begin + static_cast<std::uintptr_t>(roi.height - 1) * static_cast<std::uintptr_t>(step) +
                         4u * static_cast<std::uintptr_t>(roi.width);
        return std::pair{begin, end};
    };
    const auto [a0, a1] = span(a, aStep);
    const auto [b0, b1] = span(b, bStep);
    return a0 < b1 && b0 < a1;
}

}  // namespace

void GaussFilterDispatch(const float* src, std::ptrdiff_t srcStride, float* dst, std::ptrdiff_t dstStride,
                         int width, int height, const float* taps, int kernelSize, float* strip, float* block) {
    HWY_DYNAMIC_DISPATCH(GaussFilterPlane)(src, srcStride, dst, dstStride, width, height, taps, kernelSize, strip,
                                           block);
}

}  // namespace zo

IppStatus ippiFilterGaussGetBufferSize_32f_C1R(IppiSize roi, int kernelSize, int* pBufferSize) {
    if (pBufferSize == nullptr) return ippStsNullPtrErr;
    if (roi.width < 1 || roi.height < 1) return ippStsSizeErr;
    if (kernelSize < 3 || kernelSize % 2 == 0) return ippStsKernelErr;
    zo::gauss::Layout layout;
    if (!zo::gauss::MakeLayout(roi.width, roi.height, kernelSize, &layout)) return ippStsSizeErr;
    *pBufferSize = static_cast<int>(layout.bytes);
    return ippStsNoErr;
}

// In place (pSrc == pDst with equal steps) works: each strip is read whole
// into the work buffer before its results are written. Any other overlap is
// refused.
IppStatus ippiFilterGaussBorder_32f_C1R(const Ipp32f* pSrc, int srcStep, Ipp32f* pDst, int dstStep, IppiSize roi,
                                        int kernelSize, Ipp32f sigma, int borderType, Ipp32f /*borderValue*/,
                                        Ipp8u* pBuffer) {
    if (pSrc == nullptr || pDst == nullptr || pBuffer == nullptr) return ippStsNullPtrErr;
    if (roi.width < 1 || roi.height < 1) return ippStsSizeErr;
    if (!zo::ValidPlane(pSrc, srcStep, roi) || !zo::ValidPlane(pDst, dstStep, roi)) return ippStsStepErr;
    if (kernelSize < 3 || kernelSize % 2 == 0) return ippStsKernelErr;
    if (!(sigma > 0.0f)) return ippStsBadArgErr;
    if (borderType != ippBorderRepl) return ippStsBadArgErr;
    const bool inPlace = static_cast<const void*>(pSrc) == static_cast<const void*>(pDst) && srcStep == dstStep;
    if (!inPlace && zo::Overlap(pSrc, srcStep, pDst, dstStep, roi)) return ippStsBadArgErr;
    zo::gauss::Layout layout;
    if (!zo::gauss::MakeLayout(roi.width, roi.height, kernelSize, &layout)) return ippStsSizeErr;

    // The caller's buffer need not be aligned; the layout keeps slack for it.
    const auto base = reinterpret_cast<std::uintptr_t>(pBuffer);
    const auto aligned = (base + zo::gauss::kAlign - 1) & ~static_cast<std::uintptr_t>(zo::gauss::kAlign - 1);
    float* taps = reinterpret_cast<float*>(aligned);
    float* strip = taps + layout.tapFloats;
    float* block = strip + layout.stripFloats;

    // Taps in double, normalised, rounded to float once.
    const int half = kernelSize / 2;
    const double s = static_cast<double>(sigma);
    const double twoSigmaSq = 2.0 * s * s;
    double sum = 0.0;
    for (int i = 0; i < kernelSize; ++i) {
        const double dd = static_cast<double>(i - half);
        sum += std::exp(-(dd * dd) / twoSigmaSq);
    }
    for (int i = 0; i < kernelSize; ++i) {
        const double dd = static_cast<double>(i - half);
        taps[i] = static_cast<float>(std::exp(-(dd * dd) / twoSigmaSq) / sum);
    }

    zo::GaussFilterDispatch(pSrc, srcStep / 4, pDst, dstStep / 4, roi.width, roi.height, taps, kernelSize, strip,
                            block);
    return ippStsNoErr;
}
#endif  // HWY_ONCE
