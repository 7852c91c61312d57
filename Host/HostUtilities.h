// Utilities an effect uses on top of the host interface: a per-command suite
// handler, the acquisition and release of a suite with an error message for
// the user, and the union of rectangles.
#pragma once

#include "HostInterface.h"

// Acquires suites from the host's basic suite on first use and keeps them for
// the life of one command; the destructor releases every suite it acquired.
// A missing basic suite, a failed acquisition or a null suite throws the
// PF_Err PF_Err_BAD_CALLBACK_PARAM (516) as an int.
class AEGP_SuiteHandler {
public:
    explicit AEGP_SuiteHandler(const SPBasicSuite* basic_suite) noexcept;
    ~AEGP_SuiteHandler();
    AEGP_SuiteHandler(const AEGP_SuiteHandler&) = delete;
    AEGP_SuiteHandler& operator=(const AEGP_SuiteHandler&) = delete;

    const PF_ANSISuite1* ANSISuite1() const;
    const PF_HandleSuite2* HandleSuite2() const;

    // The basic suite the handler was constructed with (may be null).
    const SPBasicSuite* BasicSuite() const noexcept { return basic_suite_; }

    [[noreturn]] static void MissingSuiteError();

private:
    struct Slot {
        const char* name;
        int32_t version;
        const void* suite;
    };
    const void* Acquire(Slot& slot) const;

    const SPBasicSuite* basic_suite_;
    mutable Slot ansi_{PF_ANSI_SUITE_NAME, PF_ANSI_SUITE_VERSION1, nullptr};
    mutable Slot handle_{PF_HANDLE_SUITE_NAME, PF_HANDLE_SUITE_VERSION2, nullptr};
};

// Acquires a suite for the caller. Returns 0 when the host has a basic suite
// and hands back a non-null suite (the host's own result is not looked at).
// Otherwise sets PF_OutFlag_DISPLAY_ERROR_MESSAGE, writes error_string (or a
// default message) into out_data->return_msg as the format of
// in_data->utils->ansi.sprintf and returns PF_Err_BAD_CALLBACK_PARAM.
PF_Err AEFX_AcquireSuite(PF_InData* in_data, PF_OutData* out_data, const char* name, int32_t version,
                         const char* error_string, void** suite);

// Releases a suite. Fails, in the same way, only when there is no basic suite.
PF_Err AEFX_ReleaseSuite(PF_InData* in_data, PF_OutData* out_data, const char* name, int32_t version,
                         const char* error_string);

// Grows *destination to hold *source. An empty destination (left >= right or
// top >= bottom) takes the source; an empty source changes nothing.
void UnionLRect(const PF_LRect* source, PF_LRect* destination);
