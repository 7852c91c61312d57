// The effect starts no threads: a host calls it from threads of its own and
// counts on each command doing its work on the calling thread. Every thread a
// process starts goes through pthread_create, which this program defines: the
// module's calls, and those of the libraries it uses, bind to the first
// definition the dynamic loader finds, this one, which counts the start and
// passes it on. So a thread started and joined within a command is counted
// too, not only one still running after it.
#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "HostTestSupport.h"
#include "ModuleFaultHooks.h"

namespace {

std::atomic<long> g_threadsStarted{0};

}  // namespace

extern "C" [[gnu::visibility("default")]] int pthread_create(pthread_t* thread, const pthread_attr_t* attr,
                                                             void* (*start)(void*), void* arg) noexcept {
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const auto next = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    if (next == nullptr) {
        std::fputs("threads_test: no pthread_create after this program's\n", stderr);
        std::abort();
    }
    g_threadsStarted.fetch_add(1);
    return next(thread, attr, start, arg);
}

namespace {

using namespace hosttest;

// Large enough that a module splitting its work among threads would.
constexpr int kWidth = 640;
constexpr int kHeight = 360;

std::string FrameName(PF_PixelFormat format, bool luminosity) {
    const char* depth = format == PF_PixelFormat_ARGB8 ? "8-bit" : format == PF_PixelFormat_ARGB16 ? "16-bit" : "float";
    return std::string(depth) + (luminosity ? " luminosity" : " colour");
}

class Threads : public ModuleTest {
protected:
    // Sends every command a host sends, from About to a frame at each depth in
    // each mode (with the largest blur) and the deletion of its pre-render
    // data; each command that started threads, with how many it started.
    std::map<std::string, long> ThreadsStartedByCommands() {
        std::map<std::string, long> started;
        const auto send = [&](const std::string& name, auto&& command) {
            const long before = g_threadsStarted.load();
            EXPECT_EQ(command(), 0) << name;
            const long count = g_threadsStarted.load() - before;
            if (count != 0) started[name] = count;
        };
        send("about", [&] { return host->About(); });
        send("global setup", [&] { return host->GlobalSetup(); });
        send("parameter setup", [&] { return host->ParamsSetup(); });
        host->SetParamValue(1, 4);
        for (const PF_PixelFormat format : {PF_PixelFormat_ARGB8, PF_PixelFormat_ARGB16, PF_PixelFormat_ARGB32F})
            for (const bool luminosity : {true, false}) {
                host->SetParamValue(6, luminosity ? 1 : 0);
                MakeFrame(*host, format, kWidth, kHeight);
                const std::string frame = FrameName(format, luminosity);
                send("smart pre-render, " + frame, [&] { return host->PreRender(); });
                send("smart render, " + frame, [&] { return host->SmartRender(); });
                send("pre-render data deleted, " + frame, [&] {
                    host->DropFrame();
                    return PF_Err_NONE;
                });
            }
        EXPECT_EQ(host->Imbalance(), "");
        return started;
    }
};

TEST_F(Threads, NoCommandStartsAThread) {
    EXPECT_EQ(ThreadsStartedByCommands(), (std::map<std::string, long>{}));
}

class ThreadsOfTheFaultVariant : public Threads {
protected:
    const char* ModulePath() const override { return KESTRUNE_FAULTS_MODULE_PATH; }
};

// The count above could not fail if the module's thread starts bypassed this
// program: the fault-injection variant, told to start and join a thread at
// each image allocation, must show in exactly the commands that allocate
// images.
TEST_F(ThreadsOfTheFaultVariant, AThreadStartedAndJoinedWithinACommandIsCounted) {
    const auto startThreads = reinterpret_cast<ZoStartThreadFromAllocationsAfterFunc>(
        host->LoadedModule().Symbol(ZO_START_THREAD_FROM_ALLOCATIONS_AFTER_NAME));
    ASSERT_NE(startThreads, nullptr);
    startThreads(0);
    const std::map<std::string, long> started = ThreadsStartedByCommands();
    const std::int64_t allocations = startThreads(-1);
    long counted = 0;
    for (const PF_PixelFormat format : {PF_PixelFormat_ARGB8, PF_PixelFormat_ARGB16, PF_PixelFormat_ARGB32F})
        for (const bool luminosity : {true, false}) {
            const auto render = started.find("smart render, " + FrameName(format, luminosity));
            ASSERT_NE(render, started.end()) << FrameName(format, luminosity);
            EXPECT_GT(render->second, 0);
            counted += render->second;
        }
    EXPECT_EQ(started.size(), 6u);
    EXPECT_EQ(counted, allocations);
}

}  // namespace
