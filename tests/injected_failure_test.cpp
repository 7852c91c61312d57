// Built only with KESTRUNE_INJECT_FAILURE=ON: the self-check of
// scripts/test-all.sh, which must go on with the later suites, count this
// failure in its totals and end with a non-zero status.
#include <gtest/gtest.h>

TEST(SelfCheck, InjectedFailure) { FAIL() << "injected by KESTRUNE_INJECT_FAILURE"; }
