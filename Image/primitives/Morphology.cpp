// Morphology state, dilation and erosion over a mask with the edges
// replicated, dispatched to the best target at run time.
#include <cstddef>
#include <cstdint>
#include <new>

#include "ZoPrimitives.h"
#include "primitives/ZoKernelArgs.h"
#include "primitives/ZoMorphology.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "primitives/Morphology-inl.h"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"
#include "primitives/Morphology-inl.h"

// One aligned block: this header, then the cells, then the ring of
// maskHeight edge-extended rows that the kernels fill as they go.
struct IppiMorphState {
    zo::MorphShape shape;
    zo::MorphCell* cells;
    float* ring;
};

#if HWY_ONCE
namespace zo {
namespace {

HWY_EXPORT(DilatePlane);
HWY_EXPORT(ErodePlane);

using MorphKernel = void (*)(const MorphShape&, const MorphCell*, float*, const float*, std::ptrdiff_t, float*,
                             std::ptrdiff_t, std::size_t, std::size_t);

constexpr std::size_t RoundUp(std::size_t bytes) { return (bytes + 63) & ~std::size_t{63}; }

IppStatus InitAlloc(int roiWidth, const Ipp8u* mask, IppiSize maskSize, IppiPoint anchor, IppiMorphState** state) {
    if (state == nullptr || mask == nullptr) return ippStsNullPtrErr;
    if (roiWidth < 1 || maskSize.width < 1 || maskSize.height < 1) return ippStsSizeErr;
    if (anchor.x < 0 || anchor.x >= maskSize.width || anchor.y < 0 || anchor.y >= maskSize.height)
        return ippStsBadArgErr;
    // The ring is at least as large as the mask, so a ring that fits also bounds the mask scan below.
    const std::uint64_t ringStride = static_cast<std::uint64_t>(roiWidth) + static_cast<std::uint64_t>(maskSize.width) - 1;
    const std::uint64_t ringFloats = ringStride * static_cast<std::uint64_t>(maskSize.height);
    if (ringFloats > INT32_MAX / sizeof(float)) return ippStsMemAllocErr;
    const std::int64_t cellsInMask = static_cast<std::int64_t>(maskSize.width) * maskSize.height;
    std::int64_t cellCount = 0;
    for (std::int64_t i = 0; i < cellsInMask; ++i) cellCount += mask[i] != 0 ? 1 : 0;
    // A mask without cells has no neighbourhood to take an extremum over.
    if (cellCount == 0) return ippStsBadArgErr;

    const std::uint64_t cellBytes = RoundUp(static_cast<std::uint64_t>(cellCount) * sizeof(MorphCell));
    const std::uint64_t total = RoundUp(sizeof(IppiMorphState)) + cellBytes + ringFloats * sizeof(float);
    if (total > static_cast<std::uint64_t>(INT32_MAX)) return ippStsMemAllocErr;
    auto* block = static_cast<unsigned char*>(ippMalloc(static_cast<int>(total)));
    if (block == nullptr) return ippStsMemAllocErr;

    auto* result = new (block) IppiMorphState;
    result->shape = {roiWidth, maskSize.width, maskSize.height, anchor.x, anchor.y,
                     static_cast<std::ptrdiff_t>(cellCount), static_cast<std::ptrdiff_t>(ringStride)};
    result->cells = reinterpret_cast<MorphCell*>(block + RoundUp(sizeof(IppiMorphState)));
    result->ring = reinterpret_cast<float*>(block + RoundUp(sizeof(IppiMorphState)) + cellBytes);
    std::ptrdiff_t next = 0;
    for (int y = 0; y < maskSize.height; ++y)
        for (int x = 0; x < maskSize.width; ++x)
            if (mask[static_cast<std::ptrdiff_t>(y) * maskSize.width + x] != 0) result->cells[next++] = {x, y};
    *state = result;
    return ippStsNoErr;
}

IppStatus Apply(MorphKernel kernel, const Ipp32f* src, int srcStep, Ipp32f* dst, int dstStep, IppiSize roi,
                IppiMorphState* state) {
    if (state == nullptr) return ippStsNullPtrErr;
    const IppStatus status = CheckBuffers(roi, {{src, srcStep}, {dst, dstStep}});
    if (status != ippStsNoErr) return status;
    // The ring rows hold only as many pixels as the state was made for.
    if (roi.width > state->shape.roiWidth) return ippStsSizeErr;
    kernel(state->shape, state->cells, state->ring, src, srcStep, dst, dstStep, static_cast<std::size_t>(roi.width),
           static_cast<std::size_t>(roi.height));
    return ippStsNoErr;
}

MorphKernel DilateKernel() { return HWY_DYNAMIC_DISPATCH(DilatePlane); }
MorphKernel ErodeKernel() { return HWY_DYNAMIC_DISPATCH(ErodePlane); }

}  // namespace
}  // namespace zo

IppStatus ippiMorphologyInitAlloc_32f_C1R(int roiWidth, const Ipp8u* pMask, IppiSize maskSize, IppiPoint anchor,
                                          IppiMorphState** ppState) {
    return zo::InitAlloc(roiWidth, pMask, maskSize, anchor, ppState);
}

IppStatus ippiDilateBorderReplicate_32f_C1R(const Ipp32f* pSrc, int srcStep, Ipp32f* pDst, int dstStep,
                                            IppiSize roi, IppiMorphState* pState) {
    return zo::Apply(zo::DilateKernel(), pSrc, srcStep, pDst, dstStep, roi, pState);
}

IppStatus ippiErodeBorderReplicate_32f_C1R(const Ipp32f* pSrc, int srcStep, Ipp32f* pDst, int dstStep,
                                           IppiSize roi, IppiMorphState* pState) {
    return zo::Apply(zo::ErodeKernel(), pSrc, srcStep, pDst, dstStep, roi, pState);
}

IppStatus ippiMorphologyFree(IppiMorphState* pState) {
    if (pState == nullptr) return ippStsNullPtrErr;
    pState->~IppiMorphState();
    ippFree(pState);
    return ippStsNoErr;
}
#endif  // HWY_ONCE
