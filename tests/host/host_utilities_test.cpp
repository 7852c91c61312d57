// The host-interface utilities against a scripted basic suite.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "HostUtilities.h"

namespace {

// A basic suite whose answers a test sets; it logs every call.
struct ScriptedHost {
    // Acquire and Release each append a line of the form "acquire <name> <version>" or "release
    // <name> <version>", so a test can check which suites were taken, how often and in what order.
    // The suite's callbacks are plain function pointers with no context argument, so everything
    // they consult lives in these static members.
    static inline std::vector<std::string> log;
    // Acquire returns this whether or not it hands out a suite, so a test can pair an error code
    // with a valid suite pointer.
    static inline SPErr acquire_result = 0;
    // When false, Acquire leaves the caller's pointer as it was, so any nulling seen afterwards
    // comes from the code under test.
    static inline bool hand_out_suite = true;
    // The three suites whose addresses are handed out; tests compare pointers against them and
    // never read their contents.
    static inline PF_ANSISuite1 ansi{};
    static inline PF_HandleSuite2 handles{};
    static inline PF_WorldSuite2 world{};

    // Only the ANSI and handle suite names are told apart; every other name gets the world suite,
    // so any other request still yields an address a test can recognise.
    static SPErr Acquire(const char* name, int32_t version, const void** suite) {
        log.push_back("acquire " + std::string(name) + " " + std::to_string(version));
        if (hand_out_suite) {
            const std::string n(name);
            if (n == PF_ANSI_SUITE_NAME)
                *suite = &ansi;
            else if (n == PF_HANDLE_SUITE_NAME)
                *suite = &handles;
            else
                *suite = &world;
        }
        return acquire_result;
    }
    static SPErr Release(const char* name, int32_t version) {
        log.push_back("release " + std::string(name) + " " + std::to_string(version));
        return 0;
    }
    // Stands in for the host's sprintf. The message given to the utilities is used as the format,
    // and output is cut at PF_MAX_RETURN_MSG_LEN so it stays within a return-message buffer of
    // that size.
    static int Sprintf(char* buffer, const char* format, ...) {
        va_list args;
        va_start(args, format);
        const int n = std::vsnprintf(buffer, PF_MAX_RETURN_MSG_LEN, format, args);
        va_end(args);
        return n;
    }
    // Aggregate initialisation fills the first two members, in declaration order, with Acquire and
    // Release; any later members are value-initialised.
    static inline SPBasicSuite basic{&Acquire, &Release};

