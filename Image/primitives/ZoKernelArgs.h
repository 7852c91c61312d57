// Argument checks shared by the whole-plane primitives, and the operation
// codes that select a kernel inside one dispatched function.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "ZoPrimitives.h"

namespace zo {

enum class ConstantOp : int { kAdd, kSub, kMul };
// Operand order of the two-image forms: kSub is second - first, kDiv second / first.
enum class BinaryOp : int { kAdd, kSub, kMul, kDiv };
enum class ElementaryOp : int { kExp, kLn };

struct BufferArg {
    const void* pixels;
    int step;
};

// The first refusal that applies to a region and its buffers, or ippStsNoErr.
// Steps are compared in 64 bits so that a huge width cannot wrap past the test.
inline IppStatus CheckBuffers(IppiSize roi, std::initializer_list<BufferArg> buffers) {
    for (const BufferArg& b : buffers)
        if (b.pixels == nullptr) return ippStsNullPtrErr;
    if (roi.width < 1 || roi.height < 1) return ippStsSizeErr;
    for (const BufferArg& b : buffers)
        if (static_cast<std::int64_t>(b.step) < 4 * static_cast<std::int64_t>(roi.width)) return ippStsStepErr;
    return ippStsNoErr;
}

}  // namespace zo
