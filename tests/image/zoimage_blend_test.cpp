// Linear-light blend and overlay: the values they are known by, the strict
// comparisons at a base of 0.5, and the exact chain of rounded steps.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ZoImage.h"
#include "ZoImageTesting.h"

namespace {

using zo::test::At;
using zo::test::Bits;
using zo::test::Filled;
using zo::test::SamePlane;

// One-pixel-per-case images: A and B hold the cases side by side.
struct Pair {
    // a is the pixel of the image the blend is called on, b the pixel of the argument, and
    // expected the value the case is known by, checked to a tolerance beside the exact bit
    // comparison with the step chain.
    float a;
    float b;
    float expected;
};

void PrintTo(const Pair& p, std::ostream* os) { *os << "A=" << p.a << " B=" << p.b; }

// Builds a one-plane image one row high and values.size() wide, with pixel x taking values[x].
ZoImage Row(const std::vector<float>& values) {
    return Filled({static_cast<int>(values.size()), 1}, 1, [&](int, int x, int) { return values[x]; });
}

// The blend's steps one pixel at a time, each rounded to float.
float BlendSteps(float a, float b, float w) {
    // Computes (2a + b - 1)·w + b·(1 - w), each step its own float statement so the rounding order
    // is the one compared bit for bit; for a = 0.25, b = 0.8, w = 0.3: 0.5, 1.3, 0.3, 0.09, then k
    // = 0.7, t = 0.56, and 0.09 + 0.56 = 0.65.
    float d = a * 2.0f;
    d = d + b;
    d = d - 1.0f;
    d = d * w;
    const float k = 1.0f - w;
    const float t = b * k;
    return d + t;
}

// Computes d = 2ab and s = 1 - 2(1 - b)(1 - a), then mixes them as d·m + s·(1 - m); for a = 0.75,
// b = 0.1: m = 0 and s = 1 - 2·0.9·0.25 = 0.55.
float OverlaySteps(float a, float b) {
    float d = b * 2.0f;
    d = d * a;
    float s = b * -1.0f;
    s = s + 1.0f;
    float n = a * -1.0f;
    n = n + 1.0f;
    s = s * n;
    s = s * 2.0f;
    s = s * -1.0f;
    s = s + 1.0f;
    // m picks the multiply branch below 0.5 and the screen branch above it; at exactly 0.5 m is a
    // itself, so each branch weighs half, e.g. a = 0.5, b = 0.7 gives 0.35 + 0.35 = 0.7.
    float m = a < 0.5f ? 1.0f : (a > 0.5f ? 0.0f : a);
    d = d * m;
    m = m * -1.0f;
    m = m + 1.0f;
    s = s * m;
    return d + s;
}

class BlendValue : public ::testing::TestWithParam<Pair> {};

TEST_P(BlendValue, WeightPointThree) {
    const Pair p = GetParam();
    const ZoImage a = Row({p.a});
    const ZoImage b = Row({p.b});
    ZoImage d;
    d = a.Blend_R(b, 0.3f);
    EXPECT_FLOAT_EQ(At(d, 0, 0, 0), p.expected);
    // Beyond the known value, the result must match the rounded step chain to the last bit.
    EXPECT_EQ(Bits(At(d, 0, 0, 0)), Bits(BlendSteps(p.a, p.b, 0.3f)));
}

// The case A = 1, B = 0.9 gives 1.9·0.3 + 0.9·0.7 = 1.2, showing the result is not clamped to 1.
INSTANTIATE_TEST_SUITE_P(Known, BlendValue,
                         ::testing::Values(Pair{0.0f, 0.2f, -0.1f}, Pair{0.25f, 0.8f, 0.65f}, Pair{1.0f, 0.9f, 1.2f},
                                           Pair{0.5f, 0.4f, 0.4f}));

// With a = 0.5 the first term becomes b·w, and b·w + b·(1 - w) equals b only up to rounding, hence
// the tolerance; weights and layers outside 0 to 1 are included.
TEST(Blend, HalfGreyBaseGivesTheOtherImageForEveryWeight) {
    const std::vector<float> bs = {0.0f, 0.1f, 0.4f, 0.77f, 1.0f, -0.3f, 1.6f};
    const ZoImage a = Row(std::vector<float>(bs.size(), 0.5f));
    const ZoImage b = Row(bs);
    for (const float w : {0.0f, 0.3f, 0.5f, 1.0f, 2.0f, -1.0f}) {
        ZoImage d;
        d = a.Blend_R(b, w);
        for (std::size_t x = 0; x < bs.size(); ++x)
            EXPECT_NEAR(At(d, 0, static_cast<int>(x), 0), bs[x], 2.4e-7f) << "w=" << w << " B=" << bs[x];
    }
}

// At w = 0 the first term is multiplied by 0 and b·1 is b, so equality is exact; at w = 1 the b·(1
// - w) term vanishes, leaving 2a + b - 1.
TEST(Blend, WeightZeroGivesTheOtherImageAndWeightOneTheLinearLight) {
    const ZoImage a = Row({0.0f, 0.2f, 0.9f, 0.6f});
    const ZoImage b = Row({0.3f, 0.5f, 0.1f, 1.0f});
    ZoImage zero;
    ZoImage one;
    zero = a.Blend_R(b, 0.0f);
    one = a.Blend_R(b, 1.0f);
    for (int x = 0; x < 4; ++x) {
        EXPECT_EQ(At(zero, 0, x, 0), At(b, 0, x, 0));
        EXPECT_FLOAT_EQ(At(one, 0, x, 0), 2.0f * At(a, 0, x, 0) + At(b, 0, x, 0) - 1.0f);
    }
}

class OverlayValue : public ::testing::TestWithParam<Pair> {};

TEST_P(OverlayValue, KnownResult) {
    const Pair p = GetParam();
    const ZoImage a = Row({p.a});
    const ZoImage b = Row({p.b});
    ZoImage d;
    d = a.OverlayBlend_R(b);
    EXPECT_NEAR(At(d, 0, 0, 0), p.expected, 6e-8f);
    EXPECT_EQ(Bits(At(d, 0, 0, 0)), Bits(OverlaySteps(p.a, p.b)));
}

// A base of 0 gives 0 and a base of 1 gives 1 for any layer; a base of 0.5 gives the layer; bases
// outside 0 to 1 extrapolate: -0.5 with 0.6 gives 2·0.6·(-0.5) = -0.6.
INSTANTIATE_TEST_SUITE_P(
    Known, OverlayValue,
    ::testing::Values(Pair{0.25f, 0.8f, 0.4f}, Pair{0.3f, 1.0f, 0.6f}, Pair{0.75f, 0.1f, 0.55f}, Pair{0.6f, 0.0f, 0.2f},
                      Pair{0.0f, 0.0f, 0.0f}, Pair{0.0f, 0.35f, 0.0f}, Pair{0.0f, 1.0f, 0.0f}, Pair{1.0f, 0.0f, 1.0f},
                      Pair{1.0f, 0.35f, 1.0f}, Pair{1.0f, 1.0f, 1.0f}, Pair{0.5f, 0.7f, 0.7f}, Pair{0.5f, 0.4f, 0.4f},
                      Pair{-0.5f, 0.6f, -0.6f}, Pair{1.5f, 0.25f, 1.75f}));

// The float just below 0.5 takes the multiply branch alone, the float just
// above it the screen branch alone: no share of the other branch is mixed in.
TEST(Overlay, ComparisonsAtHalfAreStrict) {
    const float below = std::nextafter(0.5f, 0.0f);
    const float above = std::nextafter(0.5f, 1.0f);
    // Pinning the two neighbours keeps the expected chains below tied to known inputs.
    ASSERT_EQ(below, 0.49999997f);
    ASSERT_EQ(above, 0.50000006f);
    const float b = 0.8f;
    const ZoImage a = Row({below, above});
    const ZoImage other = Row({b, b});
    ZoImage d;
    d = a.OverlayBlend_R(other);
    // multiply is the chain with m = 1 and screen the chain with m = 0; exact bit equality shows
    // the other branch got a weight of exactly 0.
    const float multiply = (b * 2.0f) * below;
    const float screen = ((((b * -1.0f) + 1.0f) * ((above * -1.0f) + 1.0f)) * 2.0f) * -1.0f + 1.0f;
    EXPECT_EQ(Bits(At(d, 0, 0, 0)), Bits(multiply));
    EXPECT_EQ(Bits(At(d, 0, 1, 0)), Bits(screen));
}

// A grid of bases and layers, outside 0 to 1 too, over two planes with
// different values: every pixel is the chain of steps rounded one by one.
TEST(BlendsStepByStep, EveryPixelOfEveryPlane) {
    // Both fills vary with plane, column and row and cross 0, 0.5 and 1, so the grid covers both
    // overlay branches and out-of-range values.
    auto base = [](int p, int x, int y) { return -0.6f + 0.0917f * static_cast<float>(x) + 0.31f * p - 0.013f * y; };
    auto layer = [](int p, int x, int y) { return 1.4f - 0.0733f * static_cast<float>(x) - 0.2f * p + 0.021f * y; };
    const ZoImage a = Filled({29, 3}, 2, base);
    const ZoImage b = Filled({29, 3}, 2, layer);
    ZoImage blend;
    ZoImage overlay = Filled({29, 3}, 2, [](int, int, int) { return 1e9f; });  // old values play no part
    blend = a.Blend_R(b, 0.37f);
    overlay = a.OverlayBlend_R(b);
    for (int p = 0; p < 2; ++p)
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 29; ++x) {
                const float av = At(a, p, x, y);
                const float bv = At(b, p, x, y);
                EXPECT_EQ(Bits(At(blend, p, x, y)), Bits(BlendSteps(av, bv, 0.37f))) << p << " " << x << "," << y;
                EXPECT_EQ(Bits(At(overlay, p, x, y)), Bits(OverlaySteps(av, bv))) << p << " " << x << "," << y;
            }
    // The operands are left as they were.
    EXPECT_TRUE(SamePlane(a, Filled({29, 3}, 2, base), 1));
    EXPECT_TRUE(SamePlane(b, Filled({29, 3}, 2, layer), 1));
}

