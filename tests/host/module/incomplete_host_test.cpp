// A host that leaves out a record or a callback, or whose checkout reports
// success without a world: the module answers with an error code instead of
// crashing, and gives back whatever it took.
#include <algorithm>
#include <string>

#include "HostTestSupport.h"

namespace {

using namespace hosttest;

// Each test starts after a successful pre-render of an 8 by 4 ARGB8 frame, so smart render has
// pre-render data, and with a cleared log, so only the test's own host calls are seen.
class IncompleteHost : public ModuleTest {
protected:
    void SetUp() override {
        ModuleTest::SetUp();
        Prepare();
        MakeFrame(*host, PF_PixelFormat_ARGB8, 8, 4);
        ASSERT_EQ(host->PreRender(), 0);
        host->log.clear();
    }
    void TearDown() override {
        // The frame is dropped before Imbalance so its acquisitions are counted as given back.
        host->DropFrame();
        EXPECT_EQ(host->Imbalance(), "");
        ModuleTest::TearDown();
    }
    PF_Err Entry(PF_Cmd cmd, PF_InData* in, PF_OutData* out, void* extra) {
        // Calls the entry point directly, bypassing the host's wrappers, so any record can be
        // passed as null; params and output layer are always null.
        return host->LoadedModule().EntryPoint()(cmd, in, out, nullptr, nullptr, extra);
    }
};

// --- records and callbacks left out --------------------------------------------

TEST_F(IncompleteHost, CommandsWithoutTheirRecordsReturn516AndCallNothing) {
    // Each command is missing a record it needs; out data must stay byte-identical and the host
    // must see no call.
    PF_OutData before = host->outData;
    EXPECT_EQ(Entry(PF_Cmd_ABOUT, nullptr, &host->outData, nullptr), PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_EQ(Entry(PF_Cmd_ABOUT, &host->inData, nullptr, nullptr), PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_EQ(Entry(PF_Cmd_GLOBAL_SETUP, &host->inData, nullptr, nullptr), PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_EQ(Entry(PF_Cmd_PARAMS_SETUP, nullptr, &host->outData, nullptr), PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_EQ(Entry(PF_Cmd_SMART_PRE_RENDER, &host->inData, &host->outData, nullptr), PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_EQ(Entry(PF_Cmd_SMART_RENDER, &host->inData, &host->outData, nullptr), PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_EQ(std::memcmp(&before, &host->outData, sizeof before), 0);
    EXPECT_TRUE(host->log.empty());
}

TEST_F(IncompleteHost, ParameterSetupWithoutStrcpyRegistersNothing) {
    // A copy of the callbacks with strcpy removed, so the host's own table stays intact.
    PF_UtilCallbacks utils = *host->inData.utils;
    utils.ansi.strcpy = nullptr;
    host->inData.utils = &utils;
    const PF_Err err = host->ParamsSetup();
    EXPECT_EQ(err, PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_TRUE(host->registered.empty());
}

TEST_F(IncompleteHost, PreRenderWithoutAPartOfItsRecordReturns516) {
    PF_PreRenderInput input{};
    PF_PreRenderOutput output{};
    PF_PreRenderCallbacks cb{};
    cb.checkout_layer = [](PF_ProgPtr, int32_t, int32_t, const PF_RenderRequest*, int32_t, int32_t, uint32_t,
                           PF_CheckoutResult*) -> PF_Err { return 0; };
    // Four cases, one part missing each: input, output, the callbacks, or checkout_layer in them.
    for (int missing = 0; missing < 4; ++missing) {
        // Rebuilt every round so earlier rounds' removals do not carry over.
        PF_PreRenderExtra extra{&input, &output, &cb};
        PF_PreRenderCallbacks no_checkout{};
        if (missing == 0) extra.input = nullptr;
        if (missing == 1) extra.output = nullptr;
        if (missing == 2) extra.cb = nullptr;
        if (missing == 3) extra.cb = &no_checkout;
        EXPECT_EQ(host->Call(PF_Cmd_SMART_PRE_RENDER, &extra), PF_Err_BAD_CALLBACK_PARAM) << missing;
        EXPECT_EQ(output.pre_render_data, nullptr);
    }
    EXPECT_TRUE(host->log.empty());
}

// --- checkouts that succeed without a world -----------------------------------

PF_EffectWorld* g_input_world = nullptr;
// Globals because the callbacks are plain function pointers with no context argument.
bool g_input_without_world = false;
int g_checked_out = 0;
int g_checked_in = 0;

PF_Err CheckoutInput(PF_ProgPtr, int32_t, PF_EffectWorld** world) {
    ++g_checked_out;
    *world = g_input_without_world ? nullptr : g_input_world;
    return 0;
}
PF_Err CheckoutOutputWithoutWorld(PF_ProgPtr, PF_EffectWorld** world) {
    *world = nullptr;
    return 0;
}
PF_Err Checkin(PF_ProgPtr, int32_t) {
    ++g_checked_in;
    return 0;
}

class WorldlessCheckout : public IncompleteHost, public ::testing::WithParamInterface<bool> {};

TEST_P(WorldlessCheckout, Returns512AndGivesEverythingBack) {
    g_input_world = host->Input()->World();
    // true makes the input checkout worldless, false the output; the output checkout always has no
    // world.
    g_input_without_world = GetParam();
    g_checked_out = g_checked_in = 0;
    PF_SmartRenderInput input{host->PreRenderOutput().pre_render_data};
    PF_SmartRenderCallbacks cb{&CheckoutInput, &CheckoutOutputWithoutWorld, &Checkin};
    PF_SmartRenderExtra extra{&input, &cb};
    // The module must fail with PF_Err_INTERNAL_STRUCT_DAMAGED, check in the single input it
    // checked out, never acquire the World suite and balance its locks.
    EXPECT_EQ(host->Call(PF_Cmd_SMART_RENDER, &extra), PF_Err_INTERNAL_STRUCT_DAMAGED);
    EXPECT_EQ(g_checked_out, 1);
    EXPECT_EQ(g_checked_in, 1);
    EXPECT_EQ(std::count(host->log.begin(), host->log.end(), "acquire PF World Suite"), 0);
    EXPECT_EQ(host->counters.locks, host->counters.unlocks);
}

INSTANTIATE_TEST_SUITE_P(Which, WorldlessCheckout, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Input" : "Output"; });

}  // namespace
