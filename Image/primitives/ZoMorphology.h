// The shape of a morphology state, shared by its allocation and its kernels.
#pragma once

#include <cstddef>

namespace zo {

// The cells a kernel combines in one pass over a row.
constexpr std::ptrdiff_t kMorphMaxCellsPerPass = 64;

// A non-zero mask cell, (x, y) within the mask.
struct MorphCell {
    std::ptrdiff_t x;
    std::ptrdiff_t y;
};

struct MorphShape {
    std::ptrdiff_t roiWidth;   // the widest region the state serves
    std::ptrdiff_t maskWidth;
    std::ptrdiff_t maskHeight;
    std::ptrdiff_t anchorX;
    std::ptrdiff_t anchorY;
    std::ptrdiff_t cellCount;  // non-zero cells, row by row
    std::ptrdiff_t ringStride; // floats per ring row: roiWidth + maskWidth - 1
};

}  // namespace zo
