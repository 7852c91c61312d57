// The pixel conversions on hand-made worlds. Driven directly rather than
// through the module: out-of-range, negative and not-a-number plane values,
// whose exact treatment these tests pin down, never come out of the contrast
// algorithm.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "ZoAE.h"

namespace {

// --- a scripted host --------------------------------------------------------

struct Script {
    // Static state read and counted by the scripted callbacks; it outlives each test, so SetUp
    // clears it.
    static inline PF_Err access_error = 0;
    static inline bool access_null = false;
    // With access_error 0 and access_null false, the call with this number behaves like every
    // other.
    static inline int access_fails_at = 1;  // the n-th access call (from 1)
    static inline int access_calls = 0;
    static inline bool pixel_suite_missing = false;
    static inline int acquired = 0;
    static inline int released = 0;

    static void Reset() {
        access_error = 0;
        access_null = false;
        access_fails_at = 1;
        access_calls = 0;
        pixel_suite_missing = false;
        acquired = 0;
        released = 0;
    }

    // Stands in for the host's address query: it requires no pixels argument and hands back the
    // world's data as Pixel*. On the call numbered access_fails_at it returns access_error if that
    // is set, or else succeeds with a null address when access_null is set.
    template <class Pixel>
    static PF_Err Access(PF_EffectWorld* world, void* pixels, Pixel** data) {
        EXPECT_EQ(pixels, nullptr);
        if (++access_calls == access_fails_at) {
            if (access_error != 0) return access_error;
            if (access_null) {
                *data = nullptr;
                return 0;
            }
        }
        *data = static_cast<Pixel*>(world->data);
        return 0;
    }

    // Only the float query goes through this suite; 8 and 16 bits go through the util callbacks
    // set in SetUp.
    static inline PF_PixelDataSuite1 pixel_suite{&Access<PF_PixelFloat>};

    // A missing suite returns 3 without counting, so acquired counts only successful acquisitions,
    // and released must match it.
    static SPErr Acquire(const char* name, int32_t version, const void** suite) {
        EXPECT_STREQ(name, PF_PIXEL_DATA_SUITE_NAME);
        EXPECT_EQ(version, 1);
        if (pixel_suite_missing) return 3;
        ++acquired;
        *suite = &pixel_suite;
        return 0;
    }
    static SPErr Release(const char*, int32_t) {
        ++released;
        return 0;
    }
    static inline SPBasicSuite basic{&Acquire, &Release};
};

// --- worlds -------------------------------------------------------------------

constexpr std::uint8_t kSentinel = 0xA5;

// A world over its own bytes. Negative rowbytes put row 0 at the highest
// address. Every byte starts as the sentinel.
template <class Pixel>
struct TestWorld {
    // |rowbytes| * height bytes, all sentinel.
    TestWorld(int width, int height, int rowbytes)
        : bytes(static_cast<std::size_t>(std::abs(rowbytes)) * height, kSentinel) {
        world.width = width;
        world.height = height;
        world.rowbytes = rowbytes;
        std::uint8_t* origin = bytes.data();
        // With negative rowbytes the origin is the last block: for rowbytes -16 and height 3 the
        // buffer is 48 bytes, row 0 starts at 32, row 1 at 16 and row 2 at 0.
        if (rowbytes < 0) origin += static_cast<std::size_t>(-rowbytes) * (height - 1);
        world.data = origin;
    }
    Pixel& At(int x, int y) {
        // The row offset is taken in ptrdiff_t with the signed pitch, so negative pitches step
        // backward from the origin.
        return *reinterpret_cast<Pixel*>(static_cast<std::uint8_t*>(world.data) +
                                         static_cast<std::ptrdiff_t>(y) * world.rowbytes + x * sizeof(Pixel));
    }
    // Bytes of no pixel inside the first `width` columns: the row padding.
    std::vector<std::uint8_t> Padding() const {
        // A byte is padding when its offset inside its |rowbytes| block is at or past width *
        // sizeof(Pixel): with width 5, 8-byte pixels and rowbytes 56, offsets 40 to 55 of each
        // block. Blocks begin at the buffer start for either sign of pitch.
        std::vector<std::uint8_t> padding;
        const std::size_t row = static_cast<std::size_t>(std::abs(world.rowbytes));
        for (std::size_t i = 0; i < bytes.size(); ++i)
            if (i % row >= world.width * sizeof(Pixel)) padding.push_back(bytes[i]);
        return padding;
    }
    std::vector<std::uint8_t> bytes;
    PF_EffectWorld world{};
};

float PlaneAt(const ZoImage& image, int plane, int x, int y) {
    // Steps[0] / 4 is used as the count of floats in one plane row.
    return image.Planes[plane][y * (image.Steps[0] / 4) + x];
}
void SetPlane(ZoImage& image, int plane, int x, int y, float v) {
    image.Planes[plane][y * (image.Steps[0] / 4) + x] = v;
}

std::uint32_t Bits(float v) {
    return std::bit_cast<std::uint32_t>(v);
}

class PixelConversion : public ::testing::Test {
protected:
    // 8- and 16-bit addresses come from the util callbacks, float addresses from the suite
    // obtained through the basic suite.
    void SetUp() override {
        Script::Reset();
        utils.get_pixel_data8 = &Script::Access<PF_Pixel8>;
        utils.get_pixel_data16 = &Script::Access<PF_Pixel16>;
        in_data.utils = &utils;
        in_data.pica_basicP = &Script::basic;
    }
    void Use(PF_EffectWorld* input, PF_EffectWorld* output) {
        // The conversions are called without worlds; Use stores the worlds and the host data in
        // globals for them, and a null output serves tests that only read.
        globals = ZoGlobals{&in_data, &out_data, input, output, &suites};
    }
    // Writes `value` in all three planes of a one-pixel image over an input pixel.
    template <class Pixel>
    Pixel WriteOne(Pixel input, float value) {
        // Single-pixel worlds whose rowbytes equal one pixel.
        TestWorld<Pixel> in(1, 1, sizeof(Pixel));
        TestWorld<Pixel> out(1, 1, sizeof(Pixel));
        in.At(0, 0) = input;
        ZoImage image({1, 1}, 3);
        for (int p = 0; p < 3; ++p) SetPlane(image, p, 0, 0, value);
        Use(&in.world, &out.world);
        // Only 8- and 16-bit pixels reach WriteOne.
        ConvertToAE(image, std::is_same_v<Pixel, PF_Pixel8> ? PF_PixelFormat_ARGB8 : PF_PixelFormat_ARGB16);
        return out.At(0, 0);
    }
    // Turns a thrown PF_Err into a returned value and gives 0 when nothing is thrown; any other
    // exception leaves the test.
    template <class Call>
    PF_Err Thrown(Call call) {
        try {
            call();
        } catch (PF_Err code) {
            return code;
        }
        return 0;
    }

