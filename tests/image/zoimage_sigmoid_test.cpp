#include <gtest/gtest.h>

#include <cmath>
#include <utility>

#include "WholePlaneChains.h"
#include "ZoImageTesting.h"
#include "ZoImage.h"

namespace {

using namespace zo::test;

double Logistic(double z) { return 1.0 / (1.0 + std::exp(-z)); }

double Curve(double c, double m, double x) {
    return (Logistic(c * (x - m)) - Logistic(-c * m)) / (Logistic(c * (1 - m)) - Logistic(-c * m));
}

// A one-plane image of the given values laid along a row.
ZoImage Row(std::initializer_list<float> values) {
    ZoImage image(IppiSize{static_cast<int>(values.size()), 1}, 1);
    int x = 0;
    for (float v : values) At(image, 0, x++, 0) = v;
    return image;
}

struct CurveCase {
    float c;
    float m;
    float x;
    float approx;      // the value the curve is known to give, roughly
    float roughness;   // how roughly
};

class SigmoidValues : public ::testing::TestWithParam<CurveCase> {};

// The chain rounds in single precision at every step; near the steep middle of
// the curve one rounding of the logistic (about 6e-8) is scaled up by 1 / s1,
// which stays below 2 for c >= 5 and reaches 400 for c = 0.01.
TEST_P(SigmoidValues, FollowsTheNormalisedLogistic) {
    const CurveCase k = GetParam();
    ZoImage source = Row({k.x});
    ZoImage result;
    result = source.SigmoidalCurve_R(k.c, k.m);
    ASSERT_EQ(result.NumPlanes, 1);
    const float got = At(result, 0, 0, 0);
    const double tolerance = k.c >= 1 ? 2e-6 : 1e-4;
    EXPECT_NEAR(got, Curve(k.c, k.m, k.x), tolerance);
    EXPECT_NEAR(got, k.approx, k.roughness);
}

INSTANTIATE_TEST_SUITE_P(
    Points, SigmoidValues,
    ::testing::Values(CurveCase{5, 0.5f, 0.0f, 0.0f, 1e-6f}, CurveCase{5, 0.5f, 0.25f, 0.17f, 0.005f},
                      CurveCase{5, 0.5f, 0.5f, 0.5f, 1e-6f}, CurveCase{5, 0.5f, 0.75f, 0.83f, 0.005f},
                      CurveCase{5, 0.5f, 1.0f, 1.0f, 1e-6f}, CurveCase{5, 0.2f, 0.2f, 0.32f, 0.005f},
                      CurveCase{0.01f, 0.5f, 0.25f, 0.25f, 1e-3f}, CurveCase{10, 0.0f, 0.0f, 0.0f, 1e-6f},
                      CurveCase{10, 1.0f, 1.0f, 1.0f, 1e-6f}));

TEST(Sigmoid, IsPointSymmetricAboutTheMiddleForABalanceOfOneHalf) {
    ZoImage source(IppiSize{65, 1}, 1);
    Fill(source, [](int, int x, int) { return static_cast<float>(x) / 64.0f; });
    ZoImage result;
    result = source.SigmoidalCurve_R(5.0f, 0.5f);
    for (int x = 0; x <= 64; ++x)
        EXPECT_NEAR(At(result, 0, 64 - x, 0), 1.0f - At(result, 0, x, 0), 2e-6f) << "x = " << x / 64.0;
}

// At the balance point every image step is exact (e^0 = 1, 1 / 2 = 0.5), so the
// result shows how the two constants were formed, bit for bit. At c = 0.1 and
// m = 0.98 forming them in double and in float gives results 20 ulp apart.
TEST(Sigmoid, TheBalancePointMapsToTheConstantsOwnQuotient) {
    for (const auto& [c, m] : {std::pair{5.0f, 0.2f}, std::pair{0.1f, 0.98f}}) {
        const CurveConstants k = CurveConstantsOf(c, m);
        ZoImage source = Row({m});
        ZoImage result;
        result = source.SigmoidalCurve_R(c, m);
        EXPECT_EQ(At(result, 0, 0, 0), (0.5f - k.s0) * (1.0f / k.s1)) << "c = " << c << ", m = " << m;
    }
}

TEST(Sigmoid, EmptyDestinationGetsEveryPlaneCurvedOnItsOwn) {
    ZoImage source(IppiSize{7, 3}, 3);
    Fill(source, [](int p, int x, int y) { return 0.1f * static_cast<float>(p) + 0.03f * x + 0.05f * y; });
    ZoImage result;
    result = source.SigmoidalCurve_R(4.0f, 0.4f);
    ASSERT_EQ(result.NumPlanes, 3);
    EXPECT_TRUE(result.Owner);
    EXPECT_EQ(result.Size.width, 7);
    EXPECT_EQ(result.Size.height, 3);
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 7; ++x)
                EXPECT_NEAR(At(result, p, x, y), Curve(4.0, 0.4f, At(source, p, x, y)), 2e-6);
}

