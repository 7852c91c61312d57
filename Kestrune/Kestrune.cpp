// The module's entry point: command dispatch inside one exception boundary,
// About, global setup, parameter setup and smart pre-render.
#include "Kestrune.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <new>

#include "HostUtilities.h"
#include "KestruneDeclaration.h"
#include "Kestrune_Strings.h"
#include "StaticDescription.h"
#include "ZoImage.h"

#if defined(__ELF__)
// A host reads the description from the module file's section table before
// it loads the code.
[[gnu::used, gnu::section(PF_STATIC_DESCRIPTION_SECTION)]] alignas(4) static const
    std::array<std::uint8_t, kestrune::kStaticDescriptionSize> g_static_description = kestrune::MakeStaticDescription();
#endif

namespace {

// Writes the About text into return_msg with the host's sprintf: the name, the version from the
// declaration's constants (v2.0.0), a carriage return, then the description.
PF_Err About(PF_InData* in_data, PF_OutData* out_data) {
    AEGP_SuiteHandler suites(in_data->pica_basicP);
    suites.ANSISuite1()->sprintf(out_data->return_msg, "%s, v%d.%d.%d\r%s", GetStringPtr(StrID_Name),
                                 kestrune::kMajorVersion, kestrune::kMinorVersion, kestrune::kBugVersion,
                                 GetStringPtr(StrID_Description));
    return PF_Err_NONE;
}

// Version and flags come from the declaration header, the same constants the static description is
// built from, so the two cannot differ.
PF_Err GlobalSetup(PF_OutData* out_data) {
    out_data->my_version = kestrune::kVersion;
    out_data->out_flags = kestrune::kOutFlags;
    out_data->out_flags2 = kestrune::kOutFlags2;
    return PF_Err_NONE;
}

// The popup's four choices, split at each '|'; the smart render maps popup values 1 to 4 to sigmas
// 10, 15, 22 and 33.
constexpr const char* kResolutionChoices =
    "Standard Resolution|High Definition (720p)|Full High Definition (1080p)|Quad Full High Definition (4k)";

// One float slider row: the upper bound serves both the valid and the slider range, and every
// lower bound is 0.
struct SliderDefinition {
    std::int32_t id;
    int name;
    float max;
    float dephault;
    std::int16_t precision;
};

// Rows are in parameter-position order, 2 to 5, so adding them in turn between the popup at 1 and
// the checkbox at 6 keeps each id equal to its position.
constexpr SliderDefinition kSliders[] = {
    {PARAM_LOCAL_CONTRAST, StrID_Local_Contrast_Param_Name, 500.0f, 75.0f, 1},
    {PARAM_GLOBAL_CONTRAST, StrID_Global_Contrast_Param_Name, 10.0f, 2.0f, 1},
    {PARAM_GLOBAL_BALANCE, StrID_Global_Balance_Param_Name, 100.0f, 50.0f, 1},
    {PARAM_INTENSITY, StrID_Intensity_Param_Name, 100.0f, 50.0f, 0},
};

// Starts from an all-zero definition so any field a caller leaves alone is 0; the name is copied
// through the host's strcpy, which ParamsSetup checks for null first.
PF_ParamDef ClearedDefinition(const PF_InData* in_data, std::int32_t id, std::int32_t type, int name) {
    PF_ParamDef def;
    std::memset(&def, 0, sizeof def);
    def.uu.id = id;
    def.param_type = type;
    in_data->utils->ansi.strcpy(def.name, GetStringPtr(name));
    return def;
}

PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data) {
    // Checked here because RecordsPresent, for this command, only asks for in_data and out_data,
    // while both strcpy and add_param are called below.
    if (in_data->utils == nullptr || in_data->utils->ansi.strcpy == nullptr || in_data->inter.add_param == nullptr)
        return PF_Err_BAD_CALLBACK_PARAM;
    const auto add = [&](PF_ParamDef& def) { return in_data->inter.add_param(in_data->effect_ref, -1, &def); };

    PF_ParamDef popup = ClearedDefinition(in_data, PARAM_RESOLUTION, PF_Param_POPUP, StrID_Resolution_Param_Name);
    // Value and default 1 select the first choice, which the smart render turns into sigma 10.
    popup.u.popup.value = 1;
    popup.u.popup.num_choices = 4;
    popup.u.popup.dephault = 1;
    popup.u.popup.choices = kResolutionChoices;
    if (const PF_Err err = add(popup)) return err;

    for (const SliderDefinition& row : kSliders) {
        PF_ParamDef slider = ClearedDefinition(in_data, row.id, PF_Param_FLOAT_SLIDER, row.name);
        PF_FloatSliderDef& fs = slider.u.float_slider;
        fs.value = row.dephault;
        fs.valid_min = 0.0f;
        fs.slider_min = 0.0f;
        fs.valid_max = row.max;
        fs.slider_max = row.max;
        fs.dephault = row.dephault;
        fs.precision = row.precision;
        fs.display_flags = 0;
        fs.curve_tolerance = 0.05f;
        // The first failing add ends setup with its code, leaving num_params unset.
        if (const PF_Err err = add(slider)) return err;
    }

    PF_ParamDef checkbox = ClearedDefinition(in_data, PARAM_LUMINOSITY, PF_Param_CHECKBOX, StrID_Luminosity_Param_Name);
    checkbox.u.checkbox.value = 1;
    checkbox.u.checkbox.dephault = 1;
    checkbox.u.checkbox.label = "";
    if (const PF_Err err = add(checkbox)) return err;

    // Six parameters were added above; the count of 7 also takes in the input at position 0.
    out_data->num_params = NUM_PARAMS;
    return PF_Err_NONE;
}

