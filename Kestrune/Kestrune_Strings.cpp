/*
 * Builds the string table at compile time by joining each record's parts, and looks texts up by
 * position only; the id stored in each record is never read, so the rows must stay in the enum's
 * order.
 */
#include "Kestrune_Strings.h"

#include <initializer_list>
#include <string_view>

#include "KestruneDeclaration.h"

namespace {

// Copies the parts back to back, so the description becomes its sentence, two newlines, then the
// category.
constexpr TableString MakeString(std::int32_t id, std::initializer_list<std::string_view> parts) {
    TableString record{id, {}};
    std::size_t n = 0;
    for (std::string_view part : parts) {
        for (char c : part) record.str[n++] = c;
    }
    // Keep the terminating zero inside the record (a constant-evaluation error otherwise).
    record.str[n] = '\0';
    return record;
}

}  // namespace

// constinit makes every MakeString call run at compile time, so a text too long for its 256 bytes
// stops the build instead of overrunning at load.
constinit const TableString g_strs[StrID_NUMTYPES] = {
    MakeString(StrID_NONE, {}),
    MakeString(StrID_Name, {kestrune::kEffectName}),
    MakeString(StrID_Description, {"Vantrel Tavorin is a simple, focused and highly tuned Global and Local "
                                   "Contrast Enhancement filter",
                                   "\n\n", kestrune::kCategory}),
    MakeString(StrID_Resolution_Param_Name, {"Reolution Level"}),
    MakeString(StrID_Local_Contrast_Param_Name, {"Local Contrast Level"}),
    MakeString(StrID_Global_Contrast_Param_Name, {"Global Contrast Level"}),
    MakeString(StrID_Global_Balance_Param_Name, {"Global Contrast Balance"}),
    MakeString(StrID_Intensity_Param_Name, {"Intensity Level"}),
    MakeString(StrID_Luminosity_Param_Name, {"Luminosity Mode"}),
};

const char* GetStringPtr(int position) {
    if (position < 0 || position >= StrID_NUMTYPES) position = StrID_NONE;
    return g_strs[position].str;
}
