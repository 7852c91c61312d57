// Gaussian filter with replicated border: the entry points. They check the
// arguments, lay out the work buffer, compute the taps and call the kernel of
// the best target, GaussKernel.cpp, which is compiled once per target (see
// there for how the filter works).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "ZoPrimitives.h"
#include "primitives/GaussLayout.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "primitives/Gauss.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace zo {
namespace HWY_NAMESPACE {

// Defined in GaussKernel.cpp, in the translation unit of this target.
void GaussFilterPlane(const float* src, ptrdiff_t srcStride, float* dst, ptrdiff_t dstStride, int width,
                      int height, const float* taps, int kernelSize, float* strip, float* block);

}  // namespace HWY_NAMESPACE
}  // namespace zo
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
// ZO_GAUSS_KERNEL_TARGETS: the targets Image/CMakeLists.txt compiles
// GaussKernel.cpp for.
static_assert((HWY_TARGETS & ~static_cast<int64_t>(ZO_GAUSS_KERNEL_TARGETS)) == 0,
              "A Highway target compiled here has no Gaussian kernel: add it to zo_gauss_targets in "
              "Image/CMakeLists.txt");
namespace zo {
HWY_EXPORT(GaussFilterPlane);

namespace {

bool ValidPlane(const void* p, int step, IppiSize roi) {
    return p != nullptr && step >= 4 * static_cast<std::int64_t>(roi.width) && step % 4 == 0;
}

// Byte range [begin, end) that a plane touches.
bool Overlap(const void* a, int aStep, const void* b, int bStep, IppiSize roi) {
    const auto span = [&](const void* p, int step) {
        const auto begin = reinterpret_cast<std::uintptr_t>(p);
        const auto end = begin + static_cast<std::uintptr_t>(roi.height - 1) * static_cast<std::uintptr_t>(step) +
                         4u * static_cast<std::uintptr_t>(roi.width);
        return std::pair{begin, end};
    };
    const auto [a0, a1] = span(a, aStep);
    const auto [b0, b1] = span(b, bStep);
    return a0 < b1 && b0 < a1;
}

}  // namespace

void GaussFilterDispatch(const float* src, std::ptrdiff_t srcStride, float* dst, std::ptrdiff_t dstStride,
                         int width, int height, const float* taps, int kernelSize, float* strip, float* block) {
    HWY_DYNAMIC_DISPATCH(GaussFilterPlane)(src, srcStride, dst, dstStride, width, height, taps, kernelSize, strip,
                                           block);
}

}  // namespace zo

IppStatus ippiFilterGaussGetBufferSize_32f_C1R(IppiSize roi, int kernelSize, int* pBufferSize) {
    if (pBufferSize == nullptr) return ippStsNullPtrErr;
    if (roi.width < 1 || roi.height < 1) return ippStsSizeErr;
    if (kernelSize < 3 || kernelSize % 2 == 0) return ippStsKernelErr;
    zo::gauss::Layout layout;
    if (!zo::gauss::MakeLayout(roi.width, roi.height, kernelSize, &layout)) return ippStsSizeErr;
    *pBufferSize = static_cast<int>(layout.bytes);
    return ippStsNoErr;
}

// In place (pSrc == pDst with equal steps) works: each strip is read whole
// into the work buffer before its results are written. Any other overlap is
// refused.
IppStatus ippiFilterGaussBorder_32f_C1R(const Ipp32f* pSrc, int srcStep, Ipp32f* pDst, int dstStep, IppiSize roi,
                                        int kernelSize, Ipp32f sigma, int borderType, Ipp32f /*borderValue*/,
                                        Ipp8u* pBuffer) {
    if (pSrc == nullptr || pDst == nullptr || pBuffer == nullptr) return ippStsNullPtrErr;
    if (roi.width < 1 || roi.height < 1) return ippStsSizeErr;
    if (!zo::ValidPlane(pSrc, srcStep, roi) || !zo::ValidPlane(pDst, dstStep, roi)) return ippStsStepErr;
    if (kernelSize < 3 || kernelSize % 2 == 0) return ippStsKernelErr;
    if (!(sigma > 0.0f)) return ippStsBadArgErr;
    if (borderType != ippBorderRepl) return ippStsBadArgErr;
    const bool inPlace = static_cast<const void*>(pSrc) == static_cast<const void*>(pDst) && srcStep == dstStep;
    if (!inPlace && zo::Overlap(pSrc, srcStep, pDst, dstStep, roi)) return ippStsBadArgErr;
    zo::gauss::Layout layout;
    if (!zo::gauss::MakeLayout(roi.width, roi.height, kernelSize, &layout)) return ippStsSizeErr;

    // The caller's buffer need not be aligned; the layout keeps slack for it.
    const auto base = reinterpret_cast<std::uintptr_t>(pBuffer);
    const auto aligned = (base + zo::gauss::kAlign - 1) & ~static_cast<std::uintptr_t>(zo::gauss::kAlign - 1);
    float* taps = reinterpret_cast<float*>(aligned);
    float* strip = taps + layout.tapFloats;
    float* block = strip + layout.stripFloats;

    // Taps in double, normalised, rounded to float once.
    const int half = kernelSize / 2;
    const double s = static_cast<double>(sigma);
    const double twoSigmaSq = 2.0 * s * s;
    double sum = 0.0;
    for (int i = 0; i < kernelSize; ++i) {
        const double dd = static_cast<double>(i - half);
        sum += std::exp(-(dd * dd) / twoSigmaSq);
    }
    for (int i = 0; i < kernelSize; ++i) {
        const double dd = static_cast<double>(i - half);
        taps[i] = static_cast<float>(std::exp(-(dd * dd) / twoSigmaSq) / sum);
    }

    zo::GaussFilterDispatch(pSrc, srcStep / 4, pDst, dstStep / 4, roi.width, roi.height, taps, kernelSize, strip,
                            block);
    return ippStsNoErr;
}
#endif  // HWY_ONCE