// Both operands share a shape here; the result is a three-plane, 6 by 4 image owning its planes.
TEST(Blends, EmptyDestinationTakesTheFirstOperandsShape) {
    const ZoImage a = Filled({6, 4}, 3, zo::test::Varied);
    const ZoImage b = Filled({6, 4}, 3, zo::test::Varied);
    ZoImage blend;
    ZoImage overlay;
    blend = a.Blend_R(b, 0.5f);
    overlay = a.OverlayBlend_R(b);
    for (const ZoImage* d : {&blend, &overlay}) {
        EXPECT_EQ(d->NumPlanes, 3);
        EXPECT_EQ(d->Size.width, 6);
        EXPECT_EQ(d->Size.height, 4);
        EXPECT_TRUE(d->Owner);
    }
}

// Default-constructed operands have no planes, and the destinations stay at zero planes.
TEST(Blends, OperandsWithoutPlanesLeaveTheDestinationEmpty) {
    const ZoImage a;
    const ZoImage b;
    ZoImage blend;
    ZoImage overlay;
    blend = a.Blend_R(b, 0.5f);
    overlay = a.OverlayBlend_R(b);
    EXPECT_EQ(blend.NumPlanes, 0);
    EXPECT_EQ(overlay.NumPlanes, 0);
}

// The view covers plane 1 of parent, so the overlay result (0.4 for 0.25 over 0.8) lands there
// while planes 0 and 2 keep 9.
TEST(Blends, ViewDestinationWritesItsParentsPlane) {
    const ZoImage a = Row({0.25f});
    const ZoImage b = Row({0.8f});
    ZoImage parent = Filled({1, 1}, 3, [](int, int, int) { return 9.0f; });
    ZoImage view = parent.Plane(1);
    view = a.OverlayBlend_R(b);
    EXPECT_NEAR(At(parent, 1, 0, 0), 0.4f, 6e-8f);
    EXPECT_EQ(At(parent, 0, 0, 0), 9.0f);
    EXPECT_EQ(At(parent, 2, 0, 0), 9.0f);
}

