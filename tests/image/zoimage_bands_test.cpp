#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <vector>

#include "WholePlaneChains.h"
#include "ZoImageBands.h"
#include "ZoImageTesting.h"
#include "ZoImage.h"

namespace {

using namespace zo::test;

// --- the band walk ---------------------------------------------------------------

struct Band {
    int y0;
    int rows;
};

// The row of `image`'s plane `plane` at which a band view's plane `i` starts.
int RowOf(const ZoImage& band, int i, const ZoImage& image, int plane) {
    const std::ptrdiff_t bytes = reinterpret_cast<const char*>(band.Planes[i]) -
                                 reinterpret_cast<const char*>(image.Planes[plane]);
    return static_cast<int>(bytes / image.Steps[plane]);
}

// The bands tile the rows in order, every band but the last equally tall, and
// each band's planes fit the cache budget unless a single row is larger.
void ExpectTiling(const std::vector<Band>& bands, int height, std::int64_t rowBytes) {
    ASSERT_FALSE(bands.empty());
    int next = 0;
    for (std::size_t b = 0; b < bands.size(); ++b) {
        EXPECT_EQ(bands[b].y0, next);
        EXPECT_GE(bands[b].rows, 1);
        if (b + 1 < bands.size()) {
            EXPECT_EQ(bands[b].rows, bands[0].rows);
        }
        next += bands[b].rows;
    }
    EXPECT_EQ(next, height);
    if (bands[0].rows > 1) {
        EXPECT_LE(bands[0].rows * rowBytes, zo::kBandBytes);
    }
    // The next larger band would not fit, unless the image ended first.
    if (bands.size() > 1) {
        EXPECT_GT((bands[0].rows + 1) * rowBytes, zo::kBandBytes);
    }
}

TEST(Bands, PlaneByPlaneBandsTileEachPlaneWithViewsOfThatPlane) {
    ZoImage a(IppiSize{37, 2100}, 3), b(IppiSize{37, 2100}, 2);
    std::vector<std::vector<Band>> bands(2);
    int plane = 0;
    zo::ForEachPlaneInBands(
        2,
        [&](ZoImage& va, ZoImage& vb) {
            EXPECT_FALSE(va.Owner);
            EXPECT_EQ(va.NumPlanes, 1);
            EXPECT_EQ(va.Size.width, 37);
            EXPECT_EQ(va.Steps[0], a.Steps[plane]);
            EXPECT_EQ(vb.Size.height, va.Size.height);
            const int y0 = RowOf(va, 0, a, plane);
            EXPECT_EQ(RowOf(vb, 0, b, plane), y0);
            bands[plane].push_back({y0, va.Size.height});
            if (y0 + va.Size.height == 2100) ++plane;
        },
        a, b);
    ASSERT_EQ(plane, 2);
    for (const auto& walk : bands) {
        EXPECT_GT(walk.size(), 1u);
        ExpectTiling(walk, 2100, a.Steps[0] + b.Steps[0]);
    }
}

TEST(Bands, AllPlaneBandsCarryEveryPlaneOfEachImage) {
    // Five planes: more than a view keeps inside itself.
    ZoImage a(IppiSize{333, 257}, 5), b(IppiSize{333, 257}, 1);
    std::vector<Band> bands;
    zo::ForEachBand(
        [&](ZoImage& va, ZoImage& vb) {
            ASSERT_EQ(va.NumPlanes, 5);
            ASSERT_EQ(vb.NumPlanes, 1);
            const int y0 = RowOf(va, 0, a, 0);
            for (int i = 0; i < 5; ++i) EXPECT_EQ(RowOf(va, i, a, i), y0);
            EXPECT_EQ(RowOf(vb, 0, b, 0), y0);
            bands.push_back({y0, va.Size.height});
        },
        a, b);
    EXPECT_GT(bands.size(), 1u);
    ExpectTiling(bands, 257, 6 * static_cast<std::int64_t>(a.Steps[0]));
}

TEST(Bands, RowsLargerThanTheBudgetGoOneByOne) {
    ZoImage wide(IppiSize{200000, 3}, 1);
    std::vector<Band> bands;
    zo::ForEachPlaneInBands(1, [&](ZoImage& v) { bands.push_back({RowOf(v, 0, wide, 0), v.Size.height}); }, wide);
    ExpectTiling(bands, 3, wide.Steps[0]);
    EXPECT_EQ(bands.size(), 3u);
}

TEST(Bands, AnImageWithoutRowsGetsNoBand) {
    ZoImage flat;
    flat.Size = {16, 0};
    int calls = 0;
    zo::ForEachBand([&](ZoImage&) { ++calls; }, flat);
    EXPECT_EQ(calls, 0);
}

// --- banded evaluators against whole-plane chains -------------------------------

struct Shape {
    int width;
    int height;
    int planes;
};

void PrintTo(const Shape& k, std::ostream* os) { *os << k.width << "x" << k.height << "x" << k.planes; }

// Widths off the vector width, heights that leave a short last band, one and
// several bands, and more planes than a band view keeps inside itself.
const Shape kShapes[] = {{1, 1, 1},    {1, 3100, 1},   {37, 2100, 1}, {37, 2100, 3},
                         {333, 257, 3}, {1000, 61, 3}, {17, 900, 5}};

class BandedSigmoid : public ::testing::TestWithParam<Shape> {};

TEST_P(BandedSigmoid, GivesTheBitsOfTheWholePlaneChain) {
    const Shape k = GetParam();
    ZoImage source(IppiSize{k.width, k.height}, k.planes);
    // Wide enough for e^(c (m - x)) to overflow and to underflow.
    FillRandom(source, 3, -20.0f, 20.0f);
    for (const auto& [c, m] : {std::pair{2.0f, 0.5f}, std::pair{7.5f, 0.2f}}) {
        ZoImage expected, banded;
        WholePlaneSigmoid(source, expected, c, m);
        banded = source.SigmoidalCurve_R(c, m);
        EXPECT_TRUE(SameRows(banded, expected)) << "c = " << c << ", m = " << m;
    }

    // A one-plane source reaches plane 0 of a larger destination only; the
    // other planes keep their bits.
    ZoImage destination(IppiSize{k.width, k.height}, 2), expected(IppiSize{k.width, k.height}, 2);
    FillRandom(destination, 4);
    expected = destination;
    WholePlaneSigmoid(source.Layer1(), expected, 2.0f, 0.5f);
    destination = source.Layer1().SigmoidalCurve_R(2.0f, 0.5f);
    EXPECT_TRUE(SameRows(destination, expected));
}

INSTANTIATE_TEST_SUITE_P(Shapes, BandedSigmoid, ::testing::ValuesIn(kShapes));

class BandedLocalContrast : public ::testing::TestWithParam<Shape> {};

TEST_P(BandedLocalContrast, GivesTheBitsOfTheWholePlaneChain) {
    const Shape k = GetParam();
    ZoImage source(IppiSize{k.width, k.height}, k.planes);
    FillRandom(source, 5);
    for (const float threshold : {0.0f, 0.02f}) {
        const ZoImage expected = WholePlaneLocalContrast(source, 75.0f, 1.5f, threshold);
        ZoImage banded;
        banded = source.UsmPS_R(75.0f, 1.5f, threshold);
        EXPECT_TRUE(SameRows(banded, expected)) << "threshold " << threshold;
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, BandedLocalContrast, ::testing::ValuesIn(kShapes));

}  // namespace
