/*
 * Checks the colour twist, where destination plane c becomes m[c][0..2] applied to source planes
 * 0..2 plus m[c][3], by comparing bits against Twisted on an exactly representable grid. Most
 * tests then vary the destination: an empty one takes the source's shape, a shallower one grows to
 * three planes and keeps its plane 0, and a deeper one keeps its extra planes. Shapes without
 * three planes on both sides, views, and shorter sources show that only the overlapping region is
 * written. AllocationBudget limits allocations to check which planes exist after NO_MEMORY_ERROR.
 */
#include <gtest/gtest.h>

#include "ZoImageTesting.h"

namespace {

using zo::test::AllocationBudget;
using zo::test::At;
using zo::test::Bits;
using zo::test::Filled;

constexpr IppiSize kSize{21, 6};

// Small whole numbers and a matrix of binary fractions: every product and sum
// is exact, so the expected values do not depend on the order of the sums.
float Source(int plane, int x, int y) { return static_cast<float>((x + 2 * y + 3 * plane) % 7 - 3); }

// Row 1 sums all three planes and subtracts 0.5; the entries are binary fractions, so each product
// stays exact.
constexpr float kMatrix[3][4] = {{0.5f, -2.0f, 0.25f, 1.0f}, {1.0f, 1.0f, 1.0f, -0.5f}, {-0.75f, 0.125f, 2.0f, 0.0f}};
constexpr float kIdentity[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
// With a zero linear part, each output plane is the constant m[c][3].
constexpr float kOffsets[3][4] = {{0, 0, 0, 0.5f}, {0, 0, 0, -2.0f}, {0, 0, 0, 7.25f}};
// A marker for pixels the twist must not write.
constexpr float kUntouched = 99.0f;

// At pixel (0,0) the sources are -3, 0 and 3, so channel 0 of kMatrix gives 0.5·(-3) + 0.25·3 + 1
// = 0.25.
float Twisted(const float (*m)[4], int c, int x, int y) {
    return m[c][0] * Source(0, x, y) + m[c][1] * Source(1, x, y) + m[c][2] * Source(2, x, y) + m[c][3];
}

ZoImage SourceImage(int planes = 3, IppiSize size = kSize) { return Filled(size, planes, Source); }
ZoImage Untouched(int planes, IppiSize size = kSize) {
    return Filled(size, planes, [](int, int, int) { return kUntouched; });
}

// Checks planes 0 to 2 only, and only inside region, so a destination with more rows or planes can
// be checked separately.
void ExpectTwisted(const ZoImage& image, const float (*m)[4], IppiSize region = kSize) {
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < region.height; ++y)
            for (int x = 0; x < region.width; ++x)
                ASSERT_EQ(Bits(At(image, c, x, y)), Bits(Twisted(m, c, x, y))) << c << " " << x << "," << y;
}

// fromRow lets a test check just the rows below those a shorter source covered.
void ExpectUntouched(const ZoImage& image, int plane, int fromRow = 0) {
    for (int y = fromRow; y < image.Size.height; ++y)
        for (int x = 0; x < image.Size.width; ++x) ASSERT_EQ(At(image, plane, x, y), kUntouched) << plane;
}

// ColorTwist_R returns a record pointing at the source and the matrix; the twist itself is
// evaluated when the record is assigned.
TEST(ZoImageColorTwist, RecordHoldsTheSourceAndTheMatrix) {
    const ZoImage source = SourceImage();
    const ImageColorTwistParameters r = source.ColorTwist_R(kMatrix);
    EXPECT_EQ(r.Image, &source);
    EXPECT_EQ(r.Matrix, kMatrix);
}

TEST(ZoImageColorTwist, EmptyDestinationTakesTheSourcesShape) {
    const ZoImage source = SourceImage();
    ZoImage destination;
    destination = source.ColorTwist_R(kMatrix);
    ASSERT_EQ(destination.NumPlanes, 3);
    EXPECT_TRUE(destination.Owner);
    EXPECT_EQ(destination.Size.width, kSize.width);
    EXPECT_EQ(destination.Size.height, kSize.height);
    ExpectTwisted(destination, kMatrix);
    for (int p = 0; p < 3; ++p) EXPECT_TRUE(zo::test::SamePlane(source, SourceImage(), p));
}

class ZoImageColorTwistGrowth : public ::testing::TestWithParam<int> {};

// A one- or two-plane destination grows to three planes, keeps its original plane 0 buffer and has
// every plane overwritten.
TEST_P(ZoImageColorTwistGrowth, AShallowDestinationGrowsAndIsOverwritten) {
    const ZoImage source = SourceImage();
    ZoImage destination = Untouched(GetParam());
    float* const plane0 = destination.Planes[0];
    destination = source.ColorTwist_R(kMatrix);
    ASSERT_EQ(destination.NumPlanes, 3);
    EXPECT_EQ(destination.Planes[0], plane0);
    ExpectTwisted(destination, kMatrix);
}

INSTANTIATE_TEST_SUITE_P(Planes, ZoImageColorTwistGrowth, ::testing::Values(1, 2));

// A fourth source plane gets a fourth destination plane, yet only three planes are twisted: an
// existing fourth plane keeps 99.
TEST(ZoImageColorTwist, AFourPlaneSourceMakesAFourPlaneDestination) {
    const ZoImage source = SourceImage(4);
    ZoImage destination;
    destination = source.ColorTwist_R(kMatrix);
    ASSERT_EQ(destination.NumPlanes, 4);
    EXPECT_NE(destination.Planes[3], nullptr);
    EXPECT_EQ(destination.Steps[3], 128);
    ExpectTwisted(destination, kMatrix);

    ZoImage deep = Untouched(4);
    deep = source.ColorTwist_R(kMatrix);
    ExpectTwisted(deep, kMatrix);
    ExpectUntouched(deep, 3);  // the fourth plane is not written
}

TEST(ZoImageColorTwist, ADeeperDestinationKeepsItsExtraPlanes) {
    const ZoImage source = SourceImage();
    ZoImage destination = Untouched(5);
    float* const plane4 = destination.Planes[4];
    destination = source.ColorTwist_R(kMatrix);
    ASSERT_EQ(destination.NumPlanes, 5);
    EXPECT_EQ(destination.Planes[4], plane4);
    ExpectTwisted(destination, kMatrix);
    ExpectUntouched(destination, 3);
    ExpectUntouched(destination, 4);
}

// The identity reproduces the source exactly, since x·1 plus zero terms rounds to x.
TEST(ZoImageColorTwist, IdentityCopiesAndOffsetsGiveConstants) {
    const ZoImage source = Filled(kSize, 3, zo::test::Varied);
    ZoImage copy;
    copy = source.ColorTwist_R(kIdentity);
    for (int p = 0; p < 3; ++p) EXPECT_TRUE(zo::test::SamePlane(copy, source, p)) << p;

    ZoImage constants;
    constants = SourceImage().ColorTwist_R(kOffsets);
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < kSize.height; ++y)
            for (int x = 0; x < kSize.width; ++x) ASSERT_EQ(Bits(At(constants, c, x, y)), Bits(kOffsets[c][3]));
}

