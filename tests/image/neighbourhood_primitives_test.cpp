// Row and column filters, the border-replicating copy, dilation and erosion:
// exact results against a plain reference on every dispatch target, nothing
// written outside the region, and refusals that write nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "TestPlanes.h"
#include "ZoAllocationGate.h"
#include "ZoPrimitives.h"
#include "hwy/targets.h"
#include "primitives/ZoDispatch.h"

namespace {

using zo::test::Bits;
using zo::test::FromBits;
using zo::test::TestPlane;

// Every distinct target the kernels run on, one at a time.
void ForEachTarget(const std::function<void(const char*)>& body) {
    // done holds the targets already run. The normal set is restored after each offer, so body
    // runs while only the offered target is enabled and dispatch resolves to used.
    std::vector<std::int64_t> done;
    for (const std::int64_t offered : hwy::SupportedAndGeneratedTargets()) {
        hwy::SetSupportedTargetsForTest(offered);
        const std::int64_t used = zo::DispatchedTarget();
        if (std::find(done.begin(), done.end(), used) == done.end()) {
            done.push_back(used);
            body(hwy::TargetName(used));
        }
        hwy::SetSupportedTargetsForTest(0);
    }
}

// Ordinary values with a few signed zeros, infinities and, when asked, NaNs.
float Value(int x, int y, bool withNaN) {
    // A hash of the coordinates picks one of 41 cases, so about one pixel in 41 each is +0, -0,
    // infinity and NaN (or 1.0 when NaNs are not wanted). The rest lie between about -1.3 and 1.3,
    // since mix % 200003 - 100001 runs from -100001 to 100002 before scaling by 1.3e-5.
    const std::uint32_t h = (static_cast<std::uint32_t>(x) * 2654435761u) ^ (static_cast<std::uint32_t>(y) * 40503u);
    const std::uint32_t mix = (h ^ (h >> 13)) * 2246822519u;
    switch ((mix >> 4) % 41) {
        case 0: return 0.0f;
        case 1: return -0.0f;
        case 2: return std::numeric_limits<float>::infinity();
        // The NaN payload bits vary from pixel to pixel, and results are compared as bits.
        case 3: return withNaN ? FromBits(0x7fc00000u | (mix >> 12)) : 1.0f;
        default: return (static_cast<float>(mix % 200003) - 100001.0f) * 1.3e-5f;
    }
}

// A plane with `margin` readable pixels on every side of the region.
struct Framed {
    // The plane grows by margin on every side; filling the plane gives the margin pixels values
    // too, so reads up to margin pixels outside the region find defined data.
    Framed(int width, int height, int margin)
        : margin(margin), plane(width + 2 * margin, height + 2 * margin) {}
    // region() is the region's top-left pixel; step is that of the whole framed plane.
    float* region() { return &plane.at(margin, margin); }
    int step() const { return plane.step(); }
    int margin;
    TestPlane plane;
};

// --- row and column filters -------------------------------------------------

struct FilterCase {
    int width, height, length, anchor;
};

// The sum in tap order, the first product rounded alone, every later tap fused.
float Reference(const std::vector<float>& taps, const std::function<float(int)>& inputAt) {
    // Results are compared bit for bit, so the primitive must round in exactly this order; another
    // grouping or an unfused product could change the last bit.
    float acc = taps[0] * inputAt(0);
    for (std::size_t j = 1; j < taps.size(); ++j) acc = std::fma(taps[j], inputAt(static_cast<int>(j)), acc);
    return acc;
}

class SeparableFilterPrimitive : public ::testing::TestWithParam<FilterCase> {};

TEST_P(SeparableFilterPrimitive, RowsAndColumnsMatchTheReferenceOnEveryTarget) {
    const FilterCase c = GetParam();
    std::vector<float> taps;
    // The taps vary with j and become negative from the sixth tap on, e.g. j = 5 gives 0.1 - 0.25
    // = -0.15.
    for (int j = 0; j < c.length; ++j) taps.push_back(0.1f + 0.37f * static_cast<float>(j % 5) - 0.05f * j);
    // Tap j reads offset anchor - j, which runs from anchor ahead down to length - 1 - anchor
    // behind; max(length, anchor) covers both ends, e.g. length 2 with anchor 3 reads 3 and 2
    // pixels ahead.
    const int margin = std::max(c.length, c.anchor);
    Framed src(c.width, c.height, margin);
    src.plane.Fill([&](int x, int y) { return Value(x, y, true); });
    // in() takes region coordinates and adds the margin.
    auto in = [&](int x, int y) { return src.plane.at(x + margin, y + margin); };

    for (const bool rows : {true, false}) {
        std::vector<std::uint32_t> expected;
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                expected.push_back(Bits(Reference(taps, [&](int j) {
                    // For rows, out(x) sums taps[j] * in(x + anchor - j); columns apply the same
                    // offset to y.
                    return rows ? in(x + c.anchor - j, y) : in(x, y + c.anchor - j);
                })));
        ForEachTarget([&](const char* target) {
            TestPlane dst(c.width, c.height);
            const IppStatus status =
                rows ? ippiFilterRow_32f_C1R(src.region(), src.step(), dst.data(), dst.step(), dst.size(), taps.data(),
                                             c.length, c.anchor)
                     : ippiFilterColumn_32f_C1R(src.region(), src.step(), dst.data(), dst.step(), dst.size(),
                                                taps.data(), c.length, c.anchor);
            ASSERT_EQ(status, ippStsNoErr);
            EXPECT_EQ(dst.RegionBits(), expected) << target << (rows ? " rows" : " columns");
            EXPECT_TRUE(dst.PaddingIntact()) << target;
        });
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, SeparableFilterPrimitive,
                         ::testing::Values(FilterCase{1, 1, 1, 0}, FilterCase{7, 3, 3, 1}, FilterCase{17, 4, 3, 0},
                                           FilterCase{37, 5, 5, 4}, FilterCase{70, 3, 7, 3},
                                           FilterCase{131, 2, 4, 1},
                                           // anchors past the last tap read ahead of the pixel only
                                           FilterCase{19, 3, 2, 3}, FilterCase{6, 5, 1, 2}));

TEST(SeparableFilterPrimitive, ShiftingKernelMovesTheRowByOnePixel) {
    // out(x) = in(x + 1) for taps {1, 0, 0} with anchor 1.
    const float taps[] = {1.0f, 0.0f, 0.0f};
    Framed src(5, 1, 2);
    src.plane.Fill([](int x, int) { return static_cast<float>(x); });
    TestPlane dst(5, 1);
    ASSERT_EQ(ippiFilterRow_32f_C1R(src.region(), src.step(), dst.data(), dst.step(), dst.size(), taps, 3, 1),
              ippStsNoErr);
    // Fill writes plane coordinates and the region starts 2 pixels in, so in(x + 1) holds x + 3.
    for (int x = 0; x < 5; ++x) EXPECT_EQ(dst.at(x, 0), static_cast<float>(x + 3));
}

struct Refusal {
    std::string name;
    std::function<IppStatus(float* src, int srcStep, float* dst, int dstStep)> call;
};

// Lets gtest print a case by its name instead of its bytes.
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class PrimitiveRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(PrimitiveRefusal, WritesNothing) {
    // The 8-pixel frame keeps reads near the region inside the source plane.
    Framed src(8, 8, 8);
    src.plane.Fill([](int x, int y) { return static_cast<float>(x + 10 * y); });
    TestPlane dst(8, 8);
    const std::vector<std::uint32_t> before = dst.RegionBits();
    EXPECT_NE(GetParam().call(src.region(), src.step(), dst.data(), dst.step()), ippStsNoErr);
    EXPECT_EQ(dst.RegionBits(), before);
    EXPECT_TRUE(dst.PaddingIntact());
}

const float kTaps[] = {0.25f, 0.5f, 0.25f};
// A 3x3 cross: the centre and its four direct neighbours.
const Ipp8u kCross[] = {0, 1, 0, 1, 1, 1, 0, 1, 0};

IppStatus Row(float* s, int ss, float* d, int ds, IppiSize roi, const float* taps, int length, int anchor) {
    return ippiFilterRow_32f_C1R(s, ss, d, ds, roi, taps, length, anchor);
}

// Dilation through a state made with the given arguments; a state that cannot be made is passed on as null.
IppStatus Dilate(float* s, int ss, float* d, int ds, IppiSize roi, int stateWidth, const Ipp8u* mask,
                 IppiSize maskSize, IppiPoint anchor) {
    IppiMorphState* state = nullptr;
    // The init status is ignored here; when init refuses, state stays the null set above, and the
    // dilation must then refuse in turn.
    ippiMorphologyInitAlloc_32f_C1R(stateWidth, mask, maskSize, anchor, &state);
    const IppStatus status = ippiDilateBorderReplicate_32f_C1R(s, ss, d, ds, roi, state);
    if (state != nullptr) ippiMorphologyFree(state);
    return status;
}

const IppiSize k8{8, 8};

// RowShortStep gives a 28-byte destination step for 8-float rows of 32 bytes.
// BorderShortSourceStep gives 12 bytes for a 4-float source row. DilateWiderThanState builds a
// state for width 7 and filters width 8. The 7x7 border source shifted 2 columns right cannot fit
// the 8-wide destination.
INSTANTIATE_TEST_SUITE_P(
    Arguments, PrimitiveRefusal,
    ::testing::Values(
        Refusal{"RowNullSource", [](float*, int ss, float* d, int ds) { return Row(nullptr, ss, d, ds, k8, kTaps, 3, 1); }},
        Refusal{"RowNullKernel", [](float* s, int ss, float* d, int ds) { return Row(s, ss, d, ds, k8, nullptr, 3, 1); }},
        Refusal{"RowEmptyRegion", [](float* s, int ss, float* d, int ds) { return Row(s, ss, d, ds, {0, 8}, kTaps, 3, 1); }},
        Refusal{"RowShortStep", [](float* s, int ss, float* d, int) { return Row(s, ss, d, 28, k8, kTaps, 3, 1); }},
        Refusal{"RowNoTaps", [](float* s, int ss, float* d, int ds) { return Row(s, ss, d, ds, k8, kTaps, 0, 0); }},
        Refusal{"RowNegativeAnchor", [](float* s, int ss, float* d, int ds) { return Row(s, ss, d, ds, k8, kTaps, 3, -1); }},
        Refusal{"ColumnNegativeAnchor",
                [](float* s, int ss, float* d, int ds) {
                    return ippiFilterColumn_32f_C1R(s, ss, d, ds, k8, kTaps, 3, -1);
                }},
        Refusal{"ColumnNullDestination",
                [](float* s, int ss, float*, int ds) {
                    return ippiFilterColumn_32f_C1R(s, ss, nullptr, ds, k8, kTaps, 3, 1);
                }},
        Refusal{"BorderTooSmallDestination",
                [](float* s, int ss, float* d, int ds) {
                    return ippiCopyReplicateBorder_32f_C1R(s, ss, {7, 7}, d, ds, k8, 1, 2);
                }},
        Refusal{"BorderNegativeTop",
                [](float* s, int ss, float* d, int ds) {
                    return ippiCopyReplicateBorder_32f_C1R(s, ss, {4, 4}, d, ds, k8, -1, 0);
                }},
        Refusal{"BorderShortSourceStep",
                [](float* s, int, float* d, int ds) {
                    return ippiCopyReplicateBorder_32f_C1R(s, 12, {4, 4}, d, ds, k8, 1, 1);
                }},
        Refusal{"DilateNullMask",
                [](float* s, int ss, float* d, int ds) { return Dilate(s, ss, d, ds, k8, 8, nullptr, {3, 3}, {1, 1}); }},
        Refusal{"DilateEmptyMaskSize",
                [](float* s, int ss, float* d, int ds) { return Dilate(s, ss, d, ds, k8, 8, kCross, {0, 3}, {0, 1}); }},
        Refusal{"DilateAnchorOutsideMask",
                [](float* s, int ss, float* d, int ds) { return Dilate(s, ss, d, ds, k8, 8, kCross, {3, 3}, {3, 1}); }},
        Refusal{"DilateMaskWithoutCells",
                [](float* s, int ss, float* d, int ds) {
                    const Ipp8u none[9] = {};
                    return Dilate(s, ss, d, ds, k8, 8, none, {3, 3}, {1, 1});
                }},
        Refusal{"DilateWiderThanState",
                [](float* s, int ss, float* d, int ds) { return Dilate(s, ss, d, ds, k8, 7, kCross, {3, 3}, {1, 1}); }},
        Refusal{"ErodeNullState",
                [](float* s, int ss, float* d, int ds) {
                    return ippiErodeBorderReplicate_32f_C1R(s, ss, d, ds, k8, nullptr);
                }}),
    [](const auto& info) { return info.param.name; });

TEST(CopyReplicateBorderPrimitive, FillsEveryMarginFromTheNearestEdgePixel) {
    TestPlane src(2, 2);
    src.Fill([](int x, int y) { return static_cast<float>(1 + x + 2 * y); });  // 1 2 / 3 4
    TestPlane dst(5, 4);
    ASSERT_EQ(ippiCopyReplicateBorder_32f_C1R(src.data(), src.step(), src.size(), dst.data(), dst.step(), dst.size(),
                                              1, 2),
              ippStsNoErr);
    // The source fills rows 1-2 and columns 2-3; row 0 repeats row 1, row 3 repeats row 2, columns
    // 0-1 repeat column 2 and column 4 repeats column 3.
    const float expected[4][5] = {{1, 1, 1, 2, 2}, {1, 1, 1, 2, 2}, {3, 3, 3, 4, 4}, {3, 3, 3, 4, 4}};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(dst.at(x, y), expected[y][x]) << x << "," << y;
    EXPECT_TRUE(dst.PaddingIntact());
}

// --- dilation and erosion -------------------------------------------------------

struct MorphCase {
    int width, height, maskWidth, maskHeight, anchorX, anchorY;
};

// Cells visited row by row; a value replaces the extremum only when strictly beyond it.
float ReferenceExtremum(const TestPlane& src, const std::vector<Ipp8u>& mask, const MorphCase& c, int x, int y,
                        bool maximum) {
    // Any non-zero mask byte marks a cell. Because the comparisons are strict, a NaN never
    // replaces the running value but stays if it is the first cell visited, and between +0 and -0
    // the earlier one wins, so the primitive must keep the same row-by-row order to give the same
    // bits.
    bool first = true;
    float acc = 0.0f;
    for (int j = 0; j < c.maskHeight; ++j)
        for (int i = 0; i < c.maskWidth; ++i) {
            if (mask[static_cast<std::size_t>(j * c.maskWidth + i)] == 0) continue;
            // Clamping replicates edge pixels for mask cells that fall outside the plane.
            const float v = src.at(std::clamp(x + i - c.anchorX, 0, c.width - 1),
                                   std::clamp(y + j - c.anchorY, 0, c.height - 1));
            if (first || (maximum ? v > acc : v < acc)) acc = v;
            first = false;
        }
    return acc;
}

class MorphologyPrimitive : public ::testing::TestWithParam<MorphCase> {};

TEST_P(MorphologyPrimitive, MatchesTheReferenceOnEveryTargetAlsoInPlace) {
    const MorphCase c = GetParam();
    std::vector<Ipp8u> mask(static_cast<std::size_t>(c.maskWidth * c.maskHeight));
    // Cells where (i * 7 + 3) % 5 < 3 get values from 1 up to 200: i = 0 gives 3, so cell 0 is
    // empty, while i = 1 gives 0, so cell 1 holds 2.
    for (std::size_t i = 0; i < mask.size(); ++i) mask[i] = static_cast<Ipp8u>((i * 7 + 3) % 5 < 3 ? 1 + i % 200 : 0);
    // Forcing the anchor cell on gives every mask at least one cell, since a mask without cells is
    // refused.
    mask[static_cast<std::size_t>(c.anchorY * c.maskWidth + c.anchorX)] = 1;
    TestPlane src(c.width, c.height);
    src.Fill([](int x, int y) { return Value(x, y, true); });

    for (const bool maximum : {true, false}) {
        std::vector<std::uint32_t> expected;
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) expected.push_back(Bits(ReferenceExtremum(src, mask, c, x, y, maximum)));
        // Both primitives share a signature, so one pointer serves either pass.
        auto run = maximum ? ippiDilateBorderReplicate_32f_C1R : ippiErodeBorderReplicate_32f_C1R;
        ForEachTarget([&](const char* target) {
            IppiMorphState* state = nullptr;
            // One state made for this width serves the out-of-place run and then the in-place run,
            // and is freed within the same target.
            ASSERT_EQ(ippiMorphologyInitAlloc_32f_C1R(c.width, mask.data(), {c.maskWidth, c.maskHeight},
                                                      {c.anchorX, c.anchorY}, &state),
                      ippStsNoErr);
            TestPlane dst(c.width, c.height);
            EXPECT_EQ(run(src.data(), src.step(), dst.data(), dst.step(), src.size(), state), ippStsNoErr);
            EXPECT_EQ(dst.RegionBits(), expected) << target << (maximum ? " dilate" : " erode");
            EXPECT_TRUE(dst.PaddingIntact());
            TestPlane same(c.width, c.height);
            same.Fill([&](int x, int y) { return src.at(x, y); });
            EXPECT_EQ(run(same.data(), same.step(), same.data(), same.step(), same.size(), state), ippStsNoErr);
            EXPECT_EQ(same.RegionBits(), expected) << target << " in place";
            ippiMorphologyFree(state);
        });
    }
}

// Masks larger than the plane, such as 13x11 over 5x4, make every window read replicated edges.
INSTANTIATE_TEST_SUITE_P(Shapes, MorphologyPrimitive,
                         ::testing::Values(MorphCase{1, 1, 1, 1, 0, 0}, MorphCase{9, 7, 3, 3, 1, 1},
                                           MorphCase{23, 6, 5, 3, 0, 2}, MorphCase{40, 9, 4, 5, 3, 0},
                                           MorphCase{5, 4, 13, 11, 6, 5}, MorphCase{37, 12, 11, 11, 5, 5}));

TEST(MorphologyPrimitive, StateThatCannotBeAllocatedIsReported) {
    // The gate refuses every size, so the state cannot be allocated; it is cleared right after the
    // call so that nothing else runs under it.
    zo::SetAllocationGate([](std::size_t) { return false; });
    IppiMorphState* state = nullptr;
    const IppStatus status = ippiMorphologyInitAlloc_32f_C1R(8, kCross, {3, 3}, {1, 1}, &state);
    zo::SetAllocationGate(nullptr);
    EXPECT_EQ(status, ippStsMemAllocErr);
    EXPECT_EQ(state, nullptr);
    // Freeing a null state is reported as a null pointer error.
    EXPECT_EQ(ippiMorphologyFree(nullptr), ippStsNullPtrErr);
}

}  // namespace
