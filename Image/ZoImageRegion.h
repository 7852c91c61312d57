// Internal helpers of the ZoImage operations.
//
// Operations over two or three images never run past either image: the plane
// loops stop at the smaller plane count and the region is the part common to
// all sizes. For images of equal shape this is the destination's own Size.
#pragma once

#include <algorithm>

#include "ZoPrimitives.h"

inline IppiSize CommonRegion(IppiSize a, IppiSize b) {
    return {std::min(a.width, b.width), std::min(a.height, b.height)};
}

inline IppiSize CommonRegion(IppiSize a, IppiSize b, IppiSize c) { return CommonRegion(CommonRegion(a, b), c); }
