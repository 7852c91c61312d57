// Smart render through the entry point: the order of the host calls, and for
// every failure its result code and what is left behind.
#include <algorithm>

#include "HostTestSupport.h"
#include "ModuleFaultHooks.h"

namespace {

using namespace hosttest;

// Unlike PreRender, no frame is made in SetUp; each test builds its own through Frame, with the
// format and shapes it needs.
class SmartRender : public ModuleTest {
protected:
    void SetUp() override {
        ModuleTest::SetUp();
        Prepare();
    }

    // A frame whose pre-render went through; the log starts after it.
    void Frame(PF_PixelFormat format = PF_PixelFormat_ARGB8, WorldShape in = {16, 8}, WorldShape out = {16, 8}) {
        // Input and output can differ in shape, so a test can give an empty input or an output
        // with padded rows.
        MakeFrame(*host, format, in, out);
        ASSERT_EQ(host->PreRender(), 0);
        // Clearing the log here leaves in it only the calls that SmartRender makes.
        host->log.clear();
    }

    // True when every output byte still holds the kUntouched fill, that is, when the module wrote
    // nothing to the output.
    bool OutputUntouched() const { return AllBytesAre(*host->Output(), kUntouched); }

    // True when any logged host call matches call exactly.
    bool Called(const std::string& call) const {
        return std::find(host->log.begin(), host->log.end(), call) != host->log.end();
    }

