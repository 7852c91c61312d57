#include "KestruneFilter.h"

#include <algorithm>

#include "ZoImageBands.h"

const float RGBtoYUV[3][4] = {
    {0.299f, 0.587f, 0.114f, 0.0f},
    {-0.169f, -0.331f, 0.5f, 0.0f},
    {0.5f, -0.419f, -0.081f, 0.0f},
};

const float YUVtoRGB[3][4] = {
    {1.0f, -0.0009f, 1.4017f, 0.0f},
    {1.0f, -0.3437f, -0.7142f, 0.0f},
    {1.0f, 1.7722f, 0.001f, 0.0f},
};

namespace {

bool SameShape(const ZoImage& a, const ZoImage& b) {
    return a.NumPlanes == b.NumPlanes && a.Size.width == b.Size.width && a.Size.height == b.Size.height;
}

// The colour twists carry planes 0 to 2 only; planes past them go to dst
// unenhanced rather than unwritten.
void CopyPlanesPastColour(const ZoImage& src, ZoImage& dst) {
    const int count = std::min(src.NumPlanes, dst.NumPlanes);
    for (int i = 3; i < count; ++i) {
        ZoImage plane = dst.Plane(i);
        plane = src.Plane(i);
    }
}

// The last steps of a call: the enhanced planes clamped to 0..1 and blended
// with the input by intensity, which leaves the input scaled by 1 - intensity.
// The clamp takes NaN to 0: a huge finite sample can overflow in the local
// step and meet a mask of 0 there, and finite input must give finite output.
void ClampAndBlend(ZoImage& out, ZoImage& in, float intensity) {
    out.Threshold_I(1.0f);
    out *= intensity;
    in *= 1.0f - intensity;
    out += in;
}

// Each of the two ways ends with the clamp and blend, band by band. dst is
// allocated before: a failure before the bands leaves src unscaled.
void EnhanceLuma(ZoImage& src, ZoImage& dst, float intensity, float sigma, float localLevel, float globalContrast,
                 float midpoint) {
    ZoImage yuv(src.Size, src.NumPlanes);
    yuv = src.ColorTwist_R(RGBtoYUV);
    ZoImage work;
    if (localLevel > 0) {
        work = yuv.Layer1().UsmPS_R(localLevel, sigma, 0.0f);
    } else {
        work = yuv.Layer1();
    }
    if (globalContrast > 0.001f) {
        yuv.Layer1() = work.SigmoidalCurve_R(globalContrast, midpoint);
    } else {
        yuv.Layer1() = work;
    }
    // The way back to RGB reaches across planes, so its bands carry all planes.
    if (dst.NumPlanes == 0) dst.Init(yuv);
    zo::ForEachBand(
        [&](ZoImage& out, const ZoImage& yuvRows, ZoImage& in) {
            out = yuvRows.ColorTwist_R(YUVtoRGB);
            CopyPlanesPastColour(in, out);
            ClampAndBlend(out, in, intensity);
        },
        dst, yuv, src);
}

void EnhanceColour(ZoImage& src, ZoImage& dst, float intensity, float sigma, float localLevel,
                   float globalContrast, float midpoint) {
    ZoImage work;
    if (localLevel > 0) {
        work = src.UsmPS_R(localLevel, sigma, 0.0f);
    } else {
        work = src;
    }
    if (globalContrast > 0.001f) {
        dst = work.SigmoidalCurve_R(globalContrast, midpoint);
    } else {
        dst = work;
    }
    // dst is shaped like src here.
    zo::ForEachPlaneInBands(
        std::min(src.NumPlanes, dst.NumPlanes), [&](ZoImage& out, ZoImage& in) { ClampAndBlend(out, in, intensity); },
        dst, src);
}

}  // namespace

int Kestrune(ZoImage& src, ZoImage& dst, bool luminosity, float intensity, float sigma, float localLevel,
             float globalContrast, float midpoint) {
    ippStaticInit();
    if (dst.NumPlanes != 0 && !SameShape(src, dst)) return 0;

    // Luma needs three colour planes; with fewer, every plane is enhanced as it is.
    if (luminosity && src.NumPlanes >= 3) {
        EnhanceLuma(src, dst, intensity, sigma, localLevel, globalContrast, midpoint);
    } else {
        EnhanceColour(src, dst, intensity, sigma, localLevel, globalContrast, midpoint);
    }
    return 1;
}
