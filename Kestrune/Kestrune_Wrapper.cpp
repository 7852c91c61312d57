// The smart render: one frame from the host's input world through the
// contrast algorithm into its output world.
#include "Kestrune.h"
#include "KestruneFilter.h"
#include "ZoAE.h"

namespace {

constexpr const char* kWorldSuiteLoadMessage = "Couldn't load suite.";
constexpr const char* kWorldSuiteReleaseMessage = "Couldn't release suite.";

// Sigma of the local contrast step for each resolution choice.
float SigmaFor(std::int32_t resolution) {
    switch (resolution) {
        case 1:
            return 10.0f;
        case 2:
            return 15.0f;
        case 3:
            return 22.0f;
        case 4:
            return 33.0f;
        default:
            return 1.0f;
    }
}

bool IsFrameFormat(PF_PixelFormat format) {
    return format == PF_PixelFormat_ARGB8 || format == PF_PixelFormat_ARGB16 || format == PF_PixelFormat_ARGB32F;
}

// The value that stands for a full channel: integer channels are brought to
// 0 to 1 and back, float channels are taken as stored.
float FullScaleFor(PF_PixelFormat format) {
    switch (format) {
        case PF_PixelFormat_ARGB8:
            return 255.0f;
        case PF_PixelFormat_ARGB16:
            return 32768.0f;
        default:
            return 1.0f;
    }
}

// What a frame takes from the host, given back on every way out: the World
// Suite released, the input checked in, the settings unlocked, in this order.
class FrameHold {
public:
    FrameHold(PF_InData* in_data, PF_OutData* out_data, PF_SmartRenderExtra* extra, const PF_HandleSuite2* handles,
              PF_Handle settings)
        : in_data_(in_data), out_data_(out_data), extra_(extra), handles_(handles), settings_(settings) {}
    // Still holding something here means an exception is on its way; the
    // closing codes are then not reported.
    ~FrameHold() { Close(); }
    FrameHold(const FrameHold&) = delete;
    FrameHold& operator=(const FrameHold&) = delete;

    void InputCheckedOut() { input_checked_out_ = true; }
    void WorldSuiteAcquired() { world_suite_acquired_ = true; }

    // Returns the first non-zero code of the closing calls.
    PF_Err Close() noexcept {
        PF_Err err = PF_Err_NONE;
        if (world_suite_acquired_) {
            world_suite_acquired_ = false;
            err = AEFX_ReleaseSuite(in_data_, out_data_, PF_WORLD_SUITE_NAME, PF_WORLD_SUITE_VERSION2,
                                    kWorldSuiteReleaseMessage);
        }
        if (input_checked_out_) {
            input_checked_out_ = false;
            const PF_Err checkin = extra_->cb->checkin_layer_pixels(in_data_->effect_ref, PARAM_INPUT);
            if (err == PF_Err_NONE) err = checkin;
        }
        if (settings_ != nullptr) {
            handles_->host_unlock_handle(settings_);
            settings_ = nullptr;
        }
        return err;
    }

    // The frame's result: an earlier failure is never hidden by a later one.
    PF_Err Finish(PF_Err err) noexcept {
        const PF_Err closing = Close();
        return err != PF_Err_NONE ? err : closing;
    }

private:
    PF_InData* in_data_;
    PF_OutData* out_data_;
    PF_SmartRenderExtra* extra_;
    const PF_HandleSuite2* handles_;
    PF_Handle settings_;
    bool input_checked_out_ = false;
    bool world_suite_acquired_ = false;
};

}  // namespace

PF_Err ZoSmartRender(PF_InData* in_data, PF_OutData* out_data, PF_SmartRenderExtra* extra) {
    AEGP_SuiteHandler suites(in_data->pica_basicP);
    const PF_HandleSuite2* handles = suites.HandleSuite2();

    // A frame whose pre-render handed over no record has nothing to lock.
    const auto handle = static_cast<PF_Handle>(extra->input->pre_render_data);
    const auto* settings =
        handle != nullptr ? static_cast<const FrameSettings*>(handles->host_lock_handle(handle)) : nullptr;
    if (settings == nullptr) return PF_Err_INTERNAL_STRUCT_DAMAGED;
    FrameHold hold(in_data, out_data, extra, handles, handle);

    PF_EffectWorld* input = nullptr;
    PF_EffectWorld* output = nullptr;
    PF_Err err = extra->cb->checkout_layer_pixels(in_data->effect_ref, PARAM_INPUT, &input);
    if (err == PF_Err_NONE) {
        hold.InputCheckedOut();
        err = extra->cb->checkout_output(in_data->effect_ref, &output);
    }
    PF_PixelFormat format = PF_PixelFormat_INVALID;
    PF_WorldSuite2* world_suite = nullptr;
    // A checkout that reports success must give a world.
    if (err == PF_Err_NONE && (input == nullptr || output == nullptr)) err = PF_Err_INTERNAL_STRUCT_DAMAGED;
    if (err != PF_Err_NONE) return hold.Finish(err);

    err = AEFX_AcquireSuite(in_data, out_data, PF_WORLD_SUITE_NAME, PF_WORLD_SUITE_VERSION2, kWorldSuiteLoadMessage,
                            reinterpret_cast<void**>(&world_suite));
    if (err != PF_Err_NONE) return hold.Finish(err);
    hold.WorldSuiteAcquired();

    err = world_suite->PF_GetPixelFormat(input, &format);
    if (err != PF_Err_NONE) return hold.Finish(err);

    globals = ZoGlobals{in_data, out_data, input, output, &suites};

    const float sigma = SigmaFor(settings->Resolution);
    const float midpoint = 1.0f - 0.01f * settings->GlobalBalance;
    const float full_scale = FullScaleFor(format);
    const bool luminosity = settings->Luminosity != 0;

    ZoImage destination;
    ZoImage source = ConvertFromAE(IppiSize{input->width, input->height}, format);
    if (IsFrameFormat(format)) {
        if (full_scale != 1.0f) source /= full_scale;
        Kestrune(source, destination, luminosity, settings->Intensity, sigma, settings->LocalContrast,
                 settings->GlobalContrast, midpoint);
        if (full_scale != 1.0f) destination *= full_scale;
        ConvertToAE(destination, format);
    }
    return hold.Finish(PF_Err_NONE);
}
