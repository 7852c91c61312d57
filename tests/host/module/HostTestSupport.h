// Shared by the host tests: a test host with the built module loaded, the
// frame settings record as the module stores it, and pixel patterns.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "KestruneModulePaths.h"
#include "TestHost.h"

#ifndef _WIN32
#include "hwy/targets.h"
#include "primitives/ZoDispatch.h"
#endif

namespace testhost {
inline void PrintTo(SuiteFault f, std::ostream* os) {
    *os << (f == SuiteFault::Error ? "error" : f == SuiteFault::NullSuite ? "null suite" : "none");
}
inline void PrintTo(PixelAccessFault f, std::ostream* os) {
    *os << (f == PixelAccessFault::Error ? "error" : f == PixelAccessFault::NullAddress ? "null address" : "none");
}
}  // namespace testhost

namespace hosttest {

using namespace testhost;

class ModuleTest : public ::testing::Test {
protected:
    void SetUp() override { host = std::make_unique<TestHost>(ModulePath()); }
    void TearDown() override { host.reset(); }
    virtual const char* ModulePath() const { return KESTRUNE_MODULE_PATH; }

    // What a host does after loading the module, before any frame.
    void Prepare() {
        ASSERT_EQ(host->GlobalSetup(), 0);
        ASSERT_EQ(host->ParamsSetup(), 0);
        ASSERT_EQ(host->registered.size(), 6u);
    }

