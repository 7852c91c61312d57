// Linear-light blend and overlay of two images, each a fixed chain of
// whole-image steps rounded one by one. The image operations they are made
// of stop at the smaller plane count and the common region of their operands,
// so operands of different shapes never take an access outside a plane.
#include "ZoImage.h"

ImageBlendParameters ZoImage::Blend_R(const ZoImage& other, float weight) const { return {this, &other, weight}; }

ImageOverlayBlendParameters ZoImage::OverlayBlend_R(const ZoImage& other) const { return {this, &other}; }

// w (2A + B - 1) + (1 - w) B, not clamped.
void ZoImage::operator=(const ImageBlendParameters& r) {
    const ZoImage& a = *r.Image;
    const ZoImage& b = *r.Other;
    AllocateLike(a);
    *this = a * 2.0f;
    *this += b;
    *this -= 1.0f;
    *this *= r.Weight;
    const float k = 1.0f - r.Weight;
    ZoImage t;
    t = b * k;
    *this += t;
}

// 2AB where A < 0.5, 1 - 2 (1 - A)(1 - B) where A > 0.5, the mean of both
// where A is exactly 0.5; not clamped. The temporaries go in the order M, N, S.
void ZoImage::operator=(const ImageOverlayBlendParameters& r) {
    const ZoImage& a = *r.Image;
    const ZoImage& b = *r.Other;
    AllocateLike(a);
    *this = b * 2.0f;
    *this *= a;  // the multiply branch, 2AB

    ZoImage s;
    s = b * -1.0f;
    s += 1.0f;  // 1 - B
    ZoImage n;
    n = a * -1.0f;
    n += 1.0f;  // 1 - A
    s *= n;
    s *= 2.0f;
    s *= -1.0f;
    s += 1.0f;  // the screen branch, 1 - 2 (1 - A)(1 - B)

    ZoImage m;
    m = a.Threshold_R(0.5f, 1.0f, 0.5f, 0.0f);  // 1 below 0.5, 0 above, 0.5 at it
    *this *= m;
    m *= -1.0f;
    m += 1.0f;
    s *= m;
    *this += s;
}
