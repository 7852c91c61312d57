// Gaussian filter with replicated border: a row pass, then a column pass.
//
// Both passes run the same vertical FIR over contiguous strip buffers that
// already hold the replicated border: the row pass transposes kStrip source
// rows into one and writes its results to the destination; the column pass
// then copies kGroup strips of kStrip columns of that at a time.
// Every output pixel accumulates its taps in the same order with one fused
// multiply-add each, whatever the target, so all targets agree bit for bit.
// A window whose values are all the same (same bits, not NaN) yields its
// centre value itself, so flat areas stay exactly flat.
//
// This file holds the kernel of one Highway target: Image/CMakeLists.txt
// compiles it once per target, ZO_GAUSS_TARGET naming the target, so that the
// targets compile in parallel (all of them in one file took a minute with the
// sanitizers, and everything that links the image layer waited for it).
// Gauss.cpp holds the entry points and the dispatch between the targets.
#ifndef ZO_GAUSS_TARGET
#error "Compile GaussKernel.cpp with ZO_GAUSS_TARGET=HWY_<target> (see Image/CMakeLists.txt)"
#endif

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "primitives/GaussLayout.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "primitives/GaussKernel.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/cache_control.h"
#include "hwy/highway.h"
#include "primitives/ZoSimd-inl.h"

#ifndef ZO_GAUSS_ONCE
#define ZO_GAUSS_ONCE
#define ZO_UNROLL _Pragma("GCC unroll 16")

namespace zo::gauss {
template <class T>
inline void HideFromOptimizer(T*& p) {
#if defined(__GNUC__) || defined(__clang__)
    asm("" : "+r"(p));
#else
    (void)p;
#endif
}
}  // namespace zo::gauss
#endif  // ZO_GAUSS_ONCE

