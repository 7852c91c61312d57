// Smart pre-render through the entry point: the frame's settings record, the
// input request, the result rectangles, and what each failure leaves behind.
#include "HostTestSupport.h"

namespace {

using namespace hosttest;

class PreRender : public ModuleTest {
protected:
    // Prepare runs before the frame is made, so every test here starts with the module set up and
    // a 16 by 8 eight-bit frame ready for PreRender.
    void SetUp() override {
        ModuleTest::SetUp();
        Prepare();
        MakeFrame(*host, PF_PixelFormat_ARGB8, 16, 8);
    }

    // The host drops the frame; everything must then be back.
    void ExpectAllReturned() {
        // Faults are cleared before the drop, so that a fault a test injected cannot make the
        // release path itself fail and leave a handle counted as live.
        host->faults = Faults{};
        host->DropFrame();
        EXPECT_EQ(host->LiveHandles(), 0);
        EXPECT_EQ(host->Imbalance(), "");
    }

    // The handle the module stored as pre_render_data in the pre-render output; null when the
    // module handed nothing over.
    PF_Handle Handed() const { return static_cast<PF_Handle>(host->PreRenderOutput().pre_render_data); }
};

// Six parameter values in the order of parameter indices 1 to 6, and the Settings the record
// should then hold.
struct RecordCase {
    double resolution, local, global, balance, intensity, luminosity;
    Settings expected;
};

void PrintTo(const RecordCase& c, std::ostream* os) {
    *os << c.resolution << " " << c.local << " " << c.global << " " << c.balance << " " << c.intensity << " "
        << c.luminosity;
}

class PreRenderRecord : public PreRender, public ::testing::WithParamInterface<RecordCase> {};

// Sets all six parameters, runs one pre-render, and reads the record back field by field.
TEST_P(PreRenderRecord, HoldsTheParameterValuesOfTheFrame) {
    const RecordCase c = GetParam();
    const double values[6] = {c.resolution, c.local, c.global, c.balance, c.intensity, c.luminosity};
    for (int i = 0; i < 6; ++i) host->SetParamValue(i + 1, values[i]);
    ASSERT_EQ(host->PreRender(), 0);
    ASSERT_NE(Handed(), nullptr);
    // The record is 24 bytes; a change of its layout fails here before any field is compared.
    EXPECT_EQ(host->HandleSize(Handed()), 24u);
    const Settings s = ReadSettings(*host, Handed());
    EXPECT_EQ(s.resolution, c.expected.resolution);
    // Float fields are compared by bit pattern, so that a value one float step off, or of the
    // other sign of zero, fails.
    EXPECT_EQ(Bits(s.localContrast), Bits(c.expected.localContrast));
    EXPECT_EQ(Bits(s.globalContrast), Bits(c.expected.globalContrast));
    EXPECT_EQ(Bits(s.globalBalance), Bits(c.expected.globalBalance));
    EXPECT_EQ(s.luminosity, c.expected.luminosity);
    EXPECT_EQ(Bits(s.intensity), Bits(c.expected.intensity));
    // Between the commands the host holds the record unlocked.
    EXPECT_EQ(host->counters.locks, host->counters.unlocks);
    ExpectAllReturned();
}

// Worked through: intensity 50 gives 0.5f and 100 gives 1.0f, so it is stored divided by 100;
// luminosity 1, 0 or -7 is stored as 1, 0 and 1.
INSTANTIATE_TEST_SUITE_P(
    Values, PreRenderRecord,
    ::testing::Values(RecordCase{1, 75, 2, 50, 50, 1, {1, 75.0f, 2.0f, 50.0f, 1, 0.5f}},
                      RecordCase{4, 500, 10, 100, 100, 0, {4, 500.0f, 10.0f, 100.0f, 0, 1.0f}},
                      RecordCase{2, 0, 0, 0, 0, 1, {2, 0.0f, 0.0f, 0.0f, 1, 0.0f}},
                      // 64-bit values narrowed to float; intensity divided in 64 bits first.
                      RecordCase{3, 0.1, 1.0 / 3.0, 33.3, 33.3, 1,
                                 {3, 0.1f, static_cast<float>(1.0 / 3.0), 33.3f, 1, static_cast<float>(33.3 / 100.0)}},
                      // Divided in 32 bits, 0.7 would end one float step lower.
                      RecordCase{1, 75, 2, 50, 0.7, 1, {1, 75.0f, 2.0f, 50.0f, 1, static_cast<float>(0.7 / 100.0)}},
                      // Any non-zero checkbox value is on.
                      RecordCase{1, 75, 2, 50, 50, -7, {1, 75.0f, 2.0f, 50.0f, 1, 0.5f}}));

// Each of the six parameters is checked out exactly once, indices 1 to 6 in that order, each at
// the frame's time, step and scale as the host gave them.
TEST_F(PreRender, ChecksOutTheSixParametersInOrderAtTheFramesTime) {
    ASSERT_EQ(host->PreRender(), 0);
    ASSERT_EQ(host->paramCheckouts.size(), 6u);
    for (int i = 0; i < 6; ++i) {
        const ParamCheckout& c = host->paramCheckouts[static_cast<std::size_t>(i)];
        EXPECT_EQ(c.index, i + 1);
        EXPECT_EQ(c.time, host->inData.current_time);
        EXPECT_EQ(c.timeStep, host->inData.time_step);
        EXPECT_EQ(c.timeScale, host->inData.time_scale);
    }
    ExpectAllReturned();
}

class InputRequest : public PreRender, public ::testing::WithParamInterface<int> {};

// The request carries odd values even in its unused and reserved fields, and memcmp compares every
// byte, so the module must pass the host's request through as it stands rather than build a new
// one.
TEST_P(InputRequest, IsTheOutputRequestUnchanged) {
    host->SetParamValue(1, GetParam());  // the widest blur does not widen it
    PF_RenderRequest request{};
    request.rect = PF_LRect{-3, 5, 17, 41};
    request.field = 2;
    request.channel_mask = 0x9;
    request.preserve_rgb_of_zero_alpha = 1;
    request.unused[1] = 7;
    request.reserved[0] = 11;
    request.reserved[3] = -12;
    host->outputRequest = request;
    ASSERT_EQ(host->PreRender(), 0);
    ASSERT_EQ(host->layerCheckouts.size(), 1u);
    const LayerCheckout& c = host->layerCheckouts[0];
    // Input layer 0 under checkout id 0, checked out once.
    EXPECT_EQ(c.index, 0);
    EXPECT_EQ(c.checkoutId, 0);
    EXPECT_EQ(std::memcmp(&c.request, &request, sizeof request), 0);
    EXPECT_EQ(c.time, host->inData.current_time);
    EXPECT_EQ(c.timeStep, host->inData.time_step);
    EXPECT_EQ(c.timeScale, host->inData.time_scale);
    ExpectAllReturned();
}

// Resolution 1 and the widest, 4; the request stays the same for both.
INSTANTIATE_TEST_SUITE_P(Resolutions, InputRequest, ::testing::Values(1, 4));

struct RectCase {
    PF_LRect host;   // the output's rectangle on entry
    PF_LRect input;  // the input's, from the layer checkout
    PF_LRect expected;
};

void PrintTo(const RectCase& c, std::ostream* os) {
    *os << c.host.left << "," << c.host.top << "," << c.host.right << "," << c.host.bottom;
}

class ResultRects : public PreRender, public ::testing::WithParamInterface<RectCase> {};

// The result rectangle is the union of the host's rectangle and the input's; the maximum rectangle
// is worked out in the same way from the input's maximum.
TEST_P(ResultRects, GrowByTheInputs) {
    const RectCase c = GetParam();
    host->hostResultRect = c.host;
    host->hostMaxResultRect = c.host;
    host->layerResult.result_rect = c.input;
    // The maximum rectangle gets its own values, to tell the two apart.
    host->layerResult.max_result_rect = PF_LRect{c.input.left - 1, c.input.top - 1, c.input.right + 1,
                                                 c.input.bottom + 1};
    ASSERT_EQ(host->PreRender(), 0);
    const PF_PreRenderOutput& out = host->PreRenderOutput();
    const auto same = [](PF_LRect a, PF_LRect b) {
        return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
    };
    EXPECT_TRUE(same(out.result_rect, c.expected));
    // Empty when it has no width or no height: {5,5,5,9} has zero width, and {9,1,4,6} has right
    // below left.
    const bool hostEmpty = c.host.left >= c.host.right || c.host.top >= c.host.bottom;
    const PF_LRect maxInput = host->layerResult.max_result_rect;
    // An empty host rectangle contributes nothing, so the input's maximum is taken as it is.
    const PF_LRect expectedMax =
        hostEmpty ? maxInput
                  : PF_LRect{std::min(c.host.left, maxInput.left), std::min(c.host.top, maxInput.top),
                             std::max(c.host.right, maxInput.right), std::max(c.host.bottom, maxInput.bottom)};
    EXPECT_TRUE(same(out.max_result_rect, expectedMax));
    ExpectAllReturned();
}

// Worked: {0,0,4,4} with the input {2,3,10,12} gives {0,0,10,12}; {-5,20,1,30} gives {-5,3,10,30},
// spanning the gap between them.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResultRects,
    ::testing::Values(RectCase{{0, 0, 0, 0}, {2, 3, 10, 12}, {2, 3, 10, 12}},        // empty takes the input's
                      RectCase{{5, 5, 5, 9}, {2, 3, 10, 12}, {2, 3, 10, 12}},        // zero width is empty
                      RectCase{{9, 1, 4, 6}, {2, 3, 10, 12}, {2, 3, 10, 12}},        // inverted is empty
                      RectCase{{0, 0, 4, 4}, {2, 3, 10, 12}, {0, 0, 10, 12}},        // union
                      RectCase{{-5, 20, 1, 30}, {2, 3, 10, 12}, {-5, 3, 10, 30}},    // disjoint union
                      RectCase{{1, 1, 20, 20}, {2, 3, 10, 12}, {1, 1, 20, 20}}));    // input inside

