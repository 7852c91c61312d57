// Whole-plane arithmetic, copy, absolute value, threshold and the reverse
// division of a vector, dispatched to the best target at run time.
#include <cstddef>
#include <cstring>

#include "ZoPrimitives.h"
#include "primitives/ZoKernelArgs.h"

#undef HWY_TARGET_INCLUDE
// foreach_target.h re-includes the file named here once for each target compiled in, so each
// kernel in Arithmetic-inl.h exists in one copy per target, while the HWY_ONCE section below is
// compiled only once.
#define HWY_TARGET_INCLUDE "primitives/Arithmetic-inl.h"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"
#include "primitives/Arithmetic-inl.h"

#if HWY_ONCE
namespace zo {
namespace {

// Each HWY_EXPORT builds a table of that kernel's per-target copies; HWY_DYNAMIC_DISPATCH then
// picks the entry of the target chosen at run time, on every call.
HWY_EXPORT(ConstantPlane);
HWY_EXPORT(ImagesPlane);
HWY_EXPORT(AbsPlane);
HWY_EXPORT(ThresholdPlane);
HWY_EXPORT(DivIntoVector);

// Turns an int size into the kernels' size_t; every call comes after CheckBuffers or the len < 1
// test has returned without error.
std::size_t Extent(int n) { return static_cast<std::size_t>(n); }

// Shared path of AddC, SubC and MulC, where the in-place forms pass one pointer and step as both
// source and destination. Any status other than ippStsNoErr from CheckBuffers is returned before
// the kernel runs, so nothing is written.
IppStatus WithConstant(ConstantOp op, const Ipp32f* src, int srcStep, Ipp32f value, Ipp32f* dst, int dstStep,
                       IppiSize roi) {
    const IppStatus status = CheckBuffers(roi, {{src, srcStep}, {dst, dstStep}});
    if (status != ippStsNoErr) return status;
    HWY_DYNAMIC_DISPATCH(ConstantPlane)(op, src, srcStep, value, dst, dstStep, Extent(roi.width), Extent(roi.height));
    return ippStsNoErr;
}

// The reciprocal is rounded to single precision once, as x * (1 / c).
IppStatus DivideByConstant(const Ipp32f* src, int srcStep, Ipp32f value, Ipp32f* dst, int dstStep, IppiSize roi) {
    const IppStatus status = CheckBuffers(roi, {{src, srcStep}, {dst, dstStep}});
    if (status != ippStsNoErr) return status;
    // A zero divisor is refused after the buffer checks and before anything is written. For a
    // power of two such as 4 the reciprocal 0.25 is exact and the product equals x / 4; for 3 the
    // rounded reciprocal can make the product differ from x / 3 in the last bit.
    if (value == 0.0f) return ippStsDivByZeroErr;
    const Ipp32f reciprocal = 1.0f / value;
    HWY_DYNAMIC_DISPATCH(ConstantPlane)
    (ConstantOp::kMul, src, srcStep, reciprocal, dst, dstStep, Extent(roi.width), Extent(roi.height));
    return ippStsNoErr;
}

// Shared path of the two-plane operations: all three planes go through CheckBuffers, and the
// in-place forms pass the destination buffer as both the second source and the destination.
IppStatus WithImages(BinaryOp op, const Ipp32f* src1, int src1Step, const Ipp32f* src2, int src2Step, Ipp32f* dst,
                     int dstStep, IppiSize roi) {
    const IppStatus status = CheckBuffers(roi, {{src1, src1Step}, {src2, src2Step}, {dst, dstStep}});
    if (status != ippStsNoErr) return status;
    HWY_DYNAMIC_DISPATCH(ImagesPlane)
    (op, src1, src1Step, src2, src2Step, dst, dstStep, Extent(roi.width), Extent(roi.height));
    return ippStsNoErr;
}

IppStatus Threshold(const Ipp32f* src, int srcStep, Ipp32f* dst, int dstStep, IppiSize roi, Ipp32f thresholdLT,
                    Ipp32f valueLT, Ipp32f thresholdGT, Ipp32f valueGT, bool nanLow = false) {
    const IppStatus status = CheckBuffers(roi, {{src, srcStep}, {dst, dstStep}});
    if (status != ippStsNoErr) return status;
    // Equal thresholds are accepted; only a lower threshold above the upper one is refused, and
    // before the kernel runs.
    if (thresholdLT > thresholdGT) return ippStsThresholdErr;
    HWY_DYNAMIC_DISPATCH(ThresholdPlane)
    (src, srcStep, dst, dstStep, Extent(roi.width), Extent(roi.height), thresholdLT, valueLT, thresholdGT, valueGT,
     nanLow);
    return ippStsNoErr;
}

IppStatus Abs(const Ipp32f* src, int srcStep, Ipp32f* dst, int dstStep, IppiSize roi) {
    const IppStatus status = CheckBuffers(roi, {{src, srcStep}, {dst, dstStep}});
    if (status != ippStsNoErr) return status;
    HWY_DYNAMIC_DISPATCH(AbsPlane)(src, srcStep, dst, dstStep, Extent(roi.width), Extent(roi.height));
    return ippStsNoErr;
}

// A vector has no step or roi, so it is checked here rather than by CheckBuffers: null comes
// first, then any len of zero or less gives ippStsSizeErr.
IppStatus DivideIntoVector(Ipp32f value, Ipp32f* p, int len) {
    if (p == nullptr) return ippStsNullPtrErr;
    if (len < 1) return ippStsSizeErr;
    HWY_DYNAMIC_DISPATCH(DivIntoVector)(value, p, Extent(len));
    return ippStsNoErr;
}

}  // namespace
}  // namespace zo

