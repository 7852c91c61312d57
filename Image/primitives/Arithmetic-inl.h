// Element-wise arithmetic, absolute value and threshold kernels. Each lane is
// one correctly rounded IEEE operation, so every target gives the same bits.
#if defined(ZO_ARITHMETIC_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef ZO_ARITHMETIC_INL_H_
#undef ZO_ARITHMETIC_INL_H_
#else
#define ZO_ARITHMETIC_INL_H_
#endif

#include <cstddef>

#include "hwy/highway.h"
#include "primitives/ZoKernelArgs.h"
#include "primitives/ZoRows-inl.h"

// The guard above flips with each HWY_TARGET_TOGGLE, so the code between here and
// HWY_AFTER_NAMESPACE is compiled once for every dispatch target, each copy in that target's own
// namespace and with its instruction-set attributes.
HWY_BEFORE_NAMESPACE();
namespace zo {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using FloatTag = hn::ScalableTag<float>;
using FloatVec = hn::Vec<FloatTag>;

// The four operations as a op b.
struct Plus {
    HWY_INLINE FloatVec operator()(FloatVec a, FloatVec b) const { return hn::Add(a, b); }
};
struct Minus {
    HWY_INLINE FloatVec operator()(FloatVec a, FloatVec b) const { return hn::Sub(a, b); }
};
struct Times {
    HWY_INLINE FloatVec operator()(FloatVec a, FloatVec b) const { return hn::Mul(a, b); }
};
struct Over {
    HWY_INLINE FloatVec operator()(FloatVec a, FloatVec b) const { return hn::Div(a, b); }
};
// The two-image forms take the first source from or into the second.
template <class Op>
struct SecondByFirst {
    // Swaps the operands, so the kernel computes second op first: with Minus, first 3 and second
    // 10 give 7, which matches the src2 - src1 order of the two-image subtraction and division
    // primitives.
    HWY_INLINE FloatVec operator()(FloatVec first, FloatVec second) const { return Op()(second, first); }
};
// v op c
template <class Op>
struct ConstantRight {
    // Holds the constant already broadcast to every lane, so each call applies it without setting
    // it again.
    FloatVec c;
    HWY_INLINE FloatVec operator()(FloatVec v) const { return Op()(v, c); }
};
// c op v
template <class Op>
struct ConstantLeft {
    FloatVec c;
    HWY_INLINE FloatVec operator()(FloatVec v) const { return Op()(c, v); }
};
struct AbsValue {
    HWY_INLINE FloatVec operator()(FloatVec v) const { return hn::Abs(v); }
};
// Comparisons with NaN are false, so NaN passes through, or with kNaNLow
// takes the low value: everything not at or above the low limit does.
template <bool kNaNLow>
struct ThresholdBoth {
    FloatVec lowLimit, lowValue, highLimit, highValue;
    // The high limit is tested first and the low test decides last, so a value below the low limit
    // takes the low value even where the two limits overlap. With limits 0 and 5 and values 0 and
    // 5: 7 gives 5, -1 gives 0, and NaN stays NaN unless kNaNLow, where it gives 0.
    HWY_INLINE FloatVec operator()(FloatVec v) const {
        const FloatVec high = hn::IfThenElse(hn::Gt(v, highLimit), highValue, v);
        if constexpr (kNaNLow) return hn::IfThenElse(hn::Ge(v, lowLimit), high, lowValue);
        return hn::IfThenElse(hn::Lt(v, lowLimit), lowValue, high);
    }
};

void ConstantPlane(ConstantOp op, const float* src, std::ptrdiff_t srcStep, float value, float* dst,
                   std::ptrdiff_t dstStep, std::size_t width, std::size_t height) {
    const FloatTag d;
    const FloatVec c = hn::Set(d, value);
    // ConstantRight puts the pixel on the left, so kSub yields pixel minus value; the constant is
    // broadcast once for the whole plane.
    switch (op) {
        case ConstantOp::kAdd: return UnaryPlane(d, src, srcStep, dst, dstStep, width, height, ConstantRight<Plus>{c});
        case ConstantOp::kSub: return UnaryPlane(d, src, srcStep, dst, dstStep, width, height, ConstantRight<Minus>{c});
        case ConstantOp::kMul: return UnaryPlane(d, src, srcStep, dst, dstStep, width, height, ConstantRight<Times>{c});
    }
}

void ImagesPlane(BinaryOp op, const float* a, std::ptrdiff_t aStep, const float* b, std::ptrdiff_t bStep,
                 float* dst, std::ptrdiff_t dstStep, std::size_t width, std::size_t height) {
    const FloatTag d;
    // Add and multiply are symmetric and run as given; subtract and divide go through
    // SecondByFirst, so kDiv with a 2 and b 8 gives 4.
    switch (op) {
        case BinaryOp::kAdd: return BinaryPlane(d, a, aStep, b, bStep, dst, dstStep, width, height, Plus{});
        case BinaryOp::kSub: return BinaryPlane(d, a, aStep, b, bStep, dst, dstStep, width, height, SecondByFirst<Minus>{});
        case BinaryOp::kMul: return BinaryPlane(d, a, aStep, b, bStep, dst, dstStep, width, height, Times{});
        case BinaryOp::kDiv:
            return BinaryPlane(d, a, aStep, b, bStep, dst, dstStep, width, height, SecondByFirst<Over>{});
    }
}

void AbsPlane(const float* src, std::ptrdiff_t srcStep, float* dst, std::ptrdiff_t dstStep, std::size_t width,
              std::size_t height) {
    UnaryPlane(FloatTag(), src, srcStep, dst, dstStep, width, height, AbsValue{});
}

void ThresholdPlane(const float* src, std::ptrdiff_t srcStep, float* dst, std::ptrdiff_t dstStep, std::size_t width,
                    std::size_t height, float lowLimit, float lowValue, float highLimit, float highValue,
                    bool nanLow) {
    const FloatTag d;
    const FloatVec limits[4] = {hn::Set(d, lowLimit), hn::Set(d, lowValue), hn::Set(d, highLimit),
                                hn::Set(d, highValue)};
    // The choice is made once per plane, so the per-lane operation carries no branch on it.
    if (nanLow) {
        const ThresholdBoth<true> op{limits[0], limits[1], limits[2], limits[3]};
        return UnaryPlane(d, src, srcStep, dst, dstStep, width, height, op);
    }
    const ThresholdBoth<false> op{limits[0], limits[1], limits[2], limits[3]};
    UnaryPlane(d, src, srcStep, dst, dstStep, width, height, op);
}

void DivIntoVector(float value, float* p, std::size_t n) {
    const FloatTag d;
    // ConstantLeft makes the constant the dividend, so each element becomes value / p[i] in place:
    // value 1 and an element 4 give 0.25.
    UnaryRow(d, p, p, n, ConstantLeft<Over>{hn::Set(d, value)});
}

}  // namespace HWY_NAMESPACE
}  // namespace zo
HWY_AFTER_NAMESPACE();

#endif  // ZO_ARITHMETIC_INL_H_
