// The pixel conversions of one 3840x2160 frame beside two baselines measured in
// the same run: a memcpy of the same world, and the allocation and first touch
// of the three planes that ConvertFromAE must make for every frame.
//
//   taskset -c 3 ./conversion_bench --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "ZoAE.h"

namespace {

// One frame is 3840 x 2160 = 8,294,400 pixels, and every world's rows are packed back to back with
// no padding.
constexpr int kWidth = 3840;
constexpr int kHeight = 2160;

// Serves as each pixel-data getter: it casts world->data to the pixel type, ignores the second
// argument and always returns 0.
template <class Pixel>
PF_Err Address(PF_EffectWorld* world, void*, Pixel** data) {
    *data = static_cast<Pixel*>(world->data);
    return 0;
}

// Any suite name and version gets the same static suite, which holds only the float getter; the 8-
// and 16-bit getters come through utils instead.
SPErr AcquirePixelDataSuite(const char*, int32_t, const void** suite) {
    static PF_PixelDataSuite1 pixel_data{&Address<PF_PixelFloat>};
    *suite = &pixel_data;
    return 0;
}
// Releasing a suite does nothing and reports success.
SPErr ReleaseSuite(const char*, int32_t) { return 0; }

template <class Pixel>
struct Frame {
    // out is sized from in.size(), so this only works because in is declared before out: members
    // are built in declaration order, not in the order of this list.
    Frame() : in(static_cast<std::size_t>(kWidth) * kHeight), out(in.size()) {
        for (std::size_t i = 0; i < in.size(); ++i) {
            using C = decltype(Pixel::red);
            // Alpha is 200 everywhere, and the colours repeat with the prime periods 251, 241 and
            // 239, so the channels differ from one another and along a row; for example pixel 300
            // gets red 49, green 59 and blue 61.
            in[i].alpha = C(200);
            in[i].red = C(i % 251);
            in[i].green = C(i % 241);
            in[i].blue = C(i % 239);
        }
        // The third value is one row's bytes, kWidth * sizeof(Pixel), so the rows have no padding;
        // the fifth points at the vector's own storage.
        in_world = {kWidth, kHeight, static_cast<int32_t>(kWidth * sizeof(Pixel)), 0, in.data(), nullptr};
        out_world = {kWidth, kHeight, static_cast<int32_t>(kWidth * sizeof(Pixel)), 0, out.data(), nullptr};
        utils.get_pixel_data8 = &Address<PF_Pixel8>;
        utils.get_pixel_data16 = &Address<PF_Pixel16>;
        in_data.utils = &utils;
        in_data.pica_basicP = &basic;
        // globals is not a member of Frame: each Frame's constructor points it at that frame's
        // in_data, worlds and suites, so the last frame built is the one it refers to.
        globals = ZoGlobals{&in_data, nullptr, &in_world, &out_world, &suites};
    }
    std::vector<Pixel> in, out;
    PF_EffectWorld in_world{}, out_world{};
    PF_UtilCallbacks utils{};
    // basic must come before suites, because suites is built from &basic in declaration order.
    SPBasicSuite basic{&AcquirePixelDataSuite, &ReleaseSuite};
    PF_InData in_data{};
    AEGP_SuiteHandler suites{&basic};
};

// Any pixel type other than the 8- and 16-bit ones maps to the 32-bit float format.
template <class Pixel>
PF_PixelFormat FormatOf() {
    if constexpr (std::is_same_v<Pixel, PF_Pixel8>) return PF_PixelFormat_ARGB8;
    if constexpr (std::is_same_v<Pixel, PF_Pixel16>) return PF_PixelFormat_ARGB16;
    return PF_PixelFormat_ARGB32F;
}

template <class Pixel>
void BM_Memcpy(benchmark::State& state) {
    Frame<Pixel> frame;
    for (auto _ : state) {
        std::memcpy(frame.out.data(), frame.in.data(), frame.in.size() * sizeof(Pixel));
        // ClobberMemory keeps the copy into out from being treated as a dead store and removed.
        benchmark::ClobberMemory();
    }
}

template <class Pixel>
void BM_ConvertFromAE(benchmark::State& state) {
    Frame<Pixel> frame;
    for (auto _ : state) {
        // image is built and destroyed inside every iteration, so the time includes allocating its
        // planes, which BM_AllocatePlanes measures alone.
        ZoImage image = ConvertFromAE({kWidth, kHeight}, FormatOf<Pixel>());
        benchmark::DoNotOptimize(image.Planes[0]);
    }
}

template <class Pixel>
void BM_ConvertToAE(benchmark::State& state) {
    Frame<Pixel> frame;
    // The conversion runs once, outside the timed loop, so only ConvertToAE is measured.
    ZoImage image = ConvertFromAE({kWidth, kHeight}, FormatOf<Pixel>());
    for (auto _ : state) {
        ConvertToAE(image, FormatOf<Pixel>());
        benchmark::ClobberMemory();
    }
}

// The planes that ConvertFromAE fills are new each frame: their allocation and
// first touch is a second baseline for it.
void BM_AllocatePlanes(benchmark::State& state) {
    for (auto _ : state) {
        ZoImage image({kWidth, kHeight}, 3);
        // Each plane is cleared over Steps[p] * kHeight bytes, so every page of every row is
        // touched, including any row padding.
        for (int p = 0; p < 3; ++p) std::memset(image.Planes[p], 0, static_cast<std::size_t>(image.Steps[p]) * kHeight);
        benchmark::DoNotOptimize(image.Planes[0]);
    }
}

BENCHMARK(BM_AllocatePlanes)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Memcpy, PF_Pixel8)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_ConvertFromAE, PF_Pixel8)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_ConvertToAE, PF_Pixel8)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Memcpy, PF_Pixel16)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_ConvertFromAE, PF_Pixel16)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_ConvertToAE, PF_Pixel16)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Memcpy, PF_PixelFloat)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_ConvertFromAE, PF_PixelFloat)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_ConvertToAE, PF_PixelFloat)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