// --- failures ------------------------------------------------------------------

class PreRenderWithoutSuite : public PreRender, public ::testing::WithParamInterface<MissingSuite> {};

// Without the handle suite the module stops before it creates a handle or checks out a parameter
// or the layer.
TEST_P(PreRenderWithoutSuite, Returns516WithNothingAllocated) {
    Inject(*host, GetParam(), PF_HANDLE_SUITE_NAME);
    EXPECT_EQ(host->PreRender(), PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_EQ(host->counters.handlesCreated, 0);
    EXPECT_EQ(host->PreRenderOutput().pre_render_data, nullptr);
    EXPECT_TRUE(host->paramCheckouts.empty());
    EXPECT_TRUE(host->layerCheckouts.empty());
    ExpectAllReturned();
}

INSTANTIATE_TEST_SUITE_P(Faults, PreRenderWithoutSuite, MissingSuites());

// A null handle from the host is reported as out of memory, and nothing is checked out after it.
TEST_F(PreRender, NoHandleFromTheHostIsOutOfMemory) {
    host->faults.newHandleNull = true;
    EXPECT_EQ(host->PreRender(), PF_Err_OUT_OF_MEMORY);
    EXPECT_EQ(host->PreRenderOutput().pre_render_data, nullptr);
    EXPECT_TRUE(host->paramCheckouts.empty());
    EXPECT_TRUE(host->layerCheckouts.empty());
    ExpectAllReturned();
}

// A handle that cannot be locked is disposed of by the module, which still returns zero but hands
// over no record; a later smart render of this frame then returns 512.
TEST_F(PreRender, UnlockableHandleEndsWithZeroAndIsReleasedAtOnce) {
    host->faults.lockHandleNull = true;
    EXPECT_EQ(host->PreRender(), 0);
    EXPECT_EQ(host->PreRenderOutput().pre_render_data, nullptr);
    EXPECT_TRUE(host->paramCheckouts.empty());
    EXPECT_TRUE(host->layerCheckouts.empty());
    // Released by the module itself, before the host could drop anything.
    EXPECT_EQ(host->counters.handlesCreated, 1);
    EXPECT_EQ(host->counters.handlesDisposed, 1);
    EXPECT_EQ(host->LiveHandles(), 0);
    ExpectAllReturned();
}

class ParamCheckoutFailure : public PreRender, public ::testing::WithParamInterface<int> {};

// The checkout at position failing is attempted and fails; no later parameter and no layer is
// asked for, so for 3 the host sees indices 1, 2 and 3 and nothing more.
TEST_P(ParamCheckoutFailure, ReturnsItsCodeAndAsksForNothingMore) {
    const int failing = GetParam();
    host->faults.checkoutParamFailsAt = failing;
    host->faults.checkoutParamError = 0x4321;
    // The host's rectangles are given distinct values so that the test can see they come back as
    // the host set them.
    host->hostResultRect = PF_LRect{1, 2, 3, 4};
    host->hostMaxResultRect = PF_LRect{0, 0, 0, 0};
    EXPECT_EQ(host->PreRender(), 0x4321);
    ASSERT_EQ(host->paramCheckouts.size(), static_cast<std::size_t>(failing));
    EXPECT_TRUE(host->layerCheckouts.empty());
    const PF_PreRenderOutput& out = host->PreRenderOutput();
    EXPECT_EQ(out.result_rect.left, 1);
    EXPECT_EQ(out.result_rect.bottom, 4);
    EXPECT_EQ(out.max_result_rect.right, 0);
    // The handle was already handed over, unlocked and unfilled.
    ASSERT_NE(out.pre_render_data, nullptr);
    const auto* bytes = host->HandleBytes(static_cast<PF_Handle>(out.pre_render_data));
    ASSERT_NE(bytes, nullptr);
    for (std::uint8_t b : *bytes) EXPECT_EQ(b, 0xcd);  // the host's fill for new handles
    // The failure leaves the record unlocked, as after a frame that succeeds.
    EXPECT_EQ(host->counters.locks, host->counters.unlocks);
    ExpectAllReturned();
}

// Range's upper bound is exclusive, so this covers positions 1 to 6, one per parameter.
INSTANTIATE_TEST_SUITE_P(Positions, ParamCheckoutFailure, ::testing::Range(1, 7));

// All six parameters were read and written to the record before the layer checkout failed:
// intensity 100 shows in it as 1.0f, while the rectangles stay as the host gave them.
TEST_F(PreRender, LayerCheckoutFailureReturnsItsCodeWithTheRecordFilled) {
    host->faults.checkoutLayerError = 0x777;
    host->SetParamValue(5, 100);
    host->hostResultRect = PF_LRect{1, 2, 3, 4};
    host->hostMaxResultRect = PF_LRect{5, 6, 7, 8};
    EXPECT_EQ(host->PreRender(), 0x777);
    const PF_PreRenderOutput& out = host->PreRenderOutput();
    EXPECT_EQ(out.result_rect.left, 1);
    EXPECT_EQ(out.result_rect.top, 2);
    EXPECT_EQ(out.max_result_rect.right, 7);
    EXPECT_EQ(out.max_result_rect.bottom, 8);
    ASSERT_NE(out.pre_render_data, nullptr);
    EXPECT_EQ(ReadSettings(*host, out.pre_render_data).intensity, 1.0f);
    EXPECT_EQ(host->counters.locks, host->counters.unlocks);
    ExpectAllReturned();
}

// Each frame leaves one live handle with a delete callback; the host's drop calls it, so after
// three frames there are three handles created and three callbacks made.
TEST_F(PreRender, EveryFramesRecordIsReleasedWhenTheHostDropsIt) {
    for (int frame = 0; frame < 3; ++frame) {
        ASSERT_EQ(host->PreRender(), 0);
        EXPECT_NE(host->PreRenderOutput().delete_pre_render_data_func, nullptr);
        EXPECT_EQ(host->LiveHandles(), 1);
        host->DropFrame();
        EXPECT_EQ(host->LiveHandles(), 0);
    }
    EXPECT_EQ(host->counters.handlesCreated, 3);
    EXPECT_EQ(host->counters.deleteCallbacks, 3);
    ExpectAllReturned();
}

}  // namespace
