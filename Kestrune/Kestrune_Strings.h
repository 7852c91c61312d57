// The effect's string table: its name, the About description and the
// parameter names, by position.
#pragma once

#include <cstdint>

enum {
    StrID_NONE,
    StrID_Name,
    StrID_Description,
    StrID_Resolution_Param_Name,
    StrID_Local_Contrast_Param_Name,
    StrID_Global_Contrast_Param_Name,
    StrID_Global_Balance_Param_Name,
    StrID_Intensity_Param_Name,
    StrID_Luminosity_Param_Name,
    StrID_NUMTYPES
};

struct TableString {
    std::int32_t id;
    char str[256];
};

extern const TableString g_strs[StrID_NUMTYPES];

// The text of the record at a position; any position outside the table gives
// the empty text of position 0.
const char* GetStringPtr(int position);
