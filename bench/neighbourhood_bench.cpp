// Row and column filters, the border-replicating copy, dilation and erosion on
// one 1920 x 1080 plane, beside a memcpy of the same plane in the same run:
// compare each as a ratio to Memcpy, never as an absolute time.
//
//   taskset -c 3 ./neighbourhood_bench --benchmark_repetitions=3 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "ZoPrimitives.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
// A margin of 16 pixels covers the widest reach of these filters: 7 pixels for a 15-tap kernel
// centred at 7, and 3 for a 7 x 7 mask.
constexpr int kMargin = 16;  // readable pixels around the filters' region

// A plane with a margin on every side, filled with varied values.
class Plane {
public:
    Plane() {
        // Margins are added on both sides, so the buffer is 1952 x 1112 pixels, and the step may
        // add padding to each row.
        data_ = ippiMalloc_32f_C1(kWidth + 2 * kMargin, kHeight + 2 * kMargin, &step_);
        for (int y = 0; y < kHeight + 2 * kMargin; ++y)
            for (int x = 0; x < kWidth + 2 * kMargin; ++x)
                Row(y)[x] = static_cast<float>((x * 37 + y * 101) % 1009) / 1008.0f;
    }
    ~Plane() { ippiFree(data_); }
    Plane(const Plane&) = delete;
    Plane& operator=(const Plane&) = delete;

    // step_ counts bytes, so the offset is computed on a byte pointer before the cast back to
    // float.
    float* Row(int y) const { return reinterpret_cast<float*>(reinterpret_cast<unsigned char*>(data_) + y * step_); }
    // The filters' region starts kMargin rows down and kMargin pixels in, so reads up to 16 pixels
    // outside it stay inside the buffer.
    float* region() const { return Row(kMargin) + kMargin; }
    int step() const { return step_; }
    // This counts the whole buffer, margins and row padding included; Memcpy copies exactly this
    // much.
    std::size_t bytes() const { return static_cast<std::size_t>(step_) * (kHeight + 2 * kMargin); }

private:
    int step_ = 0;
    Ipp32f* data_ = nullptr;
};

constexpr IppiSize kRoi{kWidth, kHeight};

template <class Body>
void Run(benchmark::State& state, Body body) {
    // Both planes are allocated and filled before the timed loop; only body runs inside it.
    Plane src;
    Plane dst;
    for (auto _ : state) {
        body(src, dst);
        benchmark::ClobberMemory();
    }
    // Items are the pixels of the region, so every benchmark reports the same number of items for
    // each call.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kWidth * kHeight);
}

// These are box taps: each is 1/length, so they sum to 1.
std::vector<float> Taps(int length) { return std::vector<float>(static_cast<std::size_t>(length), 1.0f / length); }

void Memcpy(benchmark::State& s) {
    Run(s, [](Plane& src, Plane& dst) { std::memcpy(dst.Row(0), src.Row(0), src.bytes()); });
}

void FilterRow(benchmark::State& s) {
    const int length = static_cast<int>(s.range(0));
    const std::vector<float> taps = Taps(length);
    Run(s, [&](Plane& src, Plane& dst) {
        // An anchor of length / 2 centres the kernel; for example 7 taps with anchor 3 reach 3
        // pixels to each side.
        ippiFilterRow_32f_C1R(src.region(), src.step(), dst.region(), dst.step(), kRoi, taps.data(), length,
                              length / 2);
    });
}

void FilterColumn(benchmark::State& s) {
    const int length = static_cast<int>(s.range(0));
    const std::vector<float> taps = Taps(length);
    Run(s, [&](Plane& src, Plane& dst) {
        ippiFilterColumn_32f_C1R(src.region(), src.step(), dst.region(), dst.step(), kRoi, taps.data(), length,
                                 length / 2);
    });
}

void CopyReplicateBorder(benchmark::State& s) {
    Run(s, [](Plane& src, Plane& dst) {
        // The region of src is copied into the whole buffer of dst, and its 16-pixel margins are
        // filled by repeating the edge pixels.
        ippiCopyReplicateBorder_32f_C1R(src.region(), src.step(), kRoi, dst.Row(0), dst.step(),
                                        {kWidth + 2 * kMargin, kHeight + 2 * kMargin}, kMargin, kMargin);
    });
}

template <bool kDilate>
void Morphology(benchmark::State& s) {
    const int size = static_cast<int>(s.range(0));
    // The mask is a full square of ones, with its anchor at the centre, for example (3, 3) for
    // size 7.
    const std::vector<Ipp8u> mask(static_cast<std::size_t>(size * size), 1);
    IppiMorphState* state = nullptr;
    // The morphology state is made for rows of kWidth pixels before timing starts, and it is freed
    // only after Run returns.
    ippiMorphologyInitAlloc_32f_C1R(kWidth, mask.data(), {size, size}, {size / 2, size / 2}, &state);
    Run(s, [&](Plane& src, Plane& dst) {
        if (kDilate)
            ippiDilateBorderReplicate_32f_C1R(src.region(), src.step(), dst.region(), dst.step(), kRoi, state);
        else
            ippiErodeBorderReplicate_32f_C1R(src.region(), src.step(), dst.region(), dst.step(), kRoi, state);
    });
    ippiMorphologyFree(state);
}

BENCHMARK(Memcpy)->Unit(benchmark::kMicrosecond);
BENCHMARK(FilterRow)->Arg(3)->Arg(7)->Arg(15)->Unit(benchmark::kMicrosecond);
BENCHMARK(FilterColumn)->Arg(3)->Arg(7)->Arg(15)->Unit(benchmark::kMicrosecond);
BENCHMARK(CopyReplicateBorder)->Unit(benchmark::kMicrosecond);
BENCHMARK(Morphology<true>)->Name("Dilate")->Arg(3)->Arg(7)->Unit(benchmark::kMicrosecond);
BENCHMARK(Morphology<false>)->Name("Erode")->Arg(3)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
