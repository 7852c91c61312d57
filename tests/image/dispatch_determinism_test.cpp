// Every dispatch target compiled into the library must give the same bits as
// every other for each primitive, on widths that fit no vector width exactly
// and on rows that are not contiguous.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "TestPlanes.h"
#include "ZoPrimitives.h"
#include "hwy/targets.h"
#include "primitives/ZoDispatch.h"

namespace {

using zo::test::Bits;
using zo::test::FromBits;
using zo::test::TestPlane;

// The distinct targets the kernels actually run on when the processor's
// targets are offered one at a time.
std::vector<std::int64_t> KernelTargets() {
    // Highway restricts dispatch to each offered target in turn and records the target the kernels
    // actually run on. Several offered targets can end up on the same kernel target, so each one
    // is stored only once.
    std::vector<std::int64_t> targets;
    for (const std::int64_t offered : hwy::SupportedAndGeneratedTargets()) {
        hwy::SetSupportedTargetsForTest(offered);
        const std::int64_t used = zo::DispatchedTarget();
        if (std::find(targets.begin(), targets.end(), used) == targets.end()) targets.push_back(used);
    }
    // Passing 0 removes the restriction, so later dispatch uses the processor's full target set
    // again.
    hwy::SetSupportedTargetsForTest(0);
    return targets;
}

// Inputs: three source planes and three destination planes of one shape, each
// with its own row padding.
struct Planes {
    Planes(int width, int height)
        : src{{width, height, 3}, {width, height, 7}, {width, height, 1}},
          dst{{width, height, 2}, {width, height, 9}, {width, height, 4}} {}
    TestPlane src[3];
    TestPlane dst[3];
};

// Mostly ordinary values over a wide range, with zeros, signed zeros,
// infinities, denormals, values near the overflow and underflow limits of
// exp, and (only in the first source) NaN.
float Input(int plane, int x, int y) {
    static const float specials[] = {0.0f,     -0.0f,   std::numeric_limits<float>::infinity(),
                                     -std::numeric_limits<float>::infinity(),
                                     1e-40f,   -2e-39f, 88.72f, 88.73f, -87.4f, -103.9f, -104.5f,
                                     1.0f,     -1.0f,   3.4e38f, 1.17549435e-38f};
    // The value depends only on plane, x and y, so every target sees identical inputs for the same
    // shape.
    const std::uint32_t h = static_cast<std::uint32_t>(x) * 2654435761u ^ static_cast<std::uint32_t>(y) * 40503u ^
                            static_cast<std::uint32_t>(plane + 1) * 2246822519u;
    const std::uint32_t mix = (h ^ (h >> 15)) * 2246822519u;
    // About one value in 13 is taken from the specials table, and the index comes from higher bits
    // of mix.
    if (mix % 13 == 0) return specials[(mix >> 8) % (sizeof specials / sizeof specials[0])];
    // The exponent field is all ones and the quiet bit is set, so this is always a NaN; its
    // payload varies with mix. Payload propagation has to agree across targets as well.
    if (plane == 0 && mix % 29 == 1) return FromBits(0x7fc00000u | (mix >> 12));
    if (mix % 3 == 0) return (static_cast<float>(mix % 100003) - 50001.0f) * 1e-4f;  // [-5, 5]
    // Any sign and exponent between about 2^-60 and 2^60.
    return FromBits((mix & 0x80000000u) | ((61u + (mix >> 8) % 120u) << 23) | (mix & 0x7fffffu));
}

struct Primitive {
    std::string name;
    // The run function receives freshly filled planes and returns the primitive's status; any
    // in-place variants write into src planes.
    std::function<IppStatus(Planes&)> run;
};

void PrintTo(const Primitive& p, std::ostream* os) { *os << p.name; }

// Expands to the data pointer and byte step of a plane, which are the argument pairs the
// primitives take.
#define ZO_SRC(i) p.src[i].data(), p.src[i].step()
#define ZO_DST(i) p.dst[i].data(), p.dst[i].step()
// All planes share one width and height, so the size of dst[0] serves as the ROI for every call.
#define ZO_ROI p.dst[0].size()

const std::vector<Primitive>& AllPrimitives() {
    static const std::vector<Primitive> all = {
        {"AddC", [](Planes& p) { return ippiAddC_32f_C1R(ZO_SRC(0), 0.3f, ZO_DST(0), ZO_ROI); }},
        {"SubC", [](Planes& p) { return ippiSubC_32f_C1R(ZO_SRC(0), 0.3f, ZO_DST(0), ZO_ROI); }},
        {"MulC", [](Planes& p) { return ippiMulC_32f_C1R(ZO_SRC(0), -1.7f, ZO_DST(0), ZO_ROI); }},
        {"DivC", [](Planes& p) { return ippiDivC_32f_C1R(ZO_SRC(0), 255.0f, ZO_DST(0), ZO_ROI); }},
        {"AddC_I", [](Planes& p) { return ippiAddC_32f_C1IR(0.3f, ZO_SRC(1), ZO_ROI); }},
        {"SubC_I", [](Planes& p) { return ippiSubC_32f_C1IR(0.3f, ZO_SRC(1), ZO_ROI); }},
        {"MulC_I", [](Planes& p) { return ippiMulC_32f_C1IR(-1.7f, ZO_SRC(1), ZO_ROI); }},
        {"DivC_I", [](Planes& p) { return ippiDivC_32f_C1IR(3.0f, ZO_SRC(1), ZO_ROI); }},
        {"Add", [](Planes& p) { return ippiAdd_32f_C1R(ZO_SRC(0), ZO_SRC(1), ZO_DST(0), ZO_ROI); }},
        {"Sub", [](Planes& p) { return ippiSub_32f_C1R(ZO_SRC(0), ZO_SRC(1), ZO_DST(0), ZO_ROI); }},
        {"Mul", [](Planes& p) { return ippiMul_32f_C1R(ZO_SRC(0), ZO_SRC(1), ZO_DST(0), ZO_ROI); }},
        {"Div", [](Planes& p) { return ippiDiv_32f_C1R(ZO_SRC(0), ZO_SRC(1), ZO_DST(0), ZO_ROI); }},
        {"Add_I", [](Planes& p) { return ippiAdd_32f_C1IR(ZO_SRC(0), ZO_SRC(1), ZO_ROI); }},
        {"Sub_I", [](Planes& p) { return ippiSub_32f_C1IR(ZO_SRC(0), ZO_SRC(1), ZO_ROI); }},
        {"Mul_I", [](Planes& p) { return ippiMul_32f_C1IR(ZO_SRC(0), ZO_SRC(1), ZO_ROI); }},
        {"Copy", [](Planes& p) { return ippiCopy_32f_C1R(ZO_SRC(0), ZO_DST(0), ZO_ROI); }},
        {"Abs", [](Planes& p) { return ippiAbs_32f_C1R(ZO_SRC(0), ZO_DST(0), ZO_ROI); }},
        {"Threshold",
         [](Planes& p) { return ippiThreshold_LTValGTVal_32f_C1R(ZO_SRC(0), ZO_DST(0), ZO_ROI, -1, -2, 1, 2); }},
        {"Threshold_I", [](Planes& p) { return ippiThreshold_LTValGTVal_32f_C1IR(ZO_SRC(1), ZO_ROI, 0, 0, 1, 1); }},
        {"ClampNaNToZero", [](Planes& p) { return ClampNaNToZero_32f_C1IR(ZO_SRC(0), ZO_ROI, 1); }},
        {"Ln", [](Planes& p) { return ippiLn_32f_C1R(ZO_SRC(0), ZO_DST(0), ZO_ROI); }},
        {"Ln_I", [](Planes& p) { return ippiLn_32f_C1IR(ZO_SRC(1), ZO_ROI); }},
        {"Exp_I", [](Planes& p) { return ippiExp_32f_C1IR(ZO_SRC(0), ZO_ROI); }},
        {"ColorTwist", [](Planes& p) {
             const float* const src[3] = {p.src[0].data(), p.src[1].data(), p.src[2].data()};
             float* const dst[3] = {p.dst[0].data(), p.dst[1].data(), p.dst[2].data()};
             const float twist[3][4] = {{0.299f, 0.587f, 0.114f, 0.0f},
                                        {-0.14713f, -0.28886f, 0.436f, 0.5f},
                                        {0.615f, -0.51499f, -0.10001f, -1.25f}};
             // One step for the three planes of each side: the shortest, which every plane can take.
             return ippiColorTwist_32f_P3R(src, p.src[2].step(), dst, p.dst[0].step(), ZO_ROI, twist);
         }},
        // The plane as one vector, row padding included, as the sigmoid curve uses it.
        {"DivCRev", [](Planes& p) {
             // Step is in bytes, so step/4 floats per row times the rows before the last, plus the
             // last row's width, covers the whole region without running past the last row. For
             // example, with a 64-byte step, height 3 and width 13 the length is 16*2+13 = 45.
             return ippsDivCRev_32f_I(1.0f, p.src[1].data(), p.src[1].step() / 4 * (p.src[1].height() - 1) +
                                                                 p.src[1].width());
         }},
    };
    return all;
}

#undef ZO_SRC
#undef ZO_DST
#undef ZO_ROI

struct Shape {
    int width;
    int height;
};

void PrintTo(const Shape& s, std::ostream* os) { *os << s.width << "x" << s.height; }

// Everything a primitive may have written: all six planes, padding included.
std::vector<std::uint32_t> Outcome(int width, int height, const Primitive& primitive, IppStatus& status) {
    Planes p(width, height);
    for (int i = 0; i < 3; ++i) p.src[i].Fill([i](int x, int y) { return Input(i, x, y); });
    status = primitive.run(p);
    std::vector<std::uint32_t> bits;
    // Source planes are included because in-place primitives write their results into them.
    for (const TestPlane* plane : {&p.src[0], &p.src[1], &p.src[2], &p.dst[0], &p.dst[1], &p.dst[2]}) {
        const auto region = plane->RegionBits();
        bits.insert(bits.end(), region.begin(), region.end());
        // A flag word follows each plane's region, so a write into any padding shows up as a
        // mismatching word.
        bits.push_back(plane->PaddingIntact() ? 1u : 0u);
    }
    return bits;
}

class SameBitsOnEveryTarget : public ::testing::TestWithParam<std::tuple<Primitive, Shape>> {};

TEST_P(SameBitsOnEveryTarget, ComparedWithTheFirstTarget) {
    const auto& [primitive, shape] = GetParam();
    const std::vector<std::int64_t> targets = KernelTargets();
    std::vector<std::uint32_t> reference;
    for (std::size_t t = 0; t < targets.size(); ++t) {
        hwy::SetSupportedTargetsForTest(targets[t]);
        // The target list was built from DispatchedTarget, so the restriction must land on exactly
        // that target again for the comparison to mean anything.
        ASSERT_EQ(zo::DispatchedTarget(), targets[t]);
        // Starts at a value other than ippStsNoErr, so the status check below passes only if the
        // run returns success.
        IppStatus status = ippStsBadArgErr;
        const std::vector<std::uint32_t> bits = Outcome(shape.width, shape.height, primitive, status);
        // The restriction is lifted before the asserts, so a failing assert that returns early
        // cannot leave later tests pinned to one target.
        hwy::SetSupportedTargetsForTest(0);
        ASSERT_EQ(status, ippStsNoErr) << hwy::TargetName(targets[t]);
        if (t == 0) {
            reference = bits;
            continue;
        }
        // Equal sizes guarantee that mismatch never reads past the end of the reference.
        ASSERT_EQ(bits.size(), reference.size());
        const auto diff = std::mismatch(bits.begin(), bits.end(), reference.begin());
        // The message is built only when the check fails, so *diff.first is only read at a real
        // mismatch.
        EXPECT_TRUE(diff.first == bits.end())
            << primitive.name << ": " << hwy::TargetName(targets[t]) << " differs from "
            << hwy::TargetName(targets[0]) << " at word " << (diff.first - bits.begin()) << ": " << std::hex
            << *diff.first << " vs " << *diff.second;
    }
}

// Every primitive runs on every shape. Widths such as 7, 13, 31, 67, 131 and 517 leave remainders
// for common vector widths, and the pads make rows non-contiguous.
INSTANTIATE_TEST_SUITE_P(Primitives, SameBitsOnEveryTarget,
                         ::testing::Combine(::testing::ValuesIn(AllPrimitives()),
                                            ::testing::Values(Shape{1, 2}, Shape{7, 3}, Shape{13, 5}, Shape{31, 2},
                                                              Shape{67, 3}, Shape{131, 4}, Shape{517, 6})),
                         [](const auto& info) {
                             // Builds test names such as "Add_13x5" from the primitive's name and
                             // the shape.
                             const Shape s = std::get<1>(info.param);
                             return std::get<0>(info.param).name + "_" + std::to_string(s.width) + "x" +
                                    std::to_string(s.height);
                         });

TEST(KernelTargets, IncludeThePortablePathAndTheDefaultChoice) {
    const std::vector<std::int64_t> targets = KernelTargets();
    // The baseline target (SCALAR with GCC, EMU128 with Clang) runs where nothing better does.
    EXPECT_NE(std::find(targets.begin(), targets.end(), HWY_STATIC_TARGET), targets.end());
    // This runs after KernelTargets has lifted its restriction, so the chosen target reflects the
    // processor's full set of targets.
    ippStaticInit();
    const std::int64_t chosen = zo::DispatchedTarget();
    EXPECT_NE(std::find(targets.begin(), targets.end(), chosen), targets.end()) << hwy::TargetName(chosen);
    // The kernel targets are printed so the log shows which targets the comparisons actually
    // covered.
    for (const std::int64_t t : targets) std::cout << "kernel target: " << hwy::TargetName(t) << "\n";
}

}  // namespace
