// The Gaussian filter primitive against a plain double-precision filter with
// the same truncated, normalised kernel and replicated border; exactness on
// flat areas; refusals; identical bits on every dispatch target.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "ZoPrimitives.h"
#include "hwy/targets.h"
#include "primitives/ZoDispatch.h"

namespace {

// A plane inside a larger parent, so that the filter sees the parent's step.
struct Plane {
    int width = 0, height = 0;
    int stride = 0;  // floats
    int offX = 0, offY = 0;
    std::vector<float> parent;

    // The parent has marginX columns left and right and marginY rows above and below, all set to
    // fill; only the width by height view belongs to the plane.
    Plane(int w, int h, int marginX = 0, int marginY = 0, float fill = 0.0f)
        : width(w), height(h), stride(w + 2 * marginX), offX(marginX), offY(marginY),
          parent(static_cast<size_t>(stride) * (h + 2 * marginY), fill) {}
    // data() points at the view's top-left pixel inside the parent, and step() is the parent's row
    // length in bytes, so stepping by it moves through the parent.
    float* data() { return parent.data() + static_cast<size_t>(offY) * stride + offX; }
    const float* data() const { return parent.data() + static_cast<size_t>(offY) * stride + offX; }
    int step() const { return stride * 4; }
    float& at(int x, int y) { return data()[static_cast<size_t>(y) * stride + x]; }
    float at(int x, int y) const { return data()[static_cast<size_t>(y) * stride + x]; }
};

// Gaussian weights centred on index k / 2 and normalised to sum 1, in double. For k = 3 and sigma
// = 1 the raw weights e^-0.5, 1, e^-0.5 normalise to about 0.274, 0.452, 0.274.
std::vector<double> ReferenceTaps(int k, float sigma) {
    std::vector<double> taps(k);
    double sum = 0.0;
    for (int i = 0; i < k; ++i) {
        const double d = i - k / 2;
        taps[i] = std::exp(-d * d / (2.0 * double(sigma) * double(sigma)));
        sum += taps[i];
    }
    for (double& t : taps) t /= sum;
    return taps;
}

// Straightforward separable filter in double, rows then columns.
std::vector<double> ReferenceBlur(const Plane& in, int k, float sigma) {
    const std::vector<double> taps = ReferenceTaps(k, sigma);
    // Clamping each index to the plane replicates edge pixels, as ippBorderRepl does; the
    // intermediate plane stays in double and the output is never rounded to float.
    const int w = in.width, h = in.height, r = k / 2;
    std::vector<double> mid(static_cast<size_t>(w) * h), out(mid.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double s = 0.0;
            for (int j = 0; j < k; ++j) s += taps[j] * in.at(std::clamp(x + j - r, 0, w - 1), y);
            mid[static_cast<size_t>(y) * w + x] = s;
        }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double s = 0.0;
            for (int j = 0; j < k; ++j) s += taps[j] * mid[static_cast<size_t>(std::clamp(y + j - r, 0, h - 1)) * w + x];
            out[static_cast<size_t>(y) * w + x] = s;
        }
    return out;
}

IppStatus Filter(const Plane& src, Plane& dst, int k, float sigma) {
    int size = 0;
    EXPECT_EQ(ippiFilterGaussGetBufferSize_32f_C1R({src.width, src.height}, k, &size), ippStsNoErr);
    // Exactly the queried size, filled with NaN bytes: any read of a byte the
    // filter did not write first, or past the end, shows up.
    std::vector<Ipp8u> buffer(static_cast<size_t>(size), 0xFF);
    return ippiFilterGaussBorder_32f_C1R(src.data(), src.step(), dst.data(), dst.step(), {src.width, src.height}, k,
                                         sigma, ippBorderRepl, 0.0f, buffer.data());
}

// The distinct targets the library's kernels run on when the processor's
// targets are offered one at a time.
std::vector<int64_t> DispatchTargets() {
    std::vector<int64_t> targets;
    // Each offered target is enabled on its own and the target the library then picks is recorded;
    // several offered targets can lead to one kernel, so duplicates are dropped.
    for (const int64_t offered : hwy::SupportedAndGeneratedTargets()) {
        hwy::SetSupportedTargetsForTest(offered);
        const int64_t used = zo::DispatchedTarget();
        if (std::find(targets.begin(), targets.end(), used) == targets.end()) targets.push_back(used);
    }
    // Passing 0 restores the normal supported set.
    hwy::SetSupportedTargetsForTest(0);
    return targets;
}

