// Gaussian blur of every plane, with the kernel size derived from sigma.
#include <cmath>
#include <memory>

#include "ZoImage.h"
#include "ZoImageRegion.h"

namespace {

struct WorkBufferFree {
    void operator()(Ipp8u* buffer) const { ippFree(buffer); }
};
using WorkBuffer = std::unique_ptr<Ipp8u, WorkBufferFree>;

// Taps across and down for the radius ceil(factor * sigma), the product
// rounded to single precision first (sigma 10 with factor 5 is radius 50).
// A radius of 0 or below gives a size the filter refuses; so does NaN, and so
// does a sigma the filter would refuse (a negative one times a negative
// factor), so that no blur is returned unwritten. A kernel too long to count
// in an int cannot be held in memory either.
int KernelSize(float factor, float sigma) {
    const float p = factor * sigma;
    if (!(p > 0.0f) || !(sigma > 0.0f)) return 1;
    const float radius = std::ceil(p);
    if (radius >= static_cast<float>(1 << 30)) throw NO_MEMORY_ERROR();
    return 2 * static_cast<int>(radius) + 1;
}

// One block for all planes of a call. A kernel the filter refuses leaves the
// size at 0, and a block of 0 bytes is no block: both end as out of memory.
WorkBuffer AllocateWorkBuffer(IppiSize region, int kernelSize) {
    int bytes = 0;
    ippiFilterGaussGetBufferSize_32f_C1R(region, kernelSize, &bytes);
    WorkBuffer buffer(static_cast<Ipp8u*>(ippMalloc(bytes)));
    if (!buffer) throw NO_MEMORY_ERROR();
    return buffer;
}

void BlurPlanes(const ZoImage& source, ZoImage& destination, int kernelSize, float sigma, Ipp8u* buffer) {
    EachCommonPlane(source, destination, [&](const Ipp32f* s, int sStep, Ipp32f* d, int dStep, IppiSize region) {
        ippiFilterGaussBorder_32f_C1R(s, sStep, d, dStep, region, kernelSize, sigma, ippBorderRepl, 0.0f, buffer);
    });
}

}  // namespace

ZoImage* ZoImage::GaussBlur_R(float sigma, int factor) const {
    // Everything made here is released if any step throws.
    auto result = std::make_unique<ZoImage>(Size, NumPlanes);
    const int kernelSize = KernelSize(static_cast<float>(factor), sigma);
    WorkBuffer buffer = AllocateWorkBuffer(Size, kernelSize);
    BlurPlanes(*this, *result, kernelSize, sigma, buffer.get());
    return result.release();
}

ImageBlurredParameters ZoImage::Blurred_R(float sigma) const { return {this, sigma}; }

void ZoImage::operator=(const ImageBlurredParameters& r) {
    const ZoImage& source = *r.Image;
    AllocateLike(source);
    const int kernelSize = KernelSize(3.0f, r.Sigma);
    const IppiSize region = CommonRegion(Size, source.Size);
    WorkBuffer buffer = AllocateWorkBuffer(region, kernelSize);
    BlurPlanes(source, *this, kernelSize, r.Sigma, buffer.get());
}
