// ZoImage: a planar image of 32-bit floats.
//
// An image owns its planes or, as a view made by Plane or Layer1, stands for
// one plane of another image. Operations are written as the assignment of a
// small parameter record that a constant member of the source returns; the
// destination's assignment operator evaluates the record, allocating an empty
// destination like the source on first assignment.
#pragma once

#include <stdexcept>
#include <string>

#include "ZoPrimitives.h"

// Thrown when a plane or a work buffer cannot be allocated. Carries no data.
struct NO_MEMORY_ERROR {};

// Thrown by the image text file reader and writer; the message names the file
// and what is wrong with it.
class ZoImageFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ZoImage;

using ZoNumberFunction = IppStatus (*)(const Ipp32f* src, int srcStep, Ipp32f number, Ipp32f* dst, int dstStep,
                                       IppiSize roi);
using ZoImageFunction = IppStatus (*)(const Ipp32f* src1, int src1Step, const Ipp32f* src2, int src2Step,
                                      Ipp32f* dst, int dstStep, IppiSize roi);

struct NumberFunctionParameters {
    const ZoImage* Image;
    float Number;
    ZoNumberFunction Function;
};

struct ImageFunctionParameters {
    const ZoImage* Image;
    const ZoImage* Other;
    ZoImageFunction Function;
};

struct ImageColorTwistParameters {
    const ZoImage* Image;
    const float (*Matrix)[4];
};

struct ImageBlurredParameters {
    const ZoImage* Image;
    float Sigma;
};

struct ImageHighPassFilterParameters {
    const ZoImage* Image;
    float Sigma;
};

struct ImageUsmPsParameters {
    const ZoImage* Image;
    float Level;
    float Sigma;
    float Threshold;
};

struct ImageSigmoidalCurveParameters {
    const ZoImage* Image;
    float Contrast;
    float Midpoint;
};

struct ImageBlendParameters {
    const ZoImage* Image;
    const ZoImage* Other;
    float Weight;
};

struct ImageOverlayBlendParameters {
    const ZoImage* Image;
    const ZoImage* Other;
};

// One-dimensional kernel of the separable filter; serves rows and columns.
struct Kernel {
    int Anchor;
    int Length;
    float* Taps;
};

struct Image_Filter_Params {
    const ZoImage* Image;
    const Kernel* FilterKernel;
};

struct Image_Threshold_Params {
    const ZoImage* Image;
    float ThresholdLT;
    float ValueLT;
    float ThresholdGT;
    float ValueGT;
};

struct Image_Log_Params {
    const ZoImage* Image;
};

struct ImageAbsParams {
    const ZoImage* Image;
};

struct ImageDilateParameters {
    const ZoImage* Image;
    const unsigned char* Mask;
    int Radius;
};

struct ImageErodeParameters {
    const ZoImage* Image;
    const unsigned char* Mask;
    int Radius;
};

class ZoImage {
public:
    int NumPlanes;
    float** Planes;
    int* Steps;
    IppiSize Size;
    bool Owner;

    // --- storage and lifetime -------------------------------------------------
    ZoImage();
    ZoImage(IppiSize size, int count);
    // Adoption: takes over a heap image's planes and releases the rest of it.
    explicit ZoImage(ZoImage* image);
    // Reads a one-plane image from an image text file.
    explicit ZoImage(const char* path);
    // Views are returned by value; an owning image is never copied member by member.
    ZoImage(const ZoImage&) = delete;
    ZoImage(ZoImage&& other) noexcept;
    virtual ~ZoImage();

    void Init(const ZoImage& other);
    void Expend(const ZoImage& other);
    ZoImage Plane(int i) const;
    ZoImage Layer1() const;
    ZoImage& operator=(ZoImage* image);

    // Writes plane 0 as an image text file.
    void Write(const char* path) const;

    // --- arithmetic, copy and in-place operations -----------------------------
    ZoImage& operator=(const ZoImage& source);
    ZoImage& operator+=(float c);
    ZoImage& operator-=(float c);
    ZoImage& operator*=(float c);
    ZoImage& operator/=(float c);
    ZoImage& operator+=(const ZoImage& other);
    ZoImage& operator-=(const ZoImage& other);
    ZoImage& operator*=(const ZoImage& other);
    ZoImage& operator/=(const ZoImage& other);

    NumberFunctionParameters operator-() const;
    NumberFunctionParameters operator+(float c) const;
    NumberFunctionParameters operator-(float c) const;
    NumberFunctionParameters operator*(float c) const;
    NumberFunctionParameters operator/(float c) const;
    ImageFunctionParameters operator+(const ZoImage& other) const;
    ImageFunctionParameters operator-(const ZoImage& other) const;
    ImageFunctionParameters operator*(const ZoImage& other) const;
    ImageFunctionParameters operator/(const ZoImage& other) const;
    ZoImage& operator=(const NumberFunctionParameters& r);
    ZoImage& operator=(const ImageFunctionParameters& r);

    void Threshold_I(float t);
    void Exp_I();
    void Log_I();

    // --- filters and tone operations -------------------------------------------
    ImageColorTwistParameters ColorTwist_R(const float (*matrix)[4]) const;
    void operator=(const ImageColorTwistParameters& r);

    ZoImage* GaussBlur_R(float sigma, int factor) const;
    ImageBlurredParameters Blurred_R(float sigma) const;
    void operator=(const ImageBlurredParameters& r);

    ImageHighPassFilterParameters HighPassFilter(float sigma) const;
    void operator=(const ImageHighPassFilterParameters& r);
    ZoImage* HighPassPS_R(float sigma) const;

    ImageUsmPsParameters UsmPS_R(float level, float sigma, float threshold) const;
    void operator=(const ImageUsmPsParameters& r);

    ImageSigmoidalCurveParameters SigmoidalCurve_R(float contrast, float midpoint) const;
    void operator=(const ImageSigmoidalCurveParameters& r);

    ImageBlendParameters Blend_R(const ZoImage& other, float weight) const;
    ImageOverlayBlendParameters OverlayBlend_R(const ZoImage& other) const;
    void operator=(const ImageBlendParameters& r);
    void operator=(const ImageOverlayBlendParameters& r);

    Image_Filter_Params Filter_R(const Kernel& kernel) const;
    Image_Threshold_Params Threshold_R(float thresholdLT, float valueLT, float thresholdGT, float valueGT) const;
    Image_Log_Params Log_R() const;
    ImageAbsParams Abs_R() const;
    ImageDilateParameters Dilate_R(const unsigned char* mask, int radius) const;
    ImageErodeParameters Erode_R(const unsigned char* mask, int radius) const;
    void operator=(const Image_Filter_Params& r);
    void operator=(const Image_Threshold_Params& r);
    void operator=(const Image_Log_Params& r);
    void operator=(const ImageAbsParams& r);
    void operator=(const ImageDilateParameters& r);
    void operator=(const ImageErodeParameters& r);

private:
    // Allocation on first assignment: an empty image takes source's plane count
    // and size and allocates its planes; otherwise nothing happens.
    void AllocateLike(const ZoImage& source);
};

// Allocates count planes of size into planes/steps in order; throws
// NO_MEMORY_ERROR at the first failure, keeping the planes allocated before it.
void ImageMalloc(float** planes, int* steps, int count, IppiSize size);
void ImageMalloc(ZoImage& image);
