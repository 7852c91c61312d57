// Effect worlds that the test host owns: 8-bit, 16-bit and 32-bit float ARGB
// buffers with any row padding, rows running down or up in memory, and guard
// bytes around them so that a test can prove nothing outside the pixels was
// written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "HostInterface.h"

namespace testhost {

struct WorldShape {
    int width = 0;
    int height = 0;
    // Bytes after the last pixel of each row; a multiple of the channel size.
    int padBytes = 0;
    // Rows running upward in memory: rowbytes is negative.
    bool upward = false;
};

class HostWorld {
public:
    // format is one of the three ARGB codes; a world of another format keeps
    // its code (for the world suite) and has 4-byte pixels.
    HostWorld(PF_PixelFormat format, WorldShape shape);
    HostWorld(const HostWorld&) = delete;
    HostWorld& operator=(const HostWorld&) = delete;

    PF_EffectWorld* World() { return &world_; }
    const PF_EffectWorld* World() const { return &world_; }
    PF_PixelFormat Format() const { return format_; }
    const WorldShape& Shape() const { return shape_; }
    int PixelSize() const { return pixelSize_; }
    // Address of pixel (0, 0), what the pixel access callbacks give.
    void* FirstPixel() { return world_.data; }

    template <typename Pixel>
    Pixel& At(int x, int y) {
        return *reinterpret_cast<Pixel*>(PixelAddress(x, y));
    }
    template <typename Pixel>
    const Pixel& At(int x, int y) const {
        return *reinterpret_cast<const Pixel*>(PixelAddress(x, y));
    }
    // The PixelSize() bytes of pixel (x, y).
    const std::uint8_t* PixelBytes(int x, int y) const { return PixelAddress(x, y); }

    // Sets every byte, padding and guards included.
    void FillBytes(std::uint8_t value);
    // Every byte that is not a pixel (padding between rows, guards around the
    // buffer) still holds value.
    bool OnlyPixelsChanged(std::uint8_t value) const;
    // All bytes of the buffer, guards included, for before-and-after checks.
    const std::vector<std::uint8_t>& Bytes() const { return storage_; }

    // The world of a PF_EffectWorld that this host handed out, or null.
    static HostWorld* From(const PF_EffectWorld* world);

private:
    std::uint8_t* PixelAddress(int x, int y) const;
    bool IsPixelByte(std::size_t offset) const;

    PF_EffectWorld world_{};
    PF_PixelFormat format_;
    WorldShape shape_;
    int pixelSize_;
    std::size_t stride_;
    std::size_t firstRow_;  // offset of row 0 in storage_
    std::vector<std::uint8_t> storage_;
};

// Bytes per pixel of a format: 4, 8 or 16 (4 for an unknown code).
int PixelSizeOf(PF_PixelFormat format);

}  // namespace testhost
