/*
 * Checks the allocators: plane rows are padded to multiples of 64 bytes, planes and blocks start
 * on 64-byte boundaries, empty or oversized requests give null, and freeing null is accepted.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "ZoPrimitives.h"

namespace {

struct StepCase {
    int width;
    int expectedStep;
};

class PlaneStep : public ::testing::TestWithParam<StepCase> {};

TEST_P(PlaneStep, RowStepIsRoundedTo64BytesAndPlaneIsAligned) {
    int step = -1;
    Ipp32f* plane = ippiMalloc_32f_C1(GetParam().width, 3, &step);
    ASSERT_NE(plane, nullptr);
    EXPECT_EQ(step, GetParam().expectedStep);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(plane) % 64, 0u);
    ippiFree(plane);
}

// 100 floats are 400 bytes, rounded up to 7 * 64 = 448; 17 floats are 68 bytes, giving 128; 16
// floats are exactly 64.
INSTANTIATE_TEST_SUITE_P(Widths, PlaneStep,
                         ::testing::Values(StepCase{1920, 7680}, StepCase{100, 448}, StepCase{17, 128},
                                           StepCase{1, 64}, StepCase{16, 64}));

TEST(PlaneAllocation, EmptyOrAbsurdSizesGiveNullAndStepZero) {
    // A row of 0x7fffffff floats needs more bytes than an int step can hold.
    const int cases[][2] = {{0, 5}, {5, 0}, {-1, 5}, {5, -3}, {0x7fffffff, 2}, {0x10000000, 0x7fffffff}};
    for (const auto& c : cases) {
        int step = 99;
        EXPECT_EQ(ippiMalloc_32f_C1(c[0], c[1], &step), nullptr) << c[0] << " x " << c[1];
        EXPECT_EQ(step, 0);
    }
}

TEST(BlockAllocation, AlignedAndNullBelowOneByte) {
    EXPECT_EQ(ippMalloc(0), nullptr);
    EXPECT_EQ(ippMalloc(-5), nullptr);
    void* block = ippMalloc(100);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 64, 0u);
    ippFree(block);
    ippFree(nullptr);
    ippiFree(nullptr);
}

}  // namespace
