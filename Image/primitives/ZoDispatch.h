// Which dispatch target the whole-plane kernels run on.
#pragma once

#include <cstdint>

namespace zo {

// The Highway target bit (HWY_AVX3, HWY_AVX2, HWY_SCALAR, ...) that the next
// kernel call will use; hwy::TargetName gives its name.
std::int64_t DispatchedTarget();

}  // namespace zo