// Runs fn once per dispatch target; restores normal dispatch afterwards.
void ForEachTarget(const std::function<void(int64_t)>& fn) {
    for (int64_t t : DispatchTargets()) {
        // Offering a recorded target alone must select that same target, which is asserted before
        // fn runs; the trace names the target in any failure inside fn.
        hwy::SetSupportedTargetsForTest(t);
        ASSERT_EQ(zo::DispatchedTarget(), t);
        SCOPED_TRACE(hwy::TargetName(t));
        fn(t);
    }
    hwy::SetSupportedTargetsForTest(0);
}

// Region pixels in row order as raw bit patterns, so -0 against +0 and different NaN payloads
// count as differences.
std::vector<uint32_t> Bits(const Plane& p) {
    std::vector<uint32_t> bits;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) bits.push_back(std::bit_cast<uint32_t>(p.at(x, y)));
    return bits;
}

void FillRandom(Plane& p, uint32_t seed, float lo = -1.0f, float hi = 1.0f) {
    // A fixed seed gives the same values on every run.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(lo, hi);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) p.at(x, y) = dist(rng);
}

// Marks destination cells the filter must leave alone.
constexpr float kSentinel = -12345.5f;

// --- agreement with the double-precision filter --------------------------------------------

struct ShapeCase {
    int width, height, k;
    float sigma;
    int margin;  // > 0: source and destination are views with a parent's larger step
};

// Gives names such as 33x20_k31 or 31x33_k61_view. Sigma is not part of the name, so each table
// row needs its own width, height and kernel length for the generated names to stay unique.
std::string ShapeName(const ::testing::TestParamInfo<ShapeCase>& info) {
    const ShapeCase& c = info.param;
    return std::to_string(c.width) + "x" + std::to_string(c.height) + "_k" + std::to_string(c.k) +
           (c.margin ? "_view" : "");
}

class GaussShapes : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(GaussShapes, MatchesDoubleReferenceAndIsIdenticalOnEveryTarget) {
    const ShapeCase c = GetParam();
    // The source margins hold 77 while the view holds values in [-1, 1), so a read past the view
    // instead of replicating its edge would pull the result far from the reference.
    Plane src(c.width, c.height, c.margin, c.margin, 77.0f);
    FillRandom(src, 1234u + c.width * 31u + c.height);
    // A copy of the whole parent, used to show that the filter leaves the source and its margins
    // unchanged.
    const std::vector<float> srcBefore = src.parent;
    const std::vector<double> ref = ReferenceBlur(src, c.k, c.sigma);

    // Each pass sums k products of weights summing to 1, every partial sum
    // bounded by the value range, with one rounding per product; taps and the
    // intermediate plane are rounded once more. That bounds the error by
    // about (k + 2) float epsilons of the range per pass.
    const double eps = std::numeric_limits<float>::epsilon();
    // The values lie in [-1, 1), so the range is 1, and the factor 2 covers the two passes; for k
    // = 101 this is 2 * 103 * 2^-23, about 2.5e-5.
    const double tol = 2.0 * (c.k + 2) * eps * 1.0;

    std::vector<uint32_t> first;
    ForEachTarget([&](int64_t) {
        // dst has one more margin column than src on each side, so its step differs from the
        // source step, and each row is flanked by sentinel cells even when margin is 0.
        Plane dst(c.width, c.height, c.margin + 1, c.margin, kSentinel);
        ASSERT_EQ(Filter(src, dst, c.k, c.sigma), ippStsNoErr);
        EXPECT_EQ(src.parent, srcBefore) << "source changed";
        double worst = 0.0;
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                worst = std::max(worst, std::abs(dst.at(x, y) - ref[static_cast<size_t>(y) * c.width + x]));
        EXPECT_LE(worst, tol);
        // Nothing of the parent outside the view is written.
        size_t written = 0;
        // Counts the parent cells that no longer hold the sentinel; only the width by height view
        // may change.
        for (float v : dst.parent) written += (v != kSentinel);
        EXPECT_LE(written, static_cast<size_t>(c.width) * c.height);
        for (int y = 0; y < c.height; ++y) {
            // Index -1 and index width on row y are the parent cells just left and right of the
            // view, which the extra margin column guarantees.
            EXPECT_EQ(dst.data()[y * dst.stride - 1], kSentinel);
            EXPECT_EQ(dst.data()[y * dst.stride + c.width], kSentinel);
        }
        // The first target's bits become the baseline; every later target must match them exactly,
        // not just within tol.
        if (first.empty())
            first = Bits(dst);
        else
            EXPECT_EQ(Bits(dst), first) << "targets disagree";
    });
}

