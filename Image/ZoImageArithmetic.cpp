// Whole-image arithmetic of ZoImage: in-place operators, the copy, the
// expression operators with their evaluators, and in-place tone functions.
#include <algorithm>

#include "ZoImage.h"
#include "ZoImageRegion.h"

namespace {

using InPlaceNumberFunction = IppStatus (*)(Ipp32f value, Ipp32f* pSrcDst, int srcDstStep, IppiSize roi);
using InPlaceFunction = IppStatus (*)(Ipp32f* pSrcDst, int srcDstStep, IppiSize roi);

// Runs an in-place constant primitive on every plane over the image's full Size, each plane with
// its own row step; the status is not looked at, so a plane the primitive refuses keeps its values
// and the loop goes on.
void ApplyNumber(ZoImage& image, InPlaceNumberFunction function, float c) {
    for (int i = 0; i < image.NumPlanes; ++i) function(c, image.Planes[i], image.Steps[i], image.Size);
}

// The same walk for primitives without a constant, used by Exp_I and Log_I.
void Apply(ZoImage& image, InPlaceFunction function) {
    for (int i = 0; i < image.NumPlanes; ++i) function(image.Planes[i], image.Steps[i], image.Size);
}

// The record returned by an expression operator: a copy of the operator's
// template with the operands filled in.
NumberFunctionParameters WithOperands(NumberFunctionParameters parameters, const ZoImage* image, float number) {
    // The template arrives by value, so the operator's static record is never changed and each
    // call returns its own copy.
    parameters.Image = image;
    parameters.Number = number;
    return parameters;
}

ImageFunctionParameters WithOperands(ImageFunctionParameters parameters, const ZoImage* image, const ZoImage* other) {
    parameters.Image = image;
    parameters.Other = other;
    return parameters;
}

}  // namespace

// --- in-place operators ----------------------------------------------------------

ZoImage& ZoImage::operator+=(float c) {
    ApplyNumber(*this, ippiAddC_32f_C1IR, c);
    return *this;
}

ZoImage& ZoImage::operator-=(float c) {
    ApplyNumber(*this, ippiSubC_32f_C1IR, c);
    return *this;
}

ZoImage& ZoImage::operator*=(float c) {
    ApplyNumber(*this, ippiMulC_32f_C1IR, c);
    return *this;
}

// Multiplies by the single-precision reciprocal; the primitive refuses 0 and writes nothing.
ZoImage& ZoImage::operator/=(float c) {
    ApplyNumber(*this, ippiDivC_32f_C1IR, c);
    return *this;
}

ZoImage& ZoImage::operator+=(const ZoImage& other) {
    // Only the planes both images have, over their common region, are changed: adding a one-plane
    // image to a three-plane one alters plane 0 alone, and pixels outside the other's size keep
    // their values.
    EachCommonPlane(other, *this, ippiAdd_32f_C1IR);
    return *this;
}

ZoImage& ZoImage::operator-=(const ZoImage& other) {
    EachCommonPlane(other, *this, ippiSub_32f_C1IR);
    return *this;
}

ZoImage& ZoImage::operator*=(const ZoImage& other) {
    EachCommonPlane(other, *this, ippiMul_32f_C1IR);
    return *this;
}

// This image is the divisor: each pixel becomes other / this.
ZoImage& ZoImage::operator/=(const ZoImage& other) {
    EachCommonPlane(other, *this, [](const Ipp32f* o, int oStep, Ipp32f* p, int pStep, IppiSize region) {
        // The out-of-place primitive is made to fit the in-place step: this plane is both its
        // first operand and its destination, and the other plane is the second operand.
        ippiDiv_32f_C1R(p, pStep, o, oStep, p, pStep, region);
    });
    return *this;
}

// --- copy --------------------------------------------------------------------------

ZoImage& ZoImage::operator=(const ZoImage& source) {
    if (&source == this) return *this;
    // Storage is made only when this image has no planes; one that already has planes keeps its
    // own shape, and only the common planes and region are copied.
    AllocateLike(source);
    EachCommonPlane(source, *this, ippiCopy_32f_C1R);
    return *this;
}

// --- expression operators -----------------------------------------------------------

NumberFunctionParameters ZoImage::operator-() const {
    static const NumberFunctionParameters functionParameters{nullptr, -1.0f, ippiMulC_32f_C1R};
    // Negation is a multiply: the template's own Number, -1, is passed on as the operand, so each
    // pixel p becomes -p.
    return WithOperands(functionParameters, this, functionParameters.Number);
}

