// Between image files and host worlds: the host's scale for each depth.
// 8-bit and float samples map one to one; 16-bit files run from 0 to 65535
// and the host's 16-bit channels from 0 to 32768, so they are rescaled,
// rounded to nearest.
#pragma once

#include <cstdint>

#include "HostInterface.h"
#include "HostWorld.h"
#include "ImageFile.h"

namespace testhost {

PF_PixelFormat FormatOf(SampleDepth depth);

std::uint16_t FileToHost16(std::uint16_t file);
std::uint16_t HostToFile16(std::uint16_t host);

// Writes the image's pixels into a world of the same size and depth.
void ImageToWorld(const RasterImage& image, HostWorld& world);
// Reads the world's pixels into an image of the same size and depth; keeps
// the image's hasAlpha.
void WorldToImage(const HostWorld& world, RasterImage& image);

}  // namespace testhost
