#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "ZoImageTesting.h"
#include "ZoImage.h"

namespace {

using namespace zo::test;

// True when both images have one shape and every pixel the same bits.
::testing::AssertionResult SamePixels(const ZoImage& a, const ZoImage& b) {
    if (a.NumPlanes != b.NumPlanes || a.Size.width != b.Size.width || a.Size.height != b.Size.height)
        return ::testing::AssertionFailure() << "shapes differ";
    for (int p = 0; p < a.NumPlanes; ++p)
        if (!SamePlane(a, b, p)) return ::testing::AssertionFailure() << "plane " << p << " differs";
    return ::testing::AssertionSuccess();
}

ZoImage Evaluated(const ZoImage& source, float level, float sigma, float threshold) {
    ZoImage result;
    result = source.UsmPS_R(level, sigma, threshold);
    return result;
}

// --- an independent, plain evaluation of the same formula, in double ---------

struct Planes {
    int width = 0;
    int height = 0;
    std::vector<std::vector<double>> planes;
    double& at(int p, int x, int y) { return planes[p][static_cast<std::size_t>(y) * width + x]; }
};

Planes ToPlanes(const ZoImage& image) {
    Planes out{image.Size.width, image.Size.height, {}};
    for (int p = 0; p < image.NumPlanes; ++p) {
        out.planes.emplace_back(static_cast<std::size_t>(out.width) * out.height);
        for (int y = 0; y < out.height; ++y)
            for (int x = 0; x < out.width; ++x) out.at(p, x, y) = At(image, p, x, y);
    }
    return out;
}

// Truncated, normalised Gaussian of radius ceil(5 sigma), replicated border,
// rows then columns.
std::vector<double> Blur(const std::vector<double>& plane, int width, int height, float sigma) {
    const int r = static_cast<int>(std::ceil(5.0f * sigma));
    std::vector<double> taps(2 * r + 1);
    double sum = 0;
    for (int d = -r; d <= r; ++d) sum += taps[d + r] = std::exp(-double(d) * d / (2.0 * sigma * sigma));
    for (double& t : taps) t /= sum;
    auto clampTo = [](int v, int n) { return std::min(std::max(v, 0), n - 1); };
    std::vector<double> rows(plane.size()), out(plane.size());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            double a = 0;
            for (int d = -r; d <= r; ++d) a += taps[d + r] * plane[y * width + clampTo(x + d, width)];
            rows[y * width + x] = a;
        }
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            double a = 0;
            for (int d = -r; d <= r; ++d) a += taps[d + r] * rows[clampTo(y + d, height) * width + x];
            out[y * width + x] = a;
        }
    return out;
}

struct Reference {
    Planes out;
    double margin;  // the smallest |D - c| over all pixels where D != c
};

Reference LocalContrastReference(const ZoImage& image, float level, float sigma, float c) {
    Planes s = ToPlanes(image);
    const int n = static_cast<int>(s.planes.size());
    const std::size_t count = s.planes[0].size();
    Reference ref{s, INFINITY};
    std::vector<std::vector<double>> d(n);
    std::vector<double> mask(count, 1.0);
    for (int p = 0; p < n; ++p) {
        const std::vector<double> g = Blur(s.planes[p], s.width, s.height, sigma);
        d[p].resize(count);
        for (std::size_t i = 0; i < count; ++i) {
            d[p][i] = s.planes[p][i] - g[i];
            if (d[p][i] != c) ref.margin = std::min(ref.margin, std::abs(d[p][i] - c));
            mask[i] *= d[p][i] < c ? 0.0 : d[p][i] > c ? 1.0 : c;
        }
    }
    const std::vector<double> b = Blur(mask, s.width, s.height, sigma);
    const double amount = level / 50.0;
    for (int p = 0; p < n; ++p)
        for (std::size_t i = 0; i < count; ++i) ref.out.planes[p][i] = s.planes[p][i] + amount * b[i] * d[p][i];
    return ref;
}

struct ReferenceCase {
    int width;
    int height;
    int planes;
    float sigma;
    float level;
    float threshold;
};

class LocalContrastAgainstReference : public ::testing::TestWithParam<ReferenceCase> {};

