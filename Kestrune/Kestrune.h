// Shared between the entry point and the smart render: parameter positions,
// the pre-render record of a frame and the smart render itself.
#pragma once

#include <cstdint>

#include "HostInterface.h"

// What the module exports; everything else is hidden.
#if defined(_WIN32)
#define KESTRUNE_EXPORT __declspec(dllexport)
#else
#define KESTRUNE_EXPORT [[gnu::visibility("default")]]
#endif

// Positions in the host's parameter array; each parameter's id equals its position.
enum {
    PARAM_INPUT = 0,
    PARAM_RESOLUTION,
    PARAM_LOCAL_CONTRAST,
    PARAM_GLOBAL_CONTRAST,
    PARAM_GLOBAL_BALANCE,
    PARAM_INTENSITY,
    PARAM_LUMINOSITY,
    NUM_PARAMS
};

// One frame's settings, read at smart pre-render and kept in a host handle
// until the smart render of the same frame.
struct FrameSettings {
    std::int32_t Resolution;
    float LocalContrast;
    float GlobalContrast;
    float GlobalBalance;
    std::uint8_t Luminosity;
    float Intensity;
};

// Renders one frame; returns the first non-zero host code met. May throw an
// int host code or a failed allocation, which the entry point answers.
PF_Err ZoSmartRender(PF_InData* in_data, PF_OutData* out_data, PF_SmartRenderExtra* extra);