    PF_UtilCallbacks utils{};
    PF_InData in_data{};
    PF_OutData out_data{};
    AEGP_SuiteHandler suites{&Script::basic};
};

// --- into planes --------------------------------------------------------------

TEST_F(PixelConversion, EightBitChannelsBecomeFloatsAndAlphaReachesNoPlane) {
    // 3 pixels of 4 bytes each make a tight 12-byte row.
    TestWorld<PF_Pixel8> in(3, 2, 12);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) in.At(x, y) = PF_Pixel8{0, 0, 0, 0};
    // PF_Pixel8 fields run alpha, red, green, blue, so the 200 in alpha must appear in no plane.
    in.At(2, 1) = PF_Pixel8{200, 10, 20, 30};
    Use(&in.world, nullptr);
    ZoImage image = ConvertFromAE({3, 2}, PF_PixelFormat_ARGB8);
    ASSERT_EQ(image.NumPlanes, 3);
    EXPECT_EQ(PlaneAt(image, 0, 2, 1), 10.0f);
    EXPECT_EQ(PlaneAt(image, 1, 2, 1), 20.0f);
    EXPECT_EQ(PlaneAt(image, 2, 2, 1), 30.0f);
    for (int p = 0; p < 3; ++p) EXPECT_EQ(PlaneAt(image, p, 1, 1), 0.0f);
    // Reading alone queries only the input world.
    EXPECT_EQ(Script::access_calls, 1);
}

// The planes hold the 16-bit numbers themselves, not values scaled into 0 to 1.
TEST_F(PixelConversion, SixteenBitChannelsAreNotScaled) {
    TestWorld<PF_Pixel16> in(2, 1, 16);
    in.At(0, 0) = PF_Pixel16{1, 32768, 65535, 0};
    in.At(1, 0) = PF_Pixel16{1, 7, 0, 1};
    Use(&in.world, nullptr);
    ZoImage image = ConvertFromAE({2, 1}, PF_PixelFormat_ARGB16);
    EXPECT_EQ(PlaneAt(image, 0, 0, 0), 32768.0f);
    EXPECT_EQ(PlaneAt(image, 1, 0, 0), 65535.0f);
    EXPECT_EQ(PlaneAt(image, 2, 0, 0), 0.0f);
    EXPECT_EQ(PlaneAt(image, 0, 1, 0), 7.0f);
}