// The float evaluation rounds at each of its fifteen steps; the two blurs,
// with up to 2 x 101 taps summed in float, dominate, each within a few 1e-7 of
// the exact blur for values in 0 to 1. The difference D carries that error,
// scaled by the amount L / 50 (up to 10), and so does the blurred mask B,
// multiplied by a·D. Hence an allowance of 2e-6 · (1 + amount). Mask
// decisions need |D - c| well clear of that error: seeds whose reference comes
// within 1e-4 of the threshold anywhere are passed over.
TEST_P(LocalContrastAgainstReference, MatchesAPlainDoublePrecisionEvaluation) {
    const ReferenceCase k = GetParam();
    const double tolerance = 2e-6 * (1.0 + k.level / 50.0);
    ZoImage source(IppiSize{k.width, k.height}, k.planes);
    Reference ref;
    std::uint32_t seed = 1;
    for (;; ++seed) {
        ASSERT_LT(seed, 50u) << "no random image clear of the threshold";
        FillRandom(source, seed);
        ref = LocalContrastReference(source, k.level, k.sigma, k.threshold);
        if (ref.margin > 1e-4) break;
    }
    const ZoImage result = Evaluated(source, k.level, k.sigma, k.threshold);
    ASSERT_EQ(result.NumPlanes, k.planes);
    double worst = 0;
    for (int p = 0; p < k.planes; ++p)
        for (int y = 0; y < k.height; ++y)
            for (int x = 0; x < k.width; ++x) {
                const double error = std::abs(At(result, p, x, y) - ref.out.at(p, x, y));
                worst = std::max(worst, error);
                ASSERT_LE(error, tolerance) << "seed " << seed << ", plane " << p << " (" << x << ", " << y << ")";
            }
    RecordProperty("worst_error", (::testing::Message() << worst << " of " << tolerance).GetString());
}

INSTANTIATE_TEST_SUITE_P(
    SizesSigmasLevels, LocalContrastAgainstReference,
    ::testing::Values(ReferenceCase{1, 1, 1, 1.0f, 75, 0}, ReferenceCase{7, 5, 1, 1.0f, 75, 0},
                      ReferenceCase{7, 5, 3, 1.0f, 500, 0}, ReferenceCase{16, 16, 3, 1.5f, 75, 0},
                      ReferenceCase{33, 20, 1, 2.7f, 250, 0}, ReferenceCase{33, 20, 3, 2.7f, 75, 0.03f},
                      ReferenceCase{50, 9, 3, 10.0f, 75, 0}, ReferenceCase{40, 31, 1, 10.0f, 500, 0.05f},
                      ReferenceCase{64, 48, 3, 4.0f, 0, 0}, ReferenceCase{21, 64, 2, 3.0f, 120, 0}));

// --- behaviour ------------------------------------------------------------------

TEST(LocalContrast, UniformSourceComesOutUnchanged) {
    ZoImage source(IppiSize{23, 17}, 3);
    Fill(source, [](int p, int, int) { return 0.2f + 0.3f * static_cast<float>(p); });
    const ZoImage result = Evaluated(source, 75, 2.0f, 0);
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < 17; ++y)
            for (int x = 0; x < 23; ++x) EXPECT_FLOAT_EQ(At(result, p, x, y), At(source, p, x, y));
}

// With the amount 0 the result is B·S + (1 - B)·S: a few roundings of S.
TEST(LocalContrast, LevelZeroLeavesTheImageUnchangedWithinRounding) {
    ZoImage source(IppiSize{30, 20}, 3);
    FillRandom(source, 7);
    const ZoImage result = Evaluated(source, 0, 1.5f, 0);
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 30; ++x)
                EXPECT_NEAR(At(result, p, x, y), At(source, p, x, y), 3e-7f);
}

// A bowl: every inner pixel is darker than its blur. Only pixels near the
// border, where the replicated edge pulls the blur down, are brighter than
// their blur, and the blurred mask reaches no further than two radii from
// there: the middle is left exactly as it was, the border is not.
TEST(LocalContrast, DarkDetailBeyondTheReachOfTheMaskIsLeftAlone) {
    const int size = 41;
    ZoImage source(IppiSize{size, size}, 1);
    Fill(source, [](int, int x, int y) { return 0.0004f * static_cast<float>((x - 20) * (x - 20) + (y - 20) * (y - 20)); });
    std::unique_ptr<ZoImage> blurred(source.GaussBlur_R(1.0f, 5));
    const ZoImage result = Evaluated(source, 75, 1.0f, 0);
    for (int y = 10; y <= 30; ++y)
        for (int x = 10; x <= 30; ++x) {
            ASSERT_LT(At(source, 0, x, y), At(*blurred, 0, x, y));
            EXPECT_EQ(Bits(At(result, 0, x, y)), Bits(At(source, 0, x, y))) << x << ", " << y;
        }
    EXPECT_NE(At(result, 0, 0, 0), At(source, 0, 0, 0));
}

// Red is brighter than its blur at one pixel only, green and blue darker there
// and brighter around it: the product of the masks is 0 everywhere, so
// nothing changes, while red alone is sharpened.
TEST(LocalContrast, MaskIsZeroInEveryPlaneWhereOnlyOnePlaneIsBrighter) {
    ZoImage source(IppiSize{25, 25}, 3);
    Fill(source, [](int p, int x, int y) {
        const bool dot = x == 12 && y == 12;
        return dot ? (p == 0 ? 0.9f : 0.1f) : 0.5f;
    });
    const ZoImage result = Evaluated(source, 75, 2.0f, 0);
    EXPECT_TRUE(SamePixels(result, source));

    const ZoImage redAlone = Evaluated(source.Plane(0), 75, 2.0f, 0);
    EXPECT_GT(At(redAlone, 0, 12, 12), 0.9f);
}