// Some kernels are longer than the plane in one or both directions, such as 1x1 with k = 101,
// where almost every tap reads the replicated edge; rows with a non-zero margin test views whose
// step is larger than the row.
INSTANTIATE_TEST_SUITE_P(
    Table, GaussShapes,
    ::testing::Values(ShapeCase{1, 1, 3, 1.0f, 0}, ShapeCase{1, 1, 101, 10.0f, 0}, ShapeCase{10, 10, 101, 10.0f, 0},
                      ShapeCase{1, 23, 7, 2.0f, 0}, ShapeCase{23, 1, 7, 2.0f, 0}, ShapeCase{3, 5, 9, 4.0f, 0},
                      ShapeCase{17, 9, 5, 1.0f, 0}, ShapeCase{33, 20, 31, 5.0f, 0},
                      ShapeCase{100, 37, 15, 30.0f, 0}, ShapeCase{70, 70, 101, 10.0f, 0},
                      ShapeCase{64, 40, 3, 0.5f, 0}, ShapeCase{129, 70, 11, 1.0f, 0},
                      ShapeCase{31, 33, 61, 6.0f, 3}, ShapeCase{100, 41, 21, 2.0f, 5},
                      ShapeCase{17, 65, 9, 1.5f, 1}, ShapeCase{200, 3, 151, 15.0f, 0},
                      ShapeCase{3, 200, 151, 15.0f, 2}, ShapeCase{300, 230, 41, 6.0f, 4}),
    ShapeName);

// An impulse's response is the outer product of the float taps, each pixel
// rounded once: it shows every tap on its own.
TEST(GaussTaps, ImpulseResponseIsTheOuterProductOfTheNormalisedTaps) {
    // The impulse sits at (20, 20), more than k / 2 = 4 pixels from every edge, so replication
    // never repeats it and the response is the 9 by 9 square around it.
    const int n = 41, k = 9, c = 20;
    const float sigma = 3.0f;
    const std::vector<double> taps = ReferenceTaps(k, sigma);
    Plane src(n, n);
    src.at(c, c) = 1.0f;
    ForEachTarget([&](int64_t) {
        Plane dst(n, n);
        ASSERT_EQ(Filter(src, dst, k, sigma), ippStsNoErr);
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                // Output (x, y) sums input at (x + j - 4, y + i - 4), so the impulse is weighted
                // by tap i = 20 - y + 4 and tap j = 20 - x + 4; at (20, 20) both are the centre
                // tap 4.
                const int i = c - y + k / 2, j = c - x + k / 2;
                const bool inside = i >= 0 && i < k && j >= 0 && j < k;
                // Each tap is rounded to float, the product is formed exactly in double and
                // rounded once; outside the 9 by 9 square the tolerance is zero.
                const float expected =
                    inside ? float(double(float(taps[i])) * double(float(taps[j]))) : 0.0f;
                EXPECT_NEAR(dst.at(x, y), expected, std::abs(expected) * 2e-7) << x << "," << y;
            }
    });
}

// --- exactness on flat areas ----------------------------------------------------------------

class GaussFlatPlane : public ::testing::TestWithParam<float> {};

TEST_P(GaussFlatPlane, EveryPixelKeepsTheValueBitForBit) {
    const float value = GetParam();
    struct Shape {
        int w, h, k;
        float sigma;
    };
    for (const Shape s : {Shape{1, 1, 3, 0.7f}, Shape{37, 19, 7, 1.3f}, Shape{10, 10, 101, 10.0f},
                          Shape{70, 45, 61, 12.0f}}) {
        // The source margins hold 5.0, not the flat value, so any read outside the view would
        // break the bit-for-bit check.
        Plane src(s.w, s.h, 2, 1, 5.0f);
        for (int y = 0; y < s.h; ++y)
            for (int x = 0; x < s.w; ++x) src.at(x, y) = value;
        ForEachTarget([&](int64_t) {
            Plane dst(s.w, s.h);
            ASSERT_EQ(Filter(src, dst, s.k, s.sigma), ippStsNoErr);
            // Bitwise equality is required even for values such as 1/3 and 1e-40, where a rounded
            // weighted sum need not give back the input, so the filter must return the window's
            // value unchanged when all its pixels are equal.
            for (uint32_t b : Bits(dst)) ASSERT_EQ(b, std::bit_cast<uint32_t>(value)) << s.w << "x" << s.h;
        });
    }
}