NumberFunctionParameters ZoImage::operator+(float c) const {
    // Built once; its Image and Number are placeholders that WithOperands replaces, so only the
    // primitive is shared between calls.
    static const NumberFunctionParameters functionParameters{nullptr, 0.0f, ippiAddC_32f_C1R};
    return WithOperands(functionParameters, this, c);
}

NumberFunctionParameters ZoImage::operator-(float c) const {
    static const NumberFunctionParameters functionParameters{nullptr, 0.0f, ippiSubC_32f_C1R};
    return WithOperands(functionParameters, this, c);
}

NumberFunctionParameters ZoImage::operator*(float c) const {
    static const NumberFunctionParameters functionParameters{nullptr, 0.0f, ippiMulC_32f_C1R};
    return WithOperands(functionParameters, this, c);
}

NumberFunctionParameters ZoImage::operator/(float c) const {
    static const NumberFunctionParameters functionParameters{nullptr, 0.0f, ippiDivC_32f_C1R};
    return WithOperands(functionParameters, this, c);
}

ImageFunctionParameters ZoImage::operator+(const ZoImage& other) const {
    // The record keeps pointers to both operands, so both images must still exist when it is
    // assigned to a destination.
    static const ImageFunctionParameters functionParameters{nullptr, nullptr, ippiAdd_32f_C1R};
    return WithOperands(functionParameters, this, &other);
}

ImageFunctionParameters ZoImage::operator-(const ZoImage& other) const {
    static const ImageFunctionParameters functionParameters{nullptr, nullptr, ippiSub_32f_C1R};
    return WithOperands(functionParameters, this, &other);
}

ImageFunctionParameters ZoImage::operator*(const ZoImage& other) const {
    static const ImageFunctionParameters functionParameters{nullptr, nullptr, ippiMul_32f_C1R};
    return WithOperands(functionParameters, this, &other);
}

ImageFunctionParameters ZoImage::operator/(const ZoImage& other) const {
    static const ImageFunctionParameters functionParameters{nullptr, nullptr, ippiDiv_32f_C1R};
    return WithOperands(functionParameters, this, &other);
}

// --- evaluators -------------------------------------------------------------------------

ZoImage& ZoImage::operator=(const NumberFunctionParameters& r) {
    // An empty destination takes the operand's shape first; each common plane is then written from
    // the operand through the primitive with the stored number, so for image * 0.5 a pixel of 3
    // becomes 1.5.
    AllocateLike(*r.Image);
    EachCommonPlane(*r.Image, *this, [&r](const Ipp32f* s, int sStep, Ipp32f* d, int dStep, IppiSize region) {
        r.Function(s, sStep, r.Number, d, dStep, region);
    });
    return *this;
}

// The primitives take src2 - src1 and src2 / src1, so the right operand goes
// first: the result is Image - Other and Image / Other.
ZoImage& ZoImage::operator=(const ImageFunctionParameters& r) {
    const ZoImage& image = *r.Image;
    const ZoImage& other = *r.Other;
    AllocateLike(image);
    // All three images bound the work: with a three-plane destination, a one-plane Image and a
    // two-plane Other, only plane 0 is computed, over the smallest width and height of the three.
    const int count = std::min({NumPlanes, image.NumPlanes, other.NumPlanes});
    const IppiSize region = CommonRegion(Size, image.Size, other.Size);
    for (int i = 0; i < count; ++i)
        r.Function(other.Planes[i], other.Steps[i], image.Planes[i], image.Steps[i], Planes[i], Steps[i], region);
    return *this;
}

// --- in-place operations ------------------------------------------------------------------

// Clamps to [0, t], NaN to 0: a clamped value is always a number. For t below
// 0 the primitive refuses and the image stays as it is.
void ZoImage::Threshold_I(float t) {
    // Each plane is clamped separately over the image's full Size with its own step.
    for (int i = 0; i < NumPlanes; ++i) ClampNaNToZero_32f_C1IR(Planes[i], Steps[i], Size, t);
}

// Each pixel x becomes e to the x in place, plane by plane, over the full Size.
void ZoImage::Exp_I() { Apply(*this, ippiExp_32f_C1IR); }

void ZoImage::Log_I() { Apply(*this, ippiLn_32f_C1IR); }
