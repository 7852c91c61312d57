// Separable filter, threshold, logarithm, absolute value, dilation and erosion
// evaluated into images.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "ZoImage.h"
#include "ZoImageTesting.h"

namespace {

using zo::test::At;
using zo::test::Bits;
using zo::test::Fill;
using zo::test::Filled;
using zo::test::SamePlane;
using zo::test::Varied;

// Every cell of a 3 by 3 mask switched on, the (2 * 1 + 1) squared cells that radius 1 reads; the
// morphology tests and the Dilate and Erode evaluations share it.
const unsigned char kSquare[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};

// Every pixel of every plane, as bits.
std::vector<std::uint32_t> AllBits(const ZoImage& image) {
    // Bit patterns rather than float values, so -0.0 differs from 0.0 and results match to the
    // last bit; pixels go plane by plane, row by row, so two images compare equal only with the
    // same count of pixels holding the same bits in the same order.
    std::vector<std::uint32_t> bits;
    for (int p = 0; p < image.NumPlanes; ++p)
        for (int y = 0; y < image.Size.height; ++y)
            for (int x = 0; x < image.Size.width; ++x) bits.push_back(Bits(At(image, p, x, y)));
    return bits;
}

// --- separable filter ------------------------------------------------------------

TEST(SeparableFilter, SingleUnitTapCopiesTheSource) {
    float taps[] = {1.0f};
    // Anchor 0 and one tap of 1: both the row pass and the column pass weight each pixel by
    // exactly 1, so every plane must equal the source.
    const Kernel identity{0, 1, taps};
    const ZoImage source = Filled({9, 5}, 3, Varied);
    ZoImage destination;
    destination = source.Filter_R(identity);
    ASSERT_EQ(destination.NumPlanes, 3);
    ASSERT_EQ(destination.Size.width, 9);
    ASSERT_EQ(destination.Size.height, 5);
    for (int p = 0; p < 3; ++p) EXPECT_TRUE(SamePlane(destination, source, p));
}

TEST(SeparableFilter, SmoothingKernelKeepsAConstantPlaneUpToItsEdges) {
    float taps[] = {0.25f, 0.5f, 0.25f};
    const Kernel smooth{1, 3, taps};
    // The taps sum to 1 and the border is repeated, so every output, edges included, is 0.25c +
    // 0.5c + 0.25c = c; plane 1 uses -7 so a negative constant is checked too.
    const ZoImage source = Filled({6, 4}, 2, [](int p, int, int) { return p == 0 ? 0.3f : -7.0f; });
    ZoImage destination;
    destination = source.Filter_R(smooth);
    for (int p = 0; p < 2; ++p)
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 6; ++x) EXPECT_FLOAT_EQ(At(destination, p, x, y), p == 0 ? 0.3f : -7.0f);
}

struct ShiftCase {
    std::string name;
    Kernel kernel;
    int shift;
};

// Lets gtest print a case by its name.
void PrintTo(const ShiftCase& c, std::ostream* os) { *os << c.name; }

class SeparableFilterShift : public ::testing::TestWithParam<ShiftCase> {};

// A single unit tap `shift` places before the anchor takes the pixel that many
// places down and right, with the last row and column repeated.
TEST_P(SeparableFilterShift, TakesThePixelDownRightWithTheLastRowAndColumnRepeated) {
    const int shift = GetParam().shift;
    // The value 1 + x + 10y tells where a pixel came from: (2, 1) holds 13.
    const ZoImage source = Filled({6, 5}, 1, [](int, int x, int y) { return static_cast<float>(1 + x + 10 * y); });
    ZoImage destination;
    destination = source.Filter_R(GetParam().kernel);
    // Example with shift 2 at (4, 3): the column is min(6, 5) = 5 and the row min(5, 4) = 4, so
    // the expected value is source(5, 4) = 46.
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x)
            EXPECT_EQ(At(destination, 0, x, y), At(source, 0, std::min(x + shift, 5), std::min(y + shift, 4)))
                << x << "," << y;
}

