// One row of a pixel conversion: interleaved ARGB pixels to three float
// planes and back, several pixels at a time on the best target of the
// processor. Every pixel gets exactly the result of the per-pixel rule below.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "HostInterface.h"

namespace zoae {

// Truncation toward zero to a signed 32-bit integer; a value that is not a
// number or whose truncation does not fit gives 0. An 8-bit or 16-bit channel
// keeps the low bits of it.
inline std::int32_t TruncateToInt32(float v) {
    return (v >= -2147483648.0f && v < 2147483648.0f) ? static_cast<std::int32_t>(v) : 0;
}

// What a float sample enters the planes as. The blurs of the contrast step
// would spread one sample that is not finite over a whole region, so NaN and
// -inf enter as 0 and +inf as 1; finite samples are kept bit for bit.
inline float FiniteOrStandIn(float v) {
    if (std::isfinite(v)) return v;
    return v > 0.0f ? 1.0f : 0.0f;
}

// Red, green and blue of n pixels into r, g and b; alpha is not read. Float
// samples go through FiniteOrStandIn.
void ReadRow(const PF_Pixel8* src, float* r, float* g, float* b, std::size_t n);
void ReadRow(const PF_Pixel16* src, float* r, float* g, float* b, std::size_t n);
void ReadRow(const PF_PixelFloat* src, float* r, float* g, float* b, std::size_t n);

// n pixels of dst from r, g and b, each with the alpha of the pixel of
// alpha_src at the same place. alpha_src may be dst itself.
void WriteRow(const float* r, const float* g, const float* b, const PF_Pixel8* alpha_src, PF_Pixel8* dst,
              std::size_t n);
void WriteRow(const float* r, const float* g, const float* b, const PF_Pixel16* alpha_src, PF_Pixel16* dst,
              std::size_t n);
void WriteRow(const float* r, const float* g, const float* b, const PF_PixelFloat* alpha_src, PF_PixelFloat* dst,
              std::size_t n);

}  // namespace zoae
