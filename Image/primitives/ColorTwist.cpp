// Colour twist over three planes, dispatched at run time.
#include <cstddef>

#include "ZoPrimitives.h"
#include "primitives/ZoKernelArgs.h"

#undef HWY_TARGET_INCLUDE
// foreach_target.h compiles ColorTwist-inl.h once per target, and the export below gathers those
// copies for dispatch.
#define HWY_TARGET_INCLUDE "primitives/ColorTwist-inl.h"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"
#include "primitives/ColorTwist-inl.h"

#if HWY_ONCE
namespace zo {
namespace {

HWY_EXPORT(ColorTwistPlanes);

IppStatus ColorTwist(const Ipp32f* const src[3], int srcStep, Ipp32f* const dst[3], int dstStep, IppiSize roi,
                     const Ipp32f twist[3][4]) {
    // The three pointer arrays are tested before CheckBuffers indexes src and dst.
    if (src == nullptr || dst == nullptr || twist == nullptr) return ippStsNullPtrErr;
    // All six planes are checked; the three sources share srcStep and the three destinations share
    // dstStep.
    const IppStatus status = CheckBuffers(roi, {{src[0], srcStep}, {src[1], srcStep}, {src[2], srcStep},
                                                {dst[0], dstStep}, {dst[1], dstStep}, {dst[2], dstStep}});
    if (status != ippStsNoErr) return status;
    // twist decays to a pointer to its three rows of four coefficients, which is the form the
    // kernel takes.
    HWY_DYNAMIC_DISPATCH(ColorTwistPlanes)
    (src, srcStep, dst, dstStep, static_cast<std::size_t>(roi.width), static_cast<std::size_t>(roi.height),
     twist);
    return ippStsNoErr;
}

}  // namespace
}  // namespace zo

IppStatus ippiColorTwist_32f_P3R(const Ipp32f* const pSrc[3], int srcStep, Ipp32f* const pDst[3], int dstStep,
                                 IppiSize roi, const Ipp32f twist[3][4]) {
    return zo::ColorTwist(pSrc, srcStep, pDst, dstStep, roi, twist);
}
#endif  // HWY_ONCE
