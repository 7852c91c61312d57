// Run-time target selection: every dispatch target that this processor can run
// is reachable, and wide vectors survive being spilled to a stack that is
// aligned to 16 bytes only (the Windows ABI's guarantee).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#ifndef ZO_TARGET_DISPATCH_TEST_ONCE
#define ZO_TARGET_DISPATCH_TEST_ONCE
namespace zo_test {
void Touch(const float* p) { asm volatile("" : : "r"(p) : "memory"); }
// A call the compiler cannot see through: vectors live across it must be
// spilled to the stack, since the callee may use every vector register.
void (*volatile Opaque)(const float*) = Touch;
}  // namespace zo_test
#endif

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "target_dispatch_test.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace zo_test {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

int64_t CurrentTarget() { return HWY_TARGET; }

float SumAcrossCalls(const float* data, size_t count) {
    const hn::ScalableTag<float> d;
    const size_t n = hn::Lanes(d);
    auto a = hn::Zero(d), b = hn::Zero(d), c = hn::Zero(d), e = hn::Zero(d);
    size_t i = 0;
    for (; i + 4 * n <= count; i += 4 * n) {
        a = hn::Add(a, hn::LoadU(d, data + i));
        b = hn::Add(b, hn::LoadU(d, data + i + n));
        c = hn::Add(c, hn::LoadU(d, data + i + 2 * n));
        e = hn::Add(e, hn::LoadU(d, data + i + 3 * n));
        Opaque(data + i);
    }
    float sum = hn::GetLane(hn::SumOfLanes(d, hn::Add(hn::Add(a, b), hn::Add(c, e))));
    for (; i < count; ++i) sum += data[i];
    return sum;
}

}  // namespace HWY_NAMESPACE
}  // namespace zo_test
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace zo_test {
HWY_EXPORT(CurrentTarget);
HWY_EXPORT(SumAcrossCalls);

namespace {

// Restores the processor's own target set when a test ends.
class TargetDispatch : public ::testing::Test {
protected:
    void TearDown() override {
        hwy::SetSupportedTargetsForTest(0);
        hwy::DisableTargets(0);
    }
};

TEST_F(TargetDispatch, EachSupportedTargetCanBeChosenAlone) {
    const std::vector<int64_t> targets = hwy::SupportedAndGeneratedTargets();
    ASSERT_FALSE(targets.empty());
    for (const int64_t target : targets) {
        hwy::SetSupportedTargetsForTest(target);
        EXPECT_EQ(HWY_DYNAMIC_DISPATCH(CurrentTarget)(), target) << hwy::TargetName(target);
        std::printf("target %s runs\n", hwy::TargetName(target));
    }
}

TEST_F(TargetDispatch, WideTargetsOfThisProcessorAreDetected) {
    const int64_t supported = hwy::SupportedTargets();
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("bmi2")) {
        EXPECT_NE(supported & HWY_AVX2, 0) << "AVX2 processor without the AVX2 target";
    }
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
        __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512bw")) {
        EXPECT_NE(supported & HWY_AVX3, 0) << "AVX-512 processor without the AVX3 target";
    }
}

TEST_F(TargetDispatch, DisabledTargetsAreNotChosen) {
    hwy::DisableTargets(~int64_t{HWY_SCALAR});
    const int64_t supported = hwy::SupportedTargets();
    EXPECT_EQ(supported, HWY_SCALAR);
    hwy::GetChosenTarget().Update(supported);
    EXPECT_EQ(HWY_DYNAMIC_DISPATCH(CurrentTarget)(), HWY_SCALAR);
    hwy::DisableTargets(0);
    hwy::GetChosenTarget().Update(hwy::SupportedTargets());
    EXPECT_EQ(HWY_DYNAMIC_DISPATCH(CurrentTarget)(), hwy::SupportedAndGeneratedTargets().front());
}

// Calls the kernel with the stack pointer moved by `pad` bytes, so that the
// callee's frame starts at every 16-byte offset within 64 bytes.
HWY_NOINLINE float SumAtStackPad(size_t pad, const std::vector<float>& data) {
    volatile char* bytes = static_cast<volatile char*>(__builtin_alloca(pad));
    bytes[0] = 0;
    const float sum = HWY_DYNAMIC_DISPATCH(SumAcrossCalls)(data.data(), data.size());
    bytes[pad - 1] = 1;
    return sum;
}

class StackPad : public ::testing::TestWithParam<size_t> {
protected:
    void TearDown() override { hwy::SetSupportedTargetsForTest(0); }
};

TEST_P(StackPad, SpilledVectorsSurviveOnEveryTarget) {
    std::vector<float> data(1000);
    double expected = 0;
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<float>(i % 7);
        expected += data[i];
    }
    for (const int64_t target : hwy::SupportedAndGeneratedTargets()) {
        hwy::SetSupportedTargetsForTest(target);
        EXPECT_EQ(SumAtStackPad(GetParam(), data), expected) << hwy::TargetName(target);
    }
}

INSTANTIATE_TEST_SUITE_P(Offsets, StackPad, ::testing::Values(16, 32, 48, 64));

}  // namespace
}  // namespace zo_test
#endif  // HWY_ONCE
