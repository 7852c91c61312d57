// The image text file: the exact bytes Write produces, the round trip, the
// white space the reader accepts, and an error naming the file for every way
// a file can be wrong.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>

#include <unistd.h>

#include "ZoImage.h"
#include "ZoImageTesting.h"

namespace {

using zo::test::At;
using zo::test::Bits;

namespace fs = std::filesystem;

// A fresh directory per test, removed afterwards.
class TextFile : public ::testing::Test {
protected:
    // The directory name joins the process id with the suite and test names, so concurrent runs
    // and the parameterised cases each get their own folder.
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = "zo_text_file_" + std::to_string(::getpid()) + "_" + info->test_suite_name() + "_" +
                           info->name();
        // Parameterised suite and test names contain '/', which would otherwise make nested
        // directories.
        for (char& c : name)
            if (c == '/') c = '_';
        dir_ = fs::temp_directory_path() / name;
        // Clears anything left behind by an earlier run that happened to use the same process id.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string PathOf(const std::string& name) const { return (dir_ / name).string(); }

    std::string WriteBytes(const std::string& name, const std::string& bytes) const {
        const std::string path = PathOf(name);
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before the path is returned.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    static std::string ReadBytes(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }

    fs::path dir_;
};

// Write gives every value 30 fractional digits. Tests use this line both as the expected bytes and
// as a pixel appended after a header.
const std::string kHalf = "0.500000000000000000000000000000\n";

// The header comes first as height, width and plane count, so "2\n3\n1\n" describes a 3 x 2 image.
// Values then follow row by row. 0.1f prints as its exact binary value padded to 30 places, and
// -0.0 keeps its sign.
TEST_F(TextFile, ThreeByTwoImageGivesNineLinesByteForByte) {
    ZoImage image(IppiSize{3, 2}, 1);
    const float values[2][3] = {{0.5f, -2.75f, 0.0f}, {-0.0f, 1.0f, 0.1f}};
    zo::test::Fill(image, [&](int, int x, int y) { return values[y][x]; });
    const std::string path = PathOf("image.txt");
    image.Write(path.c_str());
    EXPECT_EQ(ReadBytes(path),
              "2\n3\n1\n" + kHalf + "-2.750000000000000000000000000000\n0.000000000000000000000000000000\n" +
                  "-0.000000000000000000000000000000\n1.000000000000000000000000000000\n" +
                  "0.100000001490116119384765625000\n");
}

// Non-finite values are written as bare words, without any digits. NaN is checked with isnan
// because it never compares equal to itself.
TEST_F(TextFile, InfinitiesAndNaNAreWrittenAsWordsAndReadBack) {
    ZoImage image(IppiSize{3, 1}, 1);
    const float values[3] = {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                             std::numeric_limits<float>::quiet_NaN()};
    zo::test::Fill(image, [&](int, int x, int) { return values[x]; });
    const std::string path = PathOf("special.txt");
    image.Write(path.c_str());
    EXPECT_EQ(ReadBytes(path), "1\n3\n1\ninf\n-inf\nnan\n");
    ZoImage back(path.c_str());
    EXPECT_EQ(At(back, 0, 0, 0), values[0]);
    EXPECT_EQ(At(back, 0, 1, 0), values[1]);
    EXPECT_TRUE(std::isnan(At(back, 0, 2, 0)));
}

// Write stores plane zero only, so a three-plane image and a one-plane image with the same plane
// zero give identical bytes. A view's plane zero is the parent's plane 2.
TEST_F(TextFile, ThreePlaneImageStoresPlaneZeroAndReadsBackAsOnePlane) {
    ZoImage three(IppiSize{4, 3}, 3);
    zo::test::Fill(three, zo::test::Varied);
    ZoImage one(IppiSize{4, 3}, 1);
    zo::test::Fill(one, zo::test::Varied);
    const std::string threePath = PathOf("three.txt");
    const std::string onePath = PathOf("one.txt");
    three.Write(threePath.c_str());
    one.Write(onePath.c_str());
    EXPECT_EQ(ReadBytes(threePath), ReadBytes(onePath));
    // A view writes the plane it stands for.
    const std::string viewPath = PathOf("view.txt");
    three.Plane(2).Write(viewPath.c_str());
    ZoImage fromView(viewPath.c_str());
    EXPECT_TRUE(zo::test::SamePlane(fromView, 0, three, 2, three.Size));

    ZoImage back(threePath.c_str());
    EXPECT_EQ(back.NumPlanes, 1);
    EXPECT_TRUE(back.Owner);
    EXPECT_EQ(back.Size.width, 4);
    EXPECT_EQ(back.Size.height, 3);
    // Reading back allocates as the size constructor does: 4 floats are 16 bytes, rounded up to a
    // step of 64.
    EXPECT_EQ(back.Steps[0], 64);
    EXPECT_TRUE(zo::test::SamePlane(back, three, 0));
}

TEST_F(TextFile, RoundTripIsExactDownToTwoToTheMinus76) {
    // Every exponent from 2^-76 to the largest float, both signs, random mantissas.
    ZoImage image(IppiSize{61, 67}, 1);
    // A fixed seed keeps the random mantissas the same on every run.
    std::mt19937 engine(7);
    zo::test::Fill(image, [&](int, int x, int y) {
        // The exponent cycles from -76 up to 127, which is the largest float exponent. For
        // example, x = 5 and y = 2 give (122 + 5) % 204 = 127. Each of the 204 exponents recurs
        // about 20 times over the 4087 pixels.
        const int exponent = -76 + (y * 61 + x) % 204;
        // 23 random fraction bits over 2^23 give a mantissa in [1, 2) that float holds exactly.
        const float mantissa = 1.0f + static_cast<float>(engine() % (1u << 23)) / static_cast<float>(1u << 23);
        const float value = std::ldexp(mantissa, exponent);
        // Signs alternate like a checkerboard, so both signs appear at every exponent.
        return (x + y) % 2 == 0 ? value : -value;
    });
    // These four pixels pin the extremes of the range: the smallest tested magnitude and the
    // largest finite float, each with both signs.
    At(image, 0, 0, 0) = std::ldexp(1.0f, -76);
    At(image, 0, 1, 0) = -std::ldexp(1.0f, -76);
    At(image, 0, 2, 0) = std::numeric_limits<float>::max();
    At(image, 0, 3, 0) = -std::numeric_limits<float>::max();
    const std::string path = PathOf("round.txt");
    image.Write(path.c_str());
    ZoImage back(path.c_str());
    ASSERT_EQ(back.Size.width, 61);
    ASSERT_EQ(back.Size.height, 67);
    EXPECT_TRUE(zo::test::SamePlane(back, image, 0));
}

// With 30 places, 4e-31 and 2^-102 are written as all zeros but keep their sign, so they read back
// as signed zero. 6e-31 rounds up to the last place and reads back as 1e-30f.
TEST_F(TextFile, TinyMagnitudesComeBackRoundedToThirtyPlaces) {
    ZoImage image(IppiSize{4, 1}, 1);
    const float values[4] = {4e-31f, -4e-31f, 6e-31f, std::ldexp(1.0f, -102)};
    zo::test::Fill(image, [&](int, int x, int) { return values[x]; });
    const std::string path = PathOf("tiny.txt");
    image.Write(path.c_str());
    ZoImage back(path.c_str());
    EXPECT_EQ(Bits(At(back, 0, 0, 0)), Bits(0.0f));
    EXPECT_EQ(Bits(At(back, 0, 1, 0)), Bits(-0.0f));
    EXPECT_EQ(At(back, 0, 2, 0), 1e-30f);
    EXPECT_EQ(Bits(At(back, 0, 3, 0)), Bits(0.0f));
}

struct Nearest {
    std::string name;
    std::string token;
    float value;
};

void PrintTo(const Nearest& n, std::ostream* os) { *os << n.name; }

class TextFileNearestFloat : public TextFile, public ::testing::WithParamInterface<Nearest> {};

// A value is stored as the float nearest to it: a magnitude too small for any
// float is zero of its sign, not an error.
TEST_P(TextFileNearestFloat, ValueIsStoredAsTheNearestFloat) {
    // The header describes one row of two pixels. The fixed 0.5 before the token shows that the
    // values before it are read normally.
    const std::string path = WriteBytes("nearest.txt", "1\n2\n1\n0.5\n" + GetParam().token + "\n");
    ZoImage image(path.c_str());
    EXPECT_EQ(Bits(At(image, 0, 0, 0)), Bits(0.5f));
    EXPECT_EQ(Bits(At(image, 0, 1, 0)), Bits(GetParam().value));
}

// The smallest float, 2^-149, is about 1.4e-45, and half of it is about 7.006e-46. So 7e-46 rounds
// down to zero, while 8e-46 rounds up to 2^-149. 12345e-50 is 1.2345e-46 and also becomes zero.
// Even 1e-400, which is below the range of doubles, is zero of its sign and not an error.
INSTANTIATE_TEST_SUITE_P(
    Values, TextFileNearestFloat,
    ::testing::Values(Nearest{"BelowHalfTheSmallestFloat", "7e-46", 0.0f},
                      Nearest{"AboveHalfTheSmallestFloat", "8e-46", std::ldexp(1.0f, -149)},
                      Nearest{"TinyNegative", "-1e-50", -0.0f},
                      Nearest{"BeyondTheRangeOfDoubles", "1e-400", 0.0f},
                      Nearest{"HugeNegativeExponent", "+2.5E-99999999999999999999", 0.0f},
                      Nearest{"ManyLeadingZeros", "-0." + std::string(60, '0') + "17", -0.0f},
                      Nearest{"DigitsBeforeTheExponent", "12345e-50", 0.0f}),
    [](const auto& info) { return info.param.name; });

struct Layout {
    std::string name;
    std::string bytes;
};

void PrintTo(const Layout& l, std::ostream* os) { *os << l.name; }

class TextFileLayout : public TextFile, public ::testing::WithParamInterface<Layout> {};

// Whatever white space separates the numbers, the image is the same; so is
// anything after the last value.
TEST_P(TextFileLayout, ReadsTheSameImage) {
    const std::string path = WriteBytes("layout.txt", GetParam().bytes);
    ZoImage image(path.c_str());
    ASSERT_EQ(image.NumPlanes, 1);
    ASSERT_EQ(image.Size.width, 3);
    ASSERT_EQ(image.Size.height, 2);
    // Every layout encodes this same 3 x 2 image. Bits compares raw patterns, so -0 must keep its
    // sign.
    const float expected[2][3] = {{0.5f, -2.75f, 1.0f}, {0.25f, -0.0f, 3.0f}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(Bits(At(image, 0, x, y)), Bits(expected[y][x])) << x << "," << y;
}

INSTANTIATE_TEST_SUITE_P(
    WhiteSpace, TextFileLayout,
    ::testing::Values(Layout{"LineFeeds", "2\n3\n1\n0.5\n-2.75\n1\n0.25\n-0\n3\n"},
                      Layout{"Spaces", "2 3 1 0.5 -2.75 1 0.25 -0 3"},
                      Layout{"TabsAndRuns", "\t 2\t\t3   1\n\n0.5\t-2.75 \t1\n0.25 -0 3   \n\n"},
                      Layout{"CarriageReturns", "2\r\n3\r\n1\r\n0.5\r\n-2.75\r\n1\r\n0.25\r\n-0\r\n3\r\n"},
                      Layout{"PlusSignsAndExponents", "+2 3 +1 5e-1 -275e-2 +1.0 .25 -0.0 3."},
                      Layout{"TrailingContentIgnored", "2\n3\n1\n0.5\n-2.75\n1\n0.25\n-0\n3\nwhatever follows\n"}),
    [](const auto& info) { return info.param.name; });

struct Broken {
    std::string name;
    std::string bytes;
    std::string says;  // part of the message
};

void PrintTo(const Broken& b, std::ostream* os) { *os << b.name; }

class TextFileBroken : public TextFile, public ::testing::WithParamInterface<Broken> {};

// Only a ZoImageFileError is caught here. Its text must contain both the path and the case's fault
// phrase. The FAIL line is reached only if reading succeeds.
TEST_P(TextFileBroken, ThrowsAnErrorNamingTheFileAndTheFault) {
    const std::string path = WriteBytes("broken.txt", GetParam().bytes);
    try {
        ZoImage image(path.c_str());
        FAIL() << "read a broken file as " << image.Size.width << " x " << image.Size.height;
    } catch (const ZoImageFileError& error) {
        const std::string message = error.what();
        EXPECT_NE(message.find(path), std::string::npos) << message;
        EXPECT_NE(message.find(GetParam().says), std::string::npos) << message;
    }
}

const std::string kHeader = "2\n3\n1\n";

// Rows and columns count from zero on a 3-wide image. In Word, the third value gives row 0, column
// 2, and in TwoPoints, the fourth gives row 1, column 0. Overflow is an error, as 1e39 shows,
// unlike underflow, which gives zero. Comma and hex forms are rejected. A 5000-digit token is
// refused as too long rather than parsed.
INSTANTIATE_TEST_SUITE_P(
    Files, TextFileBroken,
    ::testing::Values(
        Broken{"Empty", "", "not three integers"},
        Broken{"HeaderEndsEarly", "2\n3\n", "not three integers"},
        Broken{"HeaderWord", "2\nthree\n1\n", "not three integers"},
        Broken{"HeaderFraction", "2.5\n3\n1\n", "not three integers"},
        Broken{"HeaderBeyondInt", "2\n3000000000\n1\n", "not three integers"},
        Broken{"HeaderTrailingJunk", "2\n3x\n1\n", "not three integers"},
        Broken{"TwoPlanes", "2\n3\n2\n", "2 planes"},
        Broken{"NoPlanes", "2\n3\n0\n", "0 planes"},
        Broken{"AbsurdPlane", "70000\n70000\n1\n0\n", "larger than"},
        Broken{"ByteSizeBeyondAnyInteger", "2147483647\n2147483647\n1\n", "larger than"},
        Broken{"TooShortForItsHeader", "2000\n3000\n1\n0.5\n", "ends early"},
        Broken{"EndsEarly", kHeader + "0.5\n0.5\n0.5\n0.5\n0.5\n", "5 of 6"},
        Broken{"EndsAfterHeader", kHeader + std::string(20, ' '), "0 of 6"},
        Broken{"Word", kHeader + "0.5\n0.5\nhalf\n0.5\n0.5\n0.5\n", "row 0, column 2"},
        Broken{"TwoPoints", kHeader + "0.5\n0.5\n0.5\n0.5.5\n0.5\n0.5\n", "row 1, column 0"},
        Broken{"DoubleSign", kHeader + "0.5\n+-0.5\n0.5\n0.5\n0.5\n0.5\n", "row 0, column 1"},
        Broken{"Comma", kHeader + "0,5\n0.5\n0.5\n0.5\n0.5\n0.5\n", "row 0, column 0"},
        Broken{"HexFloat", kHeader + "0x1p3\n0.5\n0.5\n0.5\n0.5\n0.5\n", "row 0, column 0"},
        Broken{"BeyondFloatRange", kHeader + "0.5\n1e39\n0.5\n0.5\n0.5\n0.5\n", "row 0, column 1"},
        Broken{"FarBeyondFloatRange", kHeader + "0.5\n0.5\n-0.001e99999999999\n0.5\n0.5\n0.5\n", "column 2"},
        Broken{"BeyondFloatRangeInDigits", kHeader + std::string(50, '9') + "\n0.5\n0.5\n0.5\n0.5\n0.5\n",
               "row 0, column 0"},
        Broken{"NulByte", kHeader + "0.5\n0.5\n0.5\n0.5\n0.5\n0." + std::string(1, '\0') + "5\n", "column 2"},
        Broken{"EndlessNumber", kHeader + std::string(5000, '7') + "\n", "too long"}),
    [](const auto& info) { return info.param.name; });

// A file that does not exist is reported as "cannot open" together with its path.
TEST_F(TextFile, MissingFileIsAnErrorNamingIt) {
    const std::string path = PathOf("missing.txt");
    try {
        ZoImage image(path.c_str());
        FAIL();
    } catch (const ZoImageFileError& error) {
        EXPECT_NE(std::string(error.what()).find(path), std::string::npos) << error.what();
        EXPECT_NE(std::string(error.what()).find("cannot open"), std::string::npos) << error.what();
    }
}

// A directory fails both ways: as a file to read and as a target for Write.
TEST_F(TextFile, FolderIsNotAnImageFile) {
    const std::string path = PathOf("folder");
    fs::create_directory(path);
    EXPECT_THROW(ZoImage(path.c_str()), ZoImageFileError);
    ZoImage image(IppiSize{1, 1}, 1);
    EXPECT_THROW(image.Write(path.c_str()), ZoImageFileError);
}

TEST_F(TextFile, HeaderWithoutPixelsRaisesNoMemory) {
    // These headers are valid integers but give a zero or negative side. The reader then raises
    // the same NO_MEMORY_ERROR as the size constructor, not a file error.
    for (const std::string header : {"0\n3\n1\n", "2\n0\n1\n", "-2\n3\n1\n", "2\n-3\n1\n"}) {
        const std::string path = WriteBytes("empty.txt", header + kHalf);
        EXPECT_THROW(ZoImage(path.c_str()), NO_MEMORY_ERROR) << header;
    }
}

TEST_F(TextFile, PlaneThatCannotBeAllocatedRaisesNoMemory) {
    const std::string path = WriteBytes("fine.txt", kHeader + "1 2 3 4 5 6\n");
    // A valid file whose plane cannot be allocated gives NO_MEMORY_ERROR, so allocation failures
    // are kept apart from format errors.
    zo::test::AllocationBudget none(0);
    EXPECT_THROW(ZoImage(path.c_str()), NO_MEMORY_ERROR);
}

TEST_F(TextFile, WriteReportsAFileThatCannotBeCreated) {
    ZoImage image(IppiSize{2, 2}, 1);
    zo::test::Fill(image, zo::test::Varied);
    // The folders do not exist, so Write cannot create the file and says "cannot create".
    const std::string path = PathOf("no/such/folder/image.txt");
    try {
        image.Write(path.c_str());
        FAIL();
    } catch (const ZoImageFileError& error) {
        EXPECT_NE(std::string(error.what()).find(path), std::string::npos) << error.what();
        EXPECT_NE(std::string(error.what()).find("cannot create"), std::string::npos) << error.what();
    }
}

TEST_F(TextFile, WriteReportsAFileThatCannotBeWritten) {
    // /dev/full opens without trouble, but every write to it fails, which tests the path where
    // writing fails after the file is open. The message quotes the path in single quotes.
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    ZoImage image(IppiSize{8, 8}, 1);
    zo::test::Fill(image, zo::test::Varied);
    try {
        image.Write("/dev/full");
        FAIL();
    } catch (const ZoImageFileError& error) {
        EXPECT_NE(std::string(error.what()).find("cannot write image text file '/dev/full'"), std::string::npos)
            << error.what();
    }
}

// An image without planes is refused before any file is opened, so no empty file is left behind.
TEST_F(TextFile, WriteOfAnImageWithoutPlanesIsAnError) {
    ZoImage empty;
    const std::string path = PathOf("empty.txt");
    EXPECT_THROW(empty.Write(path.c_str()), ZoImageFileError);
    EXPECT_FALSE(fs::exists(path));
}

// Write truncates: the 10000 old bytes give way to exactly the new content.
TEST_F(TextFile, WriteReplacesAnExistingFile) {
    const std::string path = WriteBytes("old.txt", std::string(10000, 'x'));
    ZoImage image(IppiSize{1, 1}, 1);
    At(image, 0, 0, 0) = 0.5f;
    image.Write(path.c_str());
    EXPECT_EQ(ReadBytes(path), "1\n1\n1\n" + kHalf);
}

}  // namespace