// Only the pass over this file for ZO_GAUSS_TARGET compiles the kernel; the
// other passes keep the re-included headers in step.
#if HWY_TARGET == ZO_GAUSS_TARGET
HWY_BEFORE_NAMESPACE();
namespace zo {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using gauss::HideFromOptimizer;
using gauss::kBlock;
using gauss::kStrip;

using DF = hn::ScalableTag<float>;
using DI = hn::RebindToSigned<DF>;
using VF = hn::Vec<DF>;
using VI = hn::Vec<DI>;

// Tile of kRows outputs down by kVecs vectors across: each loaded strip row
// feeds kRows accumulators, and the accumulators fit the register file.
#if HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
constexpr size_t kRows = 12;
constexpr size_t kVecs = 2;
#elif HWY_TARGET == HWY_AVX2
constexpr size_t kRows = 5;
constexpr size_t kVecs = 2;
#else
constexpr size_t kRows = 4;
constexpr size_t kVecs = 1;
#endif

// One load per tap and row, shared by the tile's vectors, instead of a
// memory operand in every multiply-add: the load ports are the other limit.
template <class V>
HWY_INLINE void KeepInRegister(V& v) {
#if defined(__GNUC__) && !defined(__clang__) && HWY_TARGET != HWY_SCALAR && HWY_ARCH_X86
    // Clang cannot tie a vector operand this way; it keeps the load shared unasked.
    asm("" : "+v"(v.raw));
#else
    (void)v;
#endif
}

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
        // Broadcast every tap afresh from memory (a load, not a shuffle):
        // keeps the compiler from rotating taps through registers.
        HideFromOptimizer(t);
        ZO_UNROLL for (size_t r = 0; r < R; ++r) {
            VF w = hn::Set(d, t[-static_cast<ptrdiff_t>(r)]);
            KeepInRegister(w);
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

// Runs the FIR down `count` strips lying stripFloats apart, each of n + k - 1
// rows of kStrip floats, n outputs each, in blocks of kBlock outputs. The
// strips take turns block by block, so that outputs that share rows of a plane
// are written close together in time. target(g, first) says where the block of
// strip g goes; done(g, first, n) is called once it is written.
template <class Target, class Done>
void FilterStrips(const float* HWY_RESTRICT strips, size_t stripFloats, size_t count, size_t n,
                  const float* HWY_RESTRICT taps, size_t k, Target target, Done done) {
    const DF d;
    const DI di;
    const size_t N = hn::Lanes(d);
    const size_t groupWidth = kVecs * N;
    const size_t groups = static_cast<size_t>(kStrip) / groupWidth;

    // Runs of equal values over the rows before the first window's last one.
    alignas(64) int32_t runStart[gauss::kGroup * kStrip];
    for (size_t g = 0; g < count; ++g) {
        const float* strip = strips + g * stripFloats;
        for (size_t c = 0; c < static_cast<size_t>(kStrip); c += N) {
            VI rs = hn::Zero(di);
            for (size_t t = 1; t + 1 < k; ++t) {
                const VF cur = hn::Load(d, strip + t * kStrip + c);
                const VF prev = hn::Load(d, strip + (t - 1) * kStrip + c);
                const auto same = hn::And(hn::Eq(hn::BitCast(di, cur), hn::BitCast(di, prev)),
                                          hn::RebindMask(di, hn::Eq(cur, cur)));
                rs = hn::IfThenElse(same, rs, hn::Set(di, static_cast<int32_t>(t)));
            }
            hn::Store(rs, di, runStart + g * kStrip + c);
        }
    }

    for (size_t first = 0; first < n; first += kBlock) {
        const size_t outputs = std::min<size_t>(kBlock, n - first);
        for (size_t g = 0; g < count; ++g) {
            const float* strip = strips + g * stripFloats;
            const BlockTarget bt = target(g, first);
            for (size_t grp = 0; grp < groups; ++grp) {
                const size_t c = grp * groupWidth;
                int32_t* state = runStart + g * kStrip + c;
                VI rs[kVecs];
                for (size_t v = 0; v < kVecs; ++v) rs[v] = hn::Load(di, state + v * N);
                const auto tile = [&](auto rowsTag, size_t j) {
                    constexpr size_t R = decltype(rowsTag)::value;
                    const size_t o = first + j;
                    FirTile<R>(strip + o * kStrip + c, taps, k, static_cast<int32_t>(o), rs,
                               bt.out + j * bt.stride + c, bt.stride);
                };
                size_t j = 0;
                // A tile's first and last rows assume at least R - 1 taps.
                if (k + 1 >= kRows) {
                    for (; j + kRows <= outputs; j += kRows) tile(std::integral_constant<size_t, kRows>(), j);
                }
                if constexpr (kRows > 4) {
                    for (; j + 4 <= outputs; j += 4) tile(std::integral_constant<size_t, 4>(), j);
                }
                for (; j < outputs; ++j) tile(std::integral_constant<size_t, 1>(), j);
                for (size_t v = 0; v < kVecs; ++v) hn::Store(rs[v], di, state + v * N);
            }
            done(g, first, outputs);
        }
    }
}

// The hardware prefetchers do not follow rows that lie pages apart.
HWY_INLINE void PrefetchToL2(const float* p) {
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(p, 0, 2);
#else
    hwy::Prefetch(p);
#endif
}

// One strip row (kStrip floats) into the aligned strip buffer. Plain vector
// moves: a library copy of this size pays a startup cost for every row.
HWY_INLINE void CopyStripRow(const float* HWY_RESTRICT from, float* HWY_RESTRICT to) {
    const DF d;
    const size_t N = hn::Lanes(d);
    ZO_UNROLL for (size_t c = 0; c < static_cast<size_t>(kStrip); c += N) hn::Store(hn::LoadU(d, from + c), d, to + c);
}

// Copies an 8 x 8 block: out[c][r] = in[r][c], strides in floats.
HWY_INLINE void Transpose8x8(const float* HWY_RESTRICT in, ptrdiff_t inStride, float* HWY_RESTRICT out,
                             ptrdiff_t outStride) {
#if HWY_TARGET == HWY_SCALAR || HWY_MAX_BYTES < 32
    for (ptrdiff_t r = 0; r < 8; ++r)
        for (ptrdiff_t c = 0; c < 8; ++c) out[c * outStride + r] = in[r * inStride + c];
#else
    const hn::FixedTag<float, 8> d;
    const hn::Repartition<double, decltype(d)> dd;
    using V8 = hn::Vec<decltype(d)>;
    V8 t[8];
    ZO_UNROLL for (ptrdiff_t r = 0; r < 8; r += 2) {
        const V8 a = hn::LoadU(d, in + r * inStride);
        const V8 b = hn::LoadU(d, in + (r + 1) * inStride);
        t[r] = hn::InterleaveLower(d, a, b);      // a0 b0 a1 b1 | a4 b4 a5 b5
        t[r + 1] = hn::InterleaveUpper(d, a, b);  // a2 b2 a3 b3 | a6 b6 a7 b7
    }
    V8 u[8];
    ZO_UNROLL for (size_t q = 0; q < 8; q += 4) {
        ZO_UNROLL for (size_t h = 0; h < 2; ++h) {
            const auto a = hn::BitCast(dd, t[q + h]);
            const auto b = hn::BitCast(dd, t[q + 2 + h]);
            u[q + 2 * h] = hn::BitCast(d, hn::InterleaveLower(dd, a, b));      // columns 2h and 2h + 4
            u[q + 2 * h + 1] = hn::BitCast(d, hn::InterleaveUpper(dd, a, b));  // columns 2h + 1 and 2h + 5
        }
    }
    ZO_UNROLL for (ptrdiff_t c = 0; c < 4; ++c) {
        hn::StoreU(hn::ConcatLowerLower(d, u[4 + c], u[c]), d, out + c * outStride);
        hn::StoreU(hn::ConcatUpperUpper(d, u[4 + c], u[c]), d, out + (c + 4) * outStride);
    }
#endif
}

// Strides are in floats. The strip buffer holds max(w + k - 1, kGroup * (h +
// k - 1)) * kStrip floats, the block buffer kBlock * kStrip floats.
void GaussFilterPlane(const float* src, ptrdiff_t srcStride, float* dst, ptrdiff_t dstStride, int width,
                      int height, const float* taps, int kernelSize, float* strip, float* block) {
    const ptrdiff_t w = width;
    const ptrdiff_t h = height;
    const ptrdiff_t k = kernelSize;
    const ptrdiff_t half = k / 2;
    constexpr ptrdiff_t S = kStrip;

    // Row pass: kStrip source rows at a time, transposed so that x runs down
    // the strip; rows past the bottom repeat the last one (their results are
    // dropped).
    for (ptrdiff_t y0 = 0; y0 < h; y0 += S) {
        const ptrdiff_t rows = std::min(S, h - y0);
        const float* in[S];
        for (ptrdiff_t s = 0; s < S; ++s) in[s] = src + (y0 + std::min(s, rows - 1)) * srcStride;

        // Replicated border: the first and last pixel of each row.
        for (ptrdiff_t s = 0; s < S; ++s) {
            strip[s] = in[s][0];
            strip[(half + w) * S + s] = in[s][w - 1];
        }
        for (ptrdiff_t t = 1; t < half; ++t) CopyStripRow(strip, strip + t * S);
        for (ptrdiff_t t = half + w + 1; t < w + k - 1; ++t) CopyStripRow(strip + (half + w) * S, strip + t * S);
        // Interior: 8 x 8 blocks of whole rows, then what is left over.
        const ptrdiff_t w8 = w & ~ptrdiff_t{7};
        const ptrdiff_t rows8 = rows & ~ptrdiff_t{7};
        for (ptrdiff_t x = 0; x < w8; x += 8) {
            for (ptrdiff_t s = 0; s < rows8; s += 8)
                Transpose8x8(in[s] + x, srcStride, strip + (half + x) * S + s, S);
            for (ptrdiff_t s = rows8; s < S; ++s)
                for (ptrdiff_t c = 0; c < 8; ++c) strip[(half + x + c) * S + s] = in[s][x + c];
        }
        for (ptrdiff_t x = w8; x < w; ++x)
            for (ptrdiff_t s = 0; s < S; ++s) strip[(half + x) * S + s] = in[s][x];

        FilterStrips(
            strip, 0, 1, static_cast<size_t>(w), taps, static_cast<size_t>(k),
            [&](size_t, size_t) { return BlockTarget{block, static_cast<size_t>(S)}; },
            [&](size_t, size_t first, size_t outputs) {
                const ptrdiff_t n = static_cast<ptrdiff_t>(outputs);
                const ptrdiff_t n8 = n & ~ptrdiff_t{7};
                float* out = dst + y0 * dstStride + static_cast<ptrdiff_t>(first);
                for (ptrdiff_t j = 0; j < n8; j += 8) {
                    for (ptrdiff_t s = 0; s < rows8; s += 8)
                        Transpose8x8(block + j * S + s, S, out + s * dstStride + j, dstStride);
                    for (ptrdiff_t s = rows8; s < rows; ++s)
                        for (ptrdiff_t r = 0; r < 8; ++r) out[s * dstStride + j + r] = block[(j + r) * S + s];
                }
                for (ptrdiff_t j = n8; j < n; ++j)
                    for (ptrdiff_t s = 0; s < rows; ++s) out[s * dstStride + j] = block[j * S + s];
            });
    }

    // Column pass over the row-pass result: kGroup strips of kStrip columns
    // side by side, so that each visit of a plane row (far apart in memory)
    // moves kGroup strips' worth. Columns past the right edge repeat the last.
    constexpr ptrdiff_t G = gauss::kGroup;
    const ptrdiff_t length = h + k - 1;
    const ptrdiff_t stripFloats = length * S;
    for (ptrdiff_t x0 = 0; x0 < w; x0 += S * G) {
        const ptrdiff_t span = std::min(S * G, w - x0);
        const ptrdiff_t strips = (span + S - 1) / S;
        const auto columns = [&](ptrdiff_t g) { return std::min(S, span - g * S); };
        constexpr ptrdiff_t kAhead = 16;  // rows fetched ahead of the copy
        for (ptrdiff_t t = 0; t < length; ++t) {
            const float* row = dst + std::clamp<ptrdiff_t>(t - half, 0, h - 1) * dstStride + x0;
            const float* ahead = dst + std::clamp<ptrdiff_t>(t + kAhead - half, 0, h - 1) * dstStride + x0;
            for (ptrdiff_t c = 0; c < span; c += 16) PrefetchToL2(ahead + c);
            PrefetchToL2(ahead + span - 1);
            for (ptrdiff_t g = 0; g < strips; ++g) {
                const ptrdiff_t cols = columns(g);
                const float* from = row + g * S;
                float* to = strip + g * stripFloats + t * S;
                if (cols == S) {
                    CopyStripRow(from, to);
                } else {
                    for (ptrdiff_t c = 0; c < cols; ++c) to[c] = from[c];
                    for (ptrdiff_t c = cols; c < S; ++c) to[c] = from[cols - 1];
                }
            }
        }
        FilterStrips(
            strip, static_cast<size_t>(stripFloats), static_cast<size_t>(strips), static_cast<size_t>(h), taps,
            static_cast<size_t>(k),
            [&](size_t g, size_t first) {
                if (columns(static_cast<ptrdiff_t>(g)) < S) return BlockTarget{block, static_cast<size_t>(S)};
                return BlockTarget{dst + static_cast<ptrdiff_t>(first) * dstStride + x0 + static_cast<ptrdiff_t>(g) * S,
                                   static_cast<size_t>(dstStride)};
            },
            [&](size_t g, size_t first, size_t outputs) {
                const ptrdiff_t cols = columns(static_cast<ptrdiff_t>(g));
                if (cols == S) return;
                for (size_t j = 0; j < outputs; ++j) {
                    float* out = dst + static_cast<ptrdiff_t>(first + j) * dstStride + x0 + static_cast<ptrdiff_t>(g) * S;
                    for (ptrdiff_t c = 0; c < cols; ++c) out[c] = block[j * S + static_cast<size_t>(c)];
                }
            });
    }
}

}  // namespace HWY_NAMESPACE
}  // namespace zo
HWY_AFTER_NAMESPACE();
#endif  // HWY_TARGET == ZO_GAUSS_TARGET
