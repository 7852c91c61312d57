// Whole-plane primitives beside a plain memcpy of the same plane, in the same
// run. Every primitive here streams its planes once, so memory speed bounds
// it: the table at the end gives each one's time and bandwidth against memcpy.
//
//   taskset -c 3 ./arithmetic_bench --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ZoPrimitives.h"
#include "hwy/targets.h"
#include "primitives/ZoDispatch.h"

namespace {

// A single-channel float plane allocated by IPP, whose rows may be padded out to step bytes,
// filled with a fixed pattern so every run sees the same input.
class Plane {
public:
    // The value is low + (high - low) * k / 1008, with k = (x*37 + y*101) % 1009 in 0..1008, so
    // samples stay within [low, high]. At x = 1, y = 0, k is 37, which is 37/1008 of the way from
    // low to high.
    Plane(int width, int height, float low, float high) : size_{width, height} {
        data_ = ippiMalloc_32f_C1(width, height, &step_);
        // If allocation fails, data_ stays null and the plane is left unfilled; PlaneBenchmark
        // checks for this before timing.
        if (data_ == nullptr) return;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                Row(y)[x] = low + (high - low) * static_cast<float>((x * 37 + y * 101) % 1009) / 1008.0f;
    }
    ~Plane() { ippiFree(data_); }
    Plane(const Plane&) = delete;
    Plane& operator=(const Plane&) = delete;

    Ipp32f* data() const { return data_; }
    int step() const { return step_; }
    IppiSize size() const { return size_; }
    // This is step times height, so it includes each row's padding; Memcpy and DivCRev_I therefore
    // cover more bytes than width * height * 4.
    std::size_t bytes() const { return static_cast<std::size_t>(step_) * static_cast<std::size_t>(size_.height); }
    // step_ is in bytes, so the offset is added to a byte pointer before casting back to float.
    float* Row(int y) const { return reinterpret_cast<float*>(reinterpret_cast<unsigned char*>(data_) + y * step_); }

private:
    IppiSize size_;
    int step_ = 0;
    Ipp32f* data_ = nullptr;
};

// Planes read plus planes written by each benchmark, to turn time into bandwidth.
const std::map<std::string, int>& Streams() {
    // Keys must match the names passed to PlaneBenchmark; at() throws std::out_of_range for a
    // missing name, both here and in Finalize. An in-place operation counts 2 streams, because it
    // reads and writes the same plane.
    static const std::map<std::string, int> streams = {
        {"Memcpy", 2},    {"Copy_C1R", 2},      {"MulC_C1IR", 2}, {"AddC_C1IR", 2}, {"DivC_C1R", 2},
        {"Add_C1IR", 3},  {"Sub_C1R", 3},       {"Div_C1R", 3},   {"Abs_C1R", 2},   {"Threshold_C1IR", 2},
        {"Exp_C1IR", 2},  {"Ln_C1R", 2},        {"DivCRev_I", 2}, {"ColorTwist_P3R", 6},
    };
    return streams;
}

using Planes = std::vector<std::unique_ptr<Plane>>;

// Runs body once per iteration over planes of the benchmark's size.
template <class Body>
void PlaneBenchmark(benchmark::State& state, const char* name, int planes, Body body) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    Planes p;
    // The lower bounds are 0.05, 0.15, 0.25 and so on, all above zero and below the upper bound
    // 1.0, so Ln_C1R and Div_C1R see only positive inputs.
    for (int i = 0; i < planes; ++i) p.push_back(std::make_unique<Plane>(width, height, 0.05f + 0.1f * i, 1.0f));
    for (const auto& plane : p)
        if (plane->data() == nullptr) {
            state.SkipWithError("out of memory");
            return;
        }
    // ClobberMemory after each pass stops the compiler from dropping stores that nothing reads.
    for (auto _ : state) {
        body(p);
        benchmark::ClobberMemory();
    }
    // For Add_C1IR at 1920x1080 this is 3 * 4 * 2073600 = 24883200 bytes per iteration. Only width
    // is counted, not the row padding inside step.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * Streams().at(name) * 4 *
                            static_cast<std::int64_t>(width) * height);
}

