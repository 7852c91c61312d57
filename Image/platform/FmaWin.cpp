// MinGW-w64's fmaf is not correctly rounded: for about a quarter of random
// inputs it is one unit in the last place off. The SCALAR kernels rely on it
// to give the same bits as the hardware FMA of the wide targets, so the
// Windows build links this definition in its place.
#include <cmath>
#include <cstdint>
#include <cstring>

extern "C" float fmaf(float a, float b, float c) {
    // A product of two floats is exact in double.
    const double product = static_cast<double>(a) * static_cast<double>(b);
    const double addend = c;
    const double sum = product + addend;
    if (!std::isfinite(sum)) return static_cast<float>(sum);
    // The exact rounding error of the sum.
    const double addendPart = sum - product;
    const double error = (product - (sum - addendPart)) + (addend - addendPart);
    if (error == 0) return static_cast<float>(sum);
    // Round to odd: an inexact sum keeps its last bit set, so that rounding it
    // once more, to float, cannot land on a false tie.
    std::uint64_t bits;
    std::memcpy(&bits, &sum, sizeof bits);
    if ((bits & 1) == 0) bits = (error > 0) == (sum > 0) ? bits + 1 : bits - 1;
    double odd;
    std::memcpy(&odd, &bits, sizeof odd);
    return static_cast<float>(odd);
}
