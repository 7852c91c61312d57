// Work-buffer layout of the Gaussian filter, shared by the size query and the
// per-target kernels so that both agree on every byte.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>

namespace zo::gauss {

// Floats per row of a strip buffer: source rows side by side in the row pass,
// plane columns side by side in the column pass. Fixed for every target so
// that the buffer size does not depend on the processor.
constexpr std::int64_t kStrip = 32;
// Outputs computed into the block buffer before they are written out.
constexpr std::int64_t kBlock = 96;
constexpr std::int64_t kAlign = 64;
// Column strips filled together from each visit of a plane row.
constexpr std::int64_t kGroup = 4;

struct Layout {
    std::int64_t tapFloats;    // the normalised taps, padded to a whole cache line
    std::int64_t stripFloats;  // the row pass's strip or the column pass's group of strips, border included
    std::int64_t blockFloats;  // outputs on their way to the destination
    std::int64_t bytes;        // everything, plus slack to align a caller's buffer
};

// False when the buffer would not fit the int that carries its size.
inline bool MakeLayout(int width, int height, int kernelSize, Layout* layout) {
    const std::int64_t floatsPerLine = kAlign / 4;
    const std::int64_t k = kernelSize;
    Layout l{};
    l.tapFloats = (k + floatsPerLine - 1) / floatsPerLine * floatsPerLine;
    l.stripFloats = std::max<std::int64_t>(width + k - 1, kGroup * (height + k - 1)) * kStrip;
    l.blockFloats = kBlock * kStrip;
    l.bytes = (l.tapFloats + l.stripFloats + l.blockFloats) * 4 + kAlign;
    if (l.bytes > INT_MAX) return false;
    *layout = l;
    return true;
}

}  // namespace zo::gauss
