// Pixel access, filling and allocation failure injection for tests of image
// operations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>

#include <gtest/gtest.h>

#include "ZoAllocationGate.h"
#include "ZoImage.h"

namespace zo::test {

inline float& PixelAt(const ZoImage& image, int plane, int x, int y) {
    auto* row = reinterpret_cast<char*>(image.Planes[plane]) + static_cast<std::ptrdiff_t>(y) * image.Steps[plane];
    return reinterpret_cast<float*>(row)[x];
}

inline std::uint32_t Bits(float v) {
    std::uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// True when both images have one shape and every pixel the same bits.
inline ::testing::AssertionResult SamePixels(const ZoImage& a, const ZoImage& b) {
    if (a.NumPlanes != b.NumPlanes || a.Size.width != b.Size.width || a.Size.height != b.Size.height)
        return ::testing::AssertionFailure() << "shapes differ";
    for (int p = 0; p < a.NumPlanes; ++p)
        for (int y = 0; y < a.Size.height; ++y)
            for (int x = 0; x < a.Size.width; ++x)
                if (Bits(PixelAt(a, p, x, y)) != Bits(PixelAt(b, p, x, y)))
                    return ::testing::AssertionFailure() << "plane " << p << " (" << x << ", " << y
                                                         << "): " << PixelAt(a, p, x, y) << " vs "
                                                         << PixelAt(b, p, x, y);
    return ::testing::AssertionSuccess();
}

inline ZoImage CopyOf(const ZoImage& image) {
    ZoImage copy;
    copy = image;
    return copy;
}

// Sets every pixel of every plane to valueAt(plane, x, y).
template <class F>
void FillImage(ZoImage& image, F valueAt) {
    for (int p = 0; p < image.NumPlanes; ++p)
        for (int y = 0; y < image.Size.height; ++y)
            for (int x = 0; x < image.Size.width; ++x) PixelAt(image, p, x, y) = valueAt(p, x, y);
}

inline void FillRandom(ZoImage& image, std::uint32_t seed, float low = 0.0f, float high = 1.0f) {
    std::mt19937 engine(seed);
    std::uniform_real_distribution<float> value(low, high);
    FillImage(image, [&](int, int, int) { return value(engine); });
}

// Lets the first `allowed` aligned allocations (planes and work buffers)
// through and refuses every later one while it lives.
class AllocationBudget {
public:
    explicit AllocationBudget(int allowed) {
        allowed_ = allowed;
        made_ = 0;
        zo::SetAllocationGate(&Gate);
    }
    ~AllocationBudget() { zo::SetAllocationGate(nullptr); }
    AllocationBudget(const AllocationBudget&) = delete;
    AllocationBudget& operator=(const AllocationBudget&) = delete;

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
