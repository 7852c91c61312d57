/*
 * Checks the float exp and ln image primitives against double-precision std::exp and std::log.
 * Apply runs a vector through one row of the in-place exp or the out-of-place ln. Samples and
 * WorstError sweep a bit-pattern sample plus a dense interval and report the worst error in units
 * in the last place. The remaining tests cover the overflow and underflow edges, special inputs
 * compared bit for bit, NaN payloads, in-place ln and an exp-then-ln round trip.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "TestPlanes.h"
#include "ZoPrimitives.h"

namespace {

using zo::test::Bits;
using zo::test::FromBits;

constexpr float kInf = std::numeric_limits<float>::infinity();

// Distance from the exact value in units in the last place of the float
// nearest to it (denormal units below the normal range).
double UlpError(float got, double exact) {
    // frexp gives |exact| = m * 2^e with 0.5 <= m < 1, so the float spacing there is 2^(e - 24),
    // and the floor of -149 is the denormal spacing. For exact = 1.0, e = 1 and ulp = 2^-23; for
    // 0.75, e = 0 and ulp = 2^-24.
    int exponent = 0;
    std::frexp(exact, &exponent);
    const double ulp = std::ldexp(1.0, std::max(exponent - 24, -149));
    return std::fabs(static_cast<double>(got) - exact) / ulp;
}

enum class Function { kExp, kLn };

// values arrives as a copy, so exp can overwrite it in place and return it, while ln writes into a
// separate vector of the same length; the step is the single row's length in bytes, 4 per float.
std::vector<float> Apply(Function f, std::vector<float> values) {
    const IppiSize row{static_cast<int>(values.size()), 1};
    const int step = 4 * row.width;
    if (f == Function::kExp) {
        EXPECT_EQ(ippiExp_32f_C1IR(values.data(), step, row), ippStsNoErr);
        return values;
    }
    std::vector<float> out(values.size());
    EXPECT_EQ(ippiLn_32f_C1R(values.data(), step, out.data(), step, row), ippStsNoErr);
    return out;
}

// Every finite float whose result is finite and non-zero, sampled by a stride
// through the bit patterns, plus the dense stretch [from, to).
std::vector<float> Samples(Function f, float from, float to) {
    std::vector<float> values;
    // A 64-bit counter lets the loop run up to 2^32 without wrapping, and the stride of 4093
    // places about two thousand samples in each exponent block of 2^23 patterns, for both signs;
    // NaNs fail both comparisons and drop out.
    for (std::uint64_t b = 0; b < (std::uint64_t{1} << 32); b += 4093) {
        const float x = FromBits(static_cast<std::uint32_t>(b));
        // The exp bounds keep results finite and non-zero: ln(FLT_MAX) is about 88.72, and e^-103
        // is still above the smallest denormal, 2^-149.
        const bool inDomain = f == Function::kExp ? (x > -103.0f && x < 88.7f) : (x > 0.0f && x < kInf);
        if (inDomain) values.push_back(x);
    }
    for (float x = from; x < to; x = std::nextafter(x, kInf)) values.push_back(x);
    return values;
}

double WorstError(Function f, const std::vector<float>& values, float* worstAt) {
    const std::vector<float> got = Apply(f, values);
    double worst = 0.0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const double x = values[i];
        const double e = UlpError(got[i], f == Function::kExp ? std::exp(x) : std::log(x));
        if (e > worst) {
            worst = e;
            *worstAt = values[i];
        }
    }
    return worst;
}

TEST(Exp, WithinOneAndAHalfUlpOverTheWholeRange) {
    float at = 0.0f;
    const double worst = WorstError(Function::kExp, Samples(Function::kExp, 0.34f, 0.35f), &at);
    EXPECT_LE(worst, 1.5) << "at x = " << at;
    std::cout << "exp: worst error " << worst << " ulp at " << at << "\n";
}

TEST(Ln, WithinOneAndAHalfUlpOverTheWholeRange) {
    float at = 0.0f;
    // The dense stretch for ln straddles 1, where the result passes through zero and the ulp
    // shrinks with it, so a tiny absolute error counts as many ulps there.
    const double worst = WorstError(Function::kLn, Samples(Function::kLn, 0.99f, 1.01f), &at);
    EXPECT_LE(worst, 1.5) << "at x = " << at;
    std::cout << "ln: worst error " << worst << " ulp at " << at << "\n";
}

TEST(Exp, NearTheOverflowAndUnderflowLimits) {
    std::vector<float> values;
    // Every float in [88.70, 88.75) straddles ln(FLT_MAX), so results cross from finite to
    // overflow; the second loop steps by 2^-10 from -104.5 to -87, through the range where results
    // become denormal and then underflow.
    for (float x = 88.70f; x < 88.75f; x = std::nextafter(x, kInf)) values.push_back(x);
    for (float x = -104.5f; x < -87.0f; x += 0.0009765625f) values.push_back(x);
    const std::vector<float> got = Apply(Function::kExp, values);
    for (std::size_t i = 0; i < values.size(); ++i) {
        const double exact = std::exp(static_cast<double>(values[i]));
        // Below FLT_MAX the denormal floor in UlpError applies, so a zero result passes only when
        // exact is under 1.5 times 2^-149.
        if (exact > FLT_MAX)
            // Anything from the rounding point up overflows; allow the one value at the edge to round down.
            ASSERT_TRUE(got[i] == kInf || (got[i] == FLT_MAX && exact < 1.0000001 * FLT_MAX)) << values[i];
        else
            ASSERT_LE(UlpError(got[i], exact), 1.5) << values[i];
    }
}

// Expected values other than NaN are compared as bit patterns, so the sign of a zero counts.
struct Special {
    float x;
    float expected;  // NaN: any NaN
};

void ExpectSpecials(Function f, const std::vector<Special>& cases) {
    std::vector<float> values;
    for (const Special& c : cases) values.push_back(c.x);
    const std::vector<float> got = Apply(f, values);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        if (std::isnan(cases[i].expected))
            EXPECT_TRUE(std::isnan(got[i])) << cases[i].x << " gave " << got[i];
        else
            EXPECT_EQ(Bits(got[i]), Bits(cases[i].expected)) << cases[i].x << " gave " << got[i];
    }
}

TEST(Exp, SpecialValues) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Because of the bitwise check, exp(-inf) and deep underflow must give +0, a denormal input
    // such as 1e-40 must give exactly 1, and the last case must give the smallest positive
    // denormal.
    ExpectSpecials(Function::kExp, {{0.0f, 1.0f},
                                    {-0.0f, 1.0f},
                                    {1e-40f, 1.0f},
                                    {kInf, kInf},
                                    {-kInf, 0.0f},
                                    {nan, nan},
                                    {88.72283935546875f, kInf},
                                    {1000.0f, kInf},
                                    {FLT_MAX, kInf},
                                    {-104.0f, 0.0f},
                                    {-1000.0f, 0.0f},
                                    {-FLT_MAX, 0.0f},
                                    {-103.2789306640625f, FromBits(1)}});
}

TEST(Ln, SpecialValues) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // ln of either zero is -inf, every negative input here, including a negative denormal, is NaN,
    // and the finite cases expect the double log rounded to float, bit for bit.
    ExpectSpecials(Function::kLn, {{1.0f, 0.0f},
                                   {0.0f, -kInf},
                                   {-0.0f, -kInf},
                                   {-1.0f, nan},
                                   {-1e-40f, nan},
                                   {-kInf, nan},
                                   {kInf, kInf},
                                   {nan, nan},
                                   {2.0f, static_cast<float>(std::log(2.0))},
                                   {FromBits(1), static_cast<float>(std::log(std::ldexp(1.0, -149)))},
                                   {FLT_MAX, static_cast<float>(std::log(static_cast<double>(FLT_MAX)))}});
}

TEST(Ln, NaNPassesThroughUnchanged) {
    // A NaN with payload bits set; both functions must return exactly these bits rather than a
    // freshly made NaN.
    const float payload = FromBits(0x7fc12345u);
    const std::vector<float> got = Apply(Function::kLn, {payload, 1.0f});
    EXPECT_EQ(Bits(got[0]), Bits(payload));
    const std::vector<float> e = Apply(Function::kExp, {payload, 0.0f});
    EXPECT_EQ(Bits(e[0]), Bits(payload));
}

TEST(Ln, InPlaceGivesTheSameAsIntoAnotherPlane) {
    zo::test::TestPlane a(23, 3), b(23, 3);
    a.Fill([](int x, int y) { return 0.01f + static_cast<float>(x * x + y); });
    // The out-of-place call must come first, while a still holds the input; the in-place call then
    // overwrites a, which must end up with the same bits as b.
    ASSERT_EQ(ippiLn_32f_C1R(a.data(), a.step(), b.data(), b.step(), a.size()), ippStsNoErr);
    ASSERT_EQ(ippiLn_32f_C1IR(a.data(), a.step(), a.size()), ippStsNoErr);
    EXPECT_EQ(a.RegionBits(), b.RegionBits());
    EXPECT_TRUE(a.PaddingIntact());
    EXPECT_TRUE(b.PaddingIntact());
}

TEST(ExpAndLn, RoundTripStaysClose) {
    std::vector<float> values;
    // 801 inputs from -84 to 84 in steps of 0.21; exp of each stays finite and normal in float, so
    // ln can recover it.
    for (int i = -400; i <= 400; ++i) values.push_back(static_cast<float>(i) * 0.21f);
    const std::vector<float> back = Apply(Function::kLn, Apply(Function::kExp, values));
    // The tolerance scales with magnitude: at x = 84 it is 1e-5 * 85 = 8.5e-4.
    for (std::size_t i = 0; i < values.size(); ++i) EXPECT_NEAR(back[i], values[i], 1e-5f * (1 + std::fabs(values[i])));
}

}  // namespace
