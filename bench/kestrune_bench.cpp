// One whole Kestrune call per frame, at the plug-in's default levels (local
// 75, global 2, balance 50, intensity 50), beside the Gaussian blurs that the
// call contains, timed in the same iterations: two GaussBlur_R calls over
// three planes in colour mode, over one plane in luminosity mode. The machine
// is shared and noisy: read the share of everything besides the blurs, not the
// absolute times. The plane passes below it tell where that share goes.
//
//   taskset -c 3 build/bench/kestrune_bench --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <utility>

#include "KestruneFilter.h"
#include "ZoImage.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

void FillRandom(ZoImage& image) {
    std::mt19937 engine(1);
    std::uniform_real_distribution<float> value(0.0f, 1.0f);
    for (int p = 0; p < image.NumPlanes; ++p)
        for (int y = 0; y < image.Size.height; ++y) {
            auto* row = reinterpret_cast<float*>(reinterpret_cast<char*>(image.Planes[p]) +
                                                 static_cast<std::ptrdiff_t>(y) * image.Steps[p]);
            for (int x = 0; x < image.Size.width; ++x) row[x] = value(engine);
        }
}

// Arguments: width, height, luminosity (0 or 1), sigma.
void BM_Kestrune(benchmark::State& state) {
    const IppiSize size{static_cast<int>(state.range(0)), static_cast<int>(state.range(1))};
    const bool luminosity = state.range(2) != 0;
    const float sigma = static_cast<float>(state.range(3));
    const float intensity = 0.5f, localLevel = 75.0f, globalContrast = 2.0f, midpoint = 1.0f - 0.01f * 50.0f;

    ZoImage input(size, 3);
    FillRandom(input);
    ZoImage src(size, 3);
    ZoImage blurred(size, luminosity ? 1 : 3);
    FillRandom(blurred);

    double frames = 0, blurs = 0;
    for (auto _ : state) {
        src = input;
        const auto start = Clock::now();
        {
            ZoImage dst;
            Kestrune(src, dst, luminosity, intensity, sigma, localLevel, globalContrast, midpoint);
            benchmark::DoNotOptimize(dst.Planes);
        }
        const auto called = Clock::now();
        for (int k = 0; k < 2; ++k) {
            std::unique_ptr<ZoImage> blur(blurred.GaussBlur_R(sigma, 5));
            benchmark::DoNotOptimize(blur->Planes);
        }
        const auto blurredAt = Clock::now();
        state.SetIterationTime(Seconds(start, called));
        frames += Seconds(start, called);
        blurs += Seconds(called, blurredAt);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["frame_ms"] = 1e3 * frames / n;
    state.counters["blurs_ms"] = 1e3 * blurs / n;
    state.counters["rest_ms"] = 1e3 * (frames - blurs) / n;
    state.counters["rest_share"] = (frames - blurs) / frames;
}

void Frames(benchmark::internal::Benchmark* b) {
    b->ArgNames({"w", "h", "luma", "sigma"});
    for (auto [w, h] : {std::pair{1920, 1080}, std::pair{3840, 2160}})
        for (int luminosity : {0, 1})
            for (int sigma : {10, 33}) b->Args({w, h, luminosity, sigma});
}

BENCHMARK(BM_Kestrune)->Apply(Frames)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Where the rest of the frame goes: one pass over one plane of each whole-plane
// operation that the call makes besides the blurs, beside a memcpy of a plane.
// The passes rotate over as many planes as a call keeps alive (about 16), so
// they meet the caches as the call does. A colour-mode call makes about 65
// plane passes, 6 fresh planes and 3 exponentials besides its blurs; a
// luminosity-mode call about 35, 7 fresh planes, one exponential and two
// colour twists. The passes of the sigmoid, the local step and the clamp and
// blend run band by band inside the call, so there each costs less than the
// whole-plane pass measured here; fresh planes and colour twists cost as here.
enum class Pass {
    kMemcpy, kMulC, kAddC, kAddImage, kMulImage, kCopy, kThreshold, kCopyThenExp, kReciprocal, kTwist, kFreshPlane
};

void BM_PlanePass(benchmark::State& state) {
    const IppiSize size{static_cast<int>(state.range(1)), static_cast<int>(state.range(2))};
    const auto pass = static_cast<Pass>(state.range(0));
    constexpr int kPlanes = 16;
    ZoImage pool(size, kPlanes), ones(size, 1);
    FillRandom(pool);
    FillRandom(ones);
    // Repeated products with ones keep the planes away from subnormal values.
    ones *= 0.0f;
    ones += 1.0f;
    const int step = pool.Steps[0];
    const std::size_t planeBytes = static_cast<std::size_t>(step) * static_cast<std::size_t>(size.height);
    int next = 0;
    for (auto _ : state) {
        float* const pa = pool.Planes[next];
        float* const pb = pool.Planes[(next + 1) % kPlanes];
        switch (pass) {
            case Pass::kMemcpy: std::memcpy(pa, pb, planeBytes); break;
            case Pass::kMulC: ippiMulC_32f_C1IR(1.0f, pa, step, size); break;
            case Pass::kAddC: ippiAddC_32f_C1IR(0.0f, pa, step, size); break;
            case Pass::kAddImage: ippiAdd_32f_C1IR(pb, step, pa, step, size); break;
            case Pass::kMulImage: ippiMul_32f_C1IR(ones.Planes[0], step, pa, step, size); break;
            case Pass::kCopy: ippiCopy_32f_C1R(pb, step, pa, step, size); break;
            case Pass::kThreshold: ippiThreshold_LTValGTVal_32f_C1R(pb, step, pa, step, size, 0.5f, 0.0f, 0.5f, 1.0f); break;
            case Pass::kCopyThenExp: ippiCopy_32f_C1R(pb, step, pa, step, size); ippiExp_32f_C1IR(pa, step, size); break;
            case Pass::kReciprocal: ippsDivCRev_32f_I(1.0f, pa, static_cast<int>(planeBytes / 4)); break;
            case Pass::kTwist: {
                const float* const in[3] = {pool.Planes[next], pool.Planes[(next + 1) % kPlanes], pool.Planes[(next + 2) % kPlanes]};
                float* const out[3] = {pool.Planes[(next + 3) % kPlanes], pool.Planes[(next + 4) % kPlanes], pool.Planes[(next + 5) % kPlanes]};
                ippiColorTwist_32f_P3R(in, step, out, step, size, RGBtoYUV);
                break;
            }
            case Pass::kFreshPlane: {
                ZoImage fresh(size, 1);
                ippiMulC_32f_C1R(pb, step, 1.0f, fresh.Planes[0], fresh.Steps[0], size);
                break;
            }
        }
        next = (next + (pass == Pass::kTwist ? 6 : 2)) % kPlanes;
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(planeBytes));
}

void Passes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"pass", "w", "h"});
    for (auto [w, h] : {std::pair{1920, 1080}, std::pair{3840, 2160}})
        for (int pass = 0; pass <= static_cast<int>(Pass::kFreshPlane); ++pass) b->Args({pass, w, h});
}

BENCHMARK(BM_PlanePass)->Apply(Passes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