    // The suite objects are never written, so only the log and the two switches need restoring
    // before each test.
    static void Reset() {
        log.clear();
        acquire_result = 0;
        hand_out_suite = true;
    }
};

class HostUtilities : public ::testing::Test {
protected:
    // Pointing in_data at utils gives the utilities a sprintf to format messages with. out_data is
    // zeroed and its message set to a sentinel, so a test can tell whether anything wrote to it.
    void SetUp() override {
        ScriptedHost::Reset();
        utils.ansi.sprintf = &ScriptedHost::Sprintf;
        in_data.utils = &utils;
        in_data.pica_basicP = &ScriptedHost::basic;
        std::memset(&out_data, 0, sizeof out_data);
        std::strcpy(out_data.return_msg, "untouched");
    }
    PF_UtilCallbacks utils{};
    PF_InData in_data{};
    PF_OutData out_data{};
};

// Runs f and returns the int it throws, or 0 when it returns normally; an exception of any other
// type passes through and fails the test.
int ThrownCode(const std::function<void()>& f) {
    try {
        f();
    } catch (int code) {
        return code;
    }
    return 0;
}

// Constructing the handler logs nothing, a second request for the same suite acquires nothing
// more, and BasicSuite returns the pointer given to the constructor without acquiring. On leaving
// the scope each acquired suite is released once, in the order it was acquired.
TEST_F(HostUtilities, SuiteHandlerAcquiresOnFirstUseKeepsAndReleasesOnDestruction) {
    {
        AEGP_SuiteHandler suites(&ScriptedHost::basic);
        EXPECT_TRUE(ScriptedHost::log.empty());
        EXPECT_EQ(suites.HandleSuite2(), &ScriptedHost::handles);
        EXPECT_EQ(suites.HandleSuite2(), &ScriptedHost::handles);
        EXPECT_EQ(suites.ANSISuite1(), &ScriptedHost::ansi);
        EXPECT_EQ(suites.BasicSuite(), &ScriptedHost::basic);
    }
    const std::vector<std::string> expected{"acquire PF Handle Suite 2", "acquire PF ANSI Suite 1",
                                            "release PF Handle Suite 2", "release PF ANSI Suite 1"};
    EXPECT_EQ(ScriptedHost::log, expected);
}

// The throw unwinds through the handler's scope, so its destructor has to release the suite on the
// way out.
TEST_F(HostUtilities, SuiteHandlerReleasesWhenTheCommandEndsByAnException) {
    try {
        AEGP_SuiteHandler suites(&ScriptedHost::basic);
        suites.ANSISuite1();
        throw 7;
    } catch (int) {
    }
    const std::vector<std::string> expected{"acquire PF ANSI Suite 1", "release PF ANSI Suite 1"};
    EXPECT_EQ(ScriptedHost::log, expected);
}

// basic decides whether the handler gets a basic suite at all; result and suite are copied into
// acquire_result and hand_out_suite.
struct MissingSuiteCase {
    const char* what;
    bool basic;
    SPErr result;
    bool suite;
};

class SuiteHandlerMissing : public HostUtilities, public ::testing::WithParamInterface<MissingSuiteCase> {};

// In every case both suites throw PF_Err_BAD_CALLBACK_PARAM. The AcquisitionError case shows that
// a nonzero result is enough on its own, although Acquire still hands out a valid pointer.
TEST_P(SuiteHandlerMissing, Throws516AndReleasesNothing) {
    const MissingSuiteCase c = GetParam();
    ScriptedHost::acquire_result = c.result;
    ScriptedHost::hand_out_suite = c.suite;
    {
        AEGP_SuiteHandler suites(c.basic ? &ScriptedHost::basic : nullptr);
        EXPECT_EQ(ThrownCode([&] { suites.HandleSuite2(); }), PF_Err_BAD_CALLBACK_PARAM);
        EXPECT_EQ(ThrownCode([&] { suites.ANSISuite1(); }), PF_Err_BAD_CALLBACK_PARAM);
    }
    // rfind from position 0 can only match at the start, so this checks that no log entry begins
    // with "release": a suite that failed to load must not be released.
    for (const std::string& entry : ScriptedHost::log) EXPECT_EQ(entry.rfind("release", 0), std::string::npos);
}

// The third field of each case is the host's result code; the lambda names each test after the
// case's what.
INSTANTIATE_TEST_SUITE_P(Cases, SuiteHandlerMissing,
                         ::testing::Values(MissingSuiteCase{"NoBasicSuite", false, 0, true},
                                           MissingSuiteCase{"AcquisitionError", true, 5, true},
                                           MissingSuiteCase{"NullSuite", true, 0, false}),
                         [](const auto& info) { return std::string(info.param.what); });

// A successful acquire must leave out_flags and return_msg untouched.
TEST_F(HostUtilities, AcquireSuiteSucceedsWithoutTouchingTheOutputRecord) {
    void* suite = nullptr;
    EXPECT_EQ(AEFX_AcquireSuite(&in_data, &out_data, PF_WORLD_SUITE_NAME, 2, "Couldn't load suite.", &suite), 0);
    EXPECT_EQ(suite, &ScriptedHost::world);
    EXPECT_EQ(out_data.out_flags, 0u);
    EXPECT_STREQ(out_data.return_msg, "untouched");
}

// Unlike the suite handler, AEFX_AcquireSuite goes by the pointer that comes back: with result 9
// but a suite handed out, it returns 0.
TEST_F(HostUtilities, AcquireSuiteIgnoresTheHostsResultWhenASuiteComesBack) {
    ScriptedHost::acquire_result = 9;
    void* suite = nullptr;
    EXPECT_EQ(AEFX_AcquireSuite(&in_data, &out_data, PF_WORLD_SUITE_NAME, 2, nullptr, &suite), 0);
    EXPECT_EQ(suite, &ScriptedHost::world);
}

struct AcquireFailureCase {
    const char* what;
    bool basic;
    const char* message;
    const char* expected;
};

class AcquireSuiteFailure : public HostUtilities, public ::testing::WithParamInterface<AcquireFailureCase> {};

// suite starts out pointing at out_data, and Acquire leaves it alone here, so finding nullptr
// afterwards shows that AEFX_AcquireSuite clears it on failure. The 0x40 flag set beforehand must
// survive, with the display flag ORed in beside it.
TEST_P(AcquireSuiteFailure, SetsTheDisplayFlagWritesTheMessageAndReturns516) {
    const AcquireFailureCase c = GetParam();
    ScriptedHost::hand_out_suite = false;
    if (!c.basic) in_data.pica_basicP = nullptr;
    out_data.out_flags = 0x40;
    void* suite = &out_data;
    EXPECT_EQ(AEFX_AcquireSuite(&in_data, &out_data, PF_WORLD_SUITE_NAME, 2, c.message, &suite), 516);
    EXPECT_EQ(suite, nullptr);
    EXPECT_EQ(out_data.out_flags, 0x40u | PF_OutFlag_DISPLAY_ERROR_MESSAGE);
    EXPECT_STREQ(out_data.return_msg, c.expected);
}

// A nullptr message falls back to a default text. "100%% gone" coming back as "100% gone" shows
// that the message passes through sprintf as its format.
INSTANTIATE_TEST_SUITE_P(
    Cases, AcquireSuiteFailure,
    ::testing::Values(AcquireFailureCase{"NullSuiteOwnMessage", true, "Couldn't load suite.", "Couldn't load suite."},
                      AcquireFailureCase{"NullSuiteDefaultMessage", true, nullptr, "Not able to acquire AEFX Suite."},
                      AcquireFailureCase{"NoBasicSuite", false, "Couldn't load suite.", "Couldn't load suite."},
                      // The message is the format of the host's sprintf.
                      AcquireFailureCase{"MessageIsAFormat", true, "100%% gone", "100% gone"}),
    [](const auto& info) { return std::string(info.param.what); });

// The release goes straight to the basic suite with the given name and version, and success leaves
// the output record untouched.
TEST_F(HostUtilities, ReleaseSuiteReleasesThroughTheBasicSuite) {
    EXPECT_EQ(AEFX_ReleaseSuite(&in_data, &out_data, PF_WORLD_SUITE_NAME, 2, "Couldn't release suite."), 0);
    EXPECT_EQ(ScriptedHost::log, std::vector<std::string>{"release PF World Suite 2"});
    EXPECT_EQ(out_data.out_flags, 0u);
    EXPECT_STREQ(out_data.return_msg, "untouched");
}

// With no basic suite there is nothing to release through, so 516 comes back with the display flag
// set and the default release message.
TEST_F(HostUtilities, ReleaseSuiteWithoutBasicSuiteReports516) {
    in_data.pica_basicP = nullptr;
    EXPECT_EQ(AEFX_ReleaseSuite(&in_data, &out_data, PF_WORLD_SUITE_NAME, 2, nullptr), 516);
    EXPECT_EQ(out_data.out_flags, PF_OutFlag_DISPLAY_ERROR_MESSAGE);
    EXPECT_STREQ(out_data.return_msg, "Not able to release AEFX Suite.");
}

struct UnionCase {
    const char* what;
    PF_LRect source;
    PF_LRect destination;
    PF_LRect expected;
};

class UnionLRectCases : public ::testing::TestWithParam<UnionCase> {};

// Only destination changes; source is passed as a pointer to const.
TEST_P(UnionLRectCases, Result) {
    const UnionCase c = GetParam();
    PF_LRect destination = c.destination;
    UnionLRect(&c.source, &destination);
    EXPECT_EQ(destination.left, c.expected.left);
    EXPECT_EQ(destination.top, c.expected.top);
    EXPECT_EQ(destination.right, c.expected.right);
    EXPECT_EQ(destination.bottom, c.expected.bottom);
}

// Fields run left, top, right, bottom. A rectangle with right <= left or bottom <= top is empty.
// An empty destination takes the source, even an empty one, and an empty source leaves the
// destination alone. Otherwise the result has the smaller left and top and the larger right and
// bottom: {-5, 15, 12, 60} with {0, 0, 10, 20} gives {-5, 0, 12, 60}.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnionLRectCases,
    ::testing::Values(UnionCase{"EmptyDestinationTakesSource", {1, 2, 30, 40}, {0, 0, 0, 0}, {1, 2, 30, 40}},
                      UnionCase{"DestinationEmptyByWidthOnly", {1, 2, 30, 40}, {50, 0, 50, 900}, {1, 2, 30, 40}},
                      UnionCase{"DestinationEmptyByHeightOnly", {1, 2, 30, 40}, {0, 70, 900, 10}, {1, 2, 30, 40}},
                      UnionCase{"EmptyDestinationTakesAnEmptySourceToo", {5, 5, 5, 9}, {0, 0, 0, 0}, {5, 5, 5, 9}},
                      UnionCase{"EmptySourceChangesNothing", {8, 8, 2, 20}, {10, 10, 20, 20}, {10, 10, 20, 20}},
                      UnionCase{"GrowsToHoldBoth", {-5, 15, 12, 60}, {0, 0, 10, 20}, {-5, 0, 12, 60}},
                      UnionCase{"SourceInsideChangesNothing", {2, 2, 4, 4}, {0, 0, 10, 20}, {0, 0, 10, 20}}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
