/*
 * Lets an effect reach host suites and merge rectangles. AEGP_SuiteHandler fetches a suite through
 * the basic suite on first request and caches it in a mutable slot, so const accessors can fill
 * it; its destructor releases what was cached. Its failures surface as a thrown PF_Err.
 * AEFX_AcquireSuite and AEFX_ReleaseSuite instead report failure by return code and a message in
 * out_data.
 */
#include "HostUtilities.h"

#include <initializer_list>

AEGP_SuiteHandler::AEGP_SuiteHandler(const SPBasicSuite* basic_suite) noexcept : basic_suite_(basic_suite) {}

AEGP_SuiteHandler::~AEGP_SuiteHandler() {
    // Release in the reverse order of the slots; only what was acquired.
    for (Slot* slot : {&handle_, &ansi_}) {
        if (slot->suite != nullptr) {
            if (basic_suite_->ReleaseSuite != nullptr) basic_suite_->ReleaseSuite(slot->name, slot->version);
            slot->suite = nullptr;
        }
    }
}

void AEGP_SuiteHandler::MissingSuiteError() {
    throw static_cast<PF_Err>(PF_Err_BAD_CALLBACK_PARAM);
}

// A filled slot returns at once, so each suite is acquired at most once per handler, matching the
// destructor's single release.
const void* AEGP_SuiteHandler::Acquire(Slot& slot) const {
    if (slot.suite != nullptr) return slot.suite;
    // Checked before the call so a null basic suite or function pointer is never called through;
    // the throw leaves the slot null, so the destructor skips it.
    if (basic_suite_ == nullptr || basic_suite_->AcquireSuite == nullptr) MissingSuiteError();
    const void* suite = nullptr;
    const SPErr err = basic_suite_->AcquireSuite(slot.name, slot.version, &suite);
    // A failed acquisition holds nothing, so there is nothing to release.
    if (err != 0 || suite == nullptr) MissingSuiteError();
    slot.suite = suite;
    return suite;
}

const PF_ANSISuite1* AEGP_SuiteHandler::ANSISuite1() const {
    return static_cast<const PF_ANSISuite1*>(Acquire(ansi_));
}

const PF_HandleSuite2* AEGP_SuiteHandler::HandleSuite2() const {
    return static_cast<const PF_HandleSuite2*>(Acquire(handle_));
}

namespace {

// Returns the same code on every path so callers can pass it straight back. The flag is set even
// without a host sprintf, and then return_msg is left untouched.
PF_Err ReportSuiteError(PF_InData* in_data, PF_OutData* out_data, const char* message) {
    if (out_data != nullptr) {
        out_data->out_flags |= PF_OutFlag_DISPLAY_ERROR_MESSAGE;
        if (in_data != nullptr && in_data->utils != nullptr && in_data->utils->ansi.sprintf != nullptr) {
            in_data->utils->ansi.sprintf(out_data->return_msg, message);
        }
    }
    return PF_Err_BAD_CALLBACK_PARAM;
}

}  // namespace

PF_Err AEFX_AcquireSuite(PF_InData* in_data, PF_OutData* out_data, const char* name, int32_t version,
                         const char* error_string, void** suite) {
    *suite = nullptr;
    if (in_data != nullptr && in_data->pica_basicP != nullptr && in_data->pica_basicP->AcquireSuite != nullptr) {
        const void* acquired = nullptr;
        // The returned status is dropped: only a non-null suite counts as success.
        in_data->pica_basicP->AcquireSuite(name, version, &acquired);
        if (acquired != nullptr) {
            *suite = const_cast<void*>(acquired);
            return PF_Err_NONE;
        }
    }
    return ReportSuiteError(in_data, out_data,
                            error_string != nullptr ? error_string : "Not able to acquire AEFX Suite.");
}

PF_Err AEFX_ReleaseSuite(PF_InData* in_data, PF_OutData* out_data, const char* name, int32_t version,
                         const char* error_string) {
    if (in_data != nullptr && in_data->pica_basicP != nullptr && in_data->pica_basicP->ReleaseSuite != nullptr) {
        in_data->pica_basicP->ReleaseSuite(name, version);
        return PF_Err_NONE;
    }
    return ReportSuiteError(in_data, out_data,
                            error_string != nullptr ? error_string : "Not able to release AEFX Suite.");
}

void UnionLRect(const PF_LRect* source, PF_LRect* destination) {
    const auto empty = [](const PF_LRect& r) { return r.left >= r.right || r.top >= r.bottom; };
    // Example: destination {0,0,10,10} and source {5,5,20,8} give {0,0,20,10}. An empty
    // destination such as {3,0,3,9} is overwritten by the source, even an empty one.
    if (empty(*destination)) {
        *destination = *source;
    } else if (!empty(*source)) {
        if (source->left < destination->left) destination->left = source->left;
        if (source->top < destination->top) destination->top = source->top;
        if (source->right > destination->right) destination->right = source->right;
        if (source->bottom > destination->bottom) destination->bottom = source->bottom;
    }
}
