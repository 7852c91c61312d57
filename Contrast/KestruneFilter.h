// The contrast algorithm: local and global contrast enhancement of a
// three-plane RGB image, optionally on luma only, clamped and blended with the
// input by intensity. Knows nothing of the host.
#pragma once

#include "ZoImage.h"

// RGB to YUV and back; row c gives destination plane c, column 3 an offset.
// They are not exact inverses: their product misses the identity by up to
// about 2e-5 per entry.
extern const float RGBtoYUV[3][4];
extern const float YUVtoRGB[3][4];

// Enhances src into dst, which is empty or shaped like src, and leaves src
// multiplied by 1 - intensity. Returns 1. A dst that already holds planes of
// another count or size is refused: the call returns 0 and changes neither.
int Kestrune(ZoImage& src, ZoImage& dst, bool luminosity, float intensity, float sigma, float localLevel,
             float globalContrast, float midpoint);
