// The sigmoid and the local contrast step written as plain chains of
// whole-plane steps: each ZoImage operation runs over every row of every plane
// before the next one starts. The evaluators run the same steps band by band
// and must give the same bits.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "ZoImage.h"

namespace zo::test {

// True when both images have one shape and the same bytes in every row of
// every plane (the row padding is not compared).
inline ::testing::AssertionResult SameRows(const ZoImage& a, const ZoImage& b) {
    if (a.NumPlanes != b.NumPlanes || a.Size.width != b.Size.width || a.Size.height != b.Size.height)
        return ::testing::AssertionFailure() << "shapes differ";
    const std::size_t rowBytes = 4 * static_cast<std::size_t>(a.Size.width);
    for (int p = 0; p < a.NumPlanes; ++p)
        for (int y = 0; y < a.Size.height; ++y) {
            const auto* ra = reinterpret_cast<const char*>(a.Planes[p]) + static_cast<std::ptrdiff_t>(y) * a.Steps[p];
            const auto* rb = reinterpret_cast<const char*>(b.Planes[p]) + static_cast<std::ptrdiff_t>(y) * b.Steps[p];
            if (std::memcmp(ra, rb, rowBytes) != 0)
                return ::testing::AssertionFailure() << "plane " << p << ", row " << y << " differs";
        }
    return ::testing::AssertionSuccess();
}

struct CurveConstants {
    float s0;  // S(-c m)
    float s1;  // S(c (1 - m)) - S(-c m)
};

// The sigmoid's two constants, formed as the evaluator forms them on this build.
inline CurveConstants CurveConstantsOf(float c, float m) {
#ifdef _WIN32
    const float s0 = 1.0f / (1.0f + std::exp(c * m));
    const float t = 1.0f / (1.0f + std::exp(-(c * (1.0f - m))));
#else
    const float s0 = static_cast<float>(1.0 / (1.0 + std::exp(static_cast<double>(c * m))));
    const float t = static_cast<float>(1.0 / (1.0 + std::exp(static_cast<double>(-(c * (1.0f - m))))));
#endif
    return {s0, t - s0};
}

// dst: empty, or of source's size with at least its plane count.
inline void WholePlaneSigmoid(const ZoImage& source, ZoImage& dst, float c, float m) {
    if (dst.NumPlanes == 0) dst.Init(source);
    const int count = std::min(source.NumPlanes, dst.NumPlanes);
    ZoImage work = dst.Layer1();
    work.NumPlanes = count;
    ZoImage sourcePlanes = source.Layer1();
    sourcePlanes.NumPlanes = count;

    work = sourcePlanes - m;
    work *= -c;
    work.Exp_I();
    work += 1.0f;
    for (int i = 0; i < count; ++i) ippsDivCRev_32f_I(1.0f, dst.Planes[i], dst.Steps[0] * dst.Size.height / 4);
    const CurveConstants k = CurveConstantsOf(c, m);
    work -= k.s0;
    work /= k.s1;
}

inline ZoImage WholePlaneLocalContrast(const ZoImage& S, float level, float sigma, float c) {
    const float h = level / 100.0f;
    ZoImage d(S.GaussBlur_R(sigma, 5));
    d *= -1.0f;
    d += S;

    ZoImage T(d.Size, d.NumPlanes);
    for (int i = 0; i < T.NumPlanes; ++i)
        ippiThreshold_LTValGTVal_32f_C1R(d.Planes[i], d.Steps[i], T.Planes[i], T.Steps[i], T.Size, c, 0.0f, c, 1.0f);
    if (S.NumPlanes > 1) {
        for (int k = 1; k < T.NumPlanes; ++k) {
            ZoImage first = T.Plane(0);
            first *= T.Plane(k);
        }
        for (int k = 1; k < T.NumPlanes; ++k) {
            ZoImage plane = T.Plane(k);
            plane = T.Plane(0);
        }
    }

    ZoImage B(T.GaussBlur_R(sigma, 5));
    d *= h + h;
    d += S;
    d *= B;
    B *= -1.0f;
    B += 1.0f;
    B *= S;
    d += B;
    return d;
}

}  // namespace zo::test
