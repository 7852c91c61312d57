// Whole-plane natural exponent and logarithm, dispatched at run time.
#include <cstddef>

#include "ZoPrimitives.h"
#include "primitives/ZoKernelArgs.h"

#undef HWY_TARGET_INCLUDE
// foreach_target.h compiles ExpLn-inl.h once per target, and HWY_EXPORT below gathers those copies
// for dispatch.
#define HWY_TARGET_INCLUDE "primitives/ExpLn-inl.h"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"
#include "primitives/ExpLn-inl.h"

#if HWY_ONCE
namespace zo {
namespace {

HWY_EXPORT(ElementaryPlane);

// Shared by the Ln and Exp entry points; a failed CheckBuffers status is returned before anything
// is written.
IppStatus Elementary(ElementaryOp op, const Ipp32f* src, int srcStep, Ipp32f* dst, int dstStep, IppiSize roi) {
    const IppStatus status = CheckBuffers(roi, {{src, srcStep}, {dst, dstStep}});
    if (status != ippStsNoErr) return status;
    HWY_DYNAMIC_DISPATCH(ElementaryPlane)
    (op, src, srcStep, dst, dstStep, static_cast<std::size_t>(roi.width), static_cast<std::size_t>(roi.height));
    return ippStsNoErr;
}

}  // namespace
}  // namespace zo

// Ln has an out-of-place form and an in-place form; the in-place form passes one buffer and step
// as both source and destination.
IppStatus ippiLn_32f_C1R(const Ipp32f* pSrc, int srcStep, Ipp32f* pDst, int dstStep, IppiSize roi) {
    return zo::Elementary(zo::ElementaryOp::kLn, pSrc, srcStep, pDst, dstStep, roi);
}
IppStatus ippiLn_32f_C1IR(Ipp32f* pSrcDst, int srcDstStep, IppiSize roi) {
    return zo::Elementary(zo::ElementaryOp::kLn, pSrcDst, srcDstStep, pSrcDst, srcDstStep, roi);
}
// Exp exists only in the in-place form.
IppStatus ippiExp_32f_C1IR(Ipp32f* pSrcDst, int srcDstStep, IppiSize roi) {
    return zo::Elementary(zo::ElementaryOp::kExp, pSrcDst, srcDstStep, pSrcDst, srcDstStep, roi);
}
#endif  // HWY_ONCE
