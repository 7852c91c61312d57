// Highway's run-time target selection for the Windows build. The distribution
// ships Highway's small runtime library for Linux only, so this build defines
// the few functions that HWY_DYNAMIC_DISPATCH and the tests call: detect what
// the processor and the operating system support, and let callers narrow it.
#include <cpuid.h>

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "hwy/base.h"
#include "hwy/highway.h"  // HWY_MAJOR, HWY_MINOR, HWY_PATCH (in hwy/base.h from 1.1 on)
#include "hwy/targets.h"

// What follows re-implements the runtime part of Highway 1.0.3 (hwy/targets.cc
// there): the target bits, ChosenTarget and the exported functions are that
// version's. Another version may change any of them without a compile error.
#if !defined(HWY_MAJOR) || HWY_MAJOR != 1 || HWY_MINOR != 0 || HWY_PATCH != 3
#error "Image/platform/HwyRuntimeWin.cpp is written for Highway 1.0.3 (Debian 12's libhwy-dev) and these \
headers are another version. Compare this file with the new hwy/targets.h and hwy/targets.cc: the \
target bits (HWY_AVX3_DL ... HWY_SCALAR) and how they are detected, ChosenTarget (its layout, Update, \
DeInit), and every HWY_DLLEXPORT function they declare (SupportedTargets, DisableTargets, \
SetSupportedTargetsForTest, GetChosenTarget, Abort, and any new one); update it, then the version here."
#endif

namespace hwy {
namespace {

struct CpuidRegs {
    uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};

CpuidRegs Cpuid(uint32_t leaf, uint32_t subleaf) {
    CpuidRegs r;
    __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
    return r;
}

bool Bit(uint32_t reg, int bit) { return ((reg >> bit) & 1u) != 0; }

// Which register state the operating system saves on a context switch.
uint64_t EnabledXsaveFeatures() {
    uint32_t lo = 0, hi = 0;
    asm volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (static_cast<uint64_t>(hi) << 32) | lo;
}

int64_t DetectTargets() {
    int64_t targets = HWY_SCALAR | HWY_EMU128;

    const uint32_t maxLeaf = Cpuid(0, 0).eax;
    const CpuidRegs l1 = Cpuid(1, 0);
    const CpuidRegs l7 = maxLeaf >= 7 ? Cpuid(7, 0) : CpuidRegs{};
    const uint32_t maxExtLeaf = Cpuid(0x80000000u, 0).eax;
    const CpuidRegs e1 = maxExtLeaf >= 0x80000001u ? Cpuid(0x80000001u, 0) : CpuidRegs{};

    const bool ssse3 = Bit(l1.edx, 25) && Bit(l1.edx, 26) && Bit(l1.ecx, 0) && Bit(l1.ecx, 9);
    const bool sse4 = ssse3 && Bit(l1.ecx, 19) && Bit(l1.ecx, 20) && Bit(l1.ecx, 1) && Bit(l1.ecx, 25);
    // AVX, FMA, F16C; AVX2, BMI, BMI2; LZCNT.
    const bool avx2Cpu = sse4 && Bit(l1.ecx, 28) && Bit(l1.ecx, 12) && Bit(l1.ecx, 29) && Bit(l7.ebx, 5) &&
                         Bit(l7.ebx, 3) && Bit(l7.ebx, 8) && Bit(e1.ecx, 5);
    // AVX-512 F, DQ, BW, VL.
    const bool avx3Cpu = avx2Cpu && Bit(l7.ebx, 16) && Bit(l7.ebx, 17) && Bit(l7.ebx, 30) && Bit(l7.ebx, 31);
    // VNNI, VPCLMULQDQ, VBMI, VBMI2, VAES, VPOPCNTDQ, BITALG.
    const bool avx3DlCpu = avx3Cpu && Bit(l7.ecx, 11) && Bit(l7.ecx, 10) && Bit(l7.ecx, 1) &&
                           Bit(l7.ecx, 6) && Bit(l7.ecx, 9) && Bit(l7.ecx, 14) && Bit(l7.ecx, 12);

    // Wide registers are usable only when the OS saves them (OSXSAVE, then XCR0).
    const uint64_t xcr0 = Bit(l1.ecx, 27) ? EnabledXsaveFeatures() : 0;
    const bool osYmm = (xcr0 & 0x6) == 0x6;            // SSE and AVX state
    const bool osZmm = osYmm && (xcr0 & 0xE0) == 0xE0;  // opmask, upper ZMM0-15, ZMM16-31

    if (ssse3) targets |= HWY_SSSE3;
    if (sse4) targets |= HWY_SSE4;
    if (avx2Cpu && osYmm) targets |= HWY_AVX2;
    if (avx3Cpu && osZmm) targets |= HWY_AVX3;
    if (avx3DlCpu && osZmm) targets |= HWY_AVX3_DL;
    return targets;
}

std::atomic<int64_t> g_targetsForTest{0};
std::atomic<int64_t> g_enabledMask{~int64_t{0}};

}  // namespace

HWY_DLLEXPORT ChosenTarget& GetChosenTarget() {
    static ChosenTarget chosen;
    return chosen;
}

HWY_DLLEXPORT int64_t SupportedTargets() {
    int64_t targets = g_targetsForTest.load();
    if (targets == 0) targets = DetectTargets();
    targets &= g_enabledMask.load();
    // There is always one target to call.
    return targets != 0 ? targets : HWY_STATIC_TARGET;
}

HWY_DLLEXPORT void DisableTargets(int64_t disabledTargets) {
    g_enabledMask.store(~disabledTargets);
    // The next dispatch re-reads SupportedTargets.
    GetChosenTarget().DeInit();
}

HWY_DLLEXPORT void SetSupportedTargetsForTest(int64_t targets) {
    g_targetsForTest.store(targets);
    GetChosenTarget().DeInit();
}

HWY_DLLEXPORT HWY_NORETURN void Abort(const char* file, int line, const char* format, ...) {
    char message[800];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    std::fprintf(stderr, "Abort at %s:%d: %s\n", file, line, message);
    std::fflush(stderr);
    std::abort();
}

}  // namespace hwy