using zo::BinaryOp;
using zo::ConstantOp;

// The C1R forms write a separate destination; the C1IR forms further down pass one buffer and step
// as both.
IppStatus ippiAddC_32f_C1R(const Ipp32f* pSrc, int srcStep, Ipp32f value, Ipp32f* pDst, int dstStep, IppiSize roi) {
    return zo::WithConstant(ConstantOp::kAdd, pSrc, srcStep, value, pDst, dstStep, roi);
}
IppStatus ippiSubC_32f_C1R(const Ipp32f* pSrc, int srcStep, Ipp32f value, Ipp32f* pDst, int dstStep, IppiSize roi) {
    return zo::WithConstant(ConstantOp::kSub, pSrc, srcStep, value, pDst, dstStep, roi);
}
IppStatus ippiMulC_32f_C1R(const Ipp32f* pSrc, int srcStep, Ipp32f value, Ipp32f* pDst, int dstStep, IppiSize roi) {
    return zo::WithConstant(ConstantOp::kMul, pSrc, srcStep, value, pDst, dstStep, roi);
}
IppStatus ippiDivC_32f_C1R(const Ipp32f* pSrc, int srcStep, Ipp32f value, Ipp32f* pDst, int dstStep, IppiSize roi) {
    // Division goes through DivideByConstant, so a zero value returns ippStsDivByZeroErr instead
    // of being multiplied.
    return zo::DivideByConstant(pSrc, srcStep, value, pDst, dstStep, roi);
}
IppStatus ippiAddC_32f_C1IR(Ipp32f value, Ipp32f* pSrcDst, int srcDstStep, IppiSize roi) {
    return zo::WithConstant(ConstantOp::kAdd, pSrcDst, srcDstStep, value, pSrcDst, srcDstStep, roi);
}
IppStatus ippiSubC_32f_C1IR(Ipp32f value, Ipp32f* pSrcDst, int srcDstStep, IppiSize roi) {
    return zo::WithConstant(ConstantOp::kSub, pSrcDst, srcDstStep, value, pSrcDst, srcDstStep, roi);
}
IppStatus ippiMulC_32f_C1IR(Ipp32f value, Ipp32f* pSrcDst, int srcDstStep, IppiSize roi) {
    return zo::WithConstant(ConstantOp::kMul, pSrcDst, srcDstStep, value, pSrcDst, srcDstStep, roi);
}
IppStatus ippiDivC_32f_C1IR(Ipp32f value, Ipp32f* pSrcDst, int srcDstStep, IppiSize roi) {
    return zo::DivideByConstant(pSrcDst, srcDstStep, value, pSrcDst, srcDstStep, roi);
}

