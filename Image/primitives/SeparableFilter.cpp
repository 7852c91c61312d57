// Row and column filters, dispatched to the best target at run time, and the
// border-replicating copy that gives them the pixels they read around a region.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ZoPrimitives.h"
#include "primitives/ZoKernelArgs.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "primitives/SeparableFilter-inl.h"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"
#include "primitives/SeparableFilter-inl.h"

#if HWY_ONCE
namespace zo {
namespace {

HWY_EXPORT(FilterRowPlane);
HWY_EXPORT(FilterColumnPlane);

using PlaneFilter = void (*)(const float*, std::ptrdiff_t, float*, std::ptrdiff_t, std::size_t, std::size_t,
                             const float*, std::size_t, std::ptrdiff_t);

// Tap j reads the pixel anchor - j places on: the filter reads from
// length - 1 - anchor pixels before the region (none for an anchor past the
// last tap) to anchor pixels after it, and nothing else.
IppStatus Filter(PlaneFilter kernel, const Ipp32f* src, int srcStep, Ipp32f* dst, int dstStep, IppiSize roi,
                 const Ipp32f* taps, int length, int anchor) {
    if (taps == nullptr) return ippStsNullPtrErr;
    const IppStatus status = CheckBuffers(roi, {{src, srcStep}, {dst, dstStep}});
    if (status != ippStsNoErr) return status;
    if (length < 1) return ippStsKernelErr;
    if (anchor < 0) return ippStsBadArgErr;
    kernel(src, srcStep, dst, dstStep, static_cast<std::size_t>(roi.width), static_cast<std::size_t>(roi.height),
           taps, static_cast<std::size_t>(length), anchor);
    return ippStsNoErr;
}

PlaneFilter RowKernel() { return HWY_DYNAMIC_DISPATCH(FilterRowPlane); }
PlaneFilter ColumnKernel() { return HWY_DYNAMIC_DISPATCH(FilterColumnPlane); }

}  // namespace
}  // namespace zo

IppStatus ippiFilterRow_32f_C1R(const Ipp32f* pSrc, int srcStep, Ipp32f* pDst, int dstStep, IppiSize roi,
                                const Ipp32f* pKernel, int kernelSize, int xAnchor) {
    return zo::Filter(zo::RowKernel(), pSrc, srcStep, pDst, dstStep, roi, pKernel, kernelSize, xAnchor);
}

IppStatus ippiFilterColumn_32f_C1R(const Ipp32f* pSrc, int srcStep, Ipp32f* pDst, int dstStep, IppiSize roi,
                                   const Ipp32f* pKernel, int kernelSize, int yAnchor) {
    return zo::Filter(zo::ColumnKernel(), pSrc, srcStep, pDst, dstStep, roi, pKernel, kernelSize, yAnchor);
}

// A pure copy: the same on every target without a kernel of its own.
IppStatus ippiCopyReplicateBorder_32f_C1R(const Ipp32f* pSrc, int srcStep, IppiSize srcRoi, Ipp32f* pDst,
                                          int dstStep, IppiSize dstRoi, int topBorderHeight, int leftBorderWidth) {
    IppStatus status = zo::CheckBuffers(srcRoi, {{pSrc, srcStep}});
    if (status == ippStsNoErr) status = zo::CheckBuffers(dstRoi, {{pDst, dstStep}});
    if (status != ippStsNoErr) return status;
    if (topBorderHeight < 0 || leftBorderWidth < 0) return ippStsSizeErr;
    if (static_cast<std::int64_t>(srcRoi.width) + leftBorderWidth > dstRoi.width ||
        static_cast<std::int64_t>(srcRoi.height) + topBorderHeight > dstRoi.height)
        return ippStsSizeErr;
    const auto* from = reinterpret_cast<const unsigned char*>(pSrc);
    auto* to = reinterpret_cast<unsigned char*>(pDst);
    const std::size_t left = static_cast<std::size_t>(leftBorderWidth);
    const std::size_t width = static_cast<std::size_t>(srcRoi.width);
    const std::size_t right = static_cast<std::size_t>(dstRoi.width) - width - left;
    for (std::ptrdiff_t y = 0; y < dstRoi.height; ++y) {
        const std::ptrdiff_t sy = std::clamp<std::ptrdiff_t>(y - topBorderHeight, 0, srcRoi.height - 1);
        const auto* in = reinterpret_cast<const float*>(from + sy * srcStep);
        auto* out = reinterpret_cast<float*>(to + y * dstStep);
        std::fill_n(out, left, in[0]);
        std::memcpy(out + left, in, width * sizeof(float));
        std::fill_n(out + left + width, right, in[width - 1]);
    }
    return ippStsNoErr;
}
#endif  // HWY_ONCE
