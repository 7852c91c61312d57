#include "ExrFile.h"

#include <IlmThreadPool.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

namespace testhost {

std::size_t SampleBytes(Imf::PixelType type) { return type == Imf::HALF ? 2 : 4; }

Imf::Slice SamplesSlice(const ExrChannelSamples& kept, const Imath::Box2i& window) {
    const std::size_t bytes = SampleBytes(kept.channel.type);
    const std::int64_t width = std::int64_t{window.max.x} - window.min.x + 1;
    const auto columns = static_cast<std::size_t>(width / kept.channel.xSampling);
    return Imf::Slice::Make(kept.channel.type, kept.samples.get(), window, bytes, bytes * columns,
                            kept.channel.xSampling, kept.channel.ySampling);
}

namespace {

// OpenEXR's tasks on as many threads as can be had. OpenEXR's own pool
// throws when a thread cannot be started (a process limit, an address space
// limit), leaving those it did start waiting on its freed state; this one
// keeps the threads it got, and with none runs every task on the caller.
class ExrThreadPool : public IlmThread::ThreadPoolProvider {
public:
    explicit ExrThreadPool(int count) { Start(count); }
    ~ExrThreadPool() override { finish(); }

    int numThreads() const override { return static_cast<int>(threads_.size()); }
    void setNumThreads(int count) override {
        finish();
        Start(count);
    }
    void addTask(IlmThread::Task* task) override {
        if (threads_.empty()) {
            Run(task);
            return;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            tasks_.push_back(task);
        }
        ready_.notify_one();
    }
    // Runs what is queued, then ends the threads.
    void finish() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        ready_.notify_all();
        for (std::thread& thread : threads_) thread.join();
        threads_.clear();
        stopping_ = false;
    }

private:
    // As OpenEXR's own pool does: the task goes before its group hears of it.
    static void Run(IlmThread::Task* task) {
        IlmThread::TaskGroup* group = task->group();
        task->execute();
        delete task;
        if (group != nullptr) group->finishOneTask();
    }

    void Start(int count) {
        threads_.reserve(static_cast<std::size_t>(std::max(count, 0)));
        try {
            while (static_cast<int>(threads_.size()) < count) threads_.emplace_back([this] { Work(); });
        } catch (const std::exception&) {
            // No more threads (or no memory for one): those started stay, and
            // the work falls to them, or to the caller.
        }
    }

    void Work() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            ready_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            if (tasks_.empty()) return;
            IlmThread::Task* task = tasks_.front();
            tasks_.pop_front();
            lock.unlock();
            Run(task);
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<IlmThread::Task*> tasks_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace

void StartExrThreads() {
    static bool started = false;
    if (started) return;
    const int count = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
    IlmThread::ThreadPool::globalThreadPool().setThreadProvider(new ExrThreadPool(count));
    started = true;
}

}  // namespace testhost
