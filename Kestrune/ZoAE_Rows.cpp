// Run-time dispatch of the conversion row kernels.
#undef HWY_TARGET_INCLUDE
// foreach_target includes the header named here once for each enabled target, each time with
// HWY_NAMESPACE set to that target's namespace; the toggle guard in the inl header lets it compile
// again on each pass.
#define HWY_TARGET_INCLUDE "ZoAE_Rows-inl.h"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"
// The kernels once more, for the static target.
#include "ZoAE_Rows-inl.h"

#if HWY_ONCE
namespace zoae {

// HWY_EXPORT builds a table of the per-target versions of each kernel. HWY_DYNAMIC_DISPATCH then
// calls the entry for the best target the running processor supports.
HWY_EXPORT(ReadRow8);
HWY_EXPORT(ReadRow16);
HWY_EXPORT(ReadRowFloat);
HWY_EXPORT(WriteRow8);
HWY_EXPORT(WriteRow16);
HWY_EXPORT(WriteRowFloat);

// The overloads choose the kernel by pixel type, so the templates in ZoAE.h call one name, ReadRow
// or WriteRow, for all three formats.
void ReadRow(const PF_Pixel8* src, float* r, float* g, float* b, std::size_t n) {
    HWY_DYNAMIC_DISPATCH(ReadRow8)(src, r, g, b, n);
}
void ReadRow(const PF_Pixel16* src, float* r, float* g, float* b, std::size_t n) {
    HWY_DYNAMIC_DISPATCH(ReadRow16)(src, r, g, b, n);
}
void ReadRow(const PF_PixelFloat* src, float* r, float* g, float* b, std::size_t n) {
    HWY_DYNAMIC_DISPATCH(ReadRowFloat)(src, r, g, b, n);
}
void WriteRow(const float* r, const float* g, const float* b, const PF_Pixel8* alpha_src, PF_Pixel8* dst,
              std::size_t n) {
    HWY_DYNAMIC_DISPATCH(WriteRow8)(r, g, b, alpha_src, dst, n);
}
void WriteRow(const float* r, const float* g, const float* b, const PF_Pixel16* alpha_src, PF_Pixel16* dst,
              std::size_t n) {
    HWY_DYNAMIC_DISPATCH(WriteRow16)(r, g, b, alpha_src, dst, n);
}
void WriteRow(const float* r, const float* g, const float* b, const PF_PixelFloat* alpha_src, PF_PixelFloat* dst,
              std::size_t n) {
    HWY_DYNAMIC_DISPATCH(WriteRowFloat)(r, g, b, alpha_src, dst, n);
}

}  // namespace zoae
#endif  // HWY_ONCE