// At namespace scope because the Kernel values built for the instantiation below point at these
// taps until the tests run; tap 0 is the only nonzero tap in each case, so the shifts 1, 2, 3
// equal the anchors 1, 2, 3.
float gShiftTaps[] = {1.0f, 0.0f, 0.0f};

// A kernel may reach no farther than its anchor and still have the anchor past its last tap.
INSTANTIATE_TEST_SUITE_P(Kernels, SeparableFilterShift,
                         ::testing::Values(ShiftCase{"OneZeroZeroAtAnchorOne", {1, 3, gShiftTaps}, 1},
                                           ShiftCase{"UnitTapAtAnchorTwo", {2, 1, gShiftTaps}, 2},
                                           ShiftCase{"UnitTapThenZeroAtAnchorThree", {3, 2, gShiftTaps}, 3}),
                         [](const auto& info) { return info.param.name; });

TEST(SeparableFilter, FilteringIntoTheSourceEqualsFilteringIntoAnotherImage) {
    // Five unequal taps around anchor 2, so a mirrored or misplaced kernel gives different values.
    float taps[] = {0.1f, -0.3f, 0.7f, 0.25f, 0.05f};
    const Kernel kernel{2, 5, taps};
    ZoImage image = Filled({23, 11}, 3, Varied);
    ZoImage separate;
    separate = image.Filter_R(kernel);
    // Filtering in place must give the same bits as filtering into a separate image, so the result
    // may not depend on pixels the call has already overwritten.
    image = image.Filter_R(kernel);
    EXPECT_EQ(AllBits(image), AllBits(separate));
    // Rows then columns, each with the border replicated: a pixel away from the edges is the plain separable sum.
    const ZoImage source = Filled({23, 11}, 3, Varied);
    double sum = 0.0;
    for (int j = 0; j < 5; ++j)
        for (int i = 0; i < 5; ++i) sum += double{taps[j]} * taps[i] * At(source, 1, 10 + 2 - i, 5 + 2 - j);
    // The reference sums in double and the filter in single precision, hence the tolerance.
    EXPECT_NEAR(At(separate, 1, 10, 5), sum, 1e-5);
}

TEST(SeparableFilter, OnePlaneSourceIntoThreePlaneDestinationWritesPlaneZeroOnly) {
    float taps[] = {0.25f, 0.5f, 0.25f};
    const Kernel smooth{1, 3, taps};
    const ZoImage source = Filled({7, 6}, 1, Varied);
    // Three planes preset to 42 receive a one-plane source.
    ZoImage destination = Filled({7, 6}, 3, [](int, int, int) { return 42.0f; });
    ZoImage expected;
    expected = source.Filter_R(smooth);
    destination = source.Filter_R(smooth);
    // Only plane 0 is compared with the one-plane result; planes 1 and 2 must still hold 42.
    EXPECT_TRUE(SamePlane(destination, 0, expected, 0, expected.Size));
    for (int p = 1; p < 3; ++p)
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 7; ++x) EXPECT_EQ(At(destination, p, x, y), 42.0f);
}

struct UnsafeKernel {
    std::string name;
    int anchor;
    int length;
    // False passes a null tap pointer.
    bool taps;
};

void PrintTo(const UnsafeKernel& k, std::ostream* os) { *os << k.name; }

class SeparableFilterRefusal : public ::testing::TestWithParam<UnsafeKernel> {};

// A kernel that would read outside the padded plane writes nothing at all.
TEST_P(SeparableFilterRefusal, WritesNothing) {
    float taps[] = {0.2f, 0.2f, 0.2f, 0.2f, 0.2f};
    const Kernel kernel{GetParam().anchor, GetParam().length, GetParam().taps ? taps : nullptr};
    const ZoImage source = Filled({8, 8}, 2, Varied);
    ZoImage destination = Filled({8, 8}, 2, [](int, int, int) { return -1.0f; });
    // Snapshot of every bit before the call; any write to any plane shows up as a difference.
    const std::vector<std::uint32_t> before = AllBits(destination);
    destination = source.Filter_R(kernel);
    EXPECT_EQ(AllBits(destination), before);
}

