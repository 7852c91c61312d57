// High-pass filters: the source minus its Gaussian blur, centred on mid-grey.
#include <memory>

#include "ZoImage.h"

ImageHighPassFilterParameters ZoImage::HighPassFilter(float sigma) const { return {this, sigma}; }

// 0.5 + 0.5 (S - G), computed as ((1 + (-G)) * 0.5) + (S * 0.5). The
// destination takes the blurred planes over instead of copying them, so it
// ends with the source's shape whatever it held before. When the source is
// the destination, the half source is read after the blur has replaced it.
void ZoImage::operator=(const ImageHighPassFilterParameters& r) {
    const ZoImage& source = *r.Image;
    AllocateLike(source);
    *this = source.GaussBlur_R(r.Sigma, 3);
    *this *= -1.0f;
    *this += 1.0f;
    *this *= 0.5f;
    ZoImage half;
    half = source * 0.5f;
    *this += half;
}

// (S + 0.5) - G, on the heap; the caller owns the result.
ZoImage* ZoImage::HighPassPS_R(float sigma) const {
    auto result = std::make_unique<ZoImage>();
    const ZoImage blurred(GaussBlur_R(sigma, 5));
    *result = *this + 0.5f;
    *result -= blurred;
    return result.release();
}