TEST(LocalContrast, EmptyDestinationBecomesAnOwningImageLikeTheSource) {
    ZoImage source(IppiSize{9, 4}, 3);
    FillRandom(source, 3);
    const ZoImage result = Evaluated(source, 75, 1.0f, 0);
    EXPECT_TRUE(result.Owner);
    EXPECT_EQ(result.NumPlanes, 3);
    EXPECT_EQ(result.Size.width, 9);
    EXPECT_EQ(result.Size.height, 4);
}

// The result replaces the destination's planes, whatever it held.
TEST(LocalContrast, OwningDestinationOfAnotherShapeIsReplaced) {
    ZoImage source(IppiSize{9, 4}, 3);
    FillRandom(source, 3);
    ZoImage destination(IppiSize{2, 30}, 1);
    destination = source.UsmPS_R(75, 1.0f, 0);
    EXPECT_TRUE(SamePixels(destination, Evaluated(source, 75, 1.0f, 0)));
}

// A view cannot hand its parent's plane over: the result is computed apart and
// copied into the parent's plane, as far as both images reach.
TEST(LocalContrast, ViewDestinationReceivesTheResultInItsParentsPlane) {
    ZoImage source(IppiSize{12, 8}, 1);
    FillRandom(source, 11);
    const ZoImage expected = Evaluated(source, 75, 1.0f, 0);
    ZoImage parent(IppiSize{12, 8}, 3);
    Fill(parent, [](int p, int, int) { return static_cast<float>(p); });
    parent.Plane(1) = source.UsmPS_R(75, 1.0f, 0);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 12; ++x) {
            EXPECT_EQ(At(parent, 0, x, y), 0.0f);
            EXPECT_EQ(At(parent, 1, x, y), At(expected, 0, x, y));
            EXPECT_EQ(At(parent, 2, x, y), 2.0f);
        }

    ZoImage threePlanes(IppiSize{12, 8}, 3);
    FillRandom(threePlanes, 12);
    const ZoImage expectedFirst = Evaluated(threePlanes, 75, 1.0f, 0);
    parent.Plane(2) = threePlanes.UsmPS_R(75, 1.0f, 0);
    EXPECT_EQ(At(parent, 2, 5, 5), At(expectedFirst, 0, 5, 5));
    EXPECT_EQ(At(parent, 1, 5, 5), At(expected, 0, 5, 5));
}

// The destination may hold the source's own planes: they are read to the end.
TEST(LocalContrast, SourceMayBeItsOwnDestination) {
    ZoImage image(IppiSize{15, 10}, 3);
    FillRandom(image, 21);
    const ZoImage expected = Evaluated(image, 75, 1.5f, 0);
    const ZoImage expectedLuma = Evaluated(image.Plane(0), 75, 1.5f, 0);
    ZoImage copy = CopyOf(image);
    image = image.UsmPS_R(75, 1.5f, 0);
    EXPECT_TRUE(SamePixels(image, expected));
    copy = copy.Plane(0).UsmPS_R(75, 1.5f, 0);
    EXPECT_TRUE(SamePixels(copy, expectedLuma));
}

// --- failure --------------------------------------------------------------------

int AllocationsOfOneEvaluation(const ZoImage& source) {
    AllocationBudget unlimited(1 << 30);
    Evaluated(source, 75, 1.0f, 0);
    return AllocationBudget::Made();
}

// Each allocation in turn fails: the evaluation throws NO_MEMORY_ERROR and,
// under the sanitizer build, leaks nothing; the source is untouched.
TEST(LocalContrastFailures, EveryFailedAllocationIsReportedAndReleasesEverything) {
    for (int planes : {1, 3}) {
        ZoImage source(IppiSize{20, 12}, planes);
        FillRandom(source, 5);
        const ZoImage original = CopyOf(source);
        const int total = AllocationsOfOneEvaluation(source);
        // G's planes and work buffer, the mask T's planes, and the blurred mask's
        // planes and work buffer: nothing per plane or per step besides.
        ASSERT_EQ(total, 3 * planes + 2);
        for (int allowed = 0; allowed < total; ++allowed) {
            ZoImage empty;
            ZoImage filled(IppiSize{20, 12}, planes);
            {
                AllocationBudget budget(allowed);
                EXPECT_THROW(empty = source.UsmPS_R(75, 1.0f, 0), NO_MEMORY_ERROR) << allowed;
            }
            {
                AllocationBudget budget(allowed);
                EXPECT_THROW(filled = source.UsmPS_R(75, 1.0f, 0), NO_MEMORY_ERROR) << allowed;
            }
            {
                AllocationBudget budget(allowed);
                EXPECT_THROW(filled.Plane(0) = source.UsmPS_R(75, 1.0f, 0), NO_MEMORY_ERROR) << allowed;
            }
        }
        EXPECT_TRUE(SamePixels(source, original));
        AllocationBudget enough(total);
        EXPECT_NO_THROW(Evaluated(source, 75, 1.0f, 0));
    }
}

}  // namespace