INSTANTIATE_TEST_SUITE_P(Values, GaussFlatPlane,
                         ::testing::Values(0.3f, 1.0f / 3.0f, -7.25f, 0.0f, -0.0f, 1e30f, 1e-40f, -3.4e38f,
                                           std::numeric_limits<float>::infinity()));

// Flat blocks beside random pixels: every pixel whose whole window (border
// included) lies in one block keeps the block's value exactly; the rest
// follow the reference.
TEST(GaussFlatAreas, WindowsInsideAFlatBlockAreExactNextToEdgesAndCorners) {
    const int w = 93, h = 71, k = 21, r = k / 2;
    const float sigma = 3.5f;
    struct Block {
        int x0, y0, x1, y1;
        float value;
    };
    const Block blocks[] = {{0, 0, 40, 30, 0.7f},      // top-left corner
                            {50, 40, 93, 71, -0.2f},   // bottom-right corner
                            {45, 5, 80, 33, 1.0f / 7}, // inside
                            {0, 45, 30, 71, 0.0f}};
    Plane src(w, h);
    FillRandom(src, 99u, 0.0f, 1.0f);
    for (const Block& b : blocks)
        for (int y = b.y0; y < b.y1; ++y)
            for (int x = b.x0; x < b.x1; ++x) src.at(x, y) = b.value;
    const std::vector<double> ref = ReferenceBlur(src, k, sigma);

    // Window [x - r, x + r] clamped to the plane lies within [x0, x1).
    const auto inside = [&](int x, int lo, int hi, int n) {
        // Example with r = 10 and the block [0, 40): x = 29 gives [19, 39], inside; x = 30 gives
        // [20, 40], outside; x = 0 gives the clamped [0, 10], inside, so edge and corner pixels
        // whose replicated border comes from the block count as flat too.
        return std::max(x - r, 0) >= lo && std::min(x + r, n - 1) < hi;
    };
    ForEachTarget([&](int64_t) {
        Plane dst(w, h);
        ASSERT_EQ(Filter(src, dst, k, sigma), ippStsNoErr);
        int exact = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                bool flat = false;
                for (const Block& b : blocks)
                    if (inside(x, b.x0, b.x1, w) && inside(y, b.y0, b.y1, h)) {
                        flat = true;
                        ASSERT_EQ(std::bit_cast<uint32_t>(dst.at(x, y)), std::bit_cast<uint32_t>(b.value))
                            << x << "," << y;
                        ++exact;
                    }
                if (!flat) {
                    // Pixels whose window crosses a block edge or covers random pixels only need
                    // to come within 1e-5 of the double reference.
                    ASSERT_NEAR(dst.at(x, y), ref[static_cast<size_t>(y) * w + x], 1e-5) << x << "," << y;
                }
            }
        // Fails if the block layout leaves no flat pixel to check.
        EXPECT_GT(exact, 0);
    });
}

// -0 and +0 are different values: a window holding both is not flat, and its
// sum is +0; windows of -0 alone stay -0.
TEST(GaussFlatAreas, SignedZerosAreNotOneValue) {
    const int w = 30, h = 25, k = 7, r = k / 2, cx = 12, cy = 9;
    // Runs once with a -0 background and a single +0 pixel, then the other way round; the whole
    // parent, margins included, holds the background.
    for (const float background : {-0.0f, 0.0f}) {
        const float odd = -background;
        Plane src(w, h);
        for (float& v : src.parent) v = background;
        src.at(cx, cy) = odd;
        ForEachTarget([&](int64_t) {
            Plane dst(w, h);
            ASSERT_EQ(Filter(src, dst, k, 2.0f), ippStsNoErr);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    // The odd pixel at (12, 9) is more than r = 3 from every edge, so no window
                    // sees it through replication. A window holding both zeros sums to +0 under
                    // round-to-nearest, whichever zero is the background.
                    const bool touches = std::abs(x - cx) <= r && std::abs(y - cy) <= r;
                    const float expected = touches ? 0.0f : background;
                    ASSERT_EQ(std::bit_cast<uint32_t>(dst.at(x, y)), std::bit_cast<uint32_t>(expected))
                        << background << " at " << x << "," << y;
                }
        });
    }
}

