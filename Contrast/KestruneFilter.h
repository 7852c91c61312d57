// The contrast algorithm: local and global contrast enhancement of a
// three-plane RGB image, optionally on luma only, clamped and blended with the
// input by intensity. Knows nothing of the host.
#pragma once

#include "ZoImage.h"

int Kestrune(ZoImage& src, ZoImage& dst, bool luminosity, float intensity, float sigma, float localLevel,
             float globalContrast, float midpoint);