    std::unique_ptr<TestHost> host;
};

// The pre-render record, read field by field at its offsets: a 32-bit
// resolution, three floats, a byte, a float.
struct Settings {
    std::int32_t resolution;
    float localContrast;
    float globalContrast;
    float globalBalance;
    std::uint8_t luminosity;
    float intensity;
};

inline Settings ReadSettings(const TestHost& host, void* preRenderData) {
    const auto* bytes = host.HandleBytes(static_cast<PF_Handle>(preRenderData));
    Settings s{};
    if (bytes == nullptr || bytes->size() < 24) {
        ADD_FAILURE() << "no settings record of 24 bytes";
        return s;
    }
    const std::uint8_t* b = bytes->data();
    std::memcpy(&s.resolution, b + 0, 4);
    std::memcpy(&s.localContrast, b + 4, 4);
    std::memcpy(&s.globalContrast, b + 8, 4);
    std::memcpy(&s.globalBalance, b + 12, 4);
    s.luminosity = b[16];
    std::memcpy(&s.intensity, b + 20, 4);
    return s;
}

inline std::uint32_t Bits(float v) {
    std::uint32_t b;
    std::memcpy(&b, &v, 4);
    return b;
}

// Deterministic pixels: 8-bit channels over 0..255, 16-bit over the host's
// 0..32768, float over -0.25..1.5 (outside 0..1 on purpose); alpha varies
// and includes 0.
inline void FillPattern(HostWorld& world, std::uint32_t seed) {
    std::uint32_t state = seed * 2654435761u + 1;
    const auto next = [&] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    for (int y = 0; y < world.Shape().height; ++y) {
        for (int x = 0; x < world.Shape().width; ++x) {
            switch (world.Format()) {
                case PF_PixelFormat_ARGB16: {
                    auto& p = world.At<PF_Pixel16>(x, y);
                    p = {static_cast<std::uint16_t>(next() % 32769), static_cast<std::uint16_t>(next() % 32769),
                         static_cast<std::uint16_t>(next() % 32769), static_cast<std::uint16_t>(next() % 32769)};
                    break;
                }
                case PF_PixelFormat_ARGB32F: {
                    const auto f = [&] { return static_cast<float>(next() % 1751) / 1000.0f - 0.25f; };
                    auto& p = world.At<PF_PixelFloat>(x, y);
                    p = {f(), f(), f(), f()};
                    break;
                }
                default: {
                    auto& p = world.At<PF_Pixel8>(x, y);
                    p = {static_cast<std::uint8_t>(next()), static_cast<std::uint8_t>(next()),
                         static_cast<std::uint8_t>(next()), static_cast<std::uint8_t>(next())};
                    break;
                }
            }
        }
    }
}

// How a command can fail to get a suite: no basic suite at all, or the
// basic suite failing the one suite under test.
struct MissingSuite {
    bool noBasicSuite;
    SuiteFault fault;
};

inline void PrintTo(const MissingSuite& c, std::ostream* os) {
    if (c.noBasicSuite) {
        *os << "no basic suite";
        return;
    }
    *os << "suite fault ";
    PrintTo(c.fault, os);
}

// Sets the faults of one case for the suite named.
inline void Inject(TestHost& host, const MissingSuite& c, const char* suite) {
    host.faults.noBasicSuite = c.noBasicSuite;
    host.faults.suites[suite] = c.fault;
}

inline auto MissingSuites() {
    return ::testing::Values(MissingSuite{true, SuiteFault::None}, MissingSuite{false, SuiteFault::Error},
                             MissingSuite{false, SuiteFault::NullSuite});
}

constexpr std::uint8_t kUntouched = 0xa5;

// An input with a pattern and an output whose every byte is kUntouched.
inline void MakeFrame(TestHost& host, PF_PixelFormat format, WorldShape input, WorldShape output,
                      std::uint32_t seed = 1) {
    HostWorld& in = host.MakeInput(format, input);
    in.FillBytes(0x5c);
    FillPattern(in, seed);
    host.MakeOutput(format, output).FillBytes(kUntouched);
}

inline void MakeFrame(TestHost& host, PF_PixelFormat format, int width, int height, std::uint32_t seed = 1) {
    MakeFrame(host, format, {width, height}, {width, height}, seed);
}

inline bool AllBytesAre(const HostWorld& world, std::uint8_t value) {
    for (std::uint8_t b : world.Bytes())
        if (b != value) return false;
    return true;
}

#if defined(__SANITIZE_ADDRESS__)
#define KESTRUNE_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KESTRUNE_SANITIZED 1
#endif
#endif

// The kernel targets to render on: each distinct one the processor offers in
// the native build, where the module shares the Highway runtime with this
// test. Only the one the module picks in the Windows build, where it keeps
// its own runtime, and under the sanitizers, where the scalar target takes
// minutes and the normal build has already compared the targets. 0 stands
// for the module's own choice.
inline std::vector<std::int64_t> KernelTargets() {
#if defined(_WIN32) || defined(KESTRUNE_SANITIZED)
    return {0};
#else
    std::vector<std::int64_t> targets;
    for (const std::int64_t offered : hwy::SupportedAndGeneratedTargets()) {
        hwy::SetSupportedTargetsForTest(offered);
        const std::int64_t used = zo::DispatchedTarget();
        if (std::find(targets.begin(), targets.end(), used) == targets.end()) targets.push_back(used);
    }
    hwy::SetSupportedTargetsForTest(0);
    return targets;
#endif
}

inline std::string TargetName(std::int64_t target) {
#ifdef _WIN32
    (void)target;
    return "the module's choice";
#else
    return target == 0 ? "the module's choice" : hwy::TargetName(target);
#endif
}

// Runs body once on each of KernelTargets(), the module dispatching to that
// target; the processor's own choice is restored however body ends.
template <class Body>
void OnEachKernelTarget(Body body) {
#ifndef _WIN32
    struct Restore {
        ~Restore() { hwy::SetSupportedTargetsForTest(0); }
    } restore;
#endif
    for (const std::int64_t target : KernelTargets()) {
        SCOPED_TRACE("kernel target " + TargetName(target));
#ifndef _WIN32
        if (target != 0) {
            hwy::SetSupportedTargetsForTest(target);
            // The module dispatches through this runtime: it picks the target
            // again when the frame starts.
            hwy::GetChosenTarget().DeInit();
        }
#endif
        body();
#ifndef _WIN32
        if (target != 0) {
            ASSERT_TRUE(hwy::GetChosenTarget().IsInitialized()) << "the module did not use this test's Highway runtime";
            ASSERT_EQ(zo::DispatchedTarget(), target);
        }
#endif
    }
}

}  // namespace hosttest
