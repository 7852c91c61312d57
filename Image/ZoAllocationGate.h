// Seam for proving that every failure to allocate is handled: when a gate is
// set, ippiMalloc_32f_C1 and ippMalloc ask it before each allocation, and a
// false answer makes the allocation fail as if memory had run out.
#pragma once

#include <cstddef>

namespace zo {

using AllocationGate = bool (*)(std::size_t bytes);

// Null restores normal allocation. Not thread-safe: set it before the work starts.
void SetAllocationGate(AllocationGate gate) noexcept;

}  // namespace zo
