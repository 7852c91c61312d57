// Only in the fault-injection variant of the module: lets a host make the
// module's image allocations fail part-way through a command.
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "Kestrune.h"
#include "ModuleFaultHooks.h"
#include "ZoAllocationGate.h"

namespace {

std::int64_t g_allowed = -1;  // negative: no failure armed
std::int64_t g_asked = 0;

bool Gate(std::size_t) {
    ++g_asked;
    if (g_allowed < 0) return true;
    if (g_allowed == 0) return false;
    --g_allowed;
    return true;
}

}  // namespace

extern "C" KESTRUNE_EXPORT std::int64_t ZoFailAllocationsAfter(std::int64_t allowed) {
    static_assert(std::is_same_v<decltype(&ZoFailAllocationsAfter), ZoFailAllocationsAfterFunc>);
    const std::int64_t asked = g_asked;
    g_asked = 0;
    g_allowed = allowed;
    zo::SetAllocationGate(&Gate);
    return asked;
}