// Finite samples enter the planes bit for bit; one that is not finite would
// spread through the blurs over a whole region, so it enters as 0 (NaN, -inf)
// or 1 (+inf). From the planes into the output every float travels bit for bit.
TEST_F(PixelConversion, FloatChannelsEnterFiniteAsTheyAreAndLeaveBitForBit) {
    constexpr float kInf = std::numeric_limits<float>::infinity();
    struct Entry {
        float sample;
        float plane;
    };
    // Each entry pairs a sample with the plane value it must enter as.
    const Entry entries[] = {{-0.25f, -0.25f},
                             {2.5f, 2.5f},
                             {-0.0f, -0.0f},
                             {std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::denorm_min()},
                             {std::numeric_limits<float>::max(), std::numeric_limits<float>::max()},
                             {-std::numeric_limits<float>::max(), -std::numeric_limits<float>::max()},
                             {kInf, 1.0f},
                             {-kInf, 0.0f},
                             {std::bit_cast<float>(0x7FC12345u), 0.0f},  // quiet, with a payload
                             {std::bit_cast<float>(0xFFC00000u), 0.0f},  // negative
                             {std::bit_cast<float>(0x7F800001u), 0.0f}};  // signalling
    constexpr int n = static_cast<int>(std::size(entries));
    // 16 bytes per float pixel make n * 16 a tight row.
    TestWorld<PF_PixelFloat> in(n, 1, n * 16);
    TestWorld<PF_PixelFloat> out(n, 1, n * 16);
    // Alpha takes the entries in reverse, and red, green and blue take entries x, x + 1 and x + 2,
    // so across the row every entry passes through every channel.
    for (int x = 0; x < n; ++x)
        in.At(x, 0) = PF_PixelFloat{entries[n - 1 - x].sample, entries[x].sample, entries[(x + 1) % n].sample,
                                    entries[(x + 2) % n].sample};
    Use(&in.world, &out.world);
    ZoImage image = ConvertFromAE({n, 1}, PF_PixelFormat_ARGB32F);
    for (int x = 0; x < n; ++x) {
        EXPECT_EQ(Bits(PlaneAt(image, 0, x, 0)), Bits(entries[x].plane)) << x;
        EXPECT_EQ(Bits(PlaneAt(image, 1, x, 0)), Bits(entries[(x + 1) % n].plane)) << x;
        EXPECT_EQ(Bits(PlaneAt(image, 2, x, 0)), Bits(entries[(x + 2) % n].plane)) << x;
    }
    // The samples themselves, non-finite ones included, put back into the planes.
    for (int x = 0; x < n; ++x)
        for (int p = 0; p < 3; ++p) SetPlane(image, p, x, 0, entries[(x + p) % n].sample);
    ConvertToAE(image, PF_PixelFormat_ARGB32F);
    EXPECT_EQ(std::memcmp(in.bytes.data(), out.bytes.data(), in.bytes.size()), 0);
    // The pixel data suite is held only around the address queries.
    EXPECT_EQ(Script::acquired, 2);
    EXPECT_EQ(Script::released, 2);
}

// --- out of planes --------------------------------------------------------------

struct ChannelCase {
    int bits;  // 8 or 16
    float value;
    int expected;
};

class IntegerOutput : public PixelConversion, public ::testing::WithParamInterface<ChannelCase> {};

template <class Pixel>
void ExpectPixel(const Pixel& px, int alpha, int channels) {
    EXPECT_EQ(px.alpha, alpha);
    EXPECT_EQ(px.red, channels);
    EXPECT_EQ(px.green, channels);
    EXPECT_EQ(px.blue, channels);
}

// All three planes hold the same value; the input alpha (77, or 32768 in 16 bits) must reach the
// output unchanged.
TEST_P(IntegerOutput, TruncatesAndKeepsTheLowBits) {
    const ChannelCase c = GetParam();
    if (c.bits == 8)
        ExpectPixel(WriteOne(PF_Pixel8{77, 1, 2, 3}, c.value), 77, c.expected);
    else
        ExpectPixel(WriteOne(PF_Pixel16{32768, 1, 2, 3}, c.value), 32768, c.expected);
}

constexpr float kInf = std::numeric_limits<float>::infinity();

