// High-pass filters: the chain of steps to the bit, the kernel widths that the
// two radius factors give, and what is left after each failure.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "ZoImage.h"
#include "ZoImageTesting.h"

namespace {

using zo::test::At;
using zo::test::Bits;
using zo::test::Filled;
using zo::test::Varied;

// A wavy source with different values in each plane.
float Wavy(int p, int x, int y) {
    // Sine across and cosine down, shifted in phase by plane, so values stay within 0.1 to 0.9 and
    // differ between planes.
    return 0.5f + 0.4f * std::sin(0.7f * static_cast<float>(x) + 1.3f * static_cast<float>(p)) *
                      std::cos(0.45f * static_cast<float>(y));
}

TEST(HighPassFilter, EveryValueIsTheChainOfRoundedSteps) {
    const ZoImage source = Filled({31, 17}, 3, Wavy);
    // The blur HighPassFilter is expected to use: factor 3.
    const std::unique_ptr<ZoImage> blurred(source.GaussBlur_R(2.0f, 3));
    ZoImage destination;
    destination = source.HighPassFilter(2.0f);
    ASSERT_EQ(destination.NumPlanes, 3);
    ASSERT_EQ(destination.Size.width, 31);
    ASSERT_EQ(destination.Size.height, 17);
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < 17; ++y)
            for (int x = 0; x < 31; ++x) {
                const float g = At(*blurred, p, x, y);
                const float s = At(source, p, x, y);
                // Written in the order of the steps, each rounded to float: 1 - G as 1 + G x -1,
                // halved, then half the source added; G = 0.4 and S = 0.6 give 0.3 + 0.3 = 0.6.
                const float expected = ((1.0f + (g * -1.0f)) * 0.5f) + (s * 0.5f);
                ASSERT_EQ(Bits(At(destination, p, x, y)), Bits(expected)) << p << " " << x << "," << y;
            }
}

TEST(HighPassPS, EveryValueIsTheChainOfRoundedSteps) {
    const ZoImage source = Filled({31, 17}, 3, Wavy);
    // HighPassPS is expected to use factor 5.
    const std::unique_ptr<ZoImage> blurred(source.GaussBlur_R(1.5f, 5));
    const std::unique_ptr<ZoImage> result(source.HighPassPS_R(1.5f));
    ASSERT_EQ(result->NumPlanes, 3);
    ASSERT_TRUE(result->Owner);
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < 17; ++y)
            for (int x = 0; x < 31; ++x) {
                // S + 0.5 - G in that order; S = 0.6 and G = 0.4 give 0.7.
                const float expected = (At(source, p, x, y) + 0.5f) - At(*blurred, p, x, y);
                ASSERT_EQ(Bits(At(*result, p, x, y)), Bits(expected)) << p << " " << x << "," << y;
            }
}

TEST(HighPass, ConstantSourceGivesHalfEverywhereBorderIncluded) {
    // For a constant c the blur is c, so HighPassFilter gives 0.5(1 - c) + 0.5c = 0.5 and
    // HighPassPS gives c + 0.5 - c = 0.5.
    const ZoImage source = Filled({12, 9}, 2, [](int p, int, int) { return p == 0 ? 0.3f : 0.85f; });
    ZoImage filtered;
    filtered = source.HighPassFilter(1.0f);
    const std::unique_ptr<ZoImage> ps(source.HighPassPS_R(1.0f));
    for (int p = 0; p < 2; ++p)
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 12; ++x) {
                EXPECT_NEAR(At(filtered, p, x, y), 0.5f, 1e-6f) << x << "," << y;
                EXPECT_NEAR(At(*ps, p, x, y), 0.5f, 1e-6f) << x << "," << y;
            }
}

struct Width {
    float sigma;
    int filter;  // kernel width with the factor 3
    int ps;      // kernel width with the factor 5
};

void PrintTo(const Width& w, std::ostream* os) { *os << "sigma " << w.sigma; }

class HighPassKernelWidth : public ::testing::TestWithParam<Width> {};

