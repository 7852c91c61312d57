// A plane for primitive tests: rows padded past the region and the first
// pixel deliberately off any vector alignment, with every padding float set
// to a sentinel so that a stray write shows.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "ZoPrimitives.h"

namespace zo::test {

inline std::uint32_t Bits(float v) {
    std::uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

inline float FromBits(std::uint32_t b) {
    float v;
    std::memcpy(&v, &b, sizeof v);
    return v;
}

// A NaN with a payload no kernel produces.
inline float Sentinel() { return FromBits(0x7fa5a5a5u); }

class TestPlane {
public:
    // padFloats floats follow each row; the plane starts one float past an aligned address.
    TestPlane(int width, int height, int padFloats = 5)
        : width_(width), height_(height), rowFloats_(width + padFloats),
          storage_(1 + static_cast<std::size_t>(rowFloats_) * height + 1, Sentinel()) {}

    float* data() { return storage_.data() + 1; }
    const float* data() const { return storage_.data() + 1; }
    int step() const { return 4 * rowFloats_; }
    IppiSize size() const { return {width_, height_}; }
    int width() const { return width_; }
    int height() const { return height_; }

    float& at(int x, int y) { return data()[static_cast<std::size_t>(y) * rowFloats_ + x]; }
    float at(int x, int y) const { return data()[static_cast<std::size_t>(y) * rowFloats_ + x]; }

    template <class F>
    void Fill(F valueAt) {
        for (int y = 0; y < height_; ++y)
            for (int x = 0; x < width_; ++x) at(x, y) = valueAt(x, y);
    }

    // True when no float outside the region differs from the sentinel.
    bool PaddingIntact() const {
        for (std::size_t i = 0; i < storage_.size(); ++i) {
            const std::ptrdiff_t k = static_cast<std::ptrdiff_t>(i) - 1;
            const bool inside = k >= 0 && k / rowFloats_ < height_ && k % rowFloats_ < width_;
            if (!inside && Bits(storage_[i]) != Bits(Sentinel())) return false;
        }
        return true;
    }

    // The region's pixels, row by row, as bits.
    std::vector<std::uint32_t> RegionBits() const {
        std::vector<std::uint32_t> bits;
        for (int y = 0; y < height_; ++y)
            for (int x = 0; x < width_; ++x) bits.push_back(Bits(at(x, y)));
        return bits;
    }

private:
    int width_;
    int height_;
    int rowFloats_;
    std::vector<float> storage_;
};

}  // namespace zo::test