// Traced through truncation and low bits: 300.9 gives 300 % 256 = 44, and -1 gives 255 or 65535.
// 2147483520 is 0x7FFFFF80, which leaves 0x80 in 8 bits. -2147483648 is in range but has low byte
// 0. 2147483648, 3.0e9 and 1.0e10 are past int32 and give 0, as do NaN and the infinities. 256 in
// 8 bits and 65536 in 16 wrap to 0.
INSTANTIATE_TEST_SUITE_P(
    Values, IntegerOutput,
    ::testing::Values(ChannelCase{8, 10.7f, 10}, ChannelCase{8, 255.0f, 255}, ChannelCase{8, 0.99f, 0},
                      ChannelCase{8, 256.0f, 0}, ChannelCase{8, -1.0f, 255}, ChannelCase{8, -0.5f, 0},
                      ChannelCase{8, 300.9f, 44}, ChannelCase{8, std::nanf(""), 0}, ChannelCase{8, kInf, 0},
                      ChannelCase{8, -kInf, 0}, ChannelCase{8, 3.0e9f, 0}, ChannelCase{8, 2147483648.0f, 0},
                      ChannelCase{8, 2147483520.0f, 0x80}, ChannelCase{8, -2147483648.0f, 0},
                      ChannelCase{16, 99.9f, 99}, ChannelCase{16, 32768.0f, 32768}, ChannelCase{16, 65535.0f, 65535},
                      ChannelCase{16, 65536.0f, 0}, ChannelCase{16, -1.0f, 65535}, ChannelCase{16, std::nanf(""), 0},
                      ChannelCase{16, 1.0e10f, 0}));

// Alphas of 0 and 255 must not scale the channels: each comes out 200 + x.
TEST_F(PixelConversion, AlphaComesFromTheInputWhateverThePlanesHold) {
    TestWorld<PF_Pixel8> in(4, 1, 16);
    TestWorld<PF_Pixel8> out(4, 1, 16);
    const std::uint8_t alphas[] = {0, 1, 128, 255};
    for (int x = 0; x < 4; ++x) in.At(x, 0) = PF_Pixel8{alphas[x], 9, 9, 9};
    ZoImage image({4, 1}, 3);
    for (int p = 0; p < 3; ++p)
        for (int x = 0; x < 4; ++x) SetPlane(image, p, x, 0, 200.0f + x);
    Use(&in.world, &out.world);
    ConvertToAE(image, PF_PixelFormat_ARGB8);
    for (int x = 0; x < 4; ++x) {
        EXPECT_EQ(out.At(x, 0).alpha, alphas[x]);
        EXPECT_EQ(out.At(x, 0).red, 200 + x);
    }
}

// --- layouts ----------------------------------------------------------------------

struct LayoutCase {
    const char* what;
    // In pixels; the test multiplies by the 8-byte PF_Pixel16, so 5 is tight for width 5 and a
    // negative value runs the rows upward.
    int in_rowbytes;  // per pixel size unit: multiplied by the pixel size
    int out_rowbytes;
};

class WorldLayouts : public PixelConversion, public ::testing::WithParamInterface<LayoutCase> {};

// Each world's rows are found with its own pitch; padding is neither read nor
// written; rows may run upward in memory.
TEST_P(WorldLayouts, SixteenBitRoundTripUsesEachWorldsOwnPitch) {
    constexpr int w = 5, h = 4;
    const LayoutCase c = GetParam();
    TestWorld<PF_Pixel16> in(w, h, c.in_rowbytes * 8);
    TestWorld<PF_Pixel16> out(w, h, c.out_rowbytes * 8);
    // Alpha is 1000 + 10y + x, apart from every channel value, so a swapped channel shows.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            in.At(x, y) = PF_Pixel16{
                static_cast<std::uint16_t>(1000 + 10 * y + x), static_cast<std::uint16_t>(100 * y + x),
                static_cast<std::uint16_t>(200 + 100 * y + x), static_cast<std::uint16_t>(300 + 100 * y + x)};
    Use(&in.world, &out.world);
    ZoImage image = ConvertFromAE({w, h}, PF_PixelFormat_ARGB16);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            ASSERT_EQ(PlaneAt(image, 0, x, y), 100.0f * y + x);
            ASSERT_EQ(PlaneAt(image, 2, x, y), 300.0f + 100.0f * y + x);
        }
    // Adding 1 makes the output differ from the input, so a copied input pixel would fail.
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) SetPlane(image, p, x, y, PlaneAt(image, p, x, y) + 1.0f);
    ConvertToAE(image, PF_PixelFormat_ARGB16);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const PF_Pixel16 px = out.At(x, y);
            ASSERT_EQ(px.alpha, 1000 + 10 * y + x);
            ASSERT_EQ(px.red, 100 * y + x + 1);
            ASSERT_EQ(px.green, 200 + 100 * y + x + 1);
            ASSERT_EQ(px.blue, 300 + 100 * y + x + 1);
        }
    // Output padding must keep the sentinel.
    for (std::uint8_t b : out.Padding()) ASSERT_EQ(b, kSentinel);
}