// A huge single value on a zero plane: every pixel the kernel reaches moves
// away from 0.5, every pixel beyond it stays at exactly 0.5.
TEST_P(HighPassKernelWidth, ReachOfASingleBrightPixel) {
    // 41 by 41 with the pixel at (20, 20), wider than the widest kernel here, 27.
    const int size = 41;
    const int c = size / 2;
    // At 1e30 even the smallest weight the kernel gives moves a result far from 0.5, while pixels
    // past the kernel see a blur of exactly 0 and stay at 0.5.
    const ZoImage source = Filled({size, size}, 1, [&](int, int x, int y) { return x == c && y == c ? 1e30f : 0.0f; });
    ZoImage filtered;
    filtered = source.HighPassFilter(GetParam().sigma);
    const std::unique_ptr<ZoImage> ps(source.HighPassPS_R(GetParam().sigma));
    auto reach = [&](const ZoImage& image, bool across) {
        int touched = 0;
        // Counts along row c or along column c.
        for (int i = 0; i < size; ++i)
            if (At(image, 0, across ? i : c, across ? c : i) != 0.5f) ++touched;
        return touched;
    };
    EXPECT_EQ(reach(filtered, true), GetParam().filter);
    EXPECT_EQ(reach(filtered, false), GetParam().filter);
    EXPECT_EQ(reach(*ps, true), GetParam().ps);
    EXPECT_EQ(reach(*ps, false), GetParam().ps);
}

// Widths are 2r + 1 with r = sigma x factor rounded up: sigma 1 gives 3 and 5, so 7 and 11; sigma
// 2.5 gives 7.5 to 8 and 12.5 to 13, so 17 and 27; sigma 0.1 gives 1 either way, so 3.
INSTANTIATE_TEST_SUITE_P(Sigmas, HighPassKernelWidth,
                         ::testing::Values(Width{1.0f, 7, 11}, Width{2.5f, 17, 27}, Width{0.1f, 3, 3}));

TEST(HighPassFilter, IntoItsOwnSourceGivesThreeQuartersOfOneMinusTheBlur) {
    ZoImage image = Filled({20, 14}, 2, Wavy);
    const std::unique_ptr<ZoImage> blurred(image.GaussBlur_R(1.5f, 3));
    // In place, the first step writes 0.5(1 - G) over the source and the second adds half of that,
    // giving 0.75(1 - G); G = 0.2 gives 0.4 + 0.2 = 0.6.
    image = image.HighPassFilter(1.5f);
    for (int p = 0; p < 2; ++p)
        for (int y = 0; y < 14; ++y)
            for (int x = 0; x < 20; ++x)
                EXPECT_NEAR(At(image, p, x, y), 0.75f * (1.0f - At(*blurred, p, x, y)), 2e-7f) << x << "," << y;
}

TEST(HighPassFilter, OwningDestinationOfAnotherShapeEndsWithTheSourceShape) {
    const ZoImage source = Filled({10, 8}, 3, Wavy);
    // A one-plane 4 by 30 destination that owns its planes must end with the source's three planes
    // and 10 by 8 size.
    ZoImage destination = Filled({4, 30}, 1, Varied);
    ZoImage expected;
    destination = source.HighPassFilter(1.0f);
    expected = source.HighPassFilter(1.0f);
    ASSERT_EQ(destination.NumPlanes, 3);
    ASSERT_EQ(destination.Size.width, 10);
    ASSERT_EQ(destination.Size.height, 8);
    for (int p = 0; p < 3; ++p) EXPECT_TRUE(zo::test::SamePlane(destination, expected, p));
}

TEST(HighPassPS, LeavesTheSourceAloneAndReturnsIndependentImages) {
    const ZoImage source = Filled({9, 9}, 2, Wavy);
    const std::unique_ptr<ZoImage> first(source.HighPassPS_R(1.0f));
    const std::unique_ptr<ZoImage> second(source.HighPassPS_R(1.0f));
    EXPECT_TRUE(zo::test::SamePlane(source, Filled({9, 9}, 2, Wavy), 1));
    // Separate planes: writing into one result leaves the other unchanged.
    EXPECT_NE(first->Planes[0], second->Planes[0]);
    At(*first, 0, 4, 4) = 123.0f;
    EXPECT_NE(At(*second, 0, 4, 4), 123.0f);
}