// In the accepted kernels of this file the length is at most 2 * anchor + 1 (1 with 0, 3 with 1, 5
// with 2); ReachesPastItsAnchor (4 with 1) and AllTapsBeforeAnchorZero (2 with 0) exceed that, and
// the rest have a negative anchor, no taps or a null tap pointer.
INSTANTIATE_TEST_SUITE_P(Kernels, SeparableFilterRefusal,
                         ::testing::Values(UnsafeKernel{"ReachesPastItsAnchor", 1, 4, true},
                                           UnsafeKernel{"AllTapsBeforeAnchorZero", 0, 2, true},
                                           UnsafeKernel{"NegativeAnchor", -1, 1, true},
                                           UnsafeKernel{"NoTaps", 1, 0, true},
                                           UnsafeKernel{"NullTaps", 1, 3, false}),
                         [](const auto& info) { return info.param.name; });

// --- threshold, logarithm, absolute value ------------------------------------------

TEST(Threshold, ZeroToOneClampsAndLetsTheLimitsThrough) {
    const float in[] = {-0.5f, 0.0f, 0.3f, 1.0f, 1.5f, -0.0f};
    // Values at or between the limits pass unchanged, both limits included; -0.0 compares equal to
    // 0, not below it, so it keeps its sign bit. Only -0.5 and 1.5 are replaced.
    const float out[] = {0.0f, 0.0f, 0.3f, 1.0f, 1.0f, -0.0f};
    const ZoImage source = Filled({6, 1}, 1, [&](int, int x, int) { return in[x]; });
    ZoImage destination;
    // The arguments are limit below, value below, limit above, value above, as the next test
    // shows.
    destination = source.Threshold_R(0.0f, 0.0f, 1.0f, 1.0f);
    for (int x = 0; x < 6; ++x) EXPECT_EQ(Bits(At(destination, 0, x, 0)), Bits(out[x])) << x;
}

TEST(Threshold, SeparateValuesBelowAndAbove) {
    const ZoImage source = Filled({3, 1}, 1, [](int, int x, int) { return static_cast<float>(x); });
    ZoImage destination;
    // Pixels 0, 1, 2: 0 is below 0.5 and becomes -5, 1 lies between the limits and stays, 2 is
    // above 1.5 and becomes 9.
    destination = source.Threshold_R(0.5f, -5.0f, 1.5f, 9.0f);
    EXPECT_EQ(At(destination, 0, 0, 0), -5.0f);
    EXPECT_EQ(At(destination, 0, 1, 0), 1.0f);
    EXPECT_EQ(At(destination, 0, 2, 0), 9.0f);
}

TEST(Threshold, LowerLimitAboveUpperWritesNothing) {
    const ZoImage source = Filled({4, 3}, 2, Varied);
    ZoImage destination = Filled({4, 3}, 2, [](int, int, int) { return 3.0f; });
    // Lower limit 1 above upper limit 0: every plane must still hold 3.
    destination = source.Threshold_R(1.0f, 0.0f, 0.0f, 1.0f);
    for (const std::uint32_t b : AllBits(destination)) EXPECT_EQ(b, Bits(3.0f));
}

TEST(Logarithm, NaturalLogarithmOfEveryPixel) {
    // The logarithm of 0 is -infinity; e is rounded to float, so its logarithm comes out within
    // 1e-6 of 1.
    const float in[] = {1.0f, std::exp(1.0f), 0.0f, 10.0f};
    const ZoImage source = Filled({4, 1}, 1, [&](int, int x, int) { return in[x]; });
    ZoImage destination;
    destination = source.Log_R();
    EXPECT_EQ(At(destination, 0, 0, 0), 0.0f);
    EXPECT_NEAR(At(destination, 0, 1, 0), 1.0f, 1e-6f);
    EXPECT_EQ(At(destination, 0, 2, 0), -std::numeric_limits<float>::infinity());
    EXPECT_NEAR(At(destination, 0, 3, 0), std::log(10.0f), 1e-6f);
}

