// Local contrast: a masked unsharp mask with a large Gaussian. Each plane is
// pushed away from its blur only near the pixels where every plane is above
// its blur by more than the threshold; the mask is softened by the same blur.
#include <memory>

#include "ZoImage.h"
#include "ZoImageBands.h"
#include "ZoImageRegion.h"

namespace {

// Kernel radius factor of both blurs.
constexpr int kRadiusFactor = 5;

bool SharesAPlane(const ZoImage& a, const ZoImage& b) {
    for (int i = 0; i < a.NumPlanes; ++i)
        for (int j = 0; j < b.NumPlanes; ++j)
            if (a.Planes[i] == b.Planes[j]) return true;
    return false;
}

}  // namespace

ImageUsmPsParameters ZoImage::UsmPS_R(float level, float sigma, float threshold) const {
    return {this, level, sigma, threshold};
}

void ZoImage::operator=(const ImageUsmPsParameters& r) {
    const ZoImage& S = *r.Image;
    if (S.NumPlanes < 1) return;

    // The result replaces the destination's planes. A view cannot give its
    // parent's planes away, and a destination holding the source's planes
    // would free them while they are still read: both get the result computed
    // in an image of its own, a view by copy, an owning image by adoption.
    if (!Owner || SharesAPlane(*this, S)) {
        auto result = std::make_unique<ZoImage>();
        *result = r;
        if (Owner) {
            *this = result.release();
            return;
        }
        EachCommonPlane(*result, *this, ippiCopy_32f_C1R);
        return;
    }

    const float h = r.Level / 100.0f;
    const float c = r.Threshold;

    *this = S.GaussBlur_R(r.Sigma, kRadiusFactor);

    ZoImage T(Size, NumPlanes);

    // Every step up to the second blur and every step after it works pixel by
    // pixel, so each group runs band by band; the mask combination reaches
    // across planes, so its bands carry all planes.
    zo::ForEachBand(
        [&](ZoImage& D, const ZoImage& s, ZoImage& t) {
            // D = S - G
            D *= -1.0f;
            D += s;
            for (int i = 0; i < t.NumPlanes; ++i)
                ippiThreshold_LTValGTVal_32f_C1R(D.Planes[i], D.Steps[i], t.Planes[i], t.Steps[i], t.Size, c, 0.0f,
                                                 c, 1.0f);
            // Combine the masks by product in plane 0, then spread it to every plane.
            if (s.NumPlanes > 1) {
                for (int k = 1; k < t.NumPlanes; ++k) {
                    ZoImage first = t.Plane(0);
                    first *= t.Plane(k);
                }
                for (int k = 1; k < t.NumPlanes; ++k) {
                    ZoImage plane = t.Plane(k);
                    plane = t.Plane(0);
                }
            }
        },
        *this, S, T);

    ZoImage B(T.GaussBlur_R(r.Sigma, kRadiusFactor));

    const float a = h + h;
    zo::ForEachPlaneInBands(
        NumPlanes,
        [&](ZoImage& out, const ZoImage& s, ZoImage& b) {
            out *= a;
            out += s;
            out *= b;
            b *= -1.0f;
            b += 1.0f;
            b *= s;
            out += b;
        },
        *this, S, B);
    // B goes before T, in reverse order of their making.
}
