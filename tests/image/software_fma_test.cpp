// The SCALAR kernels' software fused multiply-add must round exactly as the
// hardware instruction of the wide targets does.
#include <gtest/gtest.h>
#include <immintrin.h>

#include <cmath>
#include <cstdint>
#include <random>

namespace {

__attribute__((target("fma"))) float HardwareFma(float a, float b, float c) {
    return _mm_cvtss_f32(_mm_fmadd_ss(_mm_set_ss(a), _mm_set_ss(b), _mm_set_ss(c)));
}

bool HasHardwareFma() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("fma");
}

// Volatile operands keep the compiler from folding the call.
float SoftwareFma(float a, float b, float c) {
    volatile float va = a, vb = b, vc = c;
    return std::fma(va, vb, vc);
}

struct FmaCase {
    float a, b, c, expected;
};

class SoftwareFmaCases : public ::testing::TestWithParam<FmaCase> {};

// (1 + 2^-23) + (1 + 2^-23) (2^-24 - 2^-47) lies a hair below the tie between
// 1 + 2^-23 and 1 + 2^-22: rounding the sum to double first lands on the tie,
// which then goes to the even neighbour, the wrong one. The other rows sit a
// hair above a tie, or are exact.
TEST_P(SoftwareFmaCases, RoundsTheExactResultOnce) {
    const FmaCase c = GetParam();
    EXPECT_EQ(SoftwareFma(c.a, c.b, c.c), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SoftwareFmaCases,
    ::testing::Values(FmaCase{0x1.000002p+0f, 0x1.fffffcp-25f, 0x1.000002p+0f, 0x1.000002p+0f},
                      FmaCase{0x1.000002p+0f, -0x1.fffffcp-25f, -0x1.000002p+0f, -0x1.000002p+0f},
                      FmaCase{0x1.000002p+0f, 0x1.fffffcp-25f, 1.0f, 1.0f},
                      FmaCase{0x1.000002p+0f, 0x1.fffffep-25f, 1.0f, 0x1.000002p+0f},
                      FmaCase{0x1.000002p+0f, 0x1.fffffep-25f, 0x1.000002p+0f, 0x1.000004p+0f},
                      FmaCase{1.0f + 0x1p-12f, 1.0f - 0x1p-12f, -1.0f, -0x1p-24f},
                      FmaCase{0x1p100f, 0x1p100f, 1.0f, INFINITY}, FmaCase{3.0f, 0.5f, 0.25f, 1.75f}));

TEST(SoftwareFma, MatchesTheHardwareInstructionBitForBit) {
    if (!HasHardwareFma()) GTEST_SKIP() << "no hardware FMA on this processor";
    std::mt19937 rng(20261212u);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    int mismatches = 0;
    for (int i = 0; i < 200000; ++i) {
        const float a = dist(rng), b = dist(rng), c = dist(rng);
        if (std::bit_cast<std::uint32_t>(SoftwareFma(a, b, c)) != std::bit_cast<std::uint32_t>(HardwareFma(a, b, c)))
            ++mismatches;
    }
    EXPECT_EQ(mismatches, 0);
}

}  // namespace