// The host calls this when it drops a frame's pre-render data: the settings
// handle goes back to the host's handle suite.
void DeleteFrameSettings(void* pre_render_data, const SPBasicSuite* basic_suite) {
    // No record was handed over for this frame, so there is no handle to dispose.
    if (pre_render_data == nullptr) return;
    try {
        AEGP_SuiteHandler suites(basic_suite);
        suites.HandleSuite2()->host_dispose_handle(static_cast<PF_Handle>(pre_render_data));
    } catch (...) {
        // Without a handle suite the handle cannot be freed; nothing may escape into the host.
    }
}

// The checkbox becomes exactly 0 or 1 whatever non-zero value the host stores, and intensity is
// divided by 100, so the default 50 is stored as 0.5.
void FillSettings(FrameSettings& settings, const PF_ParamDef (&defs)[NUM_PARAMS]) {
    settings.Resolution = defs[PARAM_RESOLUTION].u.popup.value;
    settings.LocalContrast = static_cast<float>(defs[PARAM_LOCAL_CONTRAST].u.float_slider.value);
    settings.GlobalContrast = static_cast<float>(defs[PARAM_GLOBAL_CONTRAST].u.float_slider.value);
    settings.GlobalBalance = static_cast<float>(defs[PARAM_GLOBAL_BALANCE].u.float_slider.value);
    settings.Luminosity = defs[PARAM_LUMINOSITY].u.checkbox.value != 0 ? 1 : 0;
    settings.Intensity = static_cast<float>(defs[PARAM_INTENSITY].u.float_slider.value / 100.0);
}

// Stores the frame's settings in a host handle, checks out every parameter but the input, then
// checks out the input over the output's request and merges its rectangles into the output's.
PF_Err SmartPreRender(PF_InData* in_data, PF_PreRenderExtra* extra) {
    // The input is asked for over exactly the output's request.
    const PF_RenderRequest input_request = extra->input->output_request;

    AEGP_SuiteHandler suites(in_data->pica_basicP);
    const PF_HandleSuite2* handles = suites.HandleSuite2();
    const PF_Handle handle = handles->host_new_handle(sizeof(FrameSettings));
    if (handle == nullptr) return PF_Err_OUT_OF_MEMORY;
    auto* settings = static_cast<FrameSettings*>(handles->host_lock_handle(handle));
    if (settings == nullptr) {
        // Nothing is handed over, so nobody else would ever free it.
        handles->host_dispose_handle(handle);
        return PF_Err_NONE;
    }
    // Handed over before any checkout, so a failing checkout below still leaves the host owning
    // the handle and freeing it through DeleteFrameSettings.
    extra->output->pre_render_data = handle;
    extra->output->delete_pre_render_data_func = &DeleteFrameSettings;

    PF_Err err = PF_Err_NONE;
    PF_ParamDef defs[NUM_PARAMS];
    std::memset(defs, 0, sizeof defs);
    // Positions start at 1, skipping the input layer, and the loop stops at the first failing
    // checkout, whose code is returned.
    for (int position = PARAM_RESOLUTION; position < NUM_PARAMS && err == PF_Err_NONE; ++position) {
        err = in_data->inter.checkout_param(in_data->effect_ref, position, in_data->current_time, in_data->time_step,
                                            in_data->time_scale, &defs[position]);
    }
    if (err == PF_Err_NONE) {
        FillSettings(*settings, defs);
        PF_CheckoutResult input_result;
        std::memset(&input_result, 0, sizeof input_result);
        // Checks out the input layer over the copy of the output's request taken at the top, so
        // the input covers what the output asks for.
        err = extra->cb->checkout_layer(in_data->effect_ref, PARAM_INPUT, 0, &input_request, in_data->current_time,
                                        in_data->time_step, in_data->time_scale, &input_result);
        if (err == PF_Err_NONE) {
            UnionLRect(&input_result.result_rect, &extra->output->result_rect);
            UnionLRect(&input_result.max_result_rect, &extra->output->max_result_rect);
        }
    }
    // Reached on every path after a successful lock; only the lock is given back, the handle stays
    // with the host.
    handles->host_unlock_handle(handle);
    return err;
}