TEST(Sigmoid, OnePlaneSourceChangesPlaneZeroOfTheDestinationOnly) {
    ZoImage source(IppiSize{5, 4}, 1);
    Fill(source, [](int, int x, int y) { return 0.2f * x + 0.01f * y; });
    ZoImage destination(IppiSize{5, 4}, 3);
    Fill(destination, [](int p, int x, int y) { return 7.0f * p + x - y; });
    destination = source.SigmoidalCurve_R(5.0f, 0.5f);
    ASSERT_EQ(destination.NumPlanes, 3);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x) {
            EXPECT_NEAR(At(destination, 0, x, y), Curve(5, 0.5, At(source, 0, x, y)), 2e-6);
            for (int p = 1; p < 3; ++p) EXPECT_EQ(At(destination, p, x, y), 7.0f * p + x - y);
        }
}

TEST(Sigmoid, ViewDestinationWritesThroughToItsParent) {
    ZoImage source = Row({0.0f, 0.25f, 0.75f});
    ZoImage parent(IppiSize{3, 1}, 3);
    Fill(parent, [](int p, int x, int) { return 10.0f * p + x; });
    parent.Plane(1) = source.SigmoidalCurve_R(5.0f, 0.5f);
    for (int x = 0; x < 3; ++x) {
        EXPECT_EQ(At(parent, 0, x, 0), static_cast<float>(x));
        EXPECT_NEAR(At(parent, 1, x, 0), Curve(5, 0.5, At(source, 0, x, 0)), 2e-6);
        EXPECT_EQ(At(parent, 2, x, 0), 20.0f + x);
    }
}

TEST(Sigmoid, SourceMayBeItsOwnDestination) {
    ZoImage image = Row({0.25f, 0.75f});
    image = image.SigmoidalCurve_R(5.0f, 0.5f);
    EXPECT_NEAR(At(image, 0, 0, 0), Curve(5, 0.5, 0.25), 2e-6);
    EXPECT_NEAR(At(image, 0, 1, 0), Curve(5, 0.5, 0.75), 2e-6);
}

// Shapes the evaluator cannot serve whole are served as far as both images
// reach, and never beyond either.
TEST(Sigmoid, DestinationOfAnotherSizeIsLeftAsItWas) {
    ZoImage source(IppiSize{4, 4}, 3);
    Fill(source, [](int, int, int) { return 0.3f; });
    for (IppiSize size : {IppiSize{5, 4}, IppiSize{4, 3}}) {
        ZoImage destination(size, 3);
        Fill(destination, [](int p, int x, int y) { return static_cast<float>(p + x + y); });
        destination = source.SigmoidalCurve_R(5.0f, 0.5f);
        for (int p = 0; p < 3; ++p)
            for (int y = 0; y < size.height; ++y)
                for (int x = 0; x < size.width; ++x)
                    EXPECT_EQ(At(destination, p, x, y), static_cast<float>(p + x + y));
    }
}

TEST(Sigmoid, PlaneCountsThatDifferReachTheCommonPlanesOnly) {
    ZoImage source(IppiSize{3, 2}, 3);
    Fill(source, [](int p, int, int) { return 0.25f * static_cast<float>(p + 1); });
    ZoImage fewer(IppiSize{3, 2}, 2);
    fewer = source.SigmoidalCurve_R(5.0f, 0.5f);
    ZoImage more(IppiSize{3, 2}, 4);
    Fill(more, [](int, int, int) { return -1.0f; });
    more = source.SigmoidalCurve_R(5.0f, 0.5f);
    for (int p = 0; p < 2; ++p) EXPECT_NEAR(At(fewer, p, 2, 1), Curve(5, 0.5, 0.25 * (p + 1)), 2e-6);
    for (int p = 0; p < 3; ++p) EXPECT_NEAR(At(more, p, 2, 1), Curve(5, 0.5, 0.25 * (p + 1)), 2e-6);
    EXPECT_EQ(At(more, 3, 2, 1), -1.0f);
}

// The curve is computed in the destination's own planes: no temporary image and
// no work buffer.
TEST(Sigmoid, AnExistingDestinationIsComputedWithoutAllocating) {
    ZoImage source(IppiSize{9, 4}, 3);
    Fill(source, [](int p, int x, int y) { return 0.1f * static_cast<float>(p) + 0.07f * x + 0.02f * y; });
    ZoImage expected;
    expected = source.SigmoidalCurve_R(4.0f, 0.4f);
    ZoImage destination(IppiSize{9, 4}, 3);
    {
        AllocationBudget none(0);
        destination = source.SigmoidalCurve_R(4.0f, 0.4f);
    }
    for (int p = 0; p < 3; ++p) EXPECT_TRUE(SamePlane(destination, expected, p)) << p;
}

}  // namespace
