// Single-channel 32-bit float image primitives.
//
// A buffer is its first pixel and its row step in bytes: pixel (x, y) lies at
// byte y * step + 4 * x. A region is an IppiSize measured from the top-left
// pixel. C1R forms write a destination, C1IR forms work in place.
//
// No caller reads a status, so a refused call must write nothing at all.
// Whole-plane kernels are written once with Highway and dispatched at run time;
// every dispatch target gives bit-identical results.
#pragma once

#include <cstddef>
#include <cstdint>

using Ipp8u = unsigned char;
using Ipp32f = float;

struct IppiSize {
    int width;
    int height;
};

struct IppiPoint {
    int x;
    int y;
};

enum IppStatus : int {
    ippStsNoErr = 0,
    ippStsNullPtrErr = -1,
    ippStsSizeErr = -2,
    ippStsStepErr = -3,
    ippStsDivByZeroErr = -4,
    ippStsThresholdErr = -5,
    ippStsKernelErr = -6,
    ippStsBadArgErr = -7,
    ippStsMemAllocErr = -8,
};

// Border types of the Gaussian filter: an outside pixel takes the nearest edge pixel.
constexpr int ippBorderRepl = 1;

// --- memory -----------------------------------------------------------------
// A 64-byte aligned plane whose row step is (4 * width + 63) & ~63.
// Null when memory runs out; null and step 0 for a width or height below 1.
Ipp32f* ippiMalloc_32f_C1(int width, int height, int* pStepBytes);
// 64-byte aligned block; null below 1 byte.
void* ippMalloc(int bytes);
void ippiFree(void* ptr);
void ippFree(void* ptr);

// --- arithmetic with a constant ---------------------------------------------
IppStatus ippiAddC_32f_C1R(const Ipp32f* pSrc, int srcStep, Ipp32f value, Ipp32f* pDst, int dstStep,
                           IppiSize roi);
IppStatus ippiSubC_32f_C1R(const Ipp32f* pSrc, int srcStep, Ipp32f value, Ipp32f* pDst, int dstStep,
                           IppiSize roi);
IppStatus ippiMulC_32f_C1R(const Ipp32f* pSrc, int srcStep, Ipp32f value, Ipp32f* pDst, int dstStep,
                           IppiSize roi);
// x * (1 / value), the reciprocal rounded to single precision; refused for 0.
IppStatus ippiDivC_32f_C1R(const Ipp32f* pSrc, int srcStep, Ipp32f value, Ipp32f* pDst, int dstStep,
                           IppiSize roi);
IppStatus ippiAddC_32f_C1IR(Ipp32f value, Ipp32f* pSrcDst, int srcDstStep, IppiSize roi);
IppStatus ippiSubC_32f_C1IR(Ipp32f value, Ipp32f* pSrcDst, int srcDstStep, IppiSize roi);
IppStatus ippiMulC_32f_C1IR(Ipp32f value, Ipp32f* pSrcDst, int srcDstStep, IppiSize roi);
IppStatus ippiDivC_32f_C1IR(Ipp32f value, Ipp32f* pSrcDst, int srcDstStep, IppiSize roi);

// --- arithmetic between two images ------------------------------------------
// C1R: src1 + src2, src2 - src1, src1 * src2, src2 / src1 (note the order).
IppStatus ippiAdd_32f_C1R(const Ipp32f* pSrc1, int src1Step, const Ipp32f* pSrc2, int src2Step, Ipp32f* pDst,
                          int dstStep, IppiSize roi);
IppStatus ippiSub_32f_C1R(const Ipp32f* pSrc1, int src1Step, const Ipp32f* pSrc2, int src2Step, Ipp32f* pDst,
                          int dstStep, IppiSize roi);
IppStatus ippiMul_32f_C1R(const Ipp32f* pSrc1, int src1Step, const Ipp32f* pSrc2, int src2Step, Ipp32f* pDst,
                          int dstStep, IppiSize roi);
IppStatus ippiDiv_32f_C1R(const Ipp32f* pSrc1, int src1Step, const Ipp32f* pSrc2, int src2Step, Ipp32f* pDst,
                          int dstStep, IppiSize roi);
// C1IR: buffer + source, buffer - source, buffer * source.
IppStatus ippiAdd_32f_C1IR(const Ipp32f* pSrc, int srcStep, Ipp32f* pSrcDst, int srcDstStep, IppiSize roi);
IppStatus ippiSub_32f_C1IR(const Ipp32f* pSrc, int srcStep, Ipp32f* pSrcDst, int srcDstStep, IppiSize roi);
IppStatus ippiMul_32f_C1IR(const Ipp32f* pSrc, int srcStep, Ipp32f* pSrcDst, int srcDstStep, IppiSize roi);