// NaN never equals anything: windows that hold one give NaN, the rest of a
// flat plane stays exact.
TEST(GaussFlatAreas, NaNIsNeverFlat) {
    const int w = 40, h = 30, k = 9, r = k / 2, cx = 3, cy = 27;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    Plane src(w, h);
    for (float& v : src.parent) v = 0.25f;
    // The NaN is not on an edge row or column, so replication never repeats it, and the pixels
    // with it in their window are exactly those within r = 4 of it in both directions, even near
    // the left and bottom edges.
    src.at(cx, cy) = nan;
    Plane allNaN(5, 4);
    for (float& v : allNaN.parent) v = nan;
    ForEachTarget([&](int64_t) {
        Plane dst(w, h);
        ASSERT_EQ(Filter(src, dst, k, 2.0f), ippStsNoErr);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                if (std::abs(x - cx) <= r && std::abs(y - cy) <= r) {
                    ASSERT_TRUE(std::isnan(dst.at(x, y))) << x << "," << y;
                } else {
                    ASSERT_EQ(std::bit_cast<uint32_t>(dst.at(x, y)), std::bit_cast<uint32_t>(0.25f));
                }
            }
        Plane dst2(5, 4);
        // With every pixel and margin cell NaN, every output must still be NaN.
        ASSERT_EQ(Filter(allNaN, dst2, 5, 1.0f), ippStsNoErr);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 5; ++x) ASSERT_TRUE(std::isnan(dst2.at(x, y)));
    });
}

// --- in place -------------------------------------------------------------------------------

TEST(GaussInPlace, SameBufferAndStepGivesTheSameResult) {
    // Three margin columns make the source step longer than its row; the same pointer and step are
    // then passed as both source and destination.
    Plane src(57, 43, 3, 0);
    FillRandom(src, 7u);
    Plane expected(57, 43);
    // The out-of-place result has to be taken first, before the in-place call overwrites src.
    ASSERT_EQ(Filter(src, expected, 31, 4.0f), ippStsNoErr);
    ASSERT_EQ(Filter(src, src, 31, 4.0f), ippStsNoErr);
    EXPECT_EQ(Bits(src), Bits(expected));
}

// --- refusals -------------------------------------------------------------------------------

struct Call {
    const Ipp32f* src;
    int srcStep;
    Ipp32f* dst;
    int dstStep;
    IppiSize roi;
    int k;
    Ipp32f sigma;
    int border;
    Ipp8u* buffer;
};

struct RefusalCase {
    const char* name;
    // spoil changes one or two fields of an otherwise valid call.
    std::function<void(Call&)> spoil;
};

class GaussRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(GaussRefusal, WritesNothing) {
    const int w = 20, h = 12;
    Plane src(w, h);
    FillRandom(src, 5u);
    // dst is a view in a parent one row and column larger on each side, so
    // that the overlapping case below stays inside the allocation.
    Plane dst(w, h, 1, 1, kSentinel);
    int size = 0;
    ASSERT_EQ(ippiFilterGaussGetBufferSize_32f_C1R({w, h}, 7, &size), ippStsNoErr);
    std::vector<Ipp8u> buffer(static_cast<size_t>(size));
    Call call{src.data(), src.step(), dst.data(), dst.step(), {w, h}, 7, 2.0f, ippBorderRepl, buffer.data()};
    GetParam().spoil(call);
    // Taken after spoil, over the whole parent including the sentinel margin, and compared byte
    // for byte after the refused call.
    const std::vector<float> before = dst.parent;
    EXPECT_NE(ippiFilterGaussBorder_32f_C1R(call.src, call.srcStep, call.dst, call.dstStep, call.roi, call.k,
                                            call.sigma, call.border, 0.0f, call.buffer),
              ippStsNoErr);
    EXPECT_EQ(0, std::memcmp(before.data(), dst.parent.data(), before.size() * sizeof(float)));
}