// Operands and destination of different shapes: every step stays inside
// every plane; the sanitizer build shows a stray access.
TEST(Blends, MismatchedShapesStayInsideEveryPlane) {
    const ZoImage a = Filled({9, 4}, 3, zo::test::Varied);
    const ZoImage b = Filled({5, 7}, 2, zo::test::Varied);
    for (const bool overlay : {false, true}) {
        ZoImage small = Filled({7, 6}, 1, [](int, int, int) { return 77.0f; });
        ZoImage large = Filled({12, 9}, 4, [](int, int, int) { return 77.0f; });
        ZoImage empty;
        for (ZoImage* d : {&small, &large, &empty}) {
            if (overlay)
                *d = a.OverlayBlend_R(b);
            else
                *d = a.Blend_R(b, 0.3f);
        }
        // The empty destination takes the first operand's three planes, while the others keep
        // their own plane counts.
        EXPECT_EQ(empty.NumPlanes, 3);
        EXPECT_EQ(small.NumPlanes, 1);
        EXPECT_EQ(large.NumPlanes, 4);
    }
}

// Every allocation may fail: NO_MEMORY_ERROR each time, nothing leaked, and a
// destination that had planes keeps the steps done before the temporaries.
TEST(Blends, EveryAllocationFailureRaisesNoMemoryAndKeepsTheStepsDone) {
    const ZoImage a = Filled({8, 5}, 3, zo::test::Varied);
    const ZoImage b = Filled({8, 5}, 3, [](int p, int x, int y) { return 0.9f - zo::test::Varied(p, y, x) * 0.5f; });
    for (const bool overlay : {false, true}) {
        auto assign = [&](ZoImage& d) {
            if (overlay)
                d = a.OverlayBlend_R(b);
            else
                d = a.Blend_R(b, 0.3f);
        };
        // needed is the number of allocations one unlimited run makes: 6 for the blend, 12 for the
        // overlay.
        int needed = 0;
        {
            zo::test::AllocationBudget unlimited(1 << 30);
            ZoImage d;
            assign(d);
            needed = zo::test::AllocationBudget::Made();
        }
        ASSERT_EQ(needed, overlay ? 12 : 6);
        // Every budget short of needed must raise NO_MEMORY_ERROR on an empty destination.
        for (int allowed = 0; allowed < needed; ++allowed) {
            zo::test::AllocationBudget budget(allowed);
            ZoImage d;
            EXPECT_THROW(assign(d), NO_MEMORY_ERROR) << allowed;
        }
        // With a three-plane destination the loop runs only up to needed - 3 allowed allocations.
        for (int allowed = 0; allowed < needed - 3; ++allowed) {
            ZoImage d = Filled({8, 5}, 3, [](int, int, int) { return 5.0f; });
            zo::test::AllocationBudget budget(allowed);
            EXPECT_THROW(assign(d), NO_MEMORY_ERROR) << allowed;
            for (int p = 0; p < 3; ++p)
                for (int y = 0; y < 5; ++y)
                    for (int x = 0; x < 8; ++x) {
                        const float av = At(a, p, x, y);
                        const float bv = At(b, p, x, y);
                        // What a failed run leaves is the first stage of each chain: 2b·a for the
                        // overlay, (2a + b - 1)·w for the blend.
                        const float done = overlay ? (bv * 2.0f) * av : (((av * 2.0f) + bv) - 1.0f) * 0.3f;
                        ASSERT_EQ(Bits(At(d, p, x, y)), Bits(done)) << allowed;
                    }
        }
    }
}

}  // namespace
