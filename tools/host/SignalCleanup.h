// A temporary file must not outlive an interrupted program: while one exists,
// SIGINT, SIGTERM and SIGHUP remove it, then end the process as the signal
// would have (its default action, so the exit status is the usual one).
//
// Only signals at their default action are taken over: one that the program
// was started with ignored (nohup, a background job) stays ignored. One file
// is looked after at a time, process-wide; a second guard made while one is
// live looks after nothing.
#pragma once

namespace testhost {

class SignalCleanup {
public:
    // Takes the signals over and holds them: one that comes now waits for
    // Release.
    SignalCleanup();
    SignalCleanup(const SignalCleanup&) = delete;
    SignalCleanup& operator=(const SignalCleanup&) = delete;
    // Gives the signals back; one that was held ends the process now.
    ~SignalCleanup();

    // Holds the signals while the file is being made, renamed or removed,
    // when its name cannot be trusted to say what a signal must remove.
    void Hold();
    // The file that a signal removes from now on (null: none, as once the
    // file is renamed into place). A held signal acts now.
    void Release(const char* path);

private:
    bool owner_ = false;  // whether this guard looks after the process's signals
    bool taken_[3] = {};  // which signals this guard took over
};

}  // namespace testhost