TEST(AbsoluteValue, MagnitudeOfEveryPixel) {
    // -0.0 and -infinity check that the sign bit is cleared, compared as bits with std::fabs.
    const float in[] = {-2.5f, -0.0f, 3.0f, -std::numeric_limits<float>::infinity()};
    const ZoImage source = Filled({4, 1}, 1, [&](int, int x, int) { return in[x]; });
    ZoImage destination;
    destination = source.Abs_R();
    for (int x = 0; x < 4; ++x) EXPECT_EQ(Bits(At(destination, 0, x, 0)), Bits(std::fabs(in[x]))) << x;
}

// --- dilation and erosion ---------------------------------------------------------------

ZoImage BrightPixel(int x0, int y0) {
    // A 7 by 7 single plane with one 1 at (x0, y0) and 0 elsewhere.
    return Filled({7, 7}, 1, [&](int, int x, int y) { return x == x0 && y == y0 ? 1.0f : 0.0f; });
}

TEST(Morphology, SingleBrightPixelGrowsIntoASquareAndErodesAway) {
    const ZoImage source = BrightPixel(3, 3);
    ZoImage dilated;
    // The expected result is the maximum over the mask: the 1 at (3, 3) spreads to the block from
    // (2, 2) to (4, 4).
    dilated = source.Dilate_R(kSquare, 1);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 7; ++x)
            EXPECT_EQ(At(dilated, 0, x, y), std::abs(x - 3) <= 1 && std::abs(y - 3) <= 1 ? 1.0f : 0.0f) << x << "," << y;
    ZoImage eroded;
    // Every 3 by 3 neighbourhood holds a 0, so the minimum is 0 everywhere.
    eroded = source.Erode_R(kSquare, 1);
    for (const std::uint32_t b : AllBits(eroded)) EXPECT_EQ(b, Bits(0.0f));
    // Eroding the square gives the pixel back.
    ZoImage opened;
    // Within the block only (3, 3) has its whole neighbourhood inside it, so only that pixel stays
    // 1.
    opened = dilated.Erode_R(kSquare, 1);
    EXPECT_EQ(AllBits(opened), AllBits(source));
}

TEST(Morphology, CornerPixelGrowsInsideThePlaneOnly) {
    const ZoImage source = BrightPixel(0, 0);
    ZoImage dilated;
    // Mask cells outside the 7 by 7 plane add nothing, so only the 2 by 2 corner block becomes 1.
    dilated = source.Dilate_R(kSquare, 1);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 7; ++x) EXPECT_EQ(At(dilated, 0, x, y), x <= 1 && y <= 1 ? 1.0f : 0.0f) << x << "," << y;
}

TEST(Morphology, RadiusZeroCopies) {
    // Radius 0 reads one mask cell, so both operations must reproduce the source bit for bit.
    const unsigned char one[1] = {1};
    const ZoImage source = Filled({9, 4}, 2, Varied);
    ZoImage dilated;
    ZoImage eroded;
    dilated = source.Dilate_R(one, 0);
    eroded = source.Erode_R(one, 0);
    EXPECT_EQ(AllBits(dilated), AllBits(source));
    EXPECT_EQ(AllBits(eroded), AllBits(source));
}

TEST(Morphology, CrossMaskTakesOnlyItsCells) {
    // Plus-shaped mask: only cells with |dx| + |dy| <= 1 count, so the diagonal neighbours of (3,
    // 3) stay 0.
    const unsigned char cross[9] = {0, 1, 0, 1, 1, 1, 0, 1, 0};
    ZoImage source = BrightPixel(3, 3);
    ZoImage dilated;
    dilated = source.Dilate_R(cross, 1);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 7; ++x)
            EXPECT_EQ(At(dilated, 0, x, y), std::abs(x - 3) + std::abs(y - 3) <= 1 ? 1.0f : 0.0f) << x << "," << y;
}