INSTANTIATE_TEST_SUITE_P(Cases, WorldLayouts,
                         ::testing::Values(LayoutCase{"Tight", 5, 5}, LayoutCase{"PaddedInput", 9, 5},
                                           LayoutCase{"PaddedOutput", 5, 7}, LayoutCase{"BothPaddedDifferently", 6, 11},
                                           LayoutCase{"InputUpward", -5, 5}, LayoutCase{"OutputUpwardPadded", 6, -8},
                                           LayoutCase{"BothUpward", -7, -5}),
                         [](const auto& info) { return std::string(info.param.what); });

// The image is 4 x 3, the input 3 x 2 and the output 2 x 3, so only the 2 x 2 they share is read
// or written.
TEST_F(PixelConversion, OnlyRowsAndColumnsCommonToImageAndWorldsAreTouched) {
    // Sanitizers see any access outside the worlds' own bytes.
    TestWorld<PF_Pixel8> in(3, 2, 12);
    TestWorld<PF_Pixel8> out(2, 3, 8);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) in.At(x, y) = PF_Pixel8{50, static_cast<std::uint8_t>(10 * y + x), 0, 0};
    Use(&in.world, &out.world);
    ZoImage image = ConvertFromAE({4, 3}, PF_PixelFormat_ARGB8);
    // Red at (2, 1) is 10 * 1 + 2.
    EXPECT_EQ(PlaneAt(image, 0, 2, 1), 12.0f);
    // Where the input has no pixel the planes hold 0.
    EXPECT_EQ(PlaneAt(image, 0, 3, 0), 0.0f);
    EXPECT_EQ(PlaneAt(image, 1, 0, 2), 0.0f);
    ConvertToAE(image, PF_PixelFormat_ARGB8);
    // 10 * 1 + 1, with alpha 50 from the input.
    EXPECT_EQ(out.At(1, 1).red, 11);
    EXPECT_EQ(out.At(1, 1).alpha, 50);
    // Row 2 of the output has no input row: left as it was.
    EXPECT_EQ(out.At(0, 2).red, kSentinel);
    EXPECT_EQ(out.At(1, 2).alpha, kSentinel);
}

// An unknown format still yields three planes, but no pixel is read or written and no address is
// queried.
TEST_F(PixelConversion, AnotherFormatLeavesTheOutputUntouched) {
    TestWorld<PF_Pixel8> in(2, 2, 8);
    TestWorld<PF_Pixel8> out(2, 2, 8);
    Use(&in.world, &out.world);
    ZoImage image = ConvertFromAE({2, 2}, PF_PixelFormat_INVALID);
    EXPECT_EQ(image.NumPlanes, 3);
    ConvertToAE(image, PF_PixelFormat_INVALID);
    for (std::uint8_t b : out.bytes) ASSERT_EQ(b, kSentinel);
    EXPECT_EQ(Script::access_calls, 0);
}

// A zero width or height throws NO_MEMORY_ERROR before any suite is acquired or address queried.
TEST_F(PixelConversion, EmptySizeFailsBeforeAnyHostCall) {
    TestWorld<PF_Pixel8> in(2, 2, 8);
    Use(&in.world, nullptr);
    EXPECT_THROW(ConvertFromAE({0, 2}, PF_PixelFormat_ARGB8), NO_MEMORY_ERROR);
    EXPECT_THROW(ConvertFromAE({2, 0}, PF_PixelFormat_ARGB32F), NO_MEMORY_ERROR);
    EXPECT_EQ(Script::access_calls, 0);
    EXPECT_EQ(Script::acquired, 0);
}