// The records and callbacks a command needs must be there; a host that
// leaves one out gets an error rather than a crash.
bool RecordsPresent(PF_Cmd cmd, const PF_InData* in_data, const PF_OutData* out_data, const void* extra) {
    // Checks for null the records and callbacks each handled command's handler uses; smart
    // pre-render needs no out_data.
    switch (cmd) {
        case PF_Cmd_GLOBAL_SETUP:
            return out_data != nullptr;
        case PF_Cmd_SMART_PRE_RENDER: {
            const auto* e = static_cast<const PF_PreRenderExtra*>(extra);
            return in_data != nullptr && in_data->inter.checkout_param != nullptr && e != nullptr &&
                   e->input != nullptr && e->output != nullptr && e->cb != nullptr && e->cb->checkout_layer != nullptr;
        }
        case PF_Cmd_SMART_RENDER: {
            const auto* e = static_cast<const PF_SmartRenderExtra*>(extra);
            return in_data != nullptr && out_data != nullptr && e != nullptr && e->input != nullptr &&
                   e->cb != nullptr && e->cb->checkout_layer_pixels != nullptr && e->cb->checkout_output != nullptr &&
                   e->cb->checkin_layer_pixels != nullptr;
        }
        default:  // About and parameter setup
            return in_data != nullptr && out_data != nullptr;
    }
}

// The first switch answers PF_Err_NONE for commands this effect doesn't handle and refuses a
// handled one with missing records, so the second sees only the five handled commands and its
// default is the smart render.
PF_Err Dispatch(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data, void* extra) {
    switch (cmd) {
        case PF_Cmd_ABOUT:
        case PF_Cmd_GLOBAL_SETUP:
        case PF_Cmd_PARAMS_SETUP:
        case PF_Cmd_SMART_PRE_RENDER:
        case PF_Cmd_SMART_RENDER:
            if (!RecordsPresent(cmd, in_data, out_data, extra)) return PF_Err_BAD_CALLBACK_PARAM;
            break;
        default:
            return PF_Err_NONE;
    }
    switch (cmd) {
        case PF_Cmd_ABOUT:
            return About(in_data, out_data);
        case PF_Cmd_GLOBAL_SETUP:
            return GlobalSetup(out_data);
        case PF_Cmd_PARAMS_SETUP:
            return ParamsSetup(in_data, out_data);
        case PF_Cmd_SMART_PRE_RENDER:
            return SmartPreRender(in_data, static_cast<PF_PreRenderExtra*>(extra));
        default:
            return ZoSmartRender(in_data, out_data, static_cast<PF_SmartRenderExtra*>(extra));
    }
}

}  // namespace

// params and output go unused; each handler reads what it needs from in_data, out_data or the
// command's extra record.
extern "C" KESTRUNE_EXPORT PF_Err EntryPointFunc(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                                                 PF_ParamList params, PF_LayerDef* output, void* extra) {
    (void)params;
    (void)output;
    // Commands beyond the last one this effect knows, negative ones included.
    if (static_cast<std::uint32_t>(cmd) > static_cast<std::uint32_t>(PF_Cmd_SMART_RENDER)) return PF_Err_NONE;
    // Every exception stops here: a thrown host code is returned as is, both kinds of failed
    // allocation become PF_Err_OUT_OF_MEMORY, and anything else, such as the fault hooks' unknown
    // type, becomes PF_Err_INTERNAL_STRUCT_DAMAGED, so nothing unwinds into the host.
    try {
        return Dispatch(cmd, in_data, out_data, extra);
    } catch (PF_Err code) {
        return code;
    } catch (const NO_MEMORY_ERROR&) {
        return PF_Err_OUT_OF_MEMORY;
    } catch (const std::bad_alloc&) {
        return PF_Err_OUT_OF_MEMORY;
    } catch (...) {
        return PF_Err_INTERNAL_STRUCT_DAMAGED;
    }
}
