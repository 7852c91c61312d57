// Only in the fault-injection variant of the module: lets a host make the
// module's image allocations fail, or throw, part-way through a command, or
// start a thread there.
#include <cstddef>
#include <cstdint>
#include <new>
#include <thread>
#include <type_traits>

#include "Kestrune.h"
#include "ModuleFaultHooks.h"
#include "ZoAllocationGate.h"

namespace {

// A type that nothing in the module catches by name.
struct UnknownFailure {};

enum class Failure { ReturnNull, ThrowBadAlloc, ThrowUnknown, StartThread };

std::int64_t g_allowed = -1;  // negative: no failure armed
std::int64_t g_asked = 0;
Failure g_failure = Failure::ReturnNull;

bool Gate(std::size_t) {
    ++g_asked;
    if (g_allowed < 0) return true;
    if (g_allowed > 0) {
        --g_allowed;
        return true;
    }
    switch (g_failure) {
        case Failure::ThrowBadAlloc: throw std::bad_alloc();
        case Failure::ThrowUnknown: throw UnknownFailure{};
        case Failure::StartThread:
            // Joined at once: only a host that counts the threads started sees it.
            std::thread([] {}).join();
            return true;
        default: return false;
    }
}

std::int64_t Arm(std::int64_t allowed, Failure failure) {
    const std::int64_t asked = g_asked;
    g_asked = 0;
    g_allowed = allowed;
    g_failure = failure;
    zo::SetAllocationGate(&Gate);
    return asked;
}

}  // namespace

extern "C" KESTRUNE_EXPORT std::int64_t ZoFailAllocationsAfter(std::int64_t allowed) {
    static_assert(std::is_same_v<decltype(&ZoFailAllocationsAfter), ZoFailAllocationsAfterFunc>);
    return Arm(allowed, Failure::ReturnNull);
}

extern "C" KESTRUNE_EXPORT std::int64_t ZoThrowFromAllocationsAfter(std::int64_t allowed, std::int32_t kind) {
    static_assert(std::is_same_v<decltype(&ZoThrowFromAllocationsAfter), ZoThrowFromAllocationsAfterFunc>);
    switch (kind) {
        case ZO_THROW_BAD_ALLOC: return Arm(allowed, Failure::ThrowBadAlloc);
        case ZO_THROW_UNKNOWN: return Arm(allowed, Failure::ThrowUnknown);
        default: return Arm(-1, Failure::ReturnNull);
    }
}

extern "C" KESTRUNE_EXPORT std::int64_t ZoStartThreadFromAllocationsAfter(std::int64_t allowed) {
    static_assert(std::is_same_v<decltype(&ZoStartThreadFromAllocationsAfter), ZoStartThreadFromAllocationsAfterFunc>);
    return Arm(allowed, Failure::StartThread);
}
