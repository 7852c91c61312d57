// The arrays of an image and the heap image of a blur come from plain `new`.
// This executable replaces the global allocation functions so that the Nth
// call throws std::bad_alloc, and walks that failure over every call an
// operation makes: each must leave its images whole and leak nothing (the
// sanitizer build checks the leaks).
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <new>
#include <ostream>
#include <string>

#include "ZoImageTesting.h"

namespace {

int g_failingCall = -1;  // -1: no call fails
int g_calls = 0;

void* Allocate(std::size_t bytes) {
    if (g_failingCall >= 0 && g_calls++ == g_failingCall) {
        g_failingCall = -1;
        throw std::bad_alloc();
    }
    if (void* block = std::malloc(bytes != 0 ? bytes : 1)) return block;
    throw std::bad_alloc();
}

void* AllocateOrNull(std::size_t bytes) noexcept {
    try {
        return Allocate(bytes);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace

void* operator new(std::size_t bytes) { return Allocate(bytes); }
void* operator new[](std::size_t bytes) { return Allocate(bytes); }
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept { return AllocateOrNull(bytes); }
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept { return AllocateOrNull(bytes); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }

namespace {

using zo::test::Filled;
using zo::test::SamePlane;

constexpr IppiSize kSize{13, 7};
constexpr float kMatrix[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};

const ZoImage& Source() {
    static const ZoImage source = Filled(kSize, 3, zo::test::Varied);
    return source;
}

// Runs `operation` with call n of `new` failing; true when it threw bad_alloc.
bool ThrowsWhenNewFails(int n, const std::function<void()>& operation) {
    (void)Source();  // made before any call can fail
    g_calls = 0;
    g_failingCall = n;
    bool threw = false;
    try {
        operation();
    } catch (const std::bad_alloc&) {
        threw = true;
    }
    g_failingCall = -1;
    return threw;
}

// Calls attempt(n) for n = 0, 1, ... until an attempt no longer throws;
// the operation must make at least one call that can fail.
void ForEveryFailingNew(const std::function<bool(int)>& attempt) {
    int n = 0;
    while (attempt(n)) {
        ++n;
        ASSERT_LT(n, 64);
    }
    EXPECT_GT(n, 0);
}

void ExpectEmpty(const ZoImage& image) {
    EXPECT_EQ(image.NumPlanes, 0);
    EXPECT_EQ(image.Planes, nullptr);
    EXPECT_EQ(image.Steps, nullptr);
}

void ExpectComplete(const ZoImage& image, int planes) {
    ASSERT_EQ(image.NumPlanes, planes);
    for (int p = 0; p < planes; ++p) EXPECT_NE(image.Planes[p], nullptr);
}

struct Assignment {
    const char* name;
    std::function<void(ZoImage& destination)> assign;
};

const Assignment kAssignments[] = {
    {"Copy", [](ZoImage& d) { d = Source(); }},
    {"NumberRecord", [](ZoImage& d) { d = Source() * 2.0f; }},
    {"ImageRecord", [](ZoImage& d) { d = Source() - Source(); }},
    {"ColorTwist", [](ZoImage& d) { d = Source().ColorTwist_R(kMatrix); }},
    {"Blurred", [](ZoImage& d) { d = Source().Blurred_R(1.0f); }},
};

void PrintTo(const Assignment& a, std::ostream* os) { *os << a.name; }

class ZoImageArrayNew : public ::testing::TestWithParam<Assignment> {};

TEST_P(ZoImageArrayNew, AnEmptyDestinationStaysEmpty) {
    const auto& assign = GetParam().assign;
    ForEveryFailingNew([&](int n) {
        ZoImage destination;
        const bool threw = ThrowsWhenNewFails(n, [&] { assign(destination); });
        if (threw)
            ExpectEmpty(destination);
        else
            ExpectComplete(destination, 3);
        return threw;
    });
}

INSTANTIATE_TEST_SUITE_P(Assignments, ZoImageArrayNew, ::testing::ValuesIn(kAssignments),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ZoImageArrayNewOther, GrowthByTheColorTwistLeavesTheDestinationAsItWas) {
    ForEveryFailingNew([](int n) {
        ZoImage destination = Filled(kSize, 1, [](int, int, int) { return 4.0f; });
        float** const planes = destination.Planes;
        const bool threw = ThrowsWhenNewFails(n, [&] { destination = Source().ColorTwist_R(kMatrix); });
        if (threw) {
            EXPECT_EQ(destination.NumPlanes, 1);
            EXPECT_EQ(destination.Planes, planes);
            EXPECT_TRUE(SamePlane(destination, Filled(kSize, 1, [](int, int, int) { return 4.0f; }), 0));
        } else {
            ExpectComplete(destination, 3);
        }
        return threw;
    });
}

TEST(ZoImageArrayNewOther, GaussBlurReleasesEverythingItMade) {
    ForEveryFailingNew([](int n) {
        ZoImage* result = nullptr;
        const bool threw = ThrowsWhenNewFails(n, [&] { result = Source().GaussBlur_R(1.0f, 5); });
        EXPECT_EQ(result == nullptr, threw);
        if (result != nullptr) ExpectComplete(*result, 3);
        delete result;
        return threw;
    });
}

TEST(ZoImageArrayNewOther, TheConstructorReleasesEverythingItMade) {
    ForEveryFailingNew([](int n) { return ThrowsWhenNewFails(n, [] { ZoImage image(kSize, 3); }); });
}

}  // namespace