    // As in the pre-render tests: faults are cleared before the drop, so that the release path
    // cannot fail; no handle may stay live, and no acquire or lock may go unmatched.
    void ExpectAllReturned() {
        host->faults = Faults{};
        host->DropFrame();
        EXPECT_EQ(host->LiveHandles(), 0);
        EXPECT_EQ(host->Imbalance(), "");
    }
};

// --- a frame that succeeds -------------------------------------------------

struct OrderCase {
    PF_PixelFormat format;
    std::vector<std::string> pixelCalls;  // between the format query and the world suite's release
};

void PrintTo(const OrderCase& c, std::ostream* os) {
    *os << std::hex << c.format;
}

class SmartRenderOrder : public SmartRender, public ::testing::WithParamInterface<OrderCase> {};

// Takes a copy of the record's bytes before the render, to show that the render only reads the
// record and neither changes it nor disposes of it.
TEST_P(SmartRenderOrder, CallsTheHostInItsOrder) {
    Frame(GetParam().format);
    const auto* record = host->HandleBytes(static_cast<PF_Handle>(host->PreRenderOutput().pre_render_data));
    ASSERT_NE(record, nullptr);
    const std::vector<std::uint8_t> before = *record;
    ASSERT_EQ(host->SmartRender(), 0);
    // The record is read, neither changed nor disposed of.
    record = host->HandleBytes(static_cast<PF_Handle>(host->PreRenderOutput().pre_render_data));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(*record, before);
    // Resources are taken as handle suite, lock, input, output and world suite, and given back in
    // reverse order after the pixel work; the output is not checked in here.
    std::vector<std::string> expected = {"acquire PF Handle Suite", "lock", "checkout_layer_pixels", "checkout_output",
                                         "acquire PF World Suite", "PF_GetPixelFormat input"};
    expected.insert(expected.end(), GetParam().pixelCalls.begin(), GetParam().pixelCalls.end());
    expected.insert(expected.end(), {"release PF World Suite", "checkin_layer_pixels", "unlock",
                                     "release PF Handle Suite"});
    EXPECT_EQ(host->log, expected);
    EXPECT_FALSE(OutputUntouched());
    // Only pixel bytes changed; the row padding still holds the fill.
    EXPECT_TRUE(host->Output()->OnlyPixelsChanged(kUntouched));
    ExpectAllReturned();
}

// For float frames the Pixel Data Suite is acquired twice: first to read the input, then again to
// read the input and to get the output for writing.
const std::vector<std::string> kFloatAccess = {
    "acquire PF Pixel Data Suite", "get_pixel_data_float input", "release PF Pixel Data Suite",
    "acquire PF Pixel Data Suite", "get_pixel_data_float input", "get_pixel_data_float output",
    "release PF Pixel Data Suite"};

// The 8- and 16-bit frames make the same three pixel calls, input, input and output, without
// acquiring the Pixel Data Suite in between.
INSTANTIATE_TEST_SUITE_P(
    Formats, SmartRenderOrder,
    ::testing::Values(
        OrderCase{PF_PixelFormat_ARGB8, {"get_pixel_data8 input", "get_pixel_data8 input", "get_pixel_data8 output"}},
        OrderCase{PF_PixelFormat_ARGB16,
                  {"get_pixel_data16 input", "get_pixel_data16 input", "get_pixel_data16 output"}},
        OrderCase{PF_PixelFormat_ARGB32F, kFloatAccess}));

// --- failures, row by row ----------------------------------------------------

class SmartRenderWithoutHandleSuite : public SmartRender, public ::testing::WithParamInterface<MissingSuite> {};

// The handle suite is missing before the record is locked, so the input is never checked out and
// nothing is left to give back.
TEST_P(SmartRenderWithoutHandleSuite, Returns516HoldingNothing) {
    Frame();
    Inject(*host, GetParam(), PF_HANDLE_SUITE_NAME);
    EXPECT_EQ(host->SmartRender(), PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_FALSE(Called("lock"));
    EXPECT_FALSE(Called("checkout_layer_pixels"));
    EXPECT_TRUE(OutputUntouched());
    ExpectAllReturned();
}

INSTANTIATE_TEST_SUITE_P(Faults, SmartRenderWithoutHandleSuite, MissingSuites());

// With no settings record to read, the render stops at once with 512; only the handle suite's
// release follows the failed lock.
TEST_F(SmartRender, UnlockableSettingsReturn512AndCallNothingMore) {
    Frame();
    host->faults.lockHandleNull = true;
    EXPECT_EQ(host->SmartRender(), PF_Err_INTERNAL_STRUCT_DAMAGED);
    // Only the suite handler's release follows the failed lock.
    EXPECT_EQ(host->log, (std::vector<std::string>{"acquire PF Handle Suite", "lock", "release PF Handle Suite"}));
    EXPECT_TRUE(OutputUntouched());
    ExpectAllReturned();
}

// The pre-render left pre_render_data null; the render must see that and refuse before it checks
// out any pixels.
TEST_F(SmartRender, FrameWithoutRecordReturns512) {
    // The pre-render of this frame could not lock its handle and handed nothing over.
    MakeFrame(*host, PF_PixelFormat_ARGB8, 16, 8);
    host->faults.lockHandleNull = true;
    ASSERT_EQ(host->PreRender(), 0);
    host->faults = Faults{};
    ASSERT_EQ(host->PreRenderOutput().pre_render_data, nullptr);
    EXPECT_EQ(host->SmartRender(), PF_Err_INTERNAL_STRUCT_DAMAGED);
    EXPECT_FALSE(Called("checkout_layer_pixels"));
    EXPECT_TRUE(OutputUntouched());
    ExpectAllReturned();
}

// The input could not be checked out, so nothing is checked in; the record is still unlocked.
TEST_F(SmartRender, InputCheckoutFailureReturnsItsCode) {
    Frame();
    host->faults.checkoutLayerPixelsError = 0x501;
    EXPECT_EQ(host->SmartRender(), 0x501);
    EXPECT_FALSE(Called("checkout_output"));
    EXPECT_FALSE(Called("acquire PF World Suite"));
    EXPECT_FALSE(Called("checkin_layer_pixels"));
    EXPECT_TRUE(Called("unlock"));
    EXPECT_TRUE(OutputUntouched());
    ExpectAllReturned();
}

// The input was already checked out, so it is checked in once before the output's error code is
// returned.
TEST_F(SmartRender, OutputCheckoutFailureChecksTheInputIn) {
    Frame();
    host->faults.checkoutOutputError = 0x502;
    EXPECT_EQ(host->SmartRender(), 0x502);
    EXPECT_FALSE(Called("acquire PF World Suite"));
    EXPECT_EQ(host->counters.checkinLayerPixels, 1);
    EXPECT_TRUE(OutputUntouched());
    ExpectAllReturned();
}

// The first error is the one returned: the later check-in failure's 0x503 does not replace the
// output's 0x502.
TEST_F(SmartRender, OutputCheckoutFailureWinsOverAFailedCheckin) {
    Frame();
    host->faults.checkoutOutputError = 0x502;
    host->faults.checkinLayerPixelsError = 0x503;
    EXPECT_EQ(host->SmartRender(), 0x502);
    ExpectAllReturned();
}

class SmartRenderWithoutWorldSuite : public SmartRender, public ::testing::WithParamInterface<SuiteFault> {};

// Bits already in out_flags (0x40 here) are kept and the display flag is added; the input is
// checked in and the pixel format is never asked for.
TEST_P(SmartRenderWithoutWorldSuite, Returns516AndTellsTheUser) {
    Frame();
    host->faults.suites[PF_WORLD_SUITE_NAME] = GetParam();
    host->outData.out_flags = 0x40;
    EXPECT_EQ(host->SmartRender(), PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_EQ(host->outData.out_flags, 0x40u | PF_OutFlag_DISPLAY_ERROR_MESSAGE);
    EXPECT_STREQ(host->outData.return_msg, "Couldn't load suite.");
    EXPECT_EQ(host->counters.checkinLayerPixels, 1);
    EXPECT_FALSE(Called("PF_GetPixelFormat input"));
    EXPECT_TRUE(OutputUntouched());
    ExpectAllReturned();
}

INSTANTIATE_TEST_SUITE_P(Faults, SmartRenderWithoutWorldSuite,
                         ::testing::Values(SuiteFault::Error, SuiteFault::NullSuite));

// The format query's 0x504 is returned rather than the check-in's 0x505; the world suite is still
// released, and no pixel data is touched.
TEST_F(SmartRender, PixelFormatFailureReturnsItsCodeAndReleasesAll) {
    Frame();
    host->faults.pixelFormatError = 0x504;
    host->faults.checkinLayerPixelsError = 0x505;  // later: does not hide the first
    EXPECT_EQ(host->SmartRender(), 0x504);
    EXPECT_TRUE(Called("release PF World Suite"));
    EXPECT_EQ(host->counters.checkinLayerPixels, 1);
    EXPECT_EQ(host->counters.pixelAccess, 0);
    EXPECT_TRUE(OutputUntouched());
    ExpectAllReturned();
}

// worldFormat is the format the world is made in; silent and reported set how the format query
// answers, reported only when given.
struct UnprocessedCase {
    const char* what;
    PF_PixelFormat worldFormat;
    bool silent;
    std::optional<PF_PixelFormat> reported;
};

void PrintTo(const UnprocessedCase& c, std::ostream* os) {
    *os << c.what;
}

class UnprocessedFrame : public SmartRender, public ::testing::WithParamInterface<UnprocessedCase> {};

// A format the module does not process is no error: the frame succeeds, the output keeps its fill,
// and no pixel data is accessed.
TEST_P(UnprocessedFrame, SucceedsWithTheOutputUntouched) {
    Frame(GetParam().worldFormat);
    host->faults.pixelFormatSilent = GetParam().silent;
    host->faults.reportedFormat = GetParam().reported;
    EXPECT_EQ(host->SmartRender(), 0);
    EXPECT_TRUE(OutputUntouched());
    EXPECT_EQ(host->counters.pixelAccess, 0);
    ExpectAllReturned();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnprocessedFrame,
    ::testing::Values(UnprocessedCase{"silent query", PF_PixelFormat_ARGB8, true, std::nullopt},
                      UnprocessedCase{"reported unknown", PF_PixelFormat_ARGB16, false, 0x12345678},
                      UnprocessedCase{"reported invalid", PF_PixelFormat_ARGB32F, false, PF_PixelFormat_INVALID},
                      UnprocessedCase{"world of another format", 0x38676272, false, std::nullopt}),
    [](const auto& info) {
        // Test names are taken from what, with its spaces made underscores so that each name is a
        // single word.
        std::string name = info.param.what;
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

// Rows that do not start on whole pixels cannot be addressed by pixel pitch;
// such a world is refused rather than read or written at the wrong places.
class PartPixelPadding : public SmartRender, public ::testing::WithParamInterface<PF_PixelFormat> {};

TEST_P(PartPixelPadding, IsRefusedWithNothingWritten) {
    // Padding of half a pixel: 2 bytes for the 4-byte 8-bit pixel, 4 for 16-bit, 8 for float, so
    // that no output row starts on a whole pixel.
    const int pad = PixelSizeOf(GetParam()) / 2;
    Frame(GetParam(), {16, 8}, {16, 8, pad, true});
    EXPECT_EQ(host->SmartRender(), PF_Err_INTERNAL_STRUCT_DAMAGED);
    EXPECT_TRUE(OutputUntouched());
    ExpectAllReturned();
}

INSTANTIATE_TEST_SUITE_P(Formats, PartPixelPadding,
                         ::testing::Values(PF_PixelFormat_ARGB8, PF_PixelFormat_ARGB16, PF_PixelFormat_ARGB32F));

// The check-in comes after the pixels are written, so its code is returned with the output already
// rendered.
TEST_F(SmartRender, CheckinFailureIsReturnedAfterAFullFrame) {
    Frame();
    host->faults.checkinLayerPixelsError = 0x506;
    EXPECT_EQ(host->SmartRender(), 0x506);
    EXPECT_FALSE(OutputUntouched());
    ExpectAllReturned();
}

// The record's luminosity byte as the host would find it changed in the
// handle between the two commands.
void SetLuminosityByte(TestHost& host, std::uint8_t value) {
    // The handle suite is acquired through the basic suite as any host plug-in would, and released
    // again before this returns.
    SPBasicSuite* basic = host.inData.pica_basicP;
    const void* suite = nullptr;
    ASSERT_EQ(basic->AcquireSuite(PF_HANDLE_SUITE_NAME, PF_HANDLE_SUITE_VERSION2, &suite), 0);
    const auto* handles = static_cast<const PF_HandleSuite2*>(suite);
    const auto handle = static_cast<PF_Handle>(host.PreRenderOutput().pre_render_data);
    auto* record = static_cast<std::uint8_t*>(handles->host_lock_handle(handle));
    ASSERT_NE(record, nullptr);
    // Offset 16 of the 24-byte record is taken here as the luminosity byte.
    record[16] = value;
    handles->host_unlock_handle(handle);
    basic->ReleaseSuite(PF_HANDLE_SUITE_NAME, PF_HANDLE_SUITE_VERSION2);
}

// Bytes 1, 7 and 0x80 must give the very same output, and 0 a different one, so the module reads
// the byte as zero or non-zero only.
TEST_F(SmartRender, AnyNonZeroLuminosityByteMeansLuminosityMode) {
    Frame();
    const auto rendered = [&](std::uint8_t luminosity) {
        SetLuminosityByte(*host, luminosity);
        // The fill is written again before each render, so the output compared is only what that
        // render wrote.
        host->Output()->FillBytes(kUntouched);
        EXPECT_EQ(host->SmartRender(), 0);
        return host->Output()->Bytes();
    };
    const std::vector<std::uint8_t> on = rendered(1);
    EXPECT_EQ(rendered(7), on);
    EXPECT_EQ(rendered(0x80), on);
    EXPECT_NE(rendered(0), on);
    ExpectAllReturned();
}

// A World Suite that cannot be released is reported to the user, and its
// code comes before a failed check-in's.
TEST_F(SmartRender, ReleaseFailureTellsTheUserAndComesBeforeTheCheckin) {
    // With no release function the frame has already been rendered, so the output is written; the
    // release failure's 516 is returned over the check-in's 0x507, and the input is checked in
    // once all the same.
    Frame();
    host->faults.noReleaseFunction = true;
    host->faults.checkinLayerPixelsError = 0x507;
    host->outData.out_flags = 0x40;
    EXPECT_EQ(host->SmartRender(), PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_EQ(host->outData.out_flags, 0x40u | PF_OutFlag_DISPLAY_ERROR_MESSAGE);
    EXPECT_STREQ(host->outData.return_msg, "Couldn't release suite.");
    EXPECT_FALSE(OutputUntouched());
    EXPECT_EQ(host->counters.checkinLayerPixels, 1);
    EXPECT_EQ(host->counters.locks, host->counters.unlocks);
    EXPECT_TRUE(host->misuse.empty());
}

struct EmptyCase {
    PF_PixelFormat format;
    int width;
    int height;
};

void PrintTo(const EmptyCase& c, std::ostream* os) {
    *os << std::hex << c.format << std::dec << " " << c.width << "x" << c.height;
}

class EmptyInput : public SmartRender, public ::testing::WithParamInterface<EmptyCase> {};

// An input with no width or no height ends as out of memory once the format is known, with the
// world suite released, the input checked in and no pixel data read.
TEST_P(EmptyInput, IsOutOfMemoryWithEverythingGivenBack) {
    const EmptyCase c = GetParam();
    Frame(c.format, {c.width, c.height}, {16, 8});
    EXPECT_EQ(host->SmartRender(), PF_Err_OUT_OF_MEMORY);
    EXPECT_TRUE(Called("release PF World Suite"));
    EXPECT_EQ(host->counters.checkinLayerPixels, 1);
    EXPECT_EQ(host->counters.pixelAccess, 0);
    EXPECT_TRUE(OutputUntouched());
    ExpectAllReturned();
}

INSTANTIATE_TEST_SUITE_P(Sizes, EmptyInput,
                         ::testing::Values(EmptyCase{PF_PixelFormat_ARGB8, 0, 8},
                                           EmptyCase{PF_PixelFormat_ARGB8, 16, 0},
                                           EmptyCase{PF_PixelFormat_ARGB16, 0, 0},
                                           EmptyCase{PF_PixelFormat_ARGB32F, 0, 8}));

struct PixelDataSuiteCase {
    SuiteFault fault;
    // At 1 the suite is missing from its first acquisition; at 2 the first acquisition works and
    // only the second fails.
    int from;  // 1: missing for reading the input; 2: only for writing the output
};

void PrintTo(const PixelDataSuiteCase& c, std::ostream* os) {
    PrintTo(c.fault, os);
    *os << " from acquisition " << c.from;
}

class NoPixelDataSuite : public SmartRender, public ::testing::WithParamInterface<PixelDataSuiteCase> {};

// At 2 the input was read once through the first acquisition before the second one failed, so one
// pixel access is counted.
TEST_P(NoPixelDataSuite, FloatFrameReturns516WithNothingWritten) {
    Frame(PF_PixelFormat_ARGB32F);
    host->faults.suites[PF_PIXEL_DATA_SUITE_NAME] = GetParam().fault;
    host->faults.suiteFaultsFrom = GetParam().from;
    EXPECT_EQ(host->SmartRender(), PF_Err_BAD_CALLBACK_PARAM);
    // From 1 nothing is read; from 2 the first acquisition's one input read is counted.
    EXPECT_EQ(host->counters.pixelAccess, GetParam().from == 1 ? 0 : 1);
    EXPECT_TRUE(OutputUntouched());
    ExpectAllReturned();
}

INSTANTIATE_TEST_SUITE_P(Faults, NoPixelDataSuite,
                         ::testing::Values(PixelDataSuiteCase{SuiteFault::Error, 1},
                                           PixelDataSuiteCase{SuiteFault::NullSuite, 1},
                                           PixelDataSuiteCase{SuiteFault::Error, 2},
                                           PixelDataSuiteCase{SuiteFault::NullSuite, 2}));

struct AccessCase {
    PF_PixelFormat format;
    int failingCall;  // 1: the input for the planes; 2, 3: the input and the output for writing
    PixelAccessFault fault;
};

void PrintTo(const AccessCase& c, std::ostream* os) {
    *os << std::hex << c.format << std::dec << " call " << c.failingCall << " ";
    PrintTo(c.fault, os);
}

class PixelAccessFailure : public SmartRender, public ::testing::WithParamInterface<AccessCase> {};

// An injected error code is returned as it is; a null address must give some non-zero code. Either
// way the output keeps its fill, and the world suite and the input are given back.
TEST_P(PixelAccessFailure, FailsTheFrameWithoutTouchingTheOutput) {
    const AccessCase c = GetParam();
    Frame(c.format);
    host->faults.pixelAccess = c.fault;
    host->faults.pixelAccessFailsAt = c.failingCall;
    const PF_Err err = host->SmartRender();
    if (c.fault == PixelAccessFault::Error)
        EXPECT_EQ(err, host->faults.pixelAccessError);
    else
        EXPECT_NE(err, 0);
    EXPECT_TRUE(OutputUntouched());
    EXPECT_TRUE(Called("release PF World Suite"));
    EXPECT_EQ(host->counters.checkinLayerPixels, 1);
    ExpectAllReturned();
}

// Three formats, three calls and two faults make 18 cases.
std::vector<AccessCase> AccessCases() {
    std::vector<AccessCase> cases;
    for (PF_PixelFormat f : {PF_PixelFormat_ARGB8, PF_PixelFormat_ARGB16, PF_PixelFormat_ARGB32F})
        for (int call = 1; call <= 3; ++call)
            for (PixelAccessFault fault : {PixelAccessFault::Error, PixelAccessFault::NullAddress})
                cases.push_back({f, call, fault});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, PixelAccessFailure, ::testing::ValuesIn(AccessCases()));

// --- allocations failing part-way, in the fault-injection build ---------------

struct AllocationCase {
    PF_PixelFormat format;
    bool luminosity;
};

void PrintTo(const AllocationCase& c, std::ostream* os) {
    *os << std::hex << c.format << (c.luminosity ? " luminosity" : " colour");
}

class AllocationFailure : public SmartRender, public ::testing::WithParamInterface<AllocationCase> {
protected:
    // These tests load the module's fault-injection build, in which allocations can be made to
    // fail.
    const char* ModulePath() const override { return KESTRUNE_FAULTS_MODULE_PATH; }
};

// A first render with no limit counts the allocations, N; then allocation 1, then 2, up to N is
// made to fail in turn, so with N 5 there are five more frames, each failing at a different
// allocation.
TEST_P(AllocationFailure, EveryFailingAllocationGivesOutOfMemoryAndReturnsAll) {
    ASSERT_TRUE(host->HasAllocationFaults());
    host->SetParamValue(6, GetParam().luminosity ? 1 : 0);
    Frame(GetParam().format, {24, 12}, {24, 12});
    // -1 lifts the limit; the value returned by the next such call is taken as the number of
    // allocations made since this one.
    host->FailAllocationsAfter(-1);
    ASSERT_EQ(host->SmartRender(), 0);
    const std::int64_t allocations = host->FailAllocationsAfter(-1);
    ASSERT_GT(allocations, 0);
    ExpectAllReturned();
    // Each pass builds a new frame, since ExpectAllReturned drops the one before.
    for (std::int64_t allowed = 0; allowed < allocations; ++allowed) {
        SCOPED_TRACE("allocation " + std::to_string(allowed + 1) + " of " + std::to_string(allocations));
        Frame(GetParam().format, {24, 12}, {24, 12});
        host->FailAllocationsAfter(allowed);
        EXPECT_EQ(host->SmartRender(), PF_Err_OUT_OF_MEMORY);
        host->FailAllocationsAfter(-1);
        EXPECT_TRUE(Called("release PF World Suite"));
        ExpectAllReturned();
    }
}

// The 8-bit frames with luminosity on and off, and the float frame with luminosity on.
INSTANTIATE_TEST_SUITE_P(Paths, AllocationFailure,
                         ::testing::Values(AllocationCase{PF_PixelFormat_ARGB8, true},
                                           AllocationCase{PF_PixelFormat_ARGB8, false},
                                           AllocationCase{PF_PixelFormat_ARGB32F, true}));

// --- exceptions thrown part-way, in the fault-injection build ------------------

struct ThrowCase {
    // kind picks the exception thrown, and result is the code the entry point must return for it.
    std::int32_t kind;  // ZO_THROW_*
    PF_Err result;      // what the entry point answers
};

void PrintTo(const ThrowCase& c, std::ostream* os) {
    *os << (c.kind == ZO_THROW_BAD_ALLOC ? "bad_alloc" : "unknown exception");
}

class AllocationThrows : public SmartRender, public ::testing::WithParamInterface<ThrowCase> {
protected:
    const char* ModulePath() const override { return KESTRUNE_FAULTS_MODULE_PATH; }
};

// The standard out-of-memory exception is out of memory like any other; an
// exception of a type the module does not know is caught all the same. Either
// way nothing leaves the entry point and everything taken from the host is
// given back.
TEST_P(AllocationThrows, AtEveryAllocationTheEntryPointAnswersAndReturnsAll) {
    // Same scheme as allocation failure, except that allocation allowed+1 throws kind instead of
    // returning null.
    ASSERT_TRUE(host->HasAllocationFaults());
    Frame(PF_PixelFormat_ARGB16, {24, 12}, {24, 12});
    host->ThrowFromAllocationsAfter(-1, GetParam().kind);
    ASSERT_EQ(host->SmartRender(), 0);
    const std::int64_t allocations = host->ThrowFromAllocationsAfter(-1, GetParam().kind);
    ASSERT_GT(allocations, 0);
    ExpectAllReturned();
    for (std::int64_t allowed = 0; allowed < allocations; ++allowed) {
        SCOPED_TRACE("allocation " + std::to_string(allowed + 1) + " of " + std::to_string(allocations));
        Frame(PF_PixelFormat_ARGB16, {24, 12}, {24, 12});
        host->ThrowFromAllocationsAfter(allowed, GetParam().kind);
        EXPECT_EQ(host->SmartRender(), GetParam().result);
        // Exactly one more allocation was asked for: the one that threw.
        EXPECT_EQ(host->ThrowFromAllocationsAfter(-1, GetParam().kind), allowed + 1);
        // The exception was caught inside the module and never reached the host.
        EXPECT_FALSE(host->exceptionEscaped);
        EXPECT_TRUE(Called("release PF World Suite"));
        ExpectAllReturned();
    }
}

// A bad_alloc ends as out of memory; an exception of unknown type ends as 512.
INSTANTIATE_TEST_SUITE_P(Kinds, AllocationThrows,
                         ::testing::Values(ThrowCase{ZO_THROW_BAD_ALLOC, PF_Err_OUT_OF_MEMORY},
                                           ThrowCase{ZO_THROW_UNKNOWN, PF_Err_INTERNAL_STRUCT_DAMAGED}));

}  // namespace
