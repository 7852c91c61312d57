#include "SignalCleanup.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>

namespace testhost {

namespace {

// What the handler finds, published by the thread that owns the file. The
// handler may run on any thread (OpenEXR writes on threads of its own), so
// all it reads is lock-free atomics and a path completed before kFile.
enum State : int {
    kFree,     // no guard
    kNothing,  // a guard, no file to remove
    kHeld,     // the file is changing: a signal waits in `pending`
    kFile,     // `path` is to be removed
};

static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads these atomics");

std::atomic<int> state{kFree};
std::atomic<int> pending{0};
char path[4096];

constexpr int kSignals[3] = {SIGINT, SIGTERM, SIGHUP};

// Removes the file if there is one, then ends the process by the signal.
void Die(int signal) {
    if (state.load() == kFile) unlink(path);
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    raise(signal);
}

extern "C" void OnSignal(int signal) {
    // Told before the state is read: the thread that holds the signals reads
    // `pending` after it leaves kHeld, so one of the two sees the signal.
    pending.store(signal);
    if (state.load() == kHeld) return;
    Die(signal);
}

void ActOnPending() {
    const int signal = pending.load();
    if (signal != 0) Die(signal);
}

}  // namespace

SignalCleanup::SignalCleanup() {
    int expected = kFree;
    owner_ = state.compare_exchange_strong(expected, kHeld);
    if (!owner_) return;
    pending.store(0);
    struct sigaction action {};
    action.sa_handler = OnSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const int signal : kSignals) sigaddset(&action.sa_mask, signal);
    for (int i = 0; i < 3; ++i) {
        struct sigaction old {};
        if (sigaction(kSignals[i], nullptr, &old) != 0) continue;
        if ((old.sa_flags & SA_SIGINFO) != 0 || old.sa_handler != SIG_DFL) continue;
        taken_[i] = sigaction(kSignals[i], &action, nullptr) == 0;
    }
}

SignalCleanup::~SignalCleanup() {
    if (!owner_) return;
    state.store(kNothing);
    ActOnPending();
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < 3; ++i)
        if (taken_[i]) sigaction(kSignals[i], &action, nullptr);
    state.store(kFree);
}

void SignalCleanup::Hold() {
    if (owner_) state.store(kHeld);
}

void SignalCleanup::Release(const char* file) {
    if (!owner_) return;
    if (file != nullptr && std::strlen(file) < sizeof path) {
        std::strcpy(path, file);
        state.store(kFile);
    } else {
        state.store(kNothing);
    }
    ActOnPending();
}

}  // namespace testhost