struct MorphFault {
    std::string name;
    bool mask;
    int radius;
};

void PrintTo(const MorphFault& f, std::ostream* os) { *os << f.name; }

class MorphologyWithoutState : public ::testing::TestWithParam<MorphFault> {};

TEST_P(MorphologyWithoutState, WritesNothing) {
    const ZoImage source = Filled({6, 5}, 2, Varied);
    // Destination preset to 5.
    ZoImage destination = Filled({6, 5}, 2, [](int, int, int) { return 5.0f; });
    const unsigned char* mask = GetParam().mask ? kSquare : nullptr;
    destination = source.Dilate_R(mask, GetParam().radius);
    // Both calls assign into the same destination; since neither may write, the final check covers
    // both.
    destination = source.Erode_R(mask, GetParam().radius);
    for (const std::uint32_t b : AllBits(destination)) EXPECT_EQ(b, Bits(5.0f));
}

// Radius 1 << 30 would call for (2^31 + 1) squared mask cells, far beyond the 9 of kSquare.
INSTANTIATE_TEST_SUITE_P(States, MorphologyWithoutState,
                         ::testing::Values(MorphFault{"NullMask", false, 1}, MorphFault{"NegativeRadius", true, -1},
                                           MorphFault{"RadiusBeyondAnyMask", true, 1 << 30}),
                         [](const auto& info) { return info.param.name; });

// --- plane counts and shapes --------------------------------------------------------------

struct Evaluation {
    std::string name;
    // Evaluates one expression into the destination by assignment, so each parametrized test runs
    // every operation the same way.
    std::function<void(ZoImage& destination, const ZoImage& source)> assign;
};

void PrintTo(const Evaluation& e, std::ostream* os) { *os << e.name; }

float gTaps[] = {0.25f, 0.5f, 0.25f};
// At namespace scope so the kernel and its taps outlive the lambdas that use them.
const Kernel gSmooth{1, 3, gTaps};

// Built once as a function-local static and read by the instantiation below through ValuesIn.
const std::vector<Evaluation>& Evaluations() {
    static const std::vector<Evaluation> all = {
        {"Filter", [](ZoImage& d, const ZoImage& s) { d = s.Filter_R(gSmooth); }},
        {"Threshold", [](ZoImage& d, const ZoImage& s) { d = s.Threshold_R(0.2f, 0.0f, 0.8f, 1.0f); }},
        {"Log", [](ZoImage& d, const ZoImage& s) { d = s.Log_R(); }},
        {"Abs", [](ZoImage& d, const ZoImage& s) { d = s.Abs_R(); }},
        {"Dilate", [](ZoImage& d, const ZoImage& s) { d = s.Dilate_R(kSquare, 1); }},
        {"Erode", [](ZoImage& d, const ZoImage& s) { d = s.Erode_R(kSquare, 1); }},
    };
    return all;
}

class EachEvaluation : public ::testing::TestWithParam<Evaluation> {};

TEST_P(EachEvaluation, OnePlaneDestinationTakesPlaneZeroOfAThreePlaneSource) {
    const ZoImage three = Filled({8, 6}, 3, Varied);
    const ZoImage first = Filled({8, 6}, 1, Varied);
    // A one-plane destination with its shape given up front; the three-plane source may write only
    // plane 0, which must match the result for a one-plane source.
    ZoImage fromThree(IppiSize{8, 6}, 1);
    ZoImage fromFirst;
    GetParam().assign(fromThree, three);
    GetParam().assign(fromFirst, first);
    EXPECT_EQ(fromFirst.NumPlanes, 1);
    EXPECT_EQ(AllBits(fromThree), AllBits(fromFirst));
}

