// What the effect declares about itself: its names, version and capability
// flags. Global setup, the string table and the static description all take
// their values from here, so the three cannot disagree.
#pragma once

#include <cstdint>
#include <string_view>

#include "HostInterface.h"

namespace kestrune {

inline constexpr std::string_view kEffectName = "Vantrel Tavorin 2";
inline constexpr std::string_view kCategory = "Vantrel Algorithms";
inline constexpr std::string_view kMatchName = "ADBE Kestrune";
inline constexpr std::string_view kEntryPointName = PF_ENTRY_POINT_NAME;

inline constexpr int kMajorVersion = 2;
inline constexpr int kMinorVersion = 0;
inline constexpr int kBugVersion = 0;
inline constexpr int kStageVersion = 0;
inline constexpr int kBuildVersion = 0;

inline constexpr std::uint32_t kVersion =
    PF_VERSION(kMajorVersion, kMinorVersion, kBugVersion, kStageVersion, kBuildVersion);
inline constexpr std::uint32_t kOutFlags = PF_OutFlag_DEEP_COLOR_AWARE | PF_OutFlag_USE_OUTPUT_EXTENT;
inline constexpr std::uint32_t kOutFlags2 = PF_OutFlag2_SUPPORTS_SMART_RENDER | PF_OutFlag2_FLOAT_COLOR_AWARE;

// Versions of the description format and of the effect interface the module is built for.
inline constexpr std::uint16_t kDescriptionVersionMajor = 2;
inline constexpr std::uint16_t kDescriptionVersionMinor = 1;
inline constexpr std::uint16_t kInterfaceVersionMajor = 13;
inline constexpr std::uint16_t kInterfaceVersionMinor = 2;

static_assert(kVersion == 0x00100000u);
static_assert(kOutFlags == 0x02000040u);
static_assert(kOutFlags2 == 0x00001400u);

}  // namespace kestrune