// 18 is not a multiple of the 8-byte pixel, and the second world's 3 pixels take 24 bytes against
// a pitch of 16, so its rows overlap.
TEST_F(PixelConversion, RowbytesOfNoWholePixelIsRefusedBeforeAnyHostCall) {
    TestWorld<PF_Pixel16> in(2, 2, 18);
    TestWorld<PF_Pixel16> overlapping(3, 2, -16);
    Use(&in.world, nullptr);
    EXPECT_EQ(Thrown([] { ConvertFromAE({2, 2}, PF_PixelFormat_ARGB16); }), PF_Err_INTERNAL_STRUCT_DAMAGED);
    Use(&overlapping.world, nullptr);
    EXPECT_EQ(Thrown([] { ConvertFromAE({2, 2}, PF_PixelFormat_ARGB16); }), PF_Err_INTERNAL_STRUCT_DAMAGED);
    EXPECT_EQ(Script::access_calls, 0);
}

// --- failing host ------------------------------------------------------------------

struct AccessFault {
    const char* what;
    PF_PixelFormat format;
    // With error 0 the failing call instead returns success and a null address.
    PF_Err error;  // 0: the callback succeeds without an address
    int fails_at;  // 1: the input's query, 2: the output's
    PF_Err expected;
};

class FailingPixelAccess : public PixelConversion, public ::testing::WithParamInterface<AccessFault> {};

TEST_P(FailingPixelAccess, FailsTheConversionWithoutTouchingAPixel) {
    const AccessFault c = GetParam();
    Script::access_error = c.error;
    Script::access_null = c.error == 0;
    Script::access_fails_at = c.fails_at;
    TestWorld<PF_PixelFloat> in(2, 2, 32);
    TestWorld<PF_PixelFloat> out(2, 2, 32);
    Use(&in.world, &out.world);
    ZoImage image({2, 2}, 3);
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x) SetPlane(image, p, x, y, 1.0f);
    // The input's query fails in ConvertFromAE; the counter is then reset so that ConvertToAE's
    // first call, again the input's query, fails too. With fails_at 2 only ConvertToAE runs, and
    // its output query fails.
    if (c.fails_at == 1) {
        EXPECT_EQ(Thrown([&] { ConvertFromAE({2, 2}, c.format); }), c.expected);
        Script::access_calls = 0;
    }
    EXPECT_EQ(Thrown([&] { ConvertToAE(image, c.format); }), c.expected);
    // The output keeps the sentinel in every byte whichever query failed.
    for (std::uint8_t b : out.bytes) ASSERT_EQ(b, kSentinel);
    // Releases match acquisitions on the failing path as well; for 8 and 16 bits both stay 0.
    EXPECT_EQ(Script::acquired, Script::released);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailingPixelAccess,
    ::testing::Values(AccessFault{"Error8", PF_PixelFormat_ARGB8, 0x22, 1, 0x22},
                      AccessFault{"NoAddress8", PF_PixelFormat_ARGB8, 0, 1, PF_Err_INTERNAL_STRUCT_DAMAGED},
                      AccessFault{"OutputError16", PF_PixelFormat_ARGB16, 0x23, 2, 0x23},
                      AccessFault{"OutputNoAddress16", PF_PixelFormat_ARGB16, 0, 2, PF_Err_INTERNAL_STRUCT_DAMAGED},
                      AccessFault{"ErrorFloat", PF_PixelFormat_ARGB32F, 0x24, 1, 0x24},
                      AccessFault{"OutputNoAddressFloat", PF_PixelFormat_ARGB32F, 0, 2,
                                  PF_Err_INTERNAL_STRUCT_DAMAGED}),
    [](const auto& info) { return std::string(info.param.what); });

// Without the suite both conversions throw before any address query, and nothing is released since
// nothing was acquired.
TEST_F(PixelConversion, NoPixelDataSuiteThrows516BeforeAnyPixel) {
    Script::pixel_suite_missing = true;
    TestWorld<PF_PixelFloat> in(2, 2, 32);
    TestWorld<PF_PixelFloat> out(2, 2, 32);
    Use(&in.world, &out.world);
    EXPECT_EQ(Thrown([] { ConvertFromAE({2, 2}, PF_PixelFormat_ARGB32F); }), PF_Err_BAD_CALLBACK_PARAM);
    ZoImage image({2, 2}, 3);
    EXPECT_EQ(Thrown([&] { ConvertToAE(image, PF_PixelFormat_ARGB32F); }), PF_Err_BAD_CALLBACK_PARAM);
    for (std::uint8_t b : out.bytes) ASSERT_EQ(b, kSentinel);
    EXPECT_EQ(Script::access_calls, 0);
    EXPECT_EQ(Script::released, 0);
}

}  // namespace
