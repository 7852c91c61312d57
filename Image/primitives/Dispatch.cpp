// Run-time selection of the kernels' target.
#include <cstdint>

#include "ZoPrimitives.h"
#include "primitives/ZoDispatch.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "primitives/Dispatch.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace zo {
namespace HWY_NAMESPACE {
std::int64_t ThisTarget() { return HWY_TARGET; }
}  // namespace HWY_NAMESPACE
}  // namespace zo
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace zo {
HWY_EXPORT(ThisTarget);

std::int64_t DispatchedTarget() { return HWY_DYNAMIC_DISPATCH(ThisTarget)(); }
}  // namespace zo

// Every kernel call after this goes to the best target of this processor that
// the library was built for; calling it again changes nothing.
IppStatus ippStaticInit() {
    hwy::GetChosenTarget().Update(hwy::SupportedTargets());
    return ippStsNoErr;
}
#endif  // HWY_ONCE