TEST(HighPass, SigmaZeroOrBelowRaisesNoMemory) {
    const ZoImage source = Filled({8, 8}, 3, Wavy);
    // NaN joins zero and below; each must throw in both forms.
    for (const float sigma : {0.0f, -1.0f, std::nanf("")}) {
        ZoImage destination;
        EXPECT_THROW(destination = source.HighPassFilter(sigma), NO_MEMORY_ERROR);
        EXPECT_EQ(destination.NumPlanes, 3);  // allocated before the blur failed
        EXPECT_THROW(delete source.HighPassPS_R(sigma), NO_MEMORY_ERROR);
    }
}

// Allocations the blur of a call makes (its planes and its work buffer).
int BlurAllocations(const ZoImage& source, float sigma, int factor) {
    // Deleting the result keeps the count to the blur's own planes and work buffer.
    zo::test::AllocationBudget unlimited(1 << 30);
    delete source.GaussBlur_R(sigma, factor);
    return zo::test::AllocationBudget::Made();
}

TEST(HighPassFilter, EveryAllocationFailureRaisesNoMemoryAndLeavesTheDestinationAsItWas) {
    const ZoImage source = Filled({11, 7}, 3, Wavy);
    const int blur = BlurAllocations(source, 1.0f, 3);
    const std::unique_ptr<ZoImage> blurred(source.GaussBlur_R(1.0f, 3));
    int needed = 0;
    {
        zo::test::AllocationBudget unlimited(1 << 30);
        ZoImage destination;
        destination = source.HighPassFilter(1.0f);
        needed = zo::test::AllocationBudget::Made();
    }
    // Three planes for the empty destination, the blur's allocations, then three more.
    ASSERT_EQ(needed, 3 + blur + 3);
    for (int allowed = 0; allowed < needed; ++allowed) {
        zo::test::AllocationBudget budget(allowed);
        ZoImage destination;
        EXPECT_THROW(destination = source.HighPassFilter(1.0f), NO_MEMORY_ERROR) << allowed;
    }
    // A destination with planes allocates nothing itself: a failure in the blur
    // leaves it untouched, a failure in the half source leaves 0.5 (1 - G).
    for (int allowed = 0; allowed < blur + 3; ++allowed) {
        ZoImage destination = Filled({11, 7}, 3, [](int, int, int) { return 9.0f; });
        zo::test::AllocationBudget budget(allowed);
        EXPECT_THROW(destination = source.HighPassFilter(1.0f), NO_MEMORY_ERROR) << allowed;
        for (int p = 0; p < 3; ++p)
            for (int y = 0; y < 7; ++y)
                for (int x = 0; x < 11; ++x) {
                    // Budgets below blur fail inside the blur and leave 9; from blur to blur + 2
                    // the blur has finished and 0.5(1 - G) is already in the destination.
                    const float expected =
                        allowed < blur ? 9.0f : (1.0f + (At(*blurred, p, x, y) * -1.0f)) * 0.5f;
                    ASSERT_EQ(Bits(At(destination, p, x, y)), Bits(expected)) << allowed;
                }
    }
}

TEST(HighPassPS, EveryAllocationFailureRaisesNoMemory) {
    const ZoImage source = Filled({11, 7}, 3, Wavy);
    const int blur = BlurAllocations(source, 1.0f, 5);
    int needed = 0;
    {
        zo::test::AllocationBudget unlimited(1 << 30);
        delete source.HighPassPS_R(1.0f);
        needed = zo::test::AllocationBudget::Made();
    }
    // The blur's allocations plus three more, with no destination to allocate.
    ASSERT_EQ(needed, blur + 3);
    for (int allowed = 0; allowed < needed; ++allowed) {
        zo::test::AllocationBudget budget(allowed);
        // The delete releases a result should the call return.
        EXPECT_THROW(delete source.HighPassPS_R(1.0f), NO_MEMORY_ERROR) << allowed;
    }
}

}  // namespace
