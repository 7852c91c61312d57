/*
 * Checks the Gaussian blur in both its forms, GaussBlur_R with an explicit radius factor and
 * Blurred_R, whose result is evaluated into a destination by assignment, against the IPP Gaussian
 * primitive run plane by plane with replicated borders. The Blur helper hides which form a case
 * uses, so the radius and uniform-plane cases run against both. Kernels with an unusable sigma or
 * factor must throw NO_MEMORY_ERROR with source and destination unchanged. Mismatched shapes must
 * write only the planes and rows both images share. AllocationBudget limits allocations to show
 * what the new image or the destination keeps after each failure.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <ostream>
#include <string>

#include "ZoImageTesting.h"

namespace {

using zo::test::AllocationBudget;
using zo::test::At;
using zo::test::Bits;
using zo::test::Filled;
using zo::test::SamePlane;

// Unequal odd sides, so rows and columns cannot be confused, and the plane is wider than the
// 21-wide kernel used below.
constexpr IppiSize kSize{37, 23};

// The Gaussian primitive applied plane by plane over region, with a work buffer of its own.
ZoImage PrimitiveBlur(const ZoImage& source, IppiSize region, int kernelSize, float sigma) {
    // kernelSize is the full width 2 * radius + 1; region may be smaller than the source, as in
    // the mismatched-shape test, and the output takes its size.
    ZoImage out(region, source.NumPlanes);
    int bytes = 0;
    ippiFilterGaussGetBufferSize_32f_C1R(region, kernelSize, &bytes);
    // IPP gives the buffer size for this region and kernel size; unique_ptr hands the buffer back
    // to ippFree on return.
    std::unique_ptr<Ipp8u, decltype(&ippFree)> buffer(static_cast<Ipp8u*>(ippMalloc(bytes)), &ippFree);
    EXPECT_NE(buffer, nullptr);
    // Each plane is blurred on its own with the border replicated; the border value passed is not
    // used with ippBorderRepl.
    for (int p = 0; p < source.NumPlanes; ++p)
        ippiFilterGaussBorder_32f_C1R(source.Planes[p], source.Steps[p], out.Planes[p], out.Steps[p], region,
                                      kernelSize, sigma, ippBorderRepl, 0.0f, buffer.get());
    return out;
}

ZoImage VariedImage(int planes = 3, IppiSize size = kSize) { return Filled(size, planes, zo::test::Varied); }
ZoImage Fives() { return Filled(kSize, 3, [](int, int, int) { return 5.0f; }); }

// Stands for the record form, Blurred_R, whose factor is 3.
constexpr int kRecord = std::numeric_limits<int>::min();

std::unique_ptr<ZoImage> Blur(const ZoImage& source, float sigma, int factor) {
    // GaussBlur_R's result is handed to a new ZoImage, while the record form is assigned into an
    // empty image, so both forms come back as one pointer type.
    if (factor != kRecord) return std::make_unique<ZoImage>(source.GaussBlur_R(sigma, factor));
    auto out = std::make_unique<ZoImage>();
    *out = source.Blurred_R(sigma);
    return out;
}

// --- the radius, seen as the reach of an impulse ---------------------------------------

struct RadiusCase {
    std::string name;
    float sigma;
    int factor;
    int radius;
};

void PrintTo(const RadiusCase& c, std::ostream* os) { *os << c.name; }

class ZoImageGaussRadius : public ::testing::TestWithParam<RadiusCase> {};

// An impulse spreads exactly `radius` pixels each way, across and down: the
// pixel at that distance receives something, the next one nothing at all.
TEST_P(ZoImageGaussRadius, AnImpulseReachesExactlyTheRadius) {
    const auto& c = GetParam();
    // The impulse sits at r + 1 in a line of 2r + 3 pixels, so both ends of the reach and one
    // pixel past each lie inside: for r = 3 the line is 9 long, the impulse at 4, pixels 1 and 7
    // must be nonzero, 0 and 8 zero.
    const int r = c.radius;
    const int at = r + 1;
    const int length = 2 * r + 3;
    for (const bool across : {true, false}) {
        SCOPED_TRACE(across ? "across" : "down");
        const IppiSize size = across ? IppiSize{length, 1} : IppiSize{1, length};
        const auto position = [&](int i) { return across ? std::pair{i, 0} : std::pair{0, i}; };
        const ZoImage impulse =
            Filled(size, 1, [&](int, int x, int y) { return (across ? x : y) == at ? 1.0f : 0.0f; });
        const auto blurred = Blur(impulse, c.sigma, c.factor);
        const auto value = [&](int i) {
            const auto [x, y] = position(i);
            return At(*blurred, 0, x, y);
        };
        EXPECT_GT(value(at - r), 0.0f);
        EXPECT_GT(value(at + r), 0.0f);
        EXPECT_EQ(value(at - r - 1), 0.0f);
        EXPECT_EQ(value(at + r + 1), 0.0f);
    }
}

// The radius is sigma times factor rounded up in single precision: 0.5 x 5 = 2.5 gives 3, the
// record form's 1.5 x 3 = 4.5 gives 5, and its 10 x 3 gives 30.
INSTANTIATE_TEST_SUITE_P(
    Sigmas, ZoImageGaussRadius,
    ::testing::Values(RadiusCase{"Sigma10Factor5", 10.0f, 5, 50}, RadiusCase{"Sigma15Factor5", 15.0f, 5, 75},
                      RadiusCase{"Sigma22Factor5", 22.0f, 5, 110}, RadiusCase{"Sigma33Factor5", 33.0f, 5, 165},
                      RadiusCase{"Sigma1Factor5", 1.0f, 5, 5}, RadiusCase{"HalfRoundsUp", 0.5f, 5, 3},
                      // 5 * 0.6f is 3 in single precision (just above 3 in double precision).
                      RadiusCase{"ProductInSinglePrecision", 0.6f, 5, 3},
                      RadiusCase{"Record10", 10.0f, kRecord, 30}, RadiusCase{"Record15", 15.0f, kRecord, 45},
                      RadiusCase{"Record22", 22.0f, kRecord, 66}, RadiusCase{"Record33", 33.0f, kRecord, 99},
                      RadiusCase{"Record1", 1.0f, kRecord, 3}, RadiusCase{"RecordOneAndAHalf", 1.5f, kRecord, 5},
                      RadiusCase{"RecordProductInSinglePrecision", 1.0f / 3.0f, kRecord, 1}),
    [](const auto& info) { return info.param.name; });

// --- results -----------------------------------------------------------------------------

TEST(ZoImageGaussBlur, ReturnsANewImageOfThePrimitivePerPlaneAndLeavesThisAlone) {
    const ZoImage source = VariedImage();
    const ZoImage result(source.GaussBlur_R(2.0f, 5));  // adopted: radius 10
    ASSERT_EQ(result.NumPlanes, 3);
    EXPECT_TRUE(result.Owner);
    EXPECT_EQ(result.Size.width, kSize.width);
    EXPECT_EQ(result.Size.height, kSize.height);
    // Radius 2 x 5 = 10 gives the 21-wide kernel of the reference.
    const ZoImage expected = PrimitiveBlur(source, kSize, 21, 2.0f);
    for (int p = 0; p < 3; ++p) {
        // A new plane for each result, while the source planes still equal a fresh VariedImage.
        EXPECT_NE(result.Planes[p], source.Planes[p]);
        EXPECT_TRUE(SamePlane(result, expected, p)) << p;
        EXPECT_TRUE(SamePlane(source, VariedImage(), p)) << p;
    }
}

TEST(ZoImageBlurred, AnEmptyDestinationReceivesTheBlurOfEachPlane) {
    const ZoImage source = VariedImage();
    ZoImage destination;
    destination = source.Blurred_R(2.0f);  // radius 6
    ASSERT_EQ(destination.NumPlanes, 3);
    EXPECT_TRUE(destination.Owner);
    EXPECT_EQ(destination.Size.width, kSize.width);
    EXPECT_EQ(destination.Size.height, kSize.height);
    // Record form: 2 x 3 = 6, so the kernel is 13 wide.
    const ZoImage expected = PrimitiveBlur(source, kSize, 13, 2.0f);
    for (int p = 0; p < 3; ++p) EXPECT_TRUE(SamePlane(destination, expected, p)) << p;

    // Without assignment the record holds the source's address and the sigma.
    const ImageBlurredParameters r = source.Blurred_R(2.5f);
    EXPECT_EQ(r.Image, &source);
    EXPECT_EQ(r.Sigma, 2.5f);
}

TEST(ZoImageBlurred, AnExistingDestinationKeepsItsPlanes) {
    const ZoImage source = VariedImage();
    ZoImage destination = VariedImage();
    float* const plane2 = destination.Planes[2];
    destination = source.Blurred_R(1.0f);
    // Evaluating into a destination of the same shape reuses its planes instead of allocating new
    // ones.
    EXPECT_EQ(destination.Planes[2], plane2);
    // Sigma 1 with factor 3 gives radius 3 and kernel 7.
    const ZoImage expected = PrimitiveBlur(source, kSize, 7, 1.0f);
    for (int p = 0; p < 3; ++p) EXPECT_TRUE(SamePlane(destination, expected, p)) << p;
}

struct UniformCase {
    std::string name;
    IppiSize size;
    float sigma;
    int factor;
};

void PrintTo(const UniformCase& c, std::ostream* os) { *os << c.name; }

class ZoImageGaussUniform : public ::testing::TestWithParam<UniformCase> {};

TEST_P(ZoImageGaussUniform, AUniformPlaneStaysExactlyUniform) {
    const auto& c = GetParam();
    // Neither 0.7 nor 1/3 is exact in binary, and the small sizes put most of the kernel on the
    // replicated border; each plane must still come back equal to the source.
    const ZoImage uniform = Filled(c.size, 2, [](int p, int, int) { return p == 0 ? 0.7f : 1.0f / 3.0f; });
    const auto blurred = Blur(uniform, c.sigma, c.factor);
    ASSERT_EQ(blurred->NumPlanes, 2);
    for (int p = 0; p < 2; ++p) EXPECT_TRUE(SamePlane(*blurred, uniform, p)) << p;
}

INSTANTIATE_TEST_SUITE_P(Shapes, ZoImageGaussUniform,
                         ::testing::Values(UniformCase{"Plain", kSize, 1.5f, 5},
                                           UniformCase{"SmallerThanTheKernel", {10, 10}, 10.0f, 5},
                                           UniformCase{"OnePixel", {1, 1}, 10.0f, 5},
                                           UniformCase{"RecordOnePixel", {1, 1}, 1.0f, kRecord},
                                           UniformCase{"RecordSmallerThanTheKernel", {3, 17}, 4.0f, kRecord}));

// --- kernels that cannot be filtered ----------------------------------------------------

struct RefusedCase {
    std::string name;
    float sigma;
    int factor;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class ZoImageGaussRefused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(ZoImageGaussRefused, RaisesNoMemoryWithoutWritingAnyPlane) {
    const auto& c = GetParam();
    const ZoImage source = VariedImage();
    // GaussBlur_R: the delete releases a result should the call return. Record form: a destination
    // of fives must be left as it was.
    if (c.factor != kRecord) {
        EXPECT_THROW(delete source.GaussBlur_R(c.sigma, c.factor), NO_MEMORY_ERROR);
    } else {
        ZoImage destination = Fives();
        EXPECT_THROW(destination = source.Blurred_R(c.sigma), NO_MEMORY_ERROR);
        for (int p = 0; p < 3; ++p) EXPECT_TRUE(SamePlane(destination, Fives(), p));
    }
    for (int p = 0; p < 3; ++p) EXPECT_TRUE(SamePlane(source, VariedImage(), p));
}

// Each case has a zero, negative or NaN sigma or factor, or a product far beyond int;
// NegativeSigmaAndFactor is refused even though its product, 10, is positive.
INSTANTIATE_TEST_SUITE_P(
    Kernels, ZoImageGaussRefused,
    ::testing::Values(RefusedCase{"SigmaZero", 0.0f, 5}, RefusedCase{"FactorZero", 1.0f, 0},
                      RefusedCase{"NegativeSigma", -2.0f, 5}, RefusedCase{"NaNSigma", std::nanf(""), 5},
                      RefusedCase{"TooLongToCount", 1e30f, 5}, RefusedCase{"NegativeSigmaAndFactor", -2.0f, -5},
                      RefusedCase{"RecordSigmaZero", 0.0f, kRecord},
                      RefusedCase{"RecordNegativeSigma", -1.0f, kRecord},
                      RefusedCase{"RecordNaNSigma", std::nanf(""), kRecord},
                      RefusedCase{"RecordTooLongToCount", 1e30f, kRecord}),
    [](const auto& info) { return info.param.name; });

// --- shapes the callers never make: nothing outside a plane is read or written ---

TEST(ZoImageBlurred, MismatchedShapesStayInsideEveryPlane) {
    // One plane, 37 by 10, into three planes 37 by 23 filled with fives: only rows 0 to 9 of plane
    // 0 are blurred, the rest of plane 0 and planes 1 and 2 stay 5.
    const ZoImage shallow = VariedImage(1, IppiSize{kSize.width, 10});
    ZoImage destination = Fives();
    destination = shallow.Blurred_R(1.0f);
    const ZoImage expected = PrimitiveBlur(shallow, IppiSize{kSize.width, 10}, 7, 1.0f);
    EXPECT_TRUE(SamePlane(destination, 0, expected, 0, expected.Size));
    for (int p = 0; p < 3; ++p)
        for (int y = p == 0 ? 10 : 0; y < kSize.height; ++y)
            for (int x = 0; x < kSize.width; ++x) ASSERT_EQ(At(destination, p, x, y), 5.0f) << p;
}

// --- failures ----------------------------------------------------------------------

TEST(ZoImageGaussFailures, NothingOfTheNewImageSurvivesAFailedAllocation) {
    const ZoImage source = VariedImage();
    // Three planes, then the work buffer.
    for (int allowed = 0; allowed < 4; ++allowed) {
        AllocationBudget budget(allowed);
        EXPECT_THROW(delete source.GaussBlur_R(1.0f, 5), NO_MEMORY_ERROR) << allowed;
        // Made equals the budget: every allowed allocation took place before the throw.
        EXPECT_EQ(AllocationBudget::Made(), allowed);
    }
    std::unique_ptr<ZoImage> result;
    {
        AllocationBudget budget(4);
        // A budget of 4 is exactly enough for the three planes and the work buffer.
        result.reset(source.GaussBlur_R(1.0f, 5));
    }
    EXPECT_EQ(result->NumPlanes, 3);
    for (int p = 0; p < 3; ++p) EXPECT_TRUE(SamePlane(source, VariedImage(), p));
}

TEST(ZoImageGaussFailures, AnEmptyDestinationKeepsThePlanesMadeSoFar) {
    const ZoImage source = VariedImage();
    for (int allowed = 0; allowed < 4; ++allowed) {
        ZoImage destination;
        {
            AllocationBudget budget(allowed);
            // NumPlanes is already 3, planes 0 to allowed - 1 exist and the rest are null, so for
            // an empty destination the planes are allocated one by one before the work buffer and
            // are kept when a later allocation fails.
            EXPECT_THROW(destination = source.Blurred_R(1.0f), NO_MEMORY_ERROR) << allowed;
        }
        ASSERT_EQ(destination.NumPlanes, 3);
        for (int p = 0; p < 3; ++p) EXPECT_EQ(destination.Planes[p] != nullptr, p < allowed);
    }
}

TEST(ZoImageGaussFailures, WithoutAWorkBufferTheDestinationKeepsItsValues) {
    const ZoImage source = VariedImage();
    ZoImage destination = Fives();
    {
        // The destination already has its planes, so the only allocation is the work buffer; when
        // it fails every pixel stays 5.
        AllocationBudget budget(0);
        EXPECT_THROW(destination = source.Blurred_R(1.0f), NO_MEMORY_ERROR);
    }
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < kSize.height; ++y)
            for (int x = 0; x < kSize.width; ++x) ASSERT_EQ(At(destination, p, x, y), 5.0f);
}

}  // namespace