TEST_P(EachEvaluation, EmptyDestinationTakesTheSourceShape) {
    const ZoImage source = Filled({5, 3}, 2, Varied);
    ZoImage destination;
    GetParam().assign(destination, source);
    EXPECT_EQ(destination.NumPlanes, 2);
    EXPECT_EQ(destination.Size.width, 5);
    EXPECT_EQ(destination.Size.height, 3);
    // The destination made by evaluation owns its planes.
    EXPECT_TRUE(destination.Owner);
}

// Operands of different shapes: only the common planes and the common region
// are written; the sanitizer build shows any access outside a plane.
TEST_P(EachEvaluation, MismatchedShapesStayInsideEveryPlane) {
    const ZoImage source = Filled({9, 4}, 3, Varied);
    // A 9 by 4 source with 3 planes into a 5 by 7 destination with 2 planes: the common region is
    // 5 by 4, so rows 4 to 6 of both planes keep 77.
    ZoImage destination = Filled({5, 7}, 2, [](int, int, int) { return 77.0f; });
    GetParam().assign(destination, source);
    for (int p = 0; p < 2; ++p)
        for (int y = 4; y < 7; ++y)
            for (int x = 0; x < 5; ++x) EXPECT_EQ(At(destination, p, x, y), 77.0f);
    // One plane, 12 wide and 3 high: columns 9 to 11 lie past the source width and keep 77.
    ZoImage wide = Filled({12, 3}, 1, [](int, int, int) { return 77.0f; });
    GetParam().assign(wide, source);
    for (int y = 0; y < 3; ++y)
        for (int x = 9; x < 12; ++x) EXPECT_EQ(At(wide, 0, x, y), 77.0f);
}

TEST_P(EachEvaluation, SourceWithoutPlanesLeavesAnEmptyDestinationEmpty) {
    // A default-constructed image has no planes, and evaluating from it creates none.
    const ZoImage empty;
    ZoImage destination;
    GetParam().assign(destination, empty);
    EXPECT_EQ(destination.NumPlanes, 0);
}

// Every allocation the evaluation makes may fail: each failure ends in
// NO_MEMORY_ERROR and the sanitizer build finds nothing leaked.
TEST_P(EachEvaluation, EveryAllocationFailureRaisesNoMemory) {
    const ZoImage source = Filled({10, 6}, 3, Varied);
    int needed = 0;
    {
        // The large budget only counts: Made gives the allocations that a successful evaluation
        // into an empty destination needs.
        zo::test::AllocationBudget unlimited(1 << 30);
        ZoImage destination;
        GetParam().assign(destination, source);
        needed = zo::test::AllocationBudget::Made();
    }
    // At least the three planes of the destination.
    ASSERT_GE(needed, 3);
    // Every budget smaller than that count, from none upward, leaves the evaluation short and must
    // end in NO_MEMORY_ERROR.
    for (int allowed = 0; allowed < needed; ++allowed) {
        zo::test::AllocationBudget budget(allowed);
        ZoImage destination;
        EXPECT_THROW(GetParam().assign(destination, source), NO_MEMORY_ERROR) << allowed;
    }
}

INSTANTIATE_TEST_SUITE_P(Operations, EachEvaluation, ::testing::ValuesIn(Evaluations()),
                         [](const auto& info) { return info.param.name; });

TEST(SeparableFilter, PaddedPlaneThatCannotBeAllocatedLeavesTheDestinationUnwritten) {
    const ZoImage source = Filled({10, 6}, 3, Varied);
    for (int allowed = 0; allowed < 3; ++allowed) {
        // With the destination's planes already in place, budgets 0 to 2 make a padded-plane
        // allocation fail; the filter must throw with every pixel still 4.
        ZoImage destination = Filled({10, 6}, 3, [](int, int, int) { return 4.0f; });
        zo::test::AllocationBudget budget(allowed);
        EXPECT_THROW(destination = source.Filter_R(gSmooth), NO_MEMORY_ERROR);
        for (const std::uint32_t b : AllBits(destination)) EXPECT_EQ(b, Bits(4.0f));
    }
}

}  // namespace