IppStatus ippiAdd_32f_C1R(const Ipp32f* pSrc1, int src1Step, const Ipp32f* pSrc2, int src2Step, Ipp32f* pDst,
                          int dstStep, IppiSize roi) {
    return zo::WithImages(BinaryOp::kAdd, pSrc1, src1Step, pSrc2, src2Step, pDst, dstStep, roi);
}
IppStatus ippiSub_32f_C1R(const Ipp32f* pSrc1, int src1Step, const Ipp32f* pSrc2, int src2Step, Ipp32f* pDst,
                          int dstStep, IppiSize roi) {
    return zo::WithImages(BinaryOp::kSub, pSrc1, src1Step, pSrc2, src2Step, pDst, dstStep, roi);
}
IppStatus ippiMul_32f_C1R(const Ipp32f* pSrc1, int src1Step, const Ipp32f* pSrc2, int src2Step, Ipp32f* pDst,
                          int dstStep, IppiSize roi) {
    return zo::WithImages(BinaryOp::kMul, pSrc1, src1Step, pSrc2, src2Step, pDst, dstStep, roi);
}
IppStatus ippiDiv_32f_C1R(const Ipp32f* pSrc1, int src1Step, const Ipp32f* pSrc2, int src2Step, Ipp32f* pDst,
                          int dstStep, IppiSize roi) {
    return zo::WithImages(BinaryOp::kDiv, pSrc1, src1Step, pSrc2, src2Step, pDst, dstStep, roi);
}
// The buffer is the second source: buffer - source comes out of the second-minus-first kernel.
IppStatus ippiAdd_32f_C1IR(const Ipp32f* pSrc, int srcStep, Ipp32f* pSrcDst, int srcDstStep, IppiSize roi) {
    return zo::WithImages(BinaryOp::kAdd, pSrc, srcStep, pSrcDst, srcDstStep, pSrcDst, srcDstStep, roi);
}
IppStatus ippiSub_32f_C1IR(const Ipp32f* pSrc, int srcStep, Ipp32f* pSrcDst, int srcDstStep, IppiSize roi) {
    return zo::WithImages(BinaryOp::kSub, pSrc, srcStep, pSrcDst, srcDstStep, pSrcDst, srcDstStep, roi);
}
IppStatus ippiMul_32f_C1IR(const Ipp32f* pSrc, int srcStep, Ipp32f* pSrcDst, int srcDstStep, IppiSize roi) {
    return zo::WithImages(BinaryOp::kMul, pSrc, srcStep, pSrcDst, srcDstStep, pSrcDst, srcDstStep, roi);
}

IppStatus ippiCopy_32f_C1R(const Ipp32f* pSrc, int srcStep, Ipp32f* pDst, int dstStep, IppiSize roi) {
    const IppStatus status = zo::CheckBuffers(roi, {{pSrc, srcStep}, {pDst, dstStep}});
    if (status != ippStsNoErr) return status;
    // The same start and step mean the copy would change nothing, so it returns once the checks
    // pass.
    if (pSrc == pDst && srcStep == dstStep) return ippStsNoErr;
    // Steps are in bytes, so rows are addressed through byte pointers.
    const auto* from = reinterpret_cast<const unsigned char*>(pSrc);
    auto* to = reinterpret_cast<unsigned char*>(pDst);
    // Four bytes per Ipp32f pixel: a roi width of 5 copies 20 bytes per row.
    const std::size_t rowBytes = 4 * zo::Extent(roi.width);
    // y is a ptrdiff_t, so y times the step is formed in that wider type; memmove accepts source
    // and destination bytes that overlap within a row.
    for (std::ptrdiff_t y = 0; y < roi.height; ++y) std::memmove(to + y * dstStep, from + y * srcStep, rowBytes);
    return ippStsNoErr;
}

IppStatus ippiAbs_32f_C1R(const Ipp32f* pSrc, int srcStep, Ipp32f* pDst, int dstStep, IppiSize roi) {
    return zo::Abs(pSrc, srcStep, pDst, dstStep, roi);
}

// Both threshold forms leave nanLow false.
IppStatus ippiThreshold_LTValGTVal_32f_C1R(const Ipp32f* pSrc, int srcStep, Ipp32f* pDst, int dstStep, IppiSize roi,
                                           Ipp32f thresholdLT, Ipp32f valueLT, Ipp32f thresholdGT, Ipp32f valueGT) {
    return zo::Threshold(pSrc, srcStep, pDst, dstStep, roi, thresholdLT, valueLT, thresholdGT, valueGT);
}
IppStatus ippiThreshold_LTValGTVal_32f_C1IR(Ipp32f* pSrcDst, int srcDstStep, IppiSize roi, Ipp32f thresholdLT,
                                            Ipp32f valueLT, Ipp32f thresholdGT, Ipp32f valueGT) {
    return zo::Threshold(pSrcDst, srcDstStep, pSrcDst, srcDstStep, roi, thresholdLT, valueLT, thresholdGT, valueGT);
}

// The lower threshold and value are 0 and the upper ones are high, with nanLow set; this is the
// only caller that sets it. A negative high puts 0 above high and returns ippStsThresholdErr.
IppStatus ClampNaNToZero_32f_C1IR(Ipp32f* pSrcDst, int srcDstStep, IppiSize roi, Ipp32f high) {
    return zo::Threshold(pSrcDst, srcDstStep, pSrcDst, srcDstStep, roi, 0.0f, 0.0f, high, high, true);
}

// Vector form with no step or roi: the len elements at pSrcDst are read and overwritten in place.
IppStatus ippsDivCRev_32f_I(Ipp32f value, Ipp32f* pSrcDst, int len) {
    return zo::DivideIntoVector(value, pSrcDst, len);
}
#endif  // HWY_ONCE
