/*
 * Checks the single-channel float primitives against plain scalar float arithmetic, bit for bit.
 * Each test uses TestPlane buffers whose padding holds a sentinel, so a write outside the region
 * shows. The parameterised ElementWise suite crosses every element case with several shapes. The
 * exact-value tests fix the rounding of division by a constant, the operand order of two-image
 * subtraction and division, aliasing of source and destination, and the handling of thresholds,
 * zeros and NaNs. The parameterised Refused suite gives each primitive one spoiled argument that
 * it actually reads and expects the error status with the destination unchanged.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "TestPlanes.h"
#include "ZoPrimitives.h"

namespace {

using zo::test::Bits;
using zo::test::TestPlane;

// Used both among the special input values and in the expected results of the zero-divisor and
// reverse-divide tests.
constexpr float kInf = std::numeric_limits<float>::infinity();

// a: first source, b: second source and the in-place buffer, d: destination.
// d starts as a copy of b, so an in-place form runs on d and reads b's values.
using Run = std::function<IppStatus(const TestPlane& a, const TestPlane& b, TestPlane& d)>;
using Expect = std::function<float(float a, float b)>;

// One primitive under test. run calls it on planes a, b and d. expect gives, from the a and b
// values at one pixel, the float that d must then hold exactly.
struct ElementCase {
    std::string name;
    Run run;
    Expect expect;
};

// Built once on first use. DivC expects a times the single-precision reciprocal of 3, not a / 3.
// Sub and Div expect b - a and b / a because the second source is the one subtracted from and
// divided. The _I forms compute from b because d starts as b's copy. ClampNaNToZero's expectation
// says nothing of NaN, since Value never produces one.
const std::vector<ElementCase>& ElementCases() {
    static const std::vector<ElementCase> cases = {
        {"AddC", [](auto& a, auto&, auto& d) { return ippiAddC_32f_C1R(a.data(), a.step(), 0.75f, d.data(), d.step(), d.size()); },
         [](float a, float) { return a + 0.75f; }},
        {"SubC", [](auto& a, auto&, auto& d) { return ippiSubC_32f_C1R(a.data(), a.step(), 0.75f, d.data(), d.step(), d.size()); },
         [](float a, float) { return a - 0.75f; }},
        {"MulC", [](auto& a, auto&, auto& d) { return ippiMulC_32f_C1R(a.data(), a.step(), -2.5f, d.data(), d.step(), d.size()); },
         [](float a, float) { return a * -2.5f; }},
        {"DivC", [](auto& a, auto&, auto& d) { return ippiDivC_32f_C1R(a.data(), a.step(), 3.0f, d.data(), d.step(), d.size()); },
         [](float a, float) { return a * (1.0f / 3.0f); }},
        {"AddC_I", [](auto&, auto&, auto& d) { return ippiAddC_32f_C1IR(0.75f, d.data(), d.step(), d.size()); },
         [](float, float b) { return b + 0.75f; }},
        {"SubC_I", [](auto&, auto&, auto& d) { return ippiSubC_32f_C1IR(0.75f, d.data(), d.step(), d.size()); },
         [](float, float b) { return b - 0.75f; }},
        {"MulC_I", [](auto&, auto&, auto& d) { return ippiMulC_32f_C1IR(-2.5f, d.data(), d.step(), d.size()); },
         [](float, float b) { return b * -2.5f; }},
        {"DivC_I", [](auto&, auto&, auto& d) { return ippiDivC_32f_C1IR(3.0f, d.data(), d.step(), d.size()); },
         [](float, float b) { return b * (1.0f / 3.0f); }},
        {"Add", [](auto& a, auto& b, auto& d) { return ippiAdd_32f_C1R(a.data(), a.step(), b.data(), b.step(), d.data(), d.step(), d.size()); },
         [](float a, float b) { return a + b; }},
        {"Sub", [](auto& a, auto& b, auto& d) { return ippiSub_32f_C1R(a.data(), a.step(), b.data(), b.step(), d.data(), d.step(), d.size()); },
         [](float a, float b) { return b - a; }},
        {"Mul", [](auto& a, auto& b, auto& d) { return ippiMul_32f_C1R(a.data(), a.step(), b.data(), b.step(), d.data(), d.step(), d.size()); },
         [](float a, float b) { return a * b; }},
        {"Div", [](auto& a, auto& b, auto& d) { return ippiDiv_32f_C1R(a.data(), a.step(), b.data(), b.step(), d.data(), d.step(), d.size()); },
         [](float a, float b) { return b / a; }},
        {"Add_I", [](auto& a, auto&, auto& d) { return ippiAdd_32f_C1IR(a.data(), a.step(), d.data(), d.step(), d.size()); },
         [](float a, float b) { return b + a; }},
        {"Sub_I", [](auto& a, auto&, auto& d) { return ippiSub_32f_C1IR(a.data(), a.step(), d.data(), d.step(), d.size()); },
         [](float a, float b) { return b - a; }},
        {"Mul_I", [](auto& a, auto&, auto& d) { return ippiMul_32f_C1IR(a.data(), a.step(), d.data(), d.step(), d.size()); },
         [](float a, float b) { return b * a; }},
        {"Copy", [](auto& a, auto&, auto& d) { return ippiCopy_32f_C1R(a.data(), a.step(), d.data(), d.step(), d.size()); },
         [](float a, float) { return a; }},
        {"Abs", [](auto& a, auto&, auto& d) { return ippiAbs_32f_C1R(a.data(), a.step(), d.data(), d.step(), d.size()); },
         [](float a, float) { return std::fabs(a); }},
        {"Threshold", [](auto& a, auto&, auto& d) {
             // The replacement values -7 and 9 differ from the limits -1 and 2, so a kernel that
             // wrote a limit instead of its value would fail.
             return ippiThreshold_LTValGTVal_32f_C1R(a.data(), a.step(), d.data(), d.step(), d.size(), -1.0f, -7.0f, 2.0f, 9.0f); },
         [](float a, float) { return a < -1.0f ? -7.0f : (a > 2.0f ? 9.0f : a); }},
        {"Threshold_I", [](auto&, auto&, auto& d) {
             return ippiThreshold_LTValGTVal_32f_C1IR(d.data(), d.step(), d.size(), -1.0f, -7.0f, 2.0f, 9.0f); },
         [](float, float b) { return b < -1.0f ? -7.0f : (b > 2.0f ? 9.0f : b); }},
        {"ClampNaNToZero", [](auto&, auto&, auto& d) { return ClampNaNToZero_32f_C1IR(d.data(), d.step(), d.size(), 2.0f); },
         [](float, float b) { return b < 0.0f ? 0.0f : (b > 2.0f ? 2.0f : b); }},
    };
    // A reference to the static table, so ValuesIn copies cases from one stable vector.
    return cases;
}

// Values spread over signs and magnitudes, with zeros, signed zeros, infinities
// and denormals among them.
float Value(int x, int y, int salt) {
    // Holds both zeros, both infinities, two denormals (1e-40 and -3e-39) and a value large enough
    // that products such as MulC's can reach infinity.
    static const float specials[] = {0.0f, -0.0f, kInf, -kInf, 1e-40f, -3e-39f, 2.0f, -1.0f, 1e30f};
    // The hash wraps in unsigned arithmetic, so the result is well defined. The salt gives a and b
    // different patterns at the same place.
    const unsigned h = static_cast<unsigned>(x) * 73856093u ^ static_cast<unsigned>(y) * 19349663u ^
                       static_cast<unsigned>(salt) * 83492791u;
    // About one pixel in eleven takes a special. (h / 11) % 9 spreads those pixels over all nine
    // entries.
    if (h % 11 == 0) return specials[(h / 11) % 9];
    // h % 20011 lies in 0..20010, so the ordinary values run from -10005/1111 (about -9.005) to
    // 10005/1111 (about 9.005), non-round and of both signs.
    return (static_cast<float>(h % 20011) - 10005.0f) / 1111.0f;
}

struct Shape {
    int width;
    int height;
};

// Lets gtest show a parameter by name or as WxH in failure messages, instead of dumping bytes.
void PrintTo(const ElementCase& c, std::ostream* os) { *os << c.name; }
void PrintTo(const Shape& s, std::ostream* os) { *os << s.width << "x" << s.height; }

class ElementWise : public ::testing::TestWithParam<std::tuple<ElementCase, Shape>> {};

// Runs one primitive on one shape. Every destination pixel must match the scalar expectation
// exactly, and no plane's padding may change, the sources' included.
TEST_P(ElementWise, EveryPixelMatchesScalarFloatAndPaddingIsUntouched) {
    const auto& [c, shape] = GetParam();
    // Padding of 3, 9 and 1 floats gives the three planes different steps, so a kernel that used
    // one plane's step for another would read or write the wrong rows.
    TestPlane a(shape.width, shape.height, 3), b(shape.width, shape.height, 9), d(shape.width, shape.height, 1);
    a.Fill([](int x, int y) { return Value(x, y, 1); });
    b.Fill([](int x, int y) { return Value(x, y, 2); });
    // d starts as a copy of b, so the in-place forms work on b's values, which expect receives as
    // its second argument.
    d.Fill([&](int x, int y) { return b.at(x, y); });

    ASSERT_EQ(c.run(a, b, d), ippStsNoErr);
    // Comparing bits rather than floats makes -0 against +0 a failure, and NaN results are
    // compared by their bits.
    for (int y = 0; y < shape.height; ++y)
        for (int x = 0; x < shape.width; ++x)
            ASSERT_EQ(Bits(d.at(x, y)), Bits(c.expect(a.at(x, y), b.at(x, y))))
                << c.name << " at " << x << "," << y << ": a=" << a.at(x, y) << " b=" << b.at(x, y);
    // The sources' padding is checked as well, since a kernel could write through a source
    // pointer.
    EXPECT_TRUE(d.PaddingIntact());
    EXPECT_TRUE(a.PaddingIntact());
    EXPECT_TRUE(b.PaddingIntact());
}

// The widths 1 and 3 are narrow cases. 17, 33 and 67 are one or three past a multiple of 16, so a
// tail is left after any whole vectors of 4, 8 or 16 floats. The heights of up to four rows
// exercise the step.
INSTANTIATE_TEST_SUITE_P(
    Primitives, ElementWise,
    ::testing::Combine(::testing::ValuesIn(ElementCases()),
                       ::testing::Values(Shape{1, 1}, Shape{3, 2}, Shape{17, 3}, Shape{33, 4}, Shape{67, 2})),
    [](const auto& info) {
        // Names each instance from the case and the shape, for example AddC_17x3.
        const Shape s = std::get<1>(info.param);
        return std::get<0>(info.param).name + "_" + std::to_string(s.width) + "x" + std::to_string(s.height);
    });

// --- exact values -----------------------------------------------------------

float RunDivC(float pixel, float divisor) {
    // One pixel on a padded plane, divided in place through the constant form.
    TestPlane p(1, 1);
    p.at(0, 0) = pixel;
    EXPECT_EQ(ippiDivC_32f_C1IR(divisor, p.data(), p.step(), p.size()), ippStsNoErr);
    return p.at(0, 0);
}

// 255/255 and 32768/32768 must be exactly 1. For 7/255 the result must equal 7 times the rounded
// reciprocal of 255, which is one step above the correctly rounded quotient. That proves the
// kernel multiplies by the reciprocal rather than dividing.
TEST(DivideByConstant, MultipliesByTheSinglePrecisionReciprocal) {
    EXPECT_EQ(RunDivC(255.0f, 255.0f), 1.0f);
    EXPECT_EQ(RunDivC(32768.0f, 32768.0f), 1.0f);
    const float quotient = 7.0f / 255.0f;
    EXPECT_EQ(RunDivC(7.0f, 255.0f), std::nextafter(quotient, kInf));
    EXPECT_EQ(RunDivC(7.0f, 255.0f), 7.0f * (1.0f / 255.0f));
}

// With first = 2 and second = 8, Sub gives 8 - 2 = 6 and Div gives 8 / 2 = 4. The in-place Sub
// also writes 8 - 2 into the buffer.
TEST(TwoImages, SubtractAndDivideTakeTheFirstSourceFromAndIntoTheSecond) {
    TestPlane first(1, 1), second(1, 1), d(1, 1);
    first.at(0, 0) = 2.0f;
    second.at(0, 0) = 8.0f;
    ASSERT_EQ(ippiSub_32f_C1R(first.data(), first.step(), second.data(), second.step(), d.data(), d.step(), d.size()),
              ippStsNoErr);
    EXPECT_EQ(d.at(0, 0), 6.0f);
    ASSERT_EQ(ippiDiv_32f_C1R(first.data(), first.step(), second.data(), second.step(), d.data(), d.step(), d.size()),
              ippStsNoErr);
    EXPECT_EQ(d.at(0, 0), 4.0f);
    // In place: buffer - source.
    ASSERT_EQ(ippiSub_32f_C1IR(first.data(), first.step(), second.data(), second.step(), second.size()), ippStsNoErr);
    EXPECT_EQ(second.at(0, 0), 6.0f);
}

// Zero pixels in the divisor plane, unlike a zero constant, are not refused. 3/0 gives +inf, -3/0
// gives -inf, and both 0/0 and -0/0 give NaN.
TEST(TwoImages, ZeroDivisorGivesInfinityBySignAndNanForZeroOverZero) {
    TestPlane divisor(4, 1), dividend(4, 1), d(4, 1);
    divisor.Fill([](int, int) { return 0.0f; });
    const float dividends[] = {3.0f, -3.0f, 0.0f, -0.0f};
    dividend.Fill([&](int x, int) { return dividends[x]; });
    ASSERT_EQ(ippiDiv_32f_C1R(divisor.data(), divisor.step(), dividend.data(), dividend.step(), d.data(), d.step(),
                              d.size()),
              ippStsNoErr);
    EXPECT_EQ(d.at(0, 0), kInf);
    EXPECT_EQ(d.at(1, 0), -kInf);
    EXPECT_TRUE(std::isnan(d.at(2, 0)));
    EXPECT_TRUE(std::isnan(d.at(3, 0)));
}

// The destination is also the first source, so each element must be read before it is overwritten.
// For example, at x = 0, y = 2 the result is -2 / 5 = -0.4. self is never zero, because x + 2y + 1
// is at least 1.
TEST(TwoImages, DestinationMayBeTheFirstSource) {
    // this /= other hands this image over as first source and destination.
    TestPlane self(19, 3), other(19, 3);
    self.Fill([](int x, int y) { return static_cast<float>(x + 2 * y + 1); });
    other.Fill([](int x, int y) { return static_cast<float>(3 * x - y); });
    // A copy of the plane, sentinel padding included, taken before the division overwrites it.
    const TestPlane before = self;
    ASSERT_EQ(ippiDiv_32f_C1R(self.data(), self.step(), other.data(), other.step(), self.data(), self.step(),
                              self.size()),
              ippStsNoErr);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 19; ++x) ASSERT_EQ(self.at(x, y), other.at(x, y) / before.at(x, y));
    EXPECT_TRUE(self.PaddingIntact());
}

// Source and buffer are the same memory. Squaring each value and then subtracting it from itself
// must give +0 everywhere, and since bits are compared, a -0 would fail. All the values are
// finite, so x - x cannot give NaN.
TEST(TwoImages, InPlaceWithItselfAsSource) {
    TestPlane p(21, 2);
    p.Fill([](int x, int y) { return static_cast<float>(x) - 3.5f * static_cast<float>(y); });
    const TestPlane before = p;
    ASSERT_EQ(ippiMul_32f_C1IR(p.data(), p.step(), p.data(), p.step(), p.size()), ippStsNoErr);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 21; ++x) ASSERT_EQ(p.at(x, y), before.at(x, y) * before.at(x, y));
    ASSERT_EQ(ippiSub_32f_C1IR(p.data(), p.step(), p.data(), p.step(), p.size()), ippStsNoErr);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 21; ++x) ASSERT_EQ(Bits(p.at(x, y)), Bits(0.0f));
}

// Limits 0 and 1 with replacement values 0 and 1. -0.5 becomes 0 and 1.5 becomes 1. Values equal
// to a limit are kept, and -0 stays -0 because -0 < 0 is false. NaN fails both comparisons and
// passes through with its bits unchanged.
TEST(Threshold, ClampsToZeroAndOneAndKeepsValuesOnTheLimitsAndNan) {
    const float in[] = {-0.5f, 0.25f, 1.5f, 0.0f, 1.0f, -0.0f, std::nanf("")};
    TestPlane p(7, 1);
    p.Fill([&](int x, int) { return in[x]; });
    ASSERT_EQ(ippiThreshold_LTValGTVal_32f_C1IR(p.data(), p.step(), p.size(), 0.0f, 0.0f, 1.0f, 1.0f), ippStsNoErr);
    EXPECT_EQ(Bits(p.at(0, 0)), Bits(0.0f));
    EXPECT_EQ(p.at(1, 0), 0.25f);
    EXPECT_EQ(p.at(2, 0), 1.0f);
    EXPECT_EQ(Bits(p.at(3, 0)), Bits(0.0f));
    EXPECT_EQ(p.at(4, 0), 1.0f);
    EXPECT_EQ(Bits(p.at(5, 0)), Bits(-0.0f));
    EXPECT_EQ(Bits(p.at(6, 0)), Bits(in[6]));
}

// The clamp of the contrast algorithm: the threshold to [0, high], except
// that no NaN of any sign or kind survives it.
TEST(ClampNaNToZero, ClampsAndSendsEveryNaNToZero) {
    // Besides the ordinary values and both infinities, the last four entries are NaNs with
    // different bit patterns, so no single pattern can slip through.
    const float in[] = {-0.5f,
                        0.25f,
                        1.5f,
                        0.0f,
                        1.0f,
                        -0.0f,
                        kInf,
                        -kInf,
                        std::nanf(""),
                        zo::test::FromBits(0xFFC00000u),
                        zo::test::FromBits(0x7F800001u),
                        zo::test::FromBits(0x7FC12345u)};
    // +inf clamps to the high limit 1 and -inf to 0. -0 keeps its sign because it is not below 0.
    // Every NaN becomes +0.
    const float expected[] = {0.0f, 0.25f, 1.0f, 0.0f, 1.0f, -0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    constexpr int n = static_cast<int>(std::size(in));
    // Two rows, so the second row is reached only through the step.
    TestPlane p(n, 2);
    p.Fill([&](int x, int) { return in[x]; });
    ASSERT_EQ(ClampNaNToZero_32f_C1IR(p.data(), p.step(), p.size(), 1.0f), ippStsNoErr);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < n; ++x) EXPECT_EQ(Bits(p.at(x, y)), Bits(expected[x])) << x;
}

// The 37 values sit between a sentinel before and one after. For i = 2 the value is 0 * 1 = 0,
// giving 1/0 = +inf; for i = 3 it is -0, giving -inf. 37 is 6 * 6 + 1, so the last element starts
// a seventh group (i = 36 gives 2 * 7 = 14) and the length is odd.
TEST(ReverseDivide, DividesTheConstantByEveryElementOfTheVector) {
    std::vector<float> v(1 + 37, zo::test::Sentinel());
    const float in[] = {2.0f, 4.0f, 0.0f, -0.0f, -8.0f, kInf};
    for (int i = 0; i < 37; ++i) v[1 + i] = in[i % 6] * static_cast<float>(1 + i / 6);
    const std::vector<float> before = v;
    std::vector<float> guarded = v;
    guarded.push_back(zo::test::Sentinel());
    // The vector starts one float past the guard, so a write before or after the 37 elements lands
    // on a sentinel.
    ASSERT_EQ(ippsDivCRev_32f_I(1.0f, guarded.data() + 1, 37), ippStsNoErr);
    for (int i = 0; i < 37; ++i) ASSERT_EQ(Bits(guarded[1 + i]), Bits(1.0f / before[1 + i])) << i;
    EXPECT_EQ(Bits(guarded.front()), Bits(zo::test::Sentinel()));
    EXPECT_EQ(Bits(guarded.back()), Bits(zo::test::Sentinel()));
    EXPECT_EQ(guarded[1 + 2], kInf);
    EXPECT_EQ(guarded[1 + 3], -kInf);
}

// Source and destination are the same rows, so the copy must leave every bit as it was.
TEST(Copy, OntoItselfLeavesThePlaneAlone) {
    TestPlane p(9, 2);
    p.Fill([](int x, int y) { return static_cast<float>(x * y); });
    const auto before = p.RegionBits();
    ASSERT_EQ(ippiCopy_32f_C1R(p.data(), p.step(), p.data(), p.step(), p.size()), ippStsNoErr);
    EXPECT_EQ(p.RegionBits(), before);
}

// Calling the init a second time must still succeed and leave the primitives working, checked by
// an exact DivC.
TEST(StaticInit, CanBeCalledAgain) {
    EXPECT_EQ(ippStaticInit(), ippStsNoErr);
    EXPECT_EQ(ippStaticInit(), ippStsNoErr);
    EXPECT_EQ(RunDivC(255.0f, 255.0f), 1.0f);
}

// --- refusals -----------------------------------------------------------------

// Every primitive through one signature: first source, second source, destination.
using Call = std::function<IppStatus(const float* s1, int step1, const float* s2, int step2, float* d, int dstep,
                                     IppiSize roi)>;

// Which buffers besides the destination a primitive reads.
enum Reads : int { kDestinationOnly = 0, kSource = 1, kSecond = 2, kBothSources = kSource | kSecond };

// A primitive adapted to Call. reads holds Reads bits for the buffers it takes besides the
// destination.
struct Primitive {
    std::string name;
    Call call;
    int reads;
};

// Each adapter drops the arguments its primitive does not take. The constants are valid (divide by
// 2, ordered threshold limits), so only the spoiled argument can cause a refusal. Ln, Ln_I and
// Exp_I appear here though they have no element case.
const std::vector<Primitive>& Primitives() {
    static const std::vector<Primitive> all = {
        {"AddC", [](auto s, int ss, auto, int, auto d, int ds, IppiSize r) { return ippiAddC_32f_C1R(s, ss, 1.0f, d, ds, r); }, kSource},
        {"SubC", [](auto s, int ss, auto, int, auto d, int ds, IppiSize r) { return ippiSubC_32f_C1R(s, ss, 1.0f, d, ds, r); }, kSource},
        {"MulC", [](auto s, int ss, auto, int, auto d, int ds, IppiSize r) { return ippiMulC_32f_C1R(s, ss, 2.0f, d, ds, r); }, kSource},
        {"DivC", [](auto s, int ss, auto, int, auto d, int ds, IppiSize r) { return ippiDivC_32f_C1R(s, ss, 2.0f, d, ds, r); }, kSource},
        {"AddC_I", [](auto, int, auto, int, auto d, int ds, IppiSize r) { return ippiAddC_32f_C1IR(1.0f, d, ds, r); }, kDestinationOnly},
        {"SubC_I", [](auto, int, auto, int, auto d, int ds, IppiSize r) { return ippiSubC_32f_C1IR(1.0f, d, ds, r); }, kDestinationOnly},
        {"MulC_I", [](auto, int, auto, int, auto d, int ds, IppiSize r) { return ippiMulC_32f_C1IR(2.0f, d, ds, r); }, kDestinationOnly},
        {"DivC_I", [](auto, int, auto, int, auto d, int ds, IppiSize r) { return ippiDivC_32f_C1IR(2.0f, d, ds, r); }, kDestinationOnly},
        {"Add", [](auto s1, int s1s, auto s2, int s2s, auto d, int ds, IppiSize r) { return ippiAdd_32f_C1R(s1, s1s, s2, s2s, d, ds, r); }, kBothSources},
        {"Sub", [](auto s1, int s1s, auto s2, int s2s, auto d, int ds, IppiSize r) { return ippiSub_32f_C1R(s1, s1s, s2, s2s, d, ds, r); }, kBothSources},
        {"Mul", [](auto s1, int s1s, auto s2, int s2s, auto d, int ds, IppiSize r) { return ippiMul_32f_C1R(s1, s1s, s2, s2s, d, ds, r); }, kBothSources},
        {"Div", [](auto s1, int s1s, auto s2, int s2s, auto d, int ds, IppiSize r) { return ippiDiv_32f_C1R(s1, s1s, s2, s2s, d, ds, r); }, kBothSources},
        {"Add_I", [](auto s, int ss, auto, int, auto d, int ds, IppiSize r) { return ippiAdd_32f_C1IR(s, ss, d, ds, r); }, kSource},
        {"Sub_I", [](auto s, int ss, auto, int, auto d, int ds, IppiSize r) { return ippiSub_32f_C1IR(s, ss, d, ds, r); }, kSource},
        {"Mul_I", [](auto s, int ss, auto, int, auto d, int ds, IppiSize r) { return ippiMul_32f_C1IR(s, ss, d, ds, r); }, kSource},
        {"Copy", [](auto s, int ss, auto, int, auto d, int ds, IppiSize r) { return ippiCopy_32f_C1R(s, ss, d, ds, r); }, kSource},
        {"Abs", [](auto s, int ss, auto, int, auto d, int ds, IppiSize r) { return ippiAbs_32f_C1R(s, ss, d, ds, r); }, kSource},
        {"Threshold", [](auto s, int ss, auto, int, auto d, int ds, IppiSize r) {
             return ippiThreshold_LTValGTVal_32f_C1R(s, ss, d, ds, r, 0.0f, 0.0f, 1.0f, 1.0f); }, kSource},
        {"Threshold_I", [](auto, int, auto, int, auto d, int ds, IppiSize r) {
             return ippiThreshold_LTValGTVal_32f_C1IR(d, ds, r, 0.0f, 0.0f, 1.0f, 1.0f); }, kDestinationOnly},
        {"ClampNaNToZero", [](auto, int, auto, int, auto d, int ds, IppiSize r) {
             return ClampNaNToZero_32f_C1IR(d, ds, r, 1.0f); }, kDestinationOnly},
        {"Ln", [](auto s, int ss, auto, int, auto d, int ds, IppiSize r) { return ippiLn_32f_C1R(s, ss, d, ds, r); }, kSource},
        {"Ln_I", [](auto, int, auto, int, auto d, int ds, IppiSize r) { return ippiLn_32f_C1IR(d, ds, r); }, kDestinationOnly},
        {"Exp_I", [](auto, int, auto, int, auto d, int ds, IppiSize r) { return ippiExp_32f_C1IR(d, ds, r); }, kDestinationOnly},
    };
    return all;
}

// One spoiled argument and the status it must produce. spoil edits one of the call's arguments in
// place.
struct Refusal {
    std::string name;
    IppStatus status;
    // Spoils one argument of an otherwise valid call.
    std::function<void(const float*& s1, int& step1, const float*& s2, int& step2, float*& d, int& dstep,
                       IppiSize& roi)>
        spoil;
    // Reads bits a primitive must have for this refusal to apply. Every entry uses a nonzero
    // value.
    int needs;  // the buffers a primitive must read for this refusal to apply
};

// Width 13 makes ShortDestinationStep 48 bytes against a 52-byte row, one float short.
// ShortSourceStep is 51, one byte short and not a multiple of 4. NullSource and ShortSourceStep
// need both sources, so they apply only to the two-source primitives.
const std::vector<Refusal>& Refusals() {
    static const std::vector<Refusal> all = {
        {"NullDestination", ippStsNullPtrErr, [](auto&, int&, auto&, int&, auto& d, int&, IppiSize&) { d = nullptr; }, kSource},
        {"NullSource", ippStsNullPtrErr, [](auto& s1, int&, auto&, int&, auto&, int&, IppiSize&) { s1 = nullptr; }, kBothSources},
        {"NullSecondSource", ippStsNullPtrErr, [](auto&, int&, auto& s2, int&, auto&, int&, IppiSize&) { s2 = nullptr; }, kSecond},
        {"ZeroWidth", ippStsSizeErr, [](auto&, int&, auto&, int&, auto&, int&, IppiSize& r) { r.width = 0; }, kSource},
        {"ZeroHeight", ippStsSizeErr, [](auto&, int&, auto&, int&, auto&, int&, IppiSize& r) { r.height = 0; }, kSource},
        {"NegativeWidth", ippStsSizeErr, [](auto&, int&, auto&, int&, auto&, int&, IppiSize& r) { r.width = -4; }, kSource},
        {"ShortDestinationStep", ippStsStepErr, [](auto&, int&, auto&, int&, auto&, int& ds, IppiSize& r) { ds = 4 * r.width - 4; }, kSource},
        {"NegativeDestinationStep", ippStsStepErr, [](auto&, int&, auto&, int&, auto&, int& ds, IppiSize&) { ds = -64; }, kSource},
        {"ShortSourceStep", ippStsStepErr, [](auto&, int& s1s, auto&, int&, auto&, int&, IppiSize& r) { s1s = 4 * r.width - 1; }, kBothSources},
        {"ShortSecondStep", ippStsStepErr, [](auto&, int&, auto&, int& s2s, auto&, int&, IppiSize& r) { s2s = 4 * r.width - 4; }, kSecond},
    };
    return all;
}

struct RefusalCase {
    Primitive primitive;
    Refusal refusal;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.primitive.name << " " << c.refusal.name; }

// Pairs a primitive with a refusal when its reads contain every bit of the refusal's needs. For
// example, Add_I (kSource) gets NullDestination but not NullSecondSource. Destination-only
// primitives such as Exp_I get no pair, since no refusal needs zero bits.
std::vector<RefusalCase> RefusalCases() {
    std::vector<RefusalCase> cases;
    for (const Primitive& p : Primitives())
        for (const Refusal& r : Refusals())
            if ((p.reads & r.needs) == r.needs) cases.push_back({p, r});
    return cases;
}

class Refused : public ::testing::TestWithParam<RefusalCase> {};

// Runs one primitive with one spoiled argument. It must return the refusal's status and leave the
// destination's region and padding unchanged.
TEST_P(Refused, ReturnsAnErrorAndWritesNothing) {
    const auto& [primitive, refusal] = GetParam();

    TestPlane s1(13, 3), s2(13, 3), d(13, 3);
    s1.Fill([](int x, int y) { return static_cast<float>(x + y) + 0.5f; });
    s2.Fill([](int x, int y) { return static_cast<float>(x - y) - 0.5f; });
    d.Fill([](int x, int y) { return static_cast<float>(100 * y + x); });
    // Snapshot of the destination region, compared after the call to show that nothing was
    // written.
    const auto before = d.RegionBits();

    const float* p1 = s1.data();
    const float* p2 = s2.data();
    float* pd = d.data();
    int step1 = s1.step(), step2 = s2.step(), dstep = d.step();
    IppiSize roi = d.size();
    // Only this one argument differs from a valid call. The planes themselves stay intact, so the
    // checks below read real memory.
    refusal.spoil(p1, step1, p2, step2, pd, dstep, roi);

    EXPECT_EQ(primitive.call(p1, step1, p2, step2, pd, dstep, roi), refusal.status);
    EXPECT_EQ(d.RegionBits(), before);
    EXPECT_TRUE(d.PaddingIntact());
}

// Names each instance as primitive_refusal, for example Add_NullSecondSource.
INSTANTIATE_TEST_SUITE_P(Primitives, Refused, ::testing::ValuesIn(RefusalCases()), [](const auto& info) {
    return info.param.primitive.name + "_" + info.param.refusal.name;
});

// A constant divisor of +0 or -0 is refused with a division-by-zero status in both the copying and
// the in-place form, and neither the source nor the destination changes.
TEST(Refused, DivisionByTheNumberZeroWritesNothing) {
    for (const float zero : {0.0f, -0.0f}) {
        TestPlane s(5, 2), d(5, 2);
        s.Fill([](int x, int) { return static_cast<float>(x + 1); });
        d.Fill([](int x, int y) { return static_cast<float>(x * 10 + y); });
        const auto sourceBefore = s.RegionBits();
        const auto before = d.RegionBits();
        EXPECT_EQ(ippiDivC_32f_C1R(s.data(), s.step(), zero, d.data(), d.step(), d.size()), ippStsDivByZeroErr);
        EXPECT_EQ(ippiDivC_32f_C1IR(zero, s.data(), s.step(), s.size()), ippStsDivByZeroErr);
        EXPECT_EQ(d.RegionBits(), before);
        EXPECT_EQ(s.RegionBits(), sourceBefore);
    }
}

// A low limit of 0 above a high limit of -1 is refused by both threshold forms. A high limit of -1
// for ClampNaNToZero, below its zero floor, is refused the same way, and no pixel changes.
TEST(Refused, ThresholdWithLowLimitAboveHighLimitWritesNothing) {
    TestPlane s(6, 2), d(6, 2);
    s.Fill([](int x, int) { return static_cast<float>(x) - 2.0f; });
    d.Fill([](int x, int y) { return static_cast<float>(x * 10 + y); });
    const auto sourceBefore = s.RegionBits();
    const auto before = d.RegionBits();
    EXPECT_EQ(ippiThreshold_LTValGTVal_32f_C1R(s.data(), s.step(), d.data(), d.step(), d.size(), 0.0f, 0.0f, -1.0f,
                                               -1.0f),
              ippStsThresholdErr);
    EXPECT_EQ(ippiThreshold_LTValGTVal_32f_C1IR(s.data(), s.step(), s.size(), 0.0f, 0.0f, -1.0f, -1.0f),
              ippStsThresholdErr);
    EXPECT_EQ(ClampNaNToZero_32f_C1IR(s.data(), s.step(), s.size(), -1.0f), ippStsThresholdErr);
    EXPECT_EQ(d.RegionBits(), before);
    EXPECT_EQ(s.RegionBits(), sourceBefore);
}

// A null vector, a zero length and a negative length are each refused, and the two floats stay as
// they were.
TEST(Refused, ReverseDivideOfNoVectorOrAnEmptyOne) {
    float v[2] = {2.0f, 4.0f};
    EXPECT_EQ(ippsDivCRev_32f_I(1.0f, nullptr, 2), ippStsNullPtrErr);
    EXPECT_EQ(ippsDivCRev_32f_I(1.0f, v, 0), ippStsSizeErr);
    EXPECT_EQ(ippsDivCRev_32f_I(1.0f, v, -1), ippStsSizeErr);
    EXPECT_EQ(v[0], 2.0f);
    EXPECT_EQ(v[1], 4.0f);
}

}  // namespace
