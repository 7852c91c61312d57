// Sigmoid tone curve: a logistic curve of steepness c around a balance point m,
// normalised so that 0 stays 0 and 1 stays 1.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

#include "ZoImage.h"
#include "ZoImageBands.h"

namespace {

struct SigmoidConstants {
    float s0;  // S(-c m)
    float s1;  // S(c (1 - m)) - S(-c m)
};

SigmoidConstants ComputeConstants(float c, float m) {
    const float cm = c * m;
    const float negCOneMinusM = -(c * (1.0f - m));
#ifdef _WIN32
    // The Windows deliverable forms both constants in single precision.
    const float s0 = 1.0f / (1.0f + std::exp(cm));
    const float t = 1.0f / (1.0f + std::exp(negCOneMinusM));
#else
    const float s0 = static_cast<float>(1.0 / (1.0 + std::exp(static_cast<double>(cm))));
    const float t = static_cast<float>(1.0 / (1.0 + std::exp(static_cast<double>(negCOneMinusM))));
#endif
    return {s0, t - s0};
}

// Replaces every float of whole rows, row padding included, by its reciprocal.
// The length is formed in 64 bits and handed over in pieces, so that rows of
// 2 GiB or more are neither skipped nor cut short.
void ReciprocalOfWholeRows(const ZoImage& rows) {
    float* p = rows.Planes[0];
    std::int64_t remaining = static_cast<std::int64_t>(rows.Steps[0]) * rows.Size.height / 4;
    while (remaining > 0) {
        const int piece = static_cast<int>(std::min<std::int64_t>(remaining, INT_MAX));
        ippsDivCRev_32f_I(1.0f, p, piece);
        p += piece;
        remaining -= piece;
    }
}

}  // namespace

ImageSigmoidalCurveParameters ZoImage::SigmoidalCurve_R(float contrast, float midpoint) const {
    return {this, contrast, midpoint};
}

void ZoImage::operator=(const ImageSigmoidalCurveParameters& r) {
    const ZoImage& source = *r.Image;
    const float c = r.Contrast;
    const float m = r.Midpoint;

    AllocateLike(source);

    // A destination of another size would be read or written outside a plane:
    // it is left as it is.
    if (source.NumPlanes < 1 || NumPlanes < 1 || Size.width != source.Size.width ||
        Size.height != source.Size.height)
        return;

    // Only the planes that both images have are computed: a one-plane source
    // reaches plane 0 of the destination only. The planes are independent, so
    // the work image is a one-plane view of each destination plane in turn,
    // taken band by band.
    const int count = std::min(source.NumPlanes, NumPlanes);
    const SigmoidConstants k = ComputeConstants(c, m);
    zo::ForEachPlaneInBands(
        count,
        [&](ZoImage& work, const ZoImage& sourceRows) {
            work = sourceRows - m;
            work *= -c;
            work.Exp_I();
            work += 1.0f;
            ReciprocalOfWholeRows(work);
            work -= k.s0;
            work /= k.s1;
        },
        *this, source);
}
