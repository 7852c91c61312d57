// Aligned plane and work-buffer allocation.
#include <climits>
#include <cstdint>
#include <cstdlib>

#include "ZoAllocationGate.h"
#include "ZoPrimitives.h"

namespace {

// When set, this is called with the byte count before each allocation, and a false answer fails
// the allocation as if memory ran out. Null lets every request through.
zo::AllocationGate g_gate = nullptr;

constexpr std::size_t kAlignment = 64;

void* AlignedAllocate(std::size_t bytes) {
    if (g_gate != nullptr && !g_gate(bytes)) return nullptr;
    // aligned_alloc wants a multiple of the alignment.
    const std::size_t rounded = (bytes + kAlignment - 1) & ~(kAlignment - 1);
    // This is true only when the rounding wrapped past the top of size_t, as for a byte count near
    // SIZE_MAX.
    if (rounded < bytes) return nullptr;
#if defined(_WIN32)
    return _aligned_malloc(rounded, kAlignment);
#else
    return std::aligned_alloc(kAlignment, rounded);
#endif
}

// Takes only pointers from AlignedAllocate, because each platform pairs its aligned allocator with
// its own release call.
void AlignedFree(void* ptr) {
#if defined(_WIN32)
    _aligned_free(ptr);
#else
    std::free(ptr);
#endif
}

}  // namespace

namespace zo {
void SetAllocationGate(AllocationGate gate) noexcept { g_gate = gate; }
}  // namespace zo

Ipp32f* ippiMalloc_32f_C1(int width, int height, int* pStepBytes) {
    if (pStepBytes != nullptr) *pStepBytes = 0;
    if (width < 1 || height < 1 || pStepBytes == nullptr) return nullptr;
    // Rows are padded to whole 64-byte lines: width 10 gives 40 bytes, which rounds up to 64.
    const std::int64_t step = (4 * static_cast<std::int64_t>(width) + 63) & ~std::int64_t{63};
    // The step is handed around as an int; a plane whose rows cannot be addressed that way is refused.
    if (step > INT_MAX) return nullptr;
    const std::uint64_t bytes = static_cast<std::uint64_t>(step) * static_cast<std::uint64_t>(height);
    // The division catches a product that wrapped, and sizes above half of size_t are refused as
    // well.
    if (bytes / static_cast<std::uint64_t>(height) != static_cast<std::uint64_t>(step) || bytes > SIZE_MAX / 2)
        return nullptr;
    auto* plane = static_cast<Ipp32f*>(AlignedAllocate(static_cast<std::size_t>(bytes)));
    // On failure the step stays 0, as set above.
    if (plane != nullptr) *pStepBytes = static_cast<int>(step);
    return plane;
}

void* ippMalloc(int bytes) {
    if (bytes < 1) return nullptr;
    return AlignedAllocate(static_cast<std::size_t>(bytes));
}

void ippiFree(void* ptr) {
    if (ptr != nullptr) AlignedFree(ptr);
}

void ippFree(void* ptr) {
    if (ptr != nullptr) AlignedFree(ptr);
}