void Memcpy(benchmark::State& s) {
    PlaneBenchmark(s, "Memcpy", 2, [](Planes& p) { std::memcpy(p[1]->data(), p[0]->data(), p[0]->bytes()); });
}
void Copy_C1R(benchmark::State& s) {
    PlaneBenchmark(s, "Copy_C1R", 2, [](Planes& p) {
        ippiCopy_32f_C1R(p[0]->data(), p[0]->step(), p[1]->data(), p[1]->step(), p[0]->size());
    });
}
// -1 keeps the values in range however many times it runs.
void MulC_C1IR(benchmark::State& s) {
    PlaneBenchmark(s, "MulC_C1IR", 1, [](Planes& p) { ippiMulC_32f_C1IR(-1.0f, p[0]->data(), p[0]->step(), p[0]->size()); });
}
void AddC_C1IR(benchmark::State& s) {
    // Adding 0 leaves the plane unchanged, so every iteration works on the same data.
    PlaneBenchmark(s, "AddC_C1IR", 1, [](Planes& p) { ippiAddC_32f_C1IR(0.0f, p[0]->data(), p[0]->step(), p[0]->size()); });
}
void DivC_C1R(benchmark::State& s) {
    PlaneBenchmark(s, "DivC_C1R", 2, [](Planes& p) {
        ippiDivC_32f_C1R(p[0]->data(), p[0]->step(), 255.0f, p[1]->data(), p[1]->step(), p[0]->size());
    });
}
void Add_C1IR(benchmark::State& s) {
    PlaneBenchmark(s, "Add_C1IR", 2, [](Planes& p) {
        ippiAdd_32f_C1IR(p[0]->data(), p[0]->step(), p[1]->data(), p[1]->step(), p[0]->size());
    });
}
void Sub_C1R(benchmark::State& s) {
    PlaneBenchmark(s, "Sub_C1R", 3, [](Planes& p) {
        ippiSub_32f_C1R(p[0]->data(), p[0]->step(), p[1]->data(), p[1]->step(), p[2]->data(), p[2]->step(),
                        p[0]->size());
    });
}
void Div_C1R(benchmark::State& s) {
    PlaneBenchmark(s, "Div_C1R", 3, [](Planes& p) {
        ippiDiv_32f_C1R(p[0]->data(), p[0]->step(), p[1]->data(), p[1]->step(), p[2]->data(), p[2]->step(),
                        p[0]->size());
    });
}
void Abs_C1R(benchmark::State& s) {
    PlaneBenchmark(s, "Abs_C1R", 2, [](Planes& p) {
        ippiAbs_32f_C1R(p[0]->data(), p[0]->step(), p[1]->data(), p[1]->step(), p[0]->size());
    });
}
void Threshold_C1IR(benchmark::State& s) {
    PlaneBenchmark(s, "Threshold_C1IR", 1, [](Planes& p) {
        // Pattern values lie in [0.05, 1], so neither bound ever triggers and the plane never
        // changes between iterations.
        ippiThreshold_LTValGTVal_32f_C1IR(p[0]->data(), p[0]->step(), p[0]->size(), 0.0f, 0.0f, 1.0f, 1.0f);
    });
}
// The kernel has no data-dependent branches; values that run off to +inf
// after a few iterations cost the same as any others.
void Exp_C1IR(benchmark::State& s) {
    PlaneBenchmark(s, "Exp_C1IR", 1, [](Planes& p) { ippiExp_32f_C1IR(p[0]->data(), p[0]->step(), p[0]->size()); });
}
void Ln_C1R(benchmark::State& s) {
    PlaneBenchmark(s, "Ln_C1R", 2, [](Planes& p) {
        // p[0] holds values of at least 0.05, so every logarithm is finite.
        ippiLn_32f_C1R(p[0]->data(), p[0]->step(), p[1]->data(), p[1]->step(), p[0]->size());
    });
}
// The whole plane as one vector, as the sigmoid curve's reciprocal step does.
void DivCRev_I(benchmark::State& s) {
    PlaneBenchmark(s, "DivCRev_I", 1, [](Planes& p) {
        // The length is bytes() / 4, which includes each row's padding floats. Each pass replaces
        // x with 1/x, so the values alternate between two sets.
        ippsDivCRev_32f_I(1.0f, p[0]->data(), static_cast<int>(p[0]->bytes() / 4));
    });
}
void ColorTwist_P3R(benchmark::State& s) {
    static const Ipp32f kTwist[3][4] = {{0.299f, 0.587f, 0.114f, 0.0f},
                                        {-0.14713f, -0.28886f, 0.436f, 0.0f},
                                        {0.615f, -0.51499f, -0.10001f, 0.0f}};
    PlaneBenchmark(s, "ColorTwist_P3R", 6, [](Planes& p) {
        const Ipp32f* const src[3] = {p[0]->data(), p[1]->data(), p[2]->data()};
        Ipp32f* const dst[3] = {p[3]->data(), p[4]->data(), p[5]->data()};
        // All six planes have the same size, so the sources share p[0]'s step and the destinations
        // share p[3]'s step.
        ippiColorTwist_32f_P3R(src, p[0]->step(), dst, p[3]->step(), p[0]->size(), kTwist);
    });
}