// Step cases: one float short of the row, one byte short, negated, and two bytes longer than the
// row but not a whole number of floats. OverlapShifted starts the source one float into the
// destination with the same step. SameStartOtherStep gives the same start with a step of 84 bytes
// against the destination's 88, although 84 is still long enough for a row of 20 floats.
INSTANTIATE_TEST_SUITE_P(
    Cases, GaussRefusal,
    ::testing::Values(
        RefusalCase{"NullSource", [](Call& c) { c.src = nullptr; }},
        RefusalCase{"NullDestination", [](Call& c) { c.dst = nullptr; }},
        RefusalCase{"NullBuffer", [](Call& c) { c.buffer = nullptr; }},
        RefusalCase{"ZeroWidth", [](Call& c) { c.roi.width = 0; }},
        RefusalCase{"ZeroHeight", [](Call& c) { c.roi.height = 0; }},
        RefusalCase{"NegativeWidth", [](Call& c) { c.roi.width = -4; }},
        RefusalCase{"ShortSourceStep", [](Call& c) { c.srcStep = 4 * c.roi.width - 4; }},
        RefusalCase{"ShortDestinationStep", [](Call& c) { c.dstStep = 4 * c.roi.width - 1; }},
        RefusalCase{"NegativeStep", [](Call& c) { c.srcStep = -c.srcStep; }},
        RefusalCase{"StepNotWholeFloats", [](Call& c) { c.dstStep += 2; }},
        RefusalCase{"EvenKernel", [](Call& c) { c.k = 6; }},
        RefusalCase{"KernelOne", [](Call& c) { c.k = 1; }},
        RefusalCase{"KernelZero", [](Call& c) { c.k = 0; }},
        RefusalCase{"KernelNegative", [](Call& c) { c.k = -3; }},
        RefusalCase{"SigmaZero", [](Call& c) { c.sigma = 0.0f; }},
        RefusalCase{"SigmaNegative", [](Call& c) { c.sigma = -1.0f; }},
        RefusalCase{"SigmaNaN", [](Call& c) { c.sigma = std::numeric_limits<float>::quiet_NaN(); }},
        RefusalCase{"BorderConstant", [](Call& c) { c.border = 0; }},
        RefusalCase{"BorderOther", [](Call& c) { c.border = 2; }},
        RefusalCase{"OverlapShifted", [](Call& c) { c.src = c.dst + 1; c.srcStep = c.dstStep; }},
        RefusalCase{"SameStartOtherStep",
                    [](Call& c) { c.src = c.dst; c.srcStep = c.dstStep - 4; }}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

TEST(GaussBufferSize, RefusedQueriesLeaveTheSizeAlone) {
    // Empty or negative sizes, even or too short kernels, k = 100, and sizes or kernel lengths
    // near INT_MAX; 0x7fffffff floats in one row take more bytes than an int can hold.
    const struct {
        IppiSize roi;
        int k;
    } cases[] = {{{0, 5}, 3},  {{5, 0}, 3},  {{-2, 5}, 3},  {{5, 5}, 2},
                 {{5, 5}, 1},  {{5, 5}, 0},  {{5, 5}, -1},  {{5, 5}, 100},
                 {{0x7fffffff, 1}, 3}, {{1, 0x7fffffff}, 3}, {{5, 5}, 0x7ffffffd}};
    for (const auto& c : cases) {
        int size = 4321;
        EXPECT_NE(ippiFilterGaussGetBufferSize_32f_C1R(c.roi, c.k, &size), ippStsNoErr)
            << c.roi.width << "x" << c.roi.height << " k " << c.k;
        EXPECT_EQ(size, 4321);
    }
    EXPECT_NE(ippiFilterGaussGetBufferSize_32f_C1R({5, 5}, 3, nullptr), ippStsNoErr);
}

TEST(GaussBufferSize, GrowsWithThePlaneAndTheKernel) {
    // A larger width, a larger height and a longer kernel must each make the buffer strictly
    // bigger.
    int small = 0, wider = 0, taller = 0, longer = 0;
    ASSERT_EQ(ippiFilterGaussGetBufferSize_32f_C1R({100, 100}, 11, &small), ippStsNoErr);
    ASSERT_EQ(ippiFilterGaussGetBufferSize_32f_C1R({1000, 100}, 11, &wider), ippStsNoErr);
    ASSERT_EQ(ippiFilterGaussGetBufferSize_32f_C1R({100, 1000}, 11, &taller), ippStsNoErr);
    ASSERT_EQ(ippiFilterGaussGetBufferSize_32f_C1R({100, 100}, 331, &longer), ippStsNoErr);
    EXPECT_GT(small, 0);
    EXPECT_GT(wider, small);
    EXPECT_GT(taller, small);
    EXPECT_GT(longer, small);
}

}  // namespace
