// Internal helpers of the ZoImage operations.
//
// Operations over two or three images never run past either image: the plane
// loops stop at the smaller plane count and the region is the part common to
// all sizes. For images of equal shape this is the destination's own Size.
#pragma once

#include <algorithm>

#include "ZoImage.h"

inline IppiSize CommonRegion(IppiSize a, IppiSize b) {
    return {std::min(a.width, b.width), std::min(a.height, b.height)};
}

inline IppiSize CommonRegion(IppiSize a, IppiSize b, IppiSize c) { return CommonRegion(CommonRegion(a, b), c); }

// Runs `step(source plane, its step, destination plane, its step, region)` on
// each plane that both images have, over their common region.
template <class Step>
void EachCommonPlane(const ZoImage& source, ZoImage& destination, Step step) {
    const int count = std::min(source.NumPlanes, destination.NumPlanes);
    const IppiSize region = CommonRegion(source.Size, destination.Size);
    for (int i = 0; i < count; ++i)
        step(source.Planes[i], source.Steps[i], destination.Planes[i], destination.Steps[i], region);
}
