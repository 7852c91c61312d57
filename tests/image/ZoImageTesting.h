// Helpers for tests of ZoImage operations: pixel access, filling, bitwise
// comparison and an allocation budget that makes plane and work-buffer
// allocations fail from a chosen one on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>

#include "TestPlanes.h"  // Bits
#include "ZoAllocationGate.h"
#include "ZoImage.h"

namespace zo::test {

inline float& At(const ZoImage& image, int plane, int x, int y) {
    auto* row = reinterpret_cast<char*>(image.Planes[plane]) + static_cast<std::ptrdiff_t>(y) * image.Steps[plane];
    return reinterpret_cast<float*>(row)[x];
}

// Sets every pixel of every plane to value(plane, x, y).
template <class F>
void Fill(const ZoImage& image, F value) {
    for (int p = 0; p < image.NumPlanes; ++p)
        for (int y = 0; y < image.Size.height; ++y)
            for (int x = 0; x < image.Size.width; ++x) At(image, p, x, y) = value(p, x, y);
}

template <class F>
ZoImage Filled(IppiSize size, int planes, F value) {
    ZoImage image(size, planes);
    Fill(image, value);
    return image;
}

// Uniform random values in [low, high), the same for the same seed.
inline void FillRandom(const ZoImage& image, std::uint32_t seed, float low = 0.0f, float high = 1.0f) {
    std::mt19937 engine(seed);
    std::uniform_real_distribution<float> value(low, high);
    Fill(image, [&](int, int, int) { return value(engine); });
}

inline ZoImage CopyOf(const ZoImage& image) {
    ZoImage copy;
    copy = image;
    return copy;
}

// A value that differs by plane and place and is not a round number.
inline float Varied(int plane, int x, int y) {
    return 0.37f * static_cast<float>(plane + 1) + 0.113f * static_cast<float>(x) - 0.071f * static_cast<float>(y);
}

// True when plane `pa` of a and plane `pb` of b hold the same bits over `region`.
inline bool SamePlane(const ZoImage& a, int pa, const ZoImage& b, int pb, IppiSize region) {
    for (int y = 0; y < region.height; ++y)
        for (int x = 0; x < region.width; ++x)
            if (Bits(At(a, pa, x, y)) != Bits(At(b, pb, x, y))) return false;
    return true;
}

inline bool SamePlane(const ZoImage& a, const ZoImage& b, int plane) { return SamePlane(a, plane, b, plane, a.Size); }

// Lets the first `allowed` plane and work-buffer allocations through and
// refuses every one after them, for as long as it lives.
class AllocationBudget {
public:
    explicit AllocationBudget(int allowed) {
        allowed_ = allowed;
        made_ = 0;
        zo::SetAllocationGate(Gate);
    }
    ~AllocationBudget() { zo::SetAllocationGate(nullptr); }
    AllocationBudget(const AllocationBudget&) = delete;
    AllocationBudget& operator=(const AllocationBudget&) = delete;

    // Allocations let through so far.
    static int Made() { return made_; }

private:
    static bool Gate(std::size_t) {
        if (made_ >= allowed_) return false;
        ++made_;
        return true;
    }
    static inline int allowed_ = 0;
    static inline int made_ = 0;
};

}  // namespace zo::test
