// The test host's own bookkeeping: a balance check that could not fail would
// prove nothing about the module, so each kind of leftover must show.
#include "HostTestSupport.h"

namespace {

using namespace hosttest;

// Acquires version 2 of the handle suite through the host's basic suite and returns what the host
// wrote, which stays null if it wrote nothing. The acquisition stays held, so the caller must
// release it or it shows in the balance.
const PF_HandleSuite2* AcquireHandleSuite(TestHost& host) {
    const void* suite = nullptr;
    EXPECT_EQ(host.inData.pica_basicP->AcquireSuite(PF_HANDLE_SUITE_NAME, PF_HANDLE_SUITE_VERSION2, &suite), 0);
    return static_cast<const PF_HandleSuite2*>(suite);
}

// A code the module returns is told with its name.
TEST(HostErrorText, NamesEachCode) {
    EXPECT_EQ(HostErrorText(PF_Err_OUT_OF_MEMORY), "out of memory (4)");
    EXPECT_EQ(HostErrorText(PF_Err_INTERNAL_STRUCT_DAMAGED), "internal structure damaged (512)");
    EXPECT_EQ(HostErrorText(PF_Err_BAD_CALLBACK_PARAM), "bad callback parameter (516)");
    EXPECT_EQ(HostErrorText(-1), "an exception left the module (-1)");
    EXPECT_EQ(HostErrorText(77), "unknown error (77)");
}

// Builds up each kind of leftover in turn (a held suite, a lock without its unlock, a live handle,
// a release of a suite not held) and checks that Imbalance names each one. It also checks that the
// text is empty once everything is undone.
TEST_F(ModuleTest, EveryLeftoverShowsInTheBalance) {
    SPBasicSuite* basic = host->inData.pica_basicP;
    const PF_HandleSuite2* handles = AcquireHandleSuite(*host);
    ASSERT_NE(handles, nullptr);
    // The acquisition made by AcquireHandleSuite is still held here, so the suite's name must
    // already appear.
    EXPECT_NE(host->Imbalance().find("PF Handle Suite"), std::string::npos);

    const PF_Handle handle = handles->host_new_handle(8);
    ASSERT_NE(handles->host_lock_handle(handle), nullptr);
    EXPECT_NE(host->Imbalance().find("locks 1 unlocks 0"), std::string::npos);
    handles->host_unlock_handle(handle);
    EXPECT_NE(host->Imbalance().find("1 handle(s) alive"), std::string::npos);
    handles->host_dispose_handle(handle);
    basic->ReleaseSuite(PF_HANDLE_SUITE_NAME, PF_HANDLE_SUITE_VERSION2);
    // Empty only now: the disposed handle and the one release cancel the last two leftovers.
    EXPECT_EQ(host->Imbalance(), "");

    // A second release of a suite acquired once must not cancel out silently; it is reported as
    // not held.
    basic->ReleaseSuite(PF_HANDLE_SUITE_NAME, PF_HANDLE_SUITE_VERSION2);
    EXPECT_NE(host->Imbalance().find("not held"), std::string::npos);
}

// Each misuse adds one entry to misuse. The first three come from one handle: an unlock without a
// lock, a dispose while locked, and a dispose of a handle already gone.
TEST_F(ModuleTest, MisusedHandlesAndWorldsAreNoted) {
    const PF_HandleSuite2* handles = AcquireHandleSuite(*host);
    const PF_Handle handle = handles->host_new_handle(4);
    handles->host_unlock_handle(handle);  // never locked
    handles->host_lock_handle(handle);
    handles->host_dispose_handle(handle);  // still locked
    handles->host_dispose_handle(handle);  // already gone
    EXPECT_EQ(host->misuse.size(), 3u);

    HostWorld& world = host->MakeInput(PF_PixelFormat_ARGB16, {2, 2});
    PF_Pixel8* pixels = nullptr;
    // Asking for 8-bit pixel data from a 16-bit world must fail with a nonzero code, leave pixels
    // null and count as the fourth misuse.
    EXPECT_NE(host->inData.utils->get_pixel_data8(world.World(), nullptr, &pixels), 0);  // a 16-bit world
    EXPECT_EQ(pixels, nullptr);
    EXPECT_EQ(host->misuse.size(), 4u);
}

}  // namespace
