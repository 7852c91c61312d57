// Gaussian filter on one full-HD and one 4K plane, beside OpenCV's
// cv::GaussianBlur on the same plane (one thread, replicated border) when it
// is available, and beside the processor's fused multiply-add peak measured
// in the same run. The machine is shared and noisy: compare within one run.
//
//   taskset -c 3 build/bench/gauss_bench --benchmark_repetitions=3
//       --benchmark_enable_random_interleaving=true --benchmark_format=json > gauss.json
//   python3 bench/gauss_table.py gauss.json
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <utility>

#include "ZoPrimitives.h"

#undef HWY_TARGET_INCLUDE
// foreach_target.h includes this file again once for each Highway target, so the code between
// HWY_BEFORE_NAMESPACE and HWY_AFTER_NAMESPACE is compiled once per target, and the HWY_ONCE part
// is compiled only once.
#define HWY_TARGET_INCLUDE "gauss_bench.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

#if defined(KESTRUNE_HAVE_OPENCV)
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#endif

HWY_BEFORE_NAMESPACE();
namespace zo_bench {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Independent accumulator chains, enough to cover the latency of every FMA
// port. Returns the number of vector FMAs executed.
HWY_NOINLINE uint64_t FmaChains(uint64_t iterations, float* sink) {
    const hn::ScalableTag<float> d;
#if HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
    // Each chain depends on its own last result, so one chain waits on FMA latency; wider targets
    // get more chains, for example 500,000 iterations with 12 chains on AVX2 count as 6,000,000
    // vector FMAs.
    constexpr size_t kChains = 24;
#elif HWY_TARGET == HWY_AVX2
    constexpr size_t kChains = 12;
#else
    constexpr size_t kChains = 8;
#endif
    hn::Vec<decltype(d)> acc[kChains];
    // Starting values that differ for each chain keep them from being merged into one.
    for (size_t c = 0; c < kChains; ++c) acc[c] = hn::Set(d, 1.0f + 0.001f * static_cast<float>(c));
    // With m just below 1 and a tiny addend, acc * m + a stays of order one for any number of
    // iterations, so there is no overflow and no slowdown from subnormal values.
    const auto m = hn::Set(d, 0.9999999f);
    const auto a = hn::Set(d, 1e-7f);
    for (uint64_t i = 0; i < iterations; ++i) {
#pragma GCC unroll 32
        for (size_t c = 0; c < kChains; ++c) acc[c] = hn::MulAdd(acc[c], m, a);
    }
    auto sum = acc[0];
    // All chains are summed into the sink, so no chain's work can be discarded as unused.
    for (size_t c = 1; c < kChains; ++c) sum = hn::Add(sum, acc[c]);
    *sink = hn::GetLane(sum);
    return iterations * kChains;
}

// These are the float lanes of the target chosen at run time; BM_Gauss divides its FMA count by
// this number.
size_t FloatLanes() { return hn::Lanes(hn::ScalableTag<float>()); }
const char* TargetLabel() { return hwy::TargetName(HWY_TARGET); }

}  // namespace HWY_NAMESPACE
}  // namespace zo_bench
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace zo_bench {
// HWY_EXPORT builds a table of the per-target versions, and HWY_DYNAMIC_DISPATCH picks the best
// supported one when the program runs.
HWY_EXPORT(FmaChains);
HWY_EXPORT(FloatLanes);
HWY_EXPORT(TargetLabel);

namespace {

// Sigma is about a tenth of the kernel size; any size not listed, such as the 331 that Sizes
// registers, gets 33.
float SigmaFor(int k) {
    switch (k) {
        case 101: return 10.0f;
        case 151: return 15.0f;
        case 221: return 22.0f;
        default: return 33.0f;
    }
}

// Vector FMAs per ns, best of a few short runs; taken next to each filter
// measurement so that both see the same share of a shared machine.
double MeasurePeak() {
    double best = 0.0;
    float sink = 0.0f;
    for (int run = 0; run < 5; ++run) {
        const auto t0 = std::chrono::steady_clock::now();
        const uint64_t fmas = HWY_DYNAMIC_DISPATCH(FmaChains)(500'000, &sink);
        const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
        // The fastest of the five runs is kept, as vector FMAs per nanosecond.
        best = std::max(best, static_cast<double>(fmas) / ns);
    }
    benchmark::DoNotOptimize(sink);
    return best;
}

// Only the FmaChains calls are timed; the counter is the total number of FMAs over the total time
// across all iterations.
void BM_FmaPeak(benchmark::State& state) {
    float sink = 0.0f;
    uint64_t fmas = 0;
    double ns = 0.0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        fmas += HWY_DYNAMIC_DISPATCH(FmaChains)(1'000'000, &sink);
        benchmark::DoNotOptimize(sink);
        ns += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    }
    state.counters["vfma_per_ns"] = static_cast<double>(fmas) / ns;
    state.SetLabel(HWY_DYNAMIC_DISPATCH(TargetLabel)());
}
BENCHMARK(BM_FmaPeak);

struct Plane {
    int step = 0;  // before data: the allocation sets it
    Ipp32f* data = nullptr;
    // ippiMalloc_32f_C1 writes the row stride in bytes into step, and that stride may be wider
    // than w floats.
    Plane(int w, int h) : data(ippiMalloc_32f_C1(w, h, &step)) {}
    ~Plane() { ippiFree(data); }
    Plane(const Plane&) = delete;
    Plane& operator=(const Plane&) = delete;
};

void FillRandom(float* data, int step, int w, int h) {
    // A fixed seed gives every run and every benchmark the same plane.
    std::mt19937 rng(42);
    std::uniform_real_distribution<float> dist(0.0f, 1.0f);
    for (int y = 0; y < h; ++y) {
        // Rows are found by stepping y * step bytes, not y * w floats, so any row padding is
        // respected.
        float* row = reinterpret_cast<float*>(reinterpret_cast<char*>(data) + static_cast<ptrdiff_t>(y) * step);
        for (int x = 0; x < w; ++x) row[x] = dist(rng);
    }
}

void BM_Gauss(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    const int k = static_cast<int>(state.range(2));
    Plane src(w, h), dst(w, h);
    FillRandom(src.data, src.step, w, h);
    int bytes = 0;
    // IPP reports the size of the work buffer for this plane size and kernel size; the same buffer
    // is reused in every iteration.
    ippiFilterGaussGetBufferSize_32f_C1R({w, h}, k, &bytes);
    Ipp8u* buffer = static_cast<Ipp8u*>(ippMalloc(bytes));
    // The peak is measured just before this filter's iterations, so both see the same load on the
    // machine.
    const double peak = MeasurePeak();
    double ns = 0.0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const IppStatus status = ippiFilterGaussBorder_32f_C1R(src.data, src.step, dst.data, dst.step, {w, h}, k,
                                                               SigmaFor(k), ippBorderRepl, 0.0f, buffer);
        benchmark::ClobberMemory();
        ns += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
        if (status != ippStsNoErr) state.SkipWithError("filter refused the call");
    }
    ippFree(buffer);
    // k multiply-adds per pixel in each of two passes, spread over the vector lanes; for example
    // 1920 x 1080 with k = 101 on 8 lanes gives 2 * 101 * 2,073,600 / 8 = 52,358,400 vector FMAs
    // per call.
    const double vectorFmas = 2.0 * k * w * h / static_cast<double>(HWY_DYNAMIC_DISPATCH(FloatLanes)());
    const double achieved = vectorFmas * static_cast<double>(state.iterations()) / ns;
    state.counters["vfma_per_ns"] = achieved;
    state.counters["peak_vfma_per_ns"] = peak;
    state.counters["pct_of_peak"] = 100.0 * achieved / peak;
    state.counters["buffer_bytes"] = bytes;
    state.SetLabel(HWY_DYNAMIC_DISPATCH(TargetLabel)());
}

#if defined(KESTRUNE_HAVE_OPENCV)
void BM_OpenCV(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    const int k = static_cast<int>(state.range(2));
    // OpenCV is limited to one thread so that it matches the single-threaded IPP call.
    cv::setNumThreads(1);
    cv::Mat src(h, w, CV_32F), dst(h, w, CV_32F);
    FillRandom(src.ptr<float>(), static_cast<int>(src.step), w, h);
    const double sigma = SigmaFor(k);
    for (auto _ : state) {
        cv::GaussianBlur(src, dst, cv::Size(k, k), sigma, sigma, cv::BORDER_REPLICATE);
        benchmark::ClobberMemory();
    }
}
#endif

void Sizes(benchmark::internal::Benchmark* b) {
    for (const auto& size : {std::pair{1920, 1080}, std::pair{3840, 2160}})
        for (int k : {101, 151, 221, 331}) b->Args({size.first, size.second, k});
    // Two sizes times four kernels give eight argument sets; the time reported is wall-clock time.
    b->ArgNames({"w", "h", "k"})->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_Gauss)->Apply(Sizes);
#if defined(KESTRUNE_HAVE_OPENCV)
BENCHMARK(BM_OpenCV)->Apply(Sizes);
#endif

}  // namespace
}  // namespace zo_bench

BENCHMARK_MAIN();
#endif  // HWY_ONCE
