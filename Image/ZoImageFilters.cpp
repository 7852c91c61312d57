// Separable filter, threshold, logarithm, absolute value, dilation and erosion.
//
// Every loop stops at the smaller plane count of source and destination and
// works over the part common to both sizes, so mismatched operands never take
// an access outside a plane.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>

#include "ZoImage.h"
#include "ZoImageRegion.h"

namespace {

// The padded plane is read from `anchor` pixels before the region to `anchor`
// after it; a kernel that reaches farther would read outside it.
bool FitsItsPadding(const Kernel& kernel) {
    return kernel.Taps != nullptr && kernel.Length >= 1 && kernel.Anchor >= 0 &&
           kernel.Length <= 2 * static_cast<std::int64_t>(kernel.Anchor) + 1;
}

struct MorphStateFree {
    void operator()(IppiMorphState* state) const { ippiMorphologyFree(state); }
};

using MorphPrimitive = IppStatus (*)(const Ipp32f*, int, Ipp32f*, int, IppiSize, IppiMorphState*);

// A state that cannot be made from the mask and radius leaves the destination
// unwritten; one that finds no memory is out of memory like any work buffer.
void Morph(const ZoImage& source, ZoImage& destination, const unsigned char* mask, int radius,
           MorphPrimitive primitive) {
    if (radius < 0 || radius > (INT_MAX - 1) / 2) return;
    const int size = 2 * radius + 1;
    const IppiSize region = CommonRegion(source.Size, destination.Size);
    IppiMorphState* made = nullptr;
    if (ippiMorphologyInitAlloc_32f_C1R(region.width, mask, {size, size}, {radius, radius}, &made) ==
        ippStsMemAllocErr)
        throw NO_MEMORY_ERROR();
    const std::unique_ptr<IppiMorphState, MorphStateFree> state(made);
    if (!state) return;
    EachCommonPlane(source, destination, [&](const Ipp32f* s, int ss, Ipp32f* d, int ds, IppiSize roi) {
        primitive(s, ss, d, ds, roi, state.get());
    });
}

}  // namespace

Image_Filter_Params ZoImage::Filter_R(const Kernel& kernel) const { return {this, &kernel}; }

Image_Threshold_Params ZoImage::Threshold_R(float thresholdLT, float valueLT, float thresholdGT,
                                            float valueGT) const {
    return {this, thresholdLT, valueLT, thresholdGT, valueGT};
}

Image_Log_Params ZoImage::Log_R() const { return {this}; }

ImageAbsParams ZoImage::Abs_R() const { return {this}; }

ImageDilateParameters ZoImage::Dilate_R(const unsigned char* mask, int radius) const { return {this, mask, radius}; }

ImageErodeParameters ZoImage::Erode_R(const unsigned char* mask, int radius) const { return {this, mask, radius}; }

// Rows, then columns, each pass reading a copy of its input with the border
// replicated. Each source plane is copied out before its destination plane is
// written, so the source may be the destination.
void ZoImage::operator=(const Image_Filter_Params& r) {
    const ZoImage& source = *r.Image;
    const Kernel& kernel = *r.FilterKernel;
    AllocateLike(source);
    if (!FitsItsPadding(kernel)) return;
    const int a = kernel.Anchor;
    const IppiSize region = CommonRegion(Size, source.Size);
    const int count = std::min(NumPlanes, source.NumPlanes);
    if (count == 0 || region.width < 1 || region.height < 1) return;
    const std::int64_t paddedWidth = region.width + 2 * static_cast<std::int64_t>(a);
    const std::int64_t paddedHeight = region.height + 2 * static_cast<std::int64_t>(a);
    // A border too wide to count in an int is a plane too large to allocate.
    if (paddedWidth > INT_MAX || paddedHeight > INT_MAX) throw NO_MEMORY_ERROR();
    const IppiSize paddedSize{static_cast<int>(paddedWidth), static_cast<int>(paddedHeight)};
    ZoImage padded(paddedSize, NumPlanes);
    for (int i = 0; i < count; ++i) {
        float* inner = padded.Planes[i] + static_cast<std::ptrdiff_t>(a) * (padded.Steps[i] / 4 + 1);
        ippiCopyReplicateBorder_32f_C1R(source.Planes[i], source.Steps[i], region, padded.Planes[i],
                                        padded.Steps[i], paddedSize, a, a);
        ippiFilterRow_32f_C1R(inner, padded.Steps[i], Planes[i], Steps[i], region, kernel.Taps, kernel.Length, a);
        ippiCopyReplicateBorder_32f_C1R(Planes[i], Steps[i], region, padded.Planes[i], padded.Steps[i], paddedSize,
                                        a, a);
        ippiFilterColumn_32f_C1R(inner, padded.Steps[i], Planes[i], Steps[i], region, kernel.Taps, kernel.Length,
                                 a);
    }
}

// Refused, and nothing written, when ThresholdLT is above ThresholdGT.
void ZoImage::operator=(const Image_Threshold_Params& r) {
    AllocateLike(*r.Image);
    EachCommonPlane(*r.Image, *this, [&](const Ipp32f* s, int ss, Ipp32f* d, int ds, IppiSize roi) {
        ippiThreshold_LTValGTVal_32f_C1R(s, ss, d, ds, roi, r.ThresholdLT, r.ValueLT, r.ThresholdGT, r.ValueGT);
    });
}

void ZoImage::operator=(const Image_Log_Params& r) {
    AllocateLike(*r.Image);
    EachCommonPlane(*r.Image, *this, ippiLn_32f_C1R);
}

void ZoImage::operator=(const ImageAbsParams& r) {
    AllocateLike(*r.Image);
    EachCommonPlane(*r.Image, *this, ippiAbs_32f_C1R);
}

void ZoImage::operator=(const ImageDilateParameters& r) {
    AllocateLike(*r.Image);
    Morph(*r.Image, *this, r.Mask, r.Radius, ippiDilateBorderReplicate_32f_C1R);
}

void ZoImage::operator=(const ImageErodeParameters& r) {
    AllocateLike(*r.Image);
    Morph(*r.Image, *this, r.Mask, r.Radius, ippiErodeBorderReplicate_32f_C1R);
}