// --- copy and per-pixel functions -------------------------------------------
IppStatus ippiCopy_32f_C1R(const Ipp32f* pSrc, int srcStep, Ipp32f* pDst, int dstStep, IppiSize roi);
IppStatus ippiAbs_32f_C1R(const Ipp32f* pSrc, int srcStep, Ipp32f* pDst, int dstStep, IppiSize roi);
IppStatus ippiLn_32f_C1R(const Ipp32f* pSrc, int srcStep, Ipp32f* pDst, int dstStep, IppiSize roi);
IppStatus ippiLn_32f_C1IR(Ipp32f* pSrcDst, int srcDstStep, IppiSize roi);
IppStatus ippiExp_32f_C1IR(Ipp32f* pSrcDst, int srcDstStep, IppiSize roi);

// Below thresholdLT becomes valueLT, above thresholdGT becomes valueGT;
// refused when thresholdLT > thresholdGT.
IppStatus ippiThreshold_LTValGTVal_32f_C1R(const Ipp32f* pSrc, int srcStep, Ipp32f* pDst, int dstStep,
                                           IppiSize roi, Ipp32f thresholdLT, Ipp32f valueLT,
                                           Ipp32f thresholdGT, Ipp32f valueGT);
IppStatus ippiThreshold_LTValGTVal_32f_C1IR(Ipp32f* pSrcDst, int srcDstStep, IppiSize roi, Ipp32f thresholdLT,
                                            Ipp32f valueLT, Ipp32f thresholdGT, Ipp32f valueGT);
// In place: below 0 becomes 0, above high becomes high, and NaN becomes 0 as
// well, so the result is never NaN; refused when high < 0.
IppStatus ClampNaNToZero_32f_C1IR(Ipp32f* pSrcDst, int srcDstStep, IppiSize roi, Ipp32f high);

// out c = sum_k twist[c][k] * in k + twist[c][3]; three planes sharing one step
// on each side.
IppStatus ippiColorTwist_32f_P3R(const Ipp32f* const pSrc[3], int srcStep, Ipp32f* const pDst[3], int dstStep,
                                 IppiSize roi, const Ipp32f twist[3][4]);

// --- Gaussian filter ----------------------------------------------------------
// Taps exp(-d^2 / (2 sigma^2)) for d = i - kernelSize / 2, divided by their sum.
// A pixel whose whole kernel window holds one value comes out as exactly that
// value. Refused for an even kernel size or one below 3.
IppStatus ippiFilterGaussGetBufferSize_32f_C1R(IppiSize roi, int kernelSize, int* pBufferSize);
IppStatus ippiFilterGaussBorder_32f_C1R(const Ipp32f* pSrc, int srcStep, Ipp32f* pDst, int dstStep, IppiSize roi,
                                        int kernelSize, Ipp32f sigma, int borderType, Ipp32f borderValue,
                                        Ipp8u* pBuffer);

// --- separable filters and borders --------------------------------------------
// out(x) = sum_j kernel[j] * in(x + anchor - j); reads kernelSize - 1 - anchor
// pixels before the region and anchor pixels after it.
IppStatus ippiFilterRow_32f_C1R(const Ipp32f* pSrc, int srcStep, Ipp32f* pDst, int dstStep, IppiSize roi,
                                const Ipp32f* pKernel, int kernelSize, int xAnchor);
IppStatus ippiFilterColumn_32f_C1R(const Ipp32f* pSrc, int srcStep, Ipp32f* pDst, int dstStep, IppiSize roi,
                                   const Ipp32f* pKernel, int kernelSize, int yAnchor);
// Places the source at (left, top) of the larger destination and fills the
// margin from the nearest edge pixels.
IppStatus ippiCopyReplicateBorder_32f_C1R(const Ipp32f* pSrc, int srcStep, IppiSize srcRoi, Ipp32f* pDst,
                                          int dstStep, IppiSize dstRoi, int topBorderHeight, int leftBorderWidth);

// --- morphology -----------------------------------------------------------------
struct IppiMorphState;
IppStatus ippiMorphologyInitAlloc_32f_C1R(int roiWidth, const Ipp8u* pMask, IppiSize maskSize, IppiPoint anchor,
                                          IppiMorphState** ppState);
IppStatus ippiDilateBorderReplicate_32f_C1R(const Ipp32f* pSrc, int srcStep, Ipp32f* pDst, int dstStep,
                                            IppiSize roi, IppiMorphState* pState);
IppStatus ippiErodeBorderReplicate_32f_C1R(const Ipp32f* pSrc, int srcStep, Ipp32f* pDst, int dstStep,
                                           IppiSize roi, IppiMorphState* pState);
IppStatus ippiMorphologyFree(IppiMorphState* pState);

// --- vectors ----------------------------------------------------------------------
// p[i] = value / p[i]
IppStatus ippsDivCRev_32f_I(Ipp32f value, Ipp32f* pSrcDst, int len);

// Selects the processor-specific code path; safe to call any number of times.
IppStatus ippStaticInit();
