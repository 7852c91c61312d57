/*
 * Tests ZoImage arithmetic. Operators such as b + c or -b return records that hold the operands, a
 * number and the per-plane primitive they name. Assigning a record to an image evaluates it plane
 * by plane. An empty destination is allocated to match the left operand; an existing destination
 * or a plane view is written in place. Operands are filled from the pure pixel functions Left and
 * Right, and results are checked against a scalar lambda that recomputes each expected pixel from
 * its coordinates and compares Bits. AllocationBudget caps allocations inside a scope, so tests
 * can prove that nothing is allocated or force NO_MEMORY_ERROR at a chosen plane.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <ostream>
#include <string>

#include "ZoImageTesting.h"

namespace {

using zo::test::AllocationBudget;
using zo::test::At;
using zo::test::Bits;
using zo::test::Fill;
using zo::test::Filled;

// A width that is no multiple of any vector width.
constexpr IppiSize kSize{19, 5};

// Must stay a pure function of plane and coordinates, because ExpectPlane recomputes operand
// values from it instead of reading the operand images.
float Left(int plane, int x, int y) { return zo::test::Varied(plane, x, y); }
// Never zero, so that division has no special cases.
float Right(int plane, int x, int y) {
    // Positive for every shape used here: with kSize the minimum is at plane 0, x 18, y 0, 1.25 -
    // 0.54 = 0.71, and with 8 x 8 it is 1.25 - 0.21 = 1.04. At plane 0, row 0 it would reach zero
    // near x = 42, so wider images would bring division by zero back.
    return 1.25f + 0.5f * static_cast<float>(plane) - 0.03f * static_cast<float>(x) + 0.11f * static_cast<float>(y);
}

// Three planes of kSize unless a test asks for another shape; the mismatched-shape test passes 8 x
// 4 and 8 x 8.
ZoImage LeftImage(IppiSize size = kSize, int planes = 3) { return Filled(size, planes, Left); }
ZoImage RightImage(IppiSize size = kSize, int planes = 3) { return Filled(size, planes, Right); }

// Expects plane `plane` of image to hold expected(left, right) of the operands' plane `source`.
void ExpectPlane(const ZoImage& image, int plane, int source, const std::function<float(float, float)>& expected,
                 IppiSize region) {
    // Only the region is checked, so a caller can confirm that an operation covered just part of a
    // plane. ASSERT_EQ returns from this helper only, at the first mismatch.
    for (int y = 0; y < region.height; ++y)
        for (int x = 0; x < region.width; ++x)
            ASSERT_EQ(Bits(At(image, plane, x, y)), Bits(expected(Left(source, x, y), Right(source, x, y))))
                << "plane " << plane << " at " << x << "," << y;
}

void ExpectPlanes(const ZoImage& image, const std::function<float(float, float)>& expected) {
    // Each plane is paired with the same plane of the operands, over the image's whole Size.
    for (int p = 0; p < image.NumPlanes; ++p) ExpectPlane(image, p, p, expected, image.Size);
}

// --- expressions assigned to an image ----------------------------------------------

struct ExpressionCase {
    std::string name;
    // Receives the destination by reference so that one lambda serves empty, preallocated and view
    // destinations alike.
    std::function<void(ZoImage& destination, const ZoImage& b, const ZoImage& c)> assign;
    // Scalar model of one pixel, given the Left and Right values at the same plane and
    // coordinates.
    std::function<float(float b, float c)> expected;
};

// Lets gtest print a failing case by its name rather than as raw bytes.
void PrintTo(const ExpressionCase& c, std::ostream* os) { *os << c.name; }

// DivideNumber expects b * (1 / 0.3f), multiplication by the single-precision reciprocal, not b /
// 0.3f; the two can differ by one unit in the last place.
const ExpressionCase kExpressions[] = {
    {"Copy", [](ZoImage& d, const ZoImage& b, const ZoImage&) { d = b; }, [](float b, float) { return b; }},
    {"Negate", [](ZoImage& d, const ZoImage& b, const ZoImage&) { d = -b; }, [](float b, float) { return -b; }},
    {"AddNumber", [](ZoImage& d, const ZoImage& b, const ZoImage&) { d = b + 0.75f; },
     [](float b, float) { return b + 0.75f; }},
    {"SubtractNumber", [](ZoImage& d, const ZoImage& b, const ZoImage&) { d = b - 0.75f; },
     [](float b, float) { return b - 0.75f; }},
    {"MultiplyNumber", [](ZoImage& d, const ZoImage& b, const ZoImage&) { d = b * 0.3f; },
     [](float b, float) { return b * 0.3f; }},
    {"DivideNumber", [](ZoImage& d, const ZoImage& b, const ZoImage&) { d = b / 0.3f; },
     [](float b, float) { return b * (1.0f / 0.3f); }},
    {"AddImage", [](ZoImage& d, const ZoImage& b, const ZoImage& c) { d = b + c; },
     [](float b, float c) { return b + c; }},
    {"SubtractImage", [](ZoImage& d, const ZoImage& b, const ZoImage& c) { d = b - c; },
     [](float b, float c) { return b - c; }},
    {"MultiplyImage", [](ZoImage& d, const ZoImage& b, const ZoImage& c) { d = b * c; },
     [](float b, float c) { return b * c; }},
    {"DivideImage", [](ZoImage& d, const ZoImage& b, const ZoImage& c) { d = b / c; },
     [](float b, float c) { return b / c; }},
};

class ZoImageExpression : public ::testing::TestWithParam<ExpressionCase> {};

// For a default-constructed destination, the shape, plane count and ownership all come from the
// left operand b.
TEST_P(ZoImageExpression, AllocatesAnEmptyDestinationLikeTheLeftOperand) {
    const ZoImage b = LeftImage();
    const ZoImage c = RightImage();
    ZoImage destination;
    GetParam().assign(destination, b, c);
    ASSERT_EQ(destination.NumPlanes, 3);
    EXPECT_TRUE(destination.Owner);
    EXPECT_EQ(destination.Size.width, kSize.width);
    EXPECT_EQ(destination.Size.height, kSize.height);
    // 19 floats are 76 bytes, and the row step rounds that up to the next multiple of 64, giving
    // 128.
    for (int p = 0; p < 3; ++p) EXPECT_EQ(destination.Steps[p], 128);
    ExpectPlanes(destination, GetParam().expected);
    ExpectPlanes(b, [](float b, float) { return b; });  // operands are left alone
    ExpectPlanes(c, [](float, float c) { return c; });
}

// The result goes straight into the destination's planes: no temporary image.
TEST_P(ZoImageExpression, WritesTheExistingPlanesOfADestination) {
    const ZoImage b = LeftImage();
    const ZoImage c = RightImage();
    ZoImage destination(kSize, 3);
    // Remembers the plane pointers so the test can show afterwards that the same buffers were
    // written, not replaced.
    float* const planes[3] = {destination.Planes[0], destination.Planes[1], destination.Planes[2]};
    {
        // With a budget of zero, any allocation during the assignment fails, so success shows the
        // result needed no temporary.
        AllocationBudget none(0);
        GetParam().assign(destination, b, c);
    }
    ASSERT_EQ(destination.NumPlanes, 3);
    for (int p = 0; p < 3; ++p) EXPECT_EQ(destination.Planes[p], planes[p]);
    ExpectPlanes(destination, GetParam().expected);
}

TEST_P(ZoImageExpression, AViewDestinationWritesItsParentsPlaneOnly) {
    const ZoImage b = LeftImage();
    const ZoImage c = RightImage();
    const ZoImage parent = Filled(kSize, 3, [](int, int, int) { return 9.0f; });
    // Plane(1) of a const parent still writes through to the parent's pixels. The operands are
    // plane 2 of b and c, which is why the check below pairs destination plane 1 with source plane
    // 2.
    ZoImage view = parent.Plane(1);
    GetParam().assign(view, b.Plane(2), c.Plane(2));
    ExpectPlane(parent, 1, 2, GetParam().expected, kSize);
    ExpectPlane(parent, 0, 0, [](float, float) { return 9.0f; }, kSize);
    ExpectPlane(parent, 2, 2, [](float, float) { return 9.0f; }, kSize);
}

TEST_P(ZoImageExpression, FailedAllocationKeepsThePlanesMadeSoFar) {
    const ZoImage b = LeftImage();
    const ZoImage c = RightImage();
    // allowed counts the plane allocations that may succeed before the next one throws. For
    // example, with allowed 2, planes 0 and 1 exist and plane 2 stays null.
    for (int allowed = 0; allowed < 3; ++allowed) {
        ZoImage destination;
        {
            AllocationBudget budget(allowed);
            EXPECT_THROW(GetParam().assign(destination, b, c), NO_MEMORY_ERROR) << allowed;
        }
        // The destructor frees exactly the planes made; the sanitizer build checks for leaks.
        ASSERT_EQ(destination.NumPlanes, 3);
        for (int p = 0; p < 3; ++p) EXPECT_EQ(destination.Planes[p] != nullptr, p < allowed) << allowed << " " << p;
    }
}

// The generator names each instance after its case, so the names in kExpressions must be unique
// and valid as test names.
INSTANTIATE_TEST_SUITE_P(Operators, ZoImageExpression, ::testing::ValuesIn(kExpressions),
                         [](const auto& info) { return info.param.name; });

TEST(ZoImageExpressionRecords, OperatorsComputeNothingAndNameTheirPrimitive) {
    const ZoImage b = LeftImage();
    const ZoImage c = RightImage();
    // Negation is recorded as multiplication by -1 with ippiMulC, not as a separate primitive.
    const NumberFunctionParameters negate = -b;
    EXPECT_EQ(negate.Image, &b);
    EXPECT_EQ(negate.Number, -1.0f);
    EXPECT_EQ(negate.Function, &ippiMulC_32f_C1R);

    struct NumberRecord {
        NumberFunctionParameters record;
        ZoNumberFunction function;
    };
    // Each operator with a number keeps the number as written and names the matching ippi...C
    // primitive; b - 2.5f stores 2.5, not -2.5.
    const NumberRecord numbers[] = {{b + 2.5f, &ippiAddC_32f_C1R},
                                    {b - 2.5f, &ippiSubC_32f_C1R},
                                    {b * 2.5f, &ippiMulC_32f_C1R},
                                    {b / 2.5f, &ippiDivC_32f_C1R}};
    for (const auto& n : numbers) {
        EXPECT_EQ(n.record.Image, &b);
        EXPECT_EQ(n.record.Number, 2.5f);
        EXPECT_EQ(n.record.Function, n.function);
    }

    struct ImageRecord {
        ImageFunctionParameters record;
        ZoImageFunction function;
    };
    // The image forms keep b as Image and c as Other, in source order, which the operand-order
    // test relies on for subtraction and division.
    const ImageRecord images[] = {{b + c, &ippiAdd_32f_C1R},
                                  {b - c, &ippiSub_32f_C1R},
                                  {b * c, &ippiMul_32f_C1R},
                                  {b / c, &ippiDiv_32f_C1R}};
    for (const auto& i : images) {
        EXPECT_EQ(i.record.Image, &b);
        EXPECT_EQ(i.record.Other, &c);
        EXPECT_EQ(i.record.Function, i.function);
    }
    // A second call fills its own copy of the template.
    EXPECT_EQ((c * 4.0f).Image, &c);
    EXPECT_EQ((b * 2.5f).Number, 2.5f);
    // Building records must not evaluate anything, so b's pixels are still the Left pattern.
    ExpectPlanes(b, [](float b, float) { return b; });
}

TEST(ZoImageExpressionRecords, TheDestinationMayBeAnOperand) {
    ZoImage b = LeftImage();
    const ZoImage c = RightImage();
    // The destination is also the operand, so each pixel is read before it is overwritten, in the
    // same pass.
    b = b * 2.0f;
    ExpectPlanes(b, [](float b, float) { return b * 2.0f; });
    b = LeftImage();
    b = b - c;
    ExpectPlanes(b, [](float b, float c) { return b - c; });
    b = LeftImage();
    // Self-assignment, of the whole image and of a view onto its own plane, must leave the pixels
    // unchanged.
    b = b;
    b.Plane(1) = b.Plane(1);
    ExpectPlanes(b, [](float b, float) { return b; });
}

// --- the operand order of the two-image forms ---------------------------------------

TEST(ZoImageOperandOrder, SubtractionAndDivisionKeepTheirOperandsInOrder) {
    // Constant operands make the order visible: 6 - 2 = 4 and 6 / 2 = 3, whereas the reversed
    // order would give -4 and 1/3.
    const ZoImage b = Filled(kSize, 3, [](int, int, int) { return 6.0f; });
    const ZoImage c = Filled(kSize, 3, [](int, int, int) { return 2.0f; });
    ZoImage difference;
    difference = b - c;
    // (18, 4) is the last pixel of the 19 x 5 image, in the tail past any whole vector.
    EXPECT_EQ(At(difference, 2, 18, 4), 4.0f);
    ZoImage quotient;
    quotient = b / c;
    EXPECT_EQ(At(quotient, 2, 18, 4), 3.0f);

    ZoImage inPlace = Filled(kSize, 3, [](int, int, int) { return 6.0f; });
    inPlace -= c;
    EXPECT_EQ(At(inPlace, 1, 3, 3), 4.0f);
    inPlace = b;
    inPlace /= c;  // the other image divided by this one
    // In-place division by an image is the reverse of b / c, so 6 /= 2 gives 2/6, not 3.
    for (int p = 0; p < 3; ++p) EXPECT_EQ(At(inPlace, p, 18, 4), 2.0f / 6.0f);
}

// --- in-place operators ------------------------------------------------------------------

struct InPlaceCase {
    std::string name;
    std::function<void(ZoImage& image, const ZoImage& other)> apply;
    std::function<float(float p, float o)> expected;
};

void PrintTo(const InPlaceCase& c, std::ostream* os) { *os << c.name; }

// DivideImage expects o / p, matching the reversed in-place division above; every other row keeps
// the image on the left.
const InPlaceCase kInPlace[] = {
    {"AddNumber", [](ZoImage& i, const ZoImage&) { i += 0.75f; }, [](float p, float) { return p + 0.75f; }},
    {"SubtractNumber", [](ZoImage& i, const ZoImage&) { i -= 0.75f; }, [](float p, float) { return p - 0.75f; }},
    {"MultiplyNumberDoubles", [](ZoImage& i, const ZoImage&) { i *= 2.0f; }, [](float p, float) { return p * 2.0f; }},
    {"DivideNumber", [](ZoImage& i, const ZoImage&) { i /= 0.3f; },
     [](float p, float) { return p * (1.0f / 0.3f); }},
    {"AddImage", [](ZoImage& i, const ZoImage& o) { i += o; }, [](float p, float o) { return p + o; }},
    {"SubtractImage", [](ZoImage& i, const ZoImage& o) { i -= o; }, [](float p, float o) { return p - o; }},
    {"MultiplyImage", [](ZoImage& i, const ZoImage& o) { i *= o; }, [](float p, float o) { return p * o; }},
    {"DivideImage", [](ZoImage& i, const ZoImage& o) { i /= o; }, [](float p, float o) { return o / p; }},
};

class ZoImageInPlace : public ::testing::TestWithParam<InPlaceCase> {};

TEST_P(ZoImageInPlace, ChangesEveryPixelOfEveryPlane) {
    ZoImage image = LeftImage();
    const ZoImage other = RightImage();
    float* const plane0 = image.Planes[0];
    GetParam().apply(image, other);
    // In-place operators must reuse the existing planes; plane 0's pointer is checked as a sample.
    EXPECT_EQ(image.Planes[0], plane0);
    ExpectPlanes(image, GetParam().expected);
}

TEST_P(ZoImageInPlace, AViewChangesItsParentsPlaneOnly) {
    const ZoImage parent = LeftImage();
    const ZoImage other = RightImage();
    // The view comes from a const parent, yet the in-place operator writes through it into parent
    // plane 2 alone.
    ZoImage view = parent.Plane(2);
    GetParam().apply(view, other.Plane(2));
    ExpectPlane(parent, 2, 2, GetParam().expected, kSize);
    ExpectPlane(parent, 0, 0, [](float p, float) { return p; }, kSize);
    ExpectPlane(parent, 1, 1, [](float p, float) { return p; }, kSize);
}

INSTANTIATE_TEST_SUITE_P(Operators, ZoImageInPlace, ::testing::ValuesIn(kInPlace),
                         [](const auto& info) { return info.param.name; });

TEST(ZoImageInPlaceImage, VisitsTheOtherImagesPlanesOnly) {
    for (const auto& c : kInPlace) {
        // Only the rows with an image operand are run here; the number rows have no other image
        // whose planes could bound the loop.
        if (c.name.find("Image") == std::string::npos) continue;
        SCOPED_TRACE(c.name);
        ZoImage image = LeftImage();
        const ZoImage other = RightImage();
        // This test expects Layer1 to present plane 0 of other as a one-plane image, so only plane
        // 0 of image may change.
        c.apply(image, other.Layer1());
        ExpectPlane(image, 0, 0, c.expected, kSize);
        ExpectPlane(image, 1, 1, [](float l, float) { return l; }, kSize);
        ExpectPlane(image, 2, 2, [](float l, float) { return l; }, kSize);
    }
}

struct Reciprocal {
    float pixel;
    float divisor;
    float expected;
};

void PrintTo(const Reciprocal& c, std::ostream* os) { *os << c.pixel << " / " << c.divisor; }

class ZoImageDivideByNumber : public ::testing::TestWithParam<Reciprocal> {};

TEST_P(ZoImageDivideByNumber, MultipliesByTheSinglePrecisionReciprocal) {
    const auto [pixel, divisor, expected] = GetParam();
    // The init-capture copies the structured binding, which a C++17 lambda cannot capture
    // directly.
    ZoImage image = Filled(kSize, 3, [pixel = pixel](int, int, int) { return pixel; });
    ZoImage quotient;
    quotient = image / divisor;
    image /= divisor;
    for (int p = 0; p < 3; ++p) {
        EXPECT_EQ(Bits(At(image, p, 18, 4)), Bits(expected));
        EXPECT_EQ(Bits(At(quotient, p, 18, 4)), Bits(expected));
    }
}

// 255 * (1/255.0f) rounds back to exactly 1. 32768 is a power of two, so its reciprocal is exact.
// 7/255 is the row where the reciprocal and true division differ.
INSTANTIATE_TEST_SUITE_P(FullScales, ZoImageDivideByNumber,
                         ::testing::Values(Reciprocal{255.0f, 255.0f, 1.0f},
                                           Reciprocal{7.0f, 255.0f, 7.0f * (1.0f / 255.0f)},
                                           Reciprocal{32768.0f, 32768.0f, 1.0f}));

TEST(ZoImageDivideByNumber, SevenOver255IsOneUnitAboveTheRoundedQuotient) {
    // This is why the table's 7 / 255 row must spell its expected value as 7 * (1/255), not 7 /
    // 255.
    EXPECT_EQ(Bits(7.0f * (1.0f / 255.0f)), Bits(7.0f / 255.0f) + 1);
}

TEST(ZoImageDivideByNumber, ZeroLeavesTheDestinationUnchanged) {
    ZoImage image = LeftImage();
    // Dividing by zero is expected to skip the operation, for both the in-place and the assigned
    // form, rather than fill the planes with infinities.
    image /= 0.0f;
    ExpectPlanes(image, [](float b, float) { return b; });
    ZoImage destination = RightImage();
    destination = image / 0.0f;
    ExpectPlanes(destination, [](float, float c) { return c; });
}

TEST(ZoImageNegate, ZeroBecomesNegativeZeroInAnEmptyImage) {
    // Two planes check that the newly allocated destination follows the operand's plane count, not
    // a fixed three.
    const ZoImage zeros = Filled(kSize, 2, [](int, int, int) { return 0.0f; });
    ZoImage negated;
    negated = -zeros;
    ASSERT_EQ(negated.NumPlanes, 2);
    EXPECT_TRUE(negated.Owner);
    for (int p = 0; p < 2; ++p)
        for (int y = 0; y < kSize.height; ++y)
            for (int x = 0; x < kSize.width; ++x) EXPECT_TRUE(std::signbit(At(negated, p, x, y)));
}

// --- shapes the callers never make: nothing outside a plane is read or written ---

TEST(ZoImageMismatchedShapes, OperationsStayInsideEveryPlane) {
    const ZoImage small = LeftImage(IppiSize{8, 4}, 1);
    const ZoImage tall = RightImage(IppiSize{8, 8}, 3);
    // Rows 4 to 7 still hold the Right values the image was filled with, so an operation bounded
    // by the 4-row operand wrote nothing there. ASSERT_EQ leaves only this lambda.
    const auto untouchedBelowRow4 = [](const ZoImage& image, int plane) {
        for (int y = 4; y < 8; ++y)
            for (int x = 0; x < 8; ++x) ASSERT_EQ(At(image, plane, x, y), Right(plane, x, y));
    };

    ZoImage image = RightImage(IppiSize{8, 8}, 3);
    // The update covers plane 0, rows 0 to 3, the overlap with small; planes 1 and 2 and the lower
    // rows keep their values.
    image += small;  // fewer planes, fewer rows
    ExpectPlane(image, 0, 0, [](float l, float r) { return r + l; }, IppiSize{8, 4});
    untouchedBelowRow4(image, 0);
    ExpectPlane(image, 1, 1, [](float, float r) { return r; }, IppiSize{8, 8});

    image = RightImage(IppiSize{8, 8}, 3);
    // Assigning into a non-empty 8 x 8 destination does not reshape it to the 8 x 4 result; only
    // the overlap is written.
    image = small * 2.0f;
    ExpectPlane(image, 0, 0, [](float l, float) { return l * 2.0f; }, IppiSize{8, 4});
    untouchedBelowRow4(image, 0);

    image = RightImage(IppiSize{8, 8}, 3);
    // Plane 2 keeps Right values here, which tall's plane 2 also holds; the check shows only that
    // nothing outside a plane was disturbed.
    image = tall - small;
    ExpectPlane(image, 0, 0, [](float l, float r) { return r - l; }, IppiSize{8, 4});
    untouchedBelowRow4(image, 0);
    ExpectPlane(image, 2, 2, [](float, float r) { return r; }, IppiSize{8, 8});

    image = RightImage(IppiSize{8, 8}, 3);
    // Copy assignment into a non-empty image also keeps the destination's shape and copies just
    // the overlapping rows and plane.
    image = small;
    ExpectPlane(image, 0, 0, [](float l, float) { return l; }, IppiSize{8, 4});
    untouchedBelowRow4(image, 0);

    ZoImage one = LeftImage(IppiSize{8, 4}, 1);
    // A one-plane 8 x 4 image divided in place by a three-plane 8 x 8 one reads only tall's plane
    // 0, rows 0 to 3.
    one /= tall;  // more planes, more rows
    ExpectPlane(one, 0, 0, [](float l, float r) { return r / l; }, IppiSize{8, 4});
}

// --- threshold, exponent and logarithm ---------------------------------------------------

struct ThresholdCase {
    float threshold;
    float pixel;
    float expected;
};

void PrintTo(const ThresholdCase& c, std::ostream* os) { *os << c.pixel << " at " << c.threshold; }

class ZoImageThreshold : public ::testing::TestWithParam<ThresholdCase> {};

// Per the table, a positive threshold clamps to [0, threshold] and turns NaN of either sign into
// 0. A negative threshold leaves every value, NaN included, unchanged.
TEST_P(ZoImageThreshold, ClampsBetweenZeroAndTheThreshold) {
    const auto [threshold, pixel, expected] = GetParam();
    ZoImage image = Filled(kSize, 3, [pixel = pixel](int, int, int) { return pixel; });
    image.Threshold_I(threshold);
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < kSize.height; ++y)
            for (int x = 0; x < kSize.width; ++x) ASSERT_EQ(Bits(At(image, p, x, y)), Bits(expected));
}

INSTANTIATE_TEST_SUITE_P(
    Values, ZoImageThreshold,
    ::testing::Values(ThresholdCase{1.0f, -0.5f, 0.0f}, ThresholdCase{1.0f, 0.25f, 0.25f},
                      ThresholdCase{1.0f, 1.5f, 1.0f}, ThresholdCase{1.0f, 1.0f, 1.0f},
                      ThresholdCase{-1.0f, -0.5f, -0.5f}, ThresholdCase{-1.0f, 0.25f, 0.25f},
                      ThresholdCase{-1.0f, 1.5f, 1.5f}, ThresholdCase{1.0f, std::nanf(""), 0.0f},
                      ThresholdCase{1.0f, -std::nanf(""), 0.0f}, ThresholdCase{-1.0f, std::nanf(""), std::nanf("")}));

TEST(ZoImageExpLog, WorkOnEveryPlaneInPlace) {
    ZoImage image = Filled(kSize, 3, [](int p, int, int) { return static_cast<float>(p); });
    image.Exp_I();
    // EXPECT_FLOAT_EQ allows a few units in the last place, since the image's exp need not match
    // std::exp to the bit.
    for (int p = 0; p < 3; ++p) EXPECT_FLOAT_EQ(At(image, p, 18, 4), std::exp(static_cast<float>(p)));
    image.Log_I();
    for (int p = 0; p < 3; ++p) EXPECT_NEAR(At(image, p, 18, 4), static_cast<float>(p), 1e-6f);
    ZoImage ones = Filled(kSize, 1, [](int, int, int) { return 1.0f; });
    ones.Log_I();
    // log(1) must be exactly 0, so this one uses EXPECT_EQ.
    EXPECT_EQ(At(ones, 0, 7, 2), 0.0f);
}

// --- copy --------------------------------------------------------------------------

struct StepCase {
    IppiSize size;
    // The expected row step in bytes, which depends only on the width.
    int step;
};

void PrintTo(const StepCase& c, std::ostream* os) { *os << c.size.width << " x " << c.size.height; }

class ZoImageCopySteps : public ::testing::TestWithParam<StepCase> {};

TEST_P(ZoImageCopySteps, ADefaultImageTakesTheSourcesShapeAndPixels) {
    const auto [size, step] = GetParam();
    const ZoImage source = Filled(size, 3, zo::test::Varied);
    ZoImage copy;
    copy = source;
    ASSERT_EQ(copy.NumPlanes, 3);
    EXPECT_TRUE(copy.Owner);
    EXPECT_EQ(copy.Size.width, size.width);
    EXPECT_EQ(copy.Size.height, size.height);
    for (int p = 0; p < 3; ++p) {
        EXPECT_EQ(copy.Steps[p], step);
        // The copy gets planes of its own, not pointers shared with the source.
        EXPECT_NE(copy.Planes[p], source.Planes[p]);
        EXPECT_TRUE(zo::test::SamePlane(copy, source, p));
    }
}

// Each step is 4 bytes per pixel rounded up to a multiple of 64: 1920 gives 7680 exactly, 100
// gives 400, rounded to 448, 17 gives 68, rounded to 128, and 1 gives 4, rounded to 64.
INSTANTIATE_TEST_SUITE_P(Widths, ZoImageCopySteps,
                         ::testing::Values(StepCase{{1920, 1080}, 7680}, StepCase{{100, 3}, 448},
                                           StepCase{{17, 3}, 128}, StepCase{{1, 3}, 64}));

TEST(ZoImageCopy, OnePlaneIntoAViewReplacesThatPlaneOnly) {
    const ZoImage image = RightImage();
    const ZoImage one = LeftImage(kSize, 1);
    // image is const, yet assigning to its Plane(0) view overwrites the parent's plane 0 with the
    // one-plane image's pixels.
    image.Plane(0) = one;
    ExpectPlane(image, 0, 0, [](float l, float) { return l; }, kSize);
    ExpectPlane(image, 1, 1, [](float, float r) { return r; }, kSize);
    ExpectPlane(image, 2, 2, [](float, float r) { return r; }, kSize);
}

}  // namespace
