// Row kernels of the pixel conversions, compiled once per target. Loads,
// stores, interleaving, integer conversions and the comparisons that pick the
// stand-ins of float samples are exact, so every target gives the same bits.
#if defined(ZO_AE_ROWS_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef ZO_AE_ROWS_INL_H_
#undef ZO_AE_ROWS_INL_H_
#else
#define ZO_AE_ROWS_INL_H_
#endif

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "HostInterface.h"
#include "ZoAE_Rows.h"
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace zoae {
namespace HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;

template <class Pixel>
using ChannelOf = decltype(Pixel::red);

// Pixels as an array of channels, four to a pixel.
template <class Pixel>
const ChannelOf<Pixel>* Channels(const Pixel* p) {
    return reinterpret_cast<const ChannelOf<Pixel>*>(p);
}
template <class Pixel>
ChannelOf<Pixel>* Channels(Pixel* p) {
    return reinterpret_cast<ChannelOf<Pixel>*>(p);
}

// FiniteOrStandIn on a whole vector.
template <class DF>
hn::Vec<DF> FiniteOrStandInVec(DF df, hn::Vec<DF> v) {
    // |v| < inf is false for infinities and NaN.
    const auto finite = hn::Lt(hn::Abs(v), hn::Inf(df));
    const auto standIn = hn::IfThenElseZero(hn::Gt(v, hn::Zero(df)), hn::Set(df, 1.0f));
    return hn::IfThenElse(finite, v, standIn);
}

template <class Pixel>
void ReadRowImpl(const Pixel* HWY_RESTRICT src, float* HWY_RESTRICT r, float* HWY_RESTRICT g, float* HWY_RESTRICT b,
                 std::size_t n) {
    using C = ChannelOf<Pixel>;
    const hn::ScalableTag<float> df;
    const hn::Rebind<C, decltype(df)> dc;
    const std::size_t lanes = hn::Lanes(df);
    const C* s = Channels(src);
    std::size_t x = 0;
    for (; x + lanes <= n; x += lanes) {
        hn::Vec<decltype(dc)> a, vr, vg, vb;
        hn::LoadInterleaved4(dc, s + 4 * x, a, vr, vg, vb);
        if constexpr (std::is_same_v<C, float>) {
            hn::StoreU(FiniteOrStandInVec(df, vr), df, r + x);
            hn::StoreU(FiniteOrStandInVec(df, vg), df, g + x);
            hn::StoreU(FiniteOrStandInVec(df, vb), df, b + x);
        } else {
            // Integer channels are at most 16 bits wide: exact in a float.
            const hn::Rebind<std::int32_t, decltype(df)> di;
            hn::StoreU(hn::ConvertTo(df, hn::PromoteTo(di, vr)), df, r + x);
            hn::StoreU(hn::ConvertTo(df, hn::PromoteTo(di, vg)), df, g + x);
            hn::StoreU(hn::ConvertTo(df, hn::PromoteTo(di, vb)), df, b + x);
        }
    }
    for (; x < n; ++x) {
        if constexpr (std::is_same_v<C, float>) {
            r[x] = FiniteOrStandIn(src[x].red);
            g[x] = FiniteOrStandIn(src[x].green);
            b[x] = FiniteOrStandIn(src[x].blue);
        } else {
            r[x] = static_cast<float>(src[x].red);
            g[x] = static_cast<float>(src[x].green);
            b[x] = static_cast<float>(src[x].blue);
        }
    }
}

// The per-pixel rule on whole vectors: truncate, 0 where the value is not a
// number or out of range, keep the low bits.
template <class DC>
hn::Vec<DC> ToChannel(DC dc, hn::Vec<hn::ScalableTag<float>> v) {
    const hn::ScalableTag<float> df;
    const hn::Rebind<std::int32_t, decltype(df)> di;
    const hn::Rebind<std::uint32_t, decltype(df)> du;
    const auto in_range = hn::And(v >= hn::Set(df, -2147483648.0f), v < hn::Set(df, 2147483648.0f));
    const auto truncated = hn::IfThenElseZero(hn::RebindMask(di, in_range), hn::ConvertTo(di, v));
    return hn::TruncateTo(dc, hn::BitCast(du, truncated));
}

template <class Pixel>
void WriteRowImpl(const float* HWY_RESTRICT r, const float* HWY_RESTRICT g, const float* HWY_RESTRICT b,
                  const Pixel* alpha_src, Pixel* dst, std::size_t n) {
    using C = ChannelOf<Pixel>;
    const hn::ScalableTag<float> df;
    const hn::Rebind<C, decltype(df)> dc;
    const std::size_t lanes = hn::Lanes(df);
    const C* s = Channels(alpha_src);
    C* d = Channels(dst);
    std::size_t x = 0;
    for (; x + lanes <= n; x += lanes) {
        hn::Vec<decltype(dc)> a, unused_r, unused_g, unused_b;
        // Alpha is loaded before anything is stored, so the source may be the destination.
        hn::LoadInterleaved4(dc, s + 4 * x, a, unused_r, unused_g, unused_b);
        if constexpr (std::is_same_v<C, float>) {
            hn::StoreInterleaved4(a, hn::LoadU(df, r + x), hn::LoadU(df, g + x), hn::LoadU(df, b + x), dc, d + 4 * x);
        } else {
            hn::StoreInterleaved4(a, ToChannel(dc, hn::LoadU(df, r + x)), ToChannel(dc, hn::LoadU(df, g + x)),
                                  ToChannel(dc, hn::LoadU(df, b + x)), dc, d + 4 * x);
        }
    }
    for (; x < n; ++x) {
        Pixel p;
        std::memcpy(&p.alpha, &alpha_src[x].alpha, sizeof p.alpha);
        if constexpr (std::is_same_v<C, float>) {
            p.red = r[x];
            p.green = g[x];
            p.blue = b[x];
        } else {
            p.red = static_cast<C>(TruncateToInt32(r[x]));
            p.green = static_cast<C>(TruncateToInt32(g[x]));
            p.blue = static_cast<C>(TruncateToInt32(b[x]));
        }
        std::memcpy(&dst[x], &p, sizeof p);
    }
}

void ReadRow8(const PF_Pixel8* src, float* r, float* g, float* b, std::size_t n) {
    ReadRowImpl(src, r, g, b, n);
}
void ReadRow16(const PF_Pixel16* src, float* r, float* g, float* b, std::size_t n) {
    ReadRowImpl(src, r, g, b, n);
}
void ReadRowFloat(const PF_PixelFloat* src, float* r, float* g, float* b, std::size_t n) {
    ReadRowImpl(src, r, g, b, n);
}
void WriteRow8(const float* r, const float* g, const float* b, const PF_Pixel8* a, PF_Pixel8* dst, std::size_t n) {
    WriteRowImpl(r, g, b, a, dst, n);
}
void WriteRow16(const float* r, const float* g, const float* b, const PF_Pixel16* a, PF_Pixel16* dst, std::size_t n) {
    WriteRowImpl(r, g, b, a, dst, n);
}
void WriteRowFloat(const float* r, const float* g, const float* b, const PF_PixelFloat* a, PF_PixelFloat* dst,
                   std::size_t n) {
    WriteRowImpl(r, g, b, a, dst, n);
}

}  // namespace HWY_NAMESPACE
}  // namespace zoae
HWY_AFTER_NAMESPACE();

#endif  // include guard
