// The row kernels of the pixel conversions on every target the processor
// offers: whole vectors and the pixels after them give exactly the per-pixel
// result, special values in every lane included.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "ZoAE_Rows.h"
#include "hwy/targets.h"

namespace {

// Runs body once with each target the processor offers.
template <class Body>
void ForEachTarget(Body body) {
    // Only targets both compiled in and offered by this processor are run, and forcing each in
    // turn makes the zoae calls dispatch to that target's code.
    for (const std::int64_t target : hwy::SupportedAndGeneratedTargets()) {
        hwy::SetSupportedTargetsForTest(target);
        SCOPED_TRACE(hwy::TargetName(target));
        body();
    }
    // 0 lifts the restriction, so tests after this one dispatch as usual.
    hwy::SetSupportedTargetsForTest(0);
}

// Lengths that end inside, on and just after whole vectors of any width.
const std::size_t kLengths[] = {0, 1, 3, 4, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 77};

// Plane values mixing ordinary numbers with the awkward ones, so that every
// lane of a vector meets them.
float PlaneValue(std::size_t i, int plane) {
    // Eighteen values, including NaNs with and without payloads, the infinities, the int32 limits,
    // values past the 8- and 16-bit ranges, -0.0 and a negative denormal.
    static const float special[] = {std::nanf(""),
                                    -std::numeric_limits<float>::infinity(),
                                    std::numeric_limits<float>::infinity(),
                                    -1.0f,
                                    256.0f,
                                    65536.0f,
                                    2147483648.0f,
                                    -2147483648.0f,
                                    2147483520.0f,
                                    -0.0f,
                                    0.99f,
                                    32768.0f,
                                    -3.0e9f,
                                    std::bit_cast<float>(0x7FC00ABCu),
                                    std::bit_cast<float>(0x7F800001u),  // signalling NaN
                                    std::bit_cast<float>(0xFFC00000u),  // negative NaN
                                    std::numeric_limits<float>::max(),
                                    -std::numeric_limits<float>::denorm_min()};
    // k % 3 equals plane, so plane 0 takes special[i % 18] and planes 1 and 2 take the formula:
    // for i = 2, plane 1, k = 7 gives (7 * 7919) % 70000 = 55433, then 55433 * 0.93 - 300 ≈
    // 51252.7.
    const std::size_t k = i * 3 + static_cast<std::size_t>(plane);
    if (k % 3 == 0) return special[(k / 3) % std::size(special)];
    // The remainder lies in 0 to 69999, so ordinary values run from -300 to about 64799, taking in
    // negatives and values past 255 that integer output must wrap.
    return static_cast<float>((k * 7919) % 70000) * 0.93f - 300.0f;
}

// A float sample as it enters a plane: NaN and -inf as 0, +inf as 1.
float Entered(float v) {
    // The reference rule for samples entering a plane; finite values, -0.0 and denormals pass
    // unchanged.
    if (std::isnan(v) || v == -std::numeric_limits<float>::infinity()) return 0.0f;
    return v == std::numeric_limits<float>::infinity() ? 1.0f : v;
}

// The reference for integer output: NaN and anything outside the int32 range give 0, otherwise the
// value is cut toward zero; Expected then keeps the low bits, so -1.0 gives 255 in 8 bits.
std::int32_t Truncated(float v) {
    if (std::isnan(v) || v < -2147483648.0f || v >= 2147483648.0f) return 0;
    return static_cast<std::int32_t>(std::trunc(v));
}

template <class Pixel>
Pixel InputPixel(std::size_t i) {
    using C = decltype(Pixel::red);
    // Float pixels give alpha i * -0.5 and channels from PlaneValue; integer pixels take c(0) for
    // alpha and c(1) to c(3) for the channels.
    if constexpr (std::is_same_v<C, float>) {
        return Pixel{static_cast<float>(i) * -0.5f, PlaneValue(i, 0), PlaneValue(i, 1), PlaneValue(i, 2)};
    } else {
        const auto c = [&](std::size_t k) {
            // For i = 3 in 8 bits: alpha (291 % 256) = 35, red (322 % 256) = 66.
            return static_cast<C>((i * 97 + k * 31) % (sizeof(C) == 1 ? 256 : 65536));
        };
        return Pixel{c(0), c(1), c(2), c(3)};
    }
}

template <class Pixel>
void CheckRead() {
    for (std::size_t n : kLengths) {
        std::vector<Pixel> src(n);
        for (std::size_t i = 0; i < n; ++i) src[i] = InputPixel<Pixel>(i);
        // One more float than the row, set to 7.0, catches a kernel that stores past n.
        std::vector<float> r(n + 1, 7.0f), g(n + 1, 7.0f), b(n + 1, 7.0f);
        zoae::ReadRow(src.data(), r.data(), g.data(), b.data(), n);
        // Integer samples go through Entered too; once cast to float they are finite and come
        // through unchanged.
        const auto entered = [](auto sample) { return Entered(static_cast<float>(sample)); };
        for (std::size_t i = 0; i < n; ++i) {
            // Comparing bits tells -0.0 from 0.0 and a denormal from zero, which an == test would
            // let pass.
            ASSERT_EQ(std::bit_cast<std::uint32_t>(r[i]), std::bit_cast<std::uint32_t>(entered(src[i].red)))
                << n << " " << i;
            ASSERT_EQ(std::bit_cast<std::uint32_t>(g[i]), std::bit_cast<std::uint32_t>(entered(src[i].green)));
            ASSERT_EQ(std::bit_cast<std::uint32_t>(b[i]), std::bit_cast<std::uint32_t>(entered(src[i].blue)));
        }
        // Nothing past the row.
        EXPECT_EQ(r[n], 7.0f);
        EXPECT_EQ(b[n], 7.0f);
    }
}

// Everything but the three channels, alpha included, comes from alpha_from.
template <class Pixel>
Pixel Expected(float r, float g, float b, const Pixel& alpha_from) {
    using C = decltype(Pixel::red);
    Pixel p = alpha_from;
    if constexpr (std::is_same_v<C, float>) {
        p.red = r;
        p.green = g;
        p.blue = b;
    } else {
        // The int32 result goes through uint32 before narrowing, so the low bits survive: 300.9
        // gives 300 and then 300 - 256 = 44 in 8 bits.
        p.red = static_cast<C>(static_cast<std::uint32_t>(Truncated(r)));
        p.green = static_cast<C>(static_cast<std::uint32_t>(Truncated(g)));
        p.blue = static_cast<C>(static_cast<std::uint32_t>(Truncated(b)));
    }
    return p;
}

template <class Pixel>
void CheckWrite(bool in_place) {
    for (std::size_t n : kLengths) {
        std::vector<float> r(n), g(n), b(n);
        for (std::size_t i = 0; i < n; ++i) {
            r[i] = PlaneValue(i, 0);
            g[i] = PlaneValue(i, 1);
            b[i] = PlaneValue(i, 2);
        }
        std::vector<Pixel> src(n);
        for (std::size_t i = 0; i < n; ++i) src[i] = InputPixel<Pixel>(i);
        std::vector<Pixel> dst(n + 1);
        // The 0xA5 fill reaches the extra pixel at index n, which must come out unchanged.
        std::memset(dst.data(), 0xA5, dst.size() * sizeof(Pixel));
        // Skipped for n = 0, where data() of an empty vector may be null.
        if (in_place && n > 0) std::memcpy(dst.data(), src.data(), n * sizeof(Pixel));
        zoae::WriteRow(r.data(), g.data(), b.data(), in_place ? dst.data() : src.data(), dst.data(), n);
        for (std::size_t i = 0; i < n; ++i) {
            // src[i] gives the alpha in both modes, since the in-place copy in dst was made from
            // it.
            const Pixel want = Expected(r[i], g[i], b[i], src[i]);
            // Whole-pixel bytes are compared, so float pixels must carry NaN payloads and -0.0
            // from the planes bit for bit.
            ASSERT_EQ(std::memcmp(&dst[i], &want, sizeof want), 0) << "length " << n << " pixel " << i;
        }
        const std::uint8_t* past = reinterpret_cast<const std::uint8_t*>(&dst[n]);
        for (std::size_t k = 0; k < sizeof(Pixel); ++k) ASSERT_EQ(past[k], 0xA5);
    }
}

// All three pixel formats are run under each target.
TEST(ConversionRows, ReadGivesEachChannelExactly) {
    ForEachTarget([] {
        CheckRead<PF_Pixel8>();
        CheckRead<PF_Pixel16>();
        CheckRead<PF_PixelFloat>();
    });
}

TEST(ConversionRows, WriteFollowsThePerPixelRule) {
    ForEachTarget([] {
        // Each format runs with a separate source and in place.
        for (bool in_place : {false, true}) {
            SCOPED_TRACE(in_place ? "in place" : "separate");
            CheckWrite<PF_Pixel8>(in_place);
            CheckWrite<PF_Pixel16>(in_place);
            CheckWrite<PF_PixelFloat>(in_place);
        }
    });
}

}  // namespace
