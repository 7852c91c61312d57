/*
 * Copies pixels between a RasterImage, whose float samples run red, green, blue, alpha on the
 * file's scale, and a HostWorld of the same size whose pixels run alpha, red, green, blue at the
 * matching depth. FormatOf gives the world format for each depth, and CheckMatch compares that
 * format and both sizes before either copy. Only 16-bit samples change value on the way, through
 * FileToHost16 and HostToFile16; 8-bit and float samples keep theirs.
 */
#include "HostImage.h"

#include <stdexcept>

namespace testhost {

PF_PixelFormat FormatOf(SampleDepth depth) {
    switch (depth) {
        case SampleDepth::Eight: return PF_PixelFormat_ARGB8;
        case SampleDepth::Sixteen: return PF_PixelFormat_ARGB16;
        case SampleDepth::Float: break;
    }
    return PF_PixelFormat_ARGB32F;
}

// 65535 is odd, so file * 32768 / 65535 is never exactly halfway.
std::uint16_t FileToHost16(std::uint16_t file) {
    // Adding 32767, just under half of 65535, rounds to nearest: 65535 gives 32768, and 1 gives
    // (32768 + 32767) / 65535 = 1. The largest product plus 32767 is 2147483647, so uint32 cannot
    // overflow.
    return static_cast<std::uint16_t>((std::uint32_t{file} * 32768u + 32767u) / 65535u);
}

// Halfway (host 16384) goes up; values above the host's full scale saturate.
std::uint16_t HostToFile16(std::uint16_t host) {
    if (host >= 32768) return 65535;
    // Adding 16384, half of 32768, rounds halves up: 16384 gives (16384 * 65535 + 16384) / 32768 =
    // 32768, and 1 gives 81919 / 32768 = 2.
    return static_cast<std::uint16_t>((std::uint32_t{host} * 65535u + 16384u) / 32768u);
}

namespace {

void CheckMatch(const RasterImage& image, const HostWorld& world) {
    if (world.Format() != FormatOf(image.depth) || world.Shape().width != image.width ||
        world.Shape().height != image.height)
        throw std::invalid_argument("world and image differ in size or depth");
}

}  // namespace

// Row by row: the world's rows may be padded or run upward, but each row's
// pixels lie side by side.
void ImageToWorld(const RasterImage& image, HostWorld& world) {
    CheckMatch(image, world);
    // At(0, y) throws out_of_range when x is not below the width, so a zero-width image must
    // return before any row is touched.
    if (image.width == 0) return;
    for (int y = 0; y < image.height; ++y) {
        const float* s = image.Pixel(0, y);
        switch (image.depth) {
            case SampleDepth::Eight: {
                PF_Pixel8* p = &world.At<PF_Pixel8>(0, y);
                // The float samples are truncated to bytes, and the brace order puts image channel
                // 3 (alpha) first.
                for (int x = 0; x < image.width; ++x, s += 4)
                    p[x] = {static_cast<std::uint8_t>(s[3]), static_cast<std::uint8_t>(s[0]),
                            static_cast<std::uint8_t>(s[1]), static_cast<std::uint8_t>(s[2])};
                break;
            }
            case SampleDepth::Sixteen: {
                PF_Pixel16* p = &world.At<PF_Pixel16>(0, y);
                // Each float is truncated to the file's 16-bit value, then rescaled to the host's
                // 0 to 32768 range.
                const auto host = [](float v) { return FileToHost16(static_cast<std::uint16_t>(v)); };
                for (int x = 0; x < image.width; ++x, s += 4) p[x] = {host(s[3]), host(s[0]), host(s[1]), host(s[2])};
                break;
            }
            case SampleDepth::Float: {
                PF_PixelFloat* p = &world.At<PF_PixelFloat>(0, y);
                // Float samples are copied unchanged; only the channel order moves.
                for (int x = 0; x < image.width; ++x, s += 4) p[x] = {s[3], s[0], s[1], s[2]};
                break;
            }
        }
    }
}

void WorldToImage(const HostWorld& world, RasterImage& image) {
    CheckMatch(image, world);
    if (image.width == 0) return;
    for (int y = 0; y < image.height; ++y) {
        float* d = image.Pixel(0, y);
        switch (image.depth) {
            case SampleDepth::Eight: {
                const PF_Pixel8* p = &world.At<PF_Pixel8>(0, y);
                // The 8-bit world values are stored as floats on the same 0 to 255 scale, back in
                // red, green, blue, alpha order.
                for (int x = 0; x < image.width; ++x, d += 4)
                    d[0] = p[x].red, d[1] = p[x].green, d[2] = p[x].blue, d[3] = p[x].alpha;
                break;
            }
            case SampleDepth::Sixteen: {
                const PF_Pixel16* p = &world.At<PF_Pixel16>(0, y);
                for (int x = 0; x < image.width; ++x, d += 4) {
                    // Host values are rescaled to the file's 0 to 65535 range; anything at or
                    // above 32768 becomes 65535.
                    d[0] = HostToFile16(p[x].red), d[1] = HostToFile16(p[x].green);
                    d[2] = HostToFile16(p[x].blue), d[3] = HostToFile16(p[x].alpha);
                }
                break;
            }
            case SampleDepth::Float: {
                const PF_PixelFloat* p = &world.At<PF_PixelFloat>(0, y);
                for (int x = 0; x < image.width; ++x, d += 4)
                    d[0] = p[x].red, d[1] = p[x].green, d[2] = p[x].blue, d[3] = p[x].alpha;
                break;
            }
        }
    }
}

}  // namespace testhost