// --- shapes the callers never make: nothing outside a plane is read or written ---

TEST(ZoImageColorTwist, WithoutThreePlanesOnBothSidesNothingIsWritten) {
    // A two-plane source twists nothing, yet the three-plane destination stays three planes.
    ZoImage destination = Untouched(3);
    destination = SourceImage(2).ColorTwist_R(kMatrix);
    ASSERT_EQ(destination.NumPlanes, 3);
    for (int p = 0; p < 3; ++p) ExpectUntouched(destination, p);

    ZoImage empty;
    empty = SourceImage(2).ColorTwist_R(kMatrix);
    EXPECT_EQ(empty.NumPlanes, 2);  // allocated like the source, then left alone

    const ZoImage parent = Untouched(3);
    ZoImage view = parent.Plane(1);
    view = SourceImage().ColorTwist_R(kMatrix);  // a view cannot grow
    EXPECT_EQ(view.NumPlanes, 1);
    for (int p = 0; p < 3; ++p) ExpectUntouched(parent, p);
}

// With a three-row source only rows 0 to 2 are twisted; rows 3 and up keep 99.
TEST(ZoImageColorTwist, ALargerDestinationIsWrittenOverTheSourcesRowsOnly) {
    const ZoImage source = SourceImage(3, IppiSize{kSize.width, 3});
    ZoImage destination = Untouched(3);
    destination = source.ColorTwist_R(kMatrix);
    ExpectTwisted(destination, kMatrix, IppiSize{kSize.width, 3});
    for (int p = 0; p < 3; ++p) ExpectUntouched(destination, p, 3);
}

// --- failures ------------------------------------------------------------------------

TEST(ZoImageColorTwistFailures, EmptyDestinationKeepsThePlanesMadeSoFar) {
    const ZoImage source = SourceImage();
    // With a budget of allowed planes, NumPlanes is already 3 when the throw comes, planes below
    // allowed exist and the rest are null.
    for (int allowed = 0; allowed < 3; ++allowed) {
        ZoImage destination;
        {
            AllocationBudget budget(allowed);
            EXPECT_THROW(destination = source.ColorTwist_R(kMatrix), NO_MEMORY_ERROR) << allowed;
        }
        ASSERT_EQ(destination.NumPlanes, 3);
        for (int p = 0; p < 3; ++p) EXPECT_EQ(destination.Planes[p] != nullptr, p < allowed);
    }
}

// Growing from one plane fails at either new plane; the plane array pointer and plane 0's values
// stay as they were.
TEST(ZoImageColorTwistFailures, FailedGrowthLeavesTheDestinationAsItWas) {
    const ZoImage source = SourceImage();
    ZoImage destination = Untouched(1);
    float** const planes = destination.Planes;
    for (int allowed = 0; allowed < 2; ++allowed) {
        AllocationBudget budget(allowed);
        EXPECT_THROW(destination = source.ColorTwist_R(kMatrix), NO_MEMORY_ERROR) << allowed;
        ASSERT_EQ(destination.NumPlanes, 1);
        EXPECT_EQ(destination.Planes, planes);
        ExpectUntouched(destination, 0);
    }
}

}  // namespace
