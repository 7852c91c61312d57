// Natural exponent and logarithm of single-precision floats. Built only from
// operations that round the same way on every target (IEEE add, multiply,
// compare, integer and bit operations, and FusedMulAdd), so every target gives
// the same bits. Both stay within about one unit in the last place of the
// correctly rounded result over the whole float range.
#if defined(ZO_EXPLN_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef ZO_EXPLN_INL_H_
#undef ZO_EXPLN_INL_H_
#else
#define ZO_EXPLN_INL_H_
#endif

#include <cstddef>
#include <cstdint>
#include <limits>

#include "hwy/highway.h"
#include "primitives/ZoKernelArgs.h"
#include "primitives/ZoRows-inl.h"
#include "primitives/ZoSimd-inl.h"

HWY_BEFORE_NAMESPACE();
namespace zo {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// e^x. x = n ln2 + r with |r| <= ln2 / 2; e^r from a polynomial; 2^n applied
// as two factors 2^(n/2) so that results near overflow and in the denormal
// range are rounded once, by the last multiplication.
template <class D>
HWY_INLINE hn::Vec<D> ExpOf(D d, hn::Vec<D> x) {
    using V = hn::Vec<D>;
    const hn::RebindToSigned<D> di;
    // Above 89 the result is +inf anyway. NaN becomes 89 here (comparisons
    // with it are false) and is put back at the end. Below -104 the result
    // rounds to 0: those lanes compute from 0 instead, since an underflowing
    // multiplication costs a slow microcode assist on x86.
    const auto vanishes = hn::Lt(x, hn::Set(d, -104.0f));
    V xc = hn::IfThenElse(hn::Lt(x, hn::Set(d, 89.0f)), x, hn::Set(d, 89.0f));
    xc = hn::IfThenZeroElse(vanishes, xc);

    // n = round(x / ln2): adding 1.5 * 2^23 leaves the nearest integer in the mantissa.
    const V shifter = hn::Set(d, 12582912.0f);
    const V n = hn::Sub(hn::Add(hn::Mul(xc, hn::Set(d, 1.44269504088896341f)), shifter), shifter);
    V r = FusedMulAdd(n, hn::Set(d, -0.693145751953125f), xc);
    r = FusedMulAdd(n, hn::Set(d, -1.428606765330187045e-6f), r);

    V p = hn::Set(d, 1.9875691500e-4f);
    p = FusedMulAdd(p, r, hn::Set(d, 1.3981999507e-3f));
    p = FusedMulAdd(p, r, hn::Set(d, 8.3334519073e-3f));
    p = FusedMulAdd(p, r, hn::Set(d, 4.1665795894e-2f));
    p = FusedMulAdd(p, r, hn::Set(d, 1.6666665459e-1f));
    p = FusedMulAdd(p, r, hn::Set(d, 5.0000001201e-1f));
    const V er = hn::Add(FusedMulAdd(p, hn::Mul(r, r), r), hn::Set(d, 1.0f));

    // n lies in [-150, 128]; each half in [-75, 64] is a normal power of two.
    const auto ni = hn::ConvertTo(di, n);
    const auto n1 = hn::ShiftRight<1>(ni);
    const auto n2 = hn::Sub(ni, n1);
    const auto bias = hn::Set(di, 127);
    const V scale1 = hn::BitCast(d, hn::ShiftLeft<23>(hn::Add(n1, bias)));
    const V scale2 = hn::BitCast(d, hn::ShiftLeft<23>(hn::Add(n2, bias)));
    const V result = hn::IfThenZeroElse(vanishes, hn::Mul(hn::Mul(er, scale1), scale2));
    return hn::IfThenElse(hn::IsNaN(x), x, result);
}

// ln x. x = 2^k m with m in [sqrt(1/2), sqrt(2)); ln(1 + f), f = m - 1, from a
// polynomial; k ln2 added in two parts, the first exact.
template <class D>
HWY_INLINE hn::Vec<D> LnOf(D d, hn::Vec<D> x) {
    using V = hn::Vec<D>;
    const hn::RebindToSigned<D> di;
    const hn::RebindToUnsigned<D> du;

    // Denormals are brought into the normal range first.
    const auto tiny = hn::Lt(x, hn::Set(d, 1.17549435e-38f));
    const V xs = hn::IfThenElse(tiny, hn::Mul(x, hn::Set(d, 8388608.0f)), x);
    const auto kTiny = hn::IfThenElseZero(hn::RebindMask(di, tiny), hn::Set(di, -23));

    // Unsigned, so that the bit patterns of negative numbers and NaN wrap harmlessly.
    const auto bits = hn::Add(hn::BitCast(du, xs), hn::Set(du, 0x3f800000u - 0x3f3504f3u));
    const auto k = hn::Add(hn::Sub(hn::BitCast(di, hn::ShiftRight<23>(bits)), hn::Set(di, 127)), kTiny);
    const V m = hn::BitCast(d, hn::Add(hn::And(bits, hn::Set(du, 0x007fffffu)), hn::Set(du, 0x3f3504f3u)));
    const V f = hn::Sub(m, hn::Set(d, 1.0f));  // exact
    const V kf = hn::ConvertTo(d, k);

    const V z = hn::Mul(f, f);
    V p = hn::Set(d, 7.0376836292e-2f);
    p = FusedMulAdd(p, f, hn::Set(d, -1.1514610310e-1f));
    p = FusedMulAdd(p, f, hn::Set(d, 1.1676998740e-1f));
    p = FusedMulAdd(p, f, hn::Set(d, -1.2420140846e-1f));
    p = FusedMulAdd(p, f, hn::Set(d, 1.4249322787e-1f));
    p = FusedMulAdd(p, f, hn::Set(d, -1.6668057665e-1f));
    p = FusedMulAdd(p, f, hn::Set(d, 2.0000714765e-1f));
    p = FusedMulAdd(p, f, hn::Set(d, -2.4999993993e-1f));
    p = FusedMulAdd(p, f, hn::Set(d, 3.3333331174e-1f));
    V y = hn::Mul(hn::Mul(p, f), z);
    y = FusedMulAdd(kf, hn::Set(d, -2.12194440e-4f), y);
    y = FusedMulAdd(z, hn::Set(d, -0.5f), y);
    V result = hn::Add(f, y);
    result = FusedMulAdd(kf, hn::Set(d, 0.693359375f), result);

    const V inf = hn::Set(d, std::numeric_limits<float>::infinity());
    result = hn::IfThenElse(hn::Eq(x, inf), inf, result);
    result = hn::IfThenElse(hn::Eq(x, hn::Zero(d)), hn::Neg(inf), result);
    result = hn::IfThenElse(hn::Lt(x, hn::Zero(d)), hn::BitCast(d, hn::Set(du, 0x7fc00000u)), result);
    return hn::IfThenElse(hn::IsNaN(x), x, result);
}

struct ExpLanes {
    template <class V>
    HWY_INLINE V operator()(V v) const {
        return ExpOf(hn::DFromV<V>(), v);
    }
};
struct LnLanes {
    template <class V>
    HWY_INLINE V operator()(V v) const {
        return LnOf(hn::DFromV<V>(), v);
    }
};

void ElementaryPlane(ElementaryOp op, const float* src, std::ptrdiff_t srcStep, float* dst, std::ptrdiff_t dstStep,
                     std::size_t width, std::size_t height) {
    const hn::ScalableTag<float> d;
    switch (op) {
        case ElementaryOp::kExp: return UnaryPlane(d, src, srcStep, dst, dstStep, width, height, ExpLanes{});
        case ElementaryOp::kLn: return UnaryPlane(d, src, srcStep, dst, dstStep, width, height, LnLanes{});
    }
}

}  // namespace HWY_NAMESPACE
}  // namespace zo
HWY_AFTER_NAMESPACE();

#endif  // ZO_EXPLN_INL_H_