void Sizes(benchmark::internal::Benchmark* b) {
    // Each benchmark runs at two sizes, reported in milliseconds of wall-clock time.
    b->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(Memcpy)->Apply(Sizes);
BENCHMARK(Copy_C1R)->Apply(Sizes);
BENCHMARK(MulC_C1IR)->Apply(Sizes);
BENCHMARK(AddC_C1IR)->Apply(Sizes);
BENCHMARK(DivC_C1R)->Apply(Sizes);
BENCHMARK(Add_C1IR)->Apply(Sizes);
BENCHMARK(Sub_C1R)->Apply(Sizes);
BENCHMARK(Div_C1R)->Apply(Sizes);
BENCHMARK(Abs_C1R)->Apply(Sizes);
BENCHMARK(Threshold_C1IR)->Apply(Sizes);
BENCHMARK(Exp_C1IR)->Apply(Sizes);
BENCHMARK(Ln_C1R)->Apply(Sizes);
BENCHMARK(DivCRev_I)->Apply(Sizes);
BENCHMARK(ColorTwist_P3R)->Apply(Sizes);

// Console output as usual, then every benchmark against memcpy of the same
// size: the median over repetitions when there are several, else the one run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Times are keyed by function name and argument string. Plain runs overwrite one another until
    // a median arrives; once a median is stored, plain runs no longer replace it. With five
    // repetitions, the last repetition is stored first and the median then replaces it. Errored
    // runs and other aggregates such as mean are ignored.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.error_occurred || (run.run_type == Run::RT_Aggregate && !median)) continue;
            auto& entry = times_[{run.run_name.function_name, run.run_name.args}];
            // GetAdjustedRealTime is in the benchmark's unit, which is milliseconds here.
            if (median || !entry.second) entry = {run.GetAdjustedRealTime(), median};
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nkernel target: %s\n", hwy::TargetName(zo::DispatchedTarget()));
        std::printf("%-16s %-10s %9s %12s %16s\n", "primitive", "size", "ms", "time/memcpy", "bandwidth/memcpy");
        // times_ is a std::map, so the table is sorted by name and then size, not by registration
        // order. The Memcpy rows show 1.00 in both ratio columns.
        for (const auto& [key, value] : times_) {
            // key.second is the argument string, for example "1920/1080"; a size with no Memcpy
            // entry is skipped.
            const auto base = times_.find({"Memcpy", key.second});
            if (base == times_.end()) continue;
            const double timeRatio = value.first / base->second.first;
            // Memcpy moves 2 streams, so the ratio is streams / (2 * time ratio). For example,
            // Add_C1IR with 3 streams at 1.5 times memcpy's time gives 3 / 3.0 = 1.00, the same
            // bandwidth as memcpy.
            const double bandwidthRatio = Streams().at(key.first) / (2.0 * timeRatio);
            std::printf("%-16s %-10s %9.3f %12.2f %16.2f\n", key.first.c_str(), key.second.c_str(), value.first,
                        timeRatio, bandwidthRatio);
        }
    }

private:
    // (name, size) -> (milliseconds, whether it is a median)
    std::map<std::pair<std::string, std::string>, std::pair<double, bool>> times_;
};

}  // namespace

int main(int argc, char** argv) {
    // The IPP code path for this processor is selected before any primitive runs.
    ippStaticInit();
    // Adding the context before Initialize places the Highway target in the run's context header.
    benchmark::AddCustomContext("kernel_target", hwy::TargetName(zo::DispatchedTarget()));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    // Passing the reporter here makes RatioReporter receive every run, as well as the final call
    // to Finalize.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
