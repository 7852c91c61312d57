/*
 * Checks how ZoImage holds its planes: each plane's row step and 64-byte alignment, views that
 * borrow one plane of another image without owning it, adoption of a heap-allocated image, Expend,
 * which raises an image's plane count to another's, and moves. In the failure tests, an
 * AllocationBudget's count is the number of allocations the test expects to succeed inside its
 * scope. They then check which planes each allocation path keeps and which it gives up when a
 * later allocation fails.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "ZoImage.h"
#include "ZoImageTesting.h"

namespace {

using zo::test::AllocationBudget;
using zo::test::At;

// A default image has neither a plane array nor a step array, yet it still reports itself as
// owner.
TEST(ZoImageStorage, DefaultIsEmptyAndOwning) {
    ZoImage image;
    EXPECT_EQ(image.NumPlanes, 0);
    EXPECT_EQ(image.Planes, nullptr);
    EXPECT_EQ(image.Steps, nullptr);
    EXPECT_TRUE(image.Owner);
}

struct StepCase {
    int width;
    int step;
};
class ZoImageSteps : public ::testing::TestWithParam<StepCase> {};

// Init copies another image's size, plane count and step layout into a fresh image, and the result
// owns its planes.
TEST_P(ZoImageSteps, EveryPlaneGetsTheRoundedRowStepAndAlignment) {
    ZoImage image(IppiSize{GetParam().width, 2}, 3);
    ASSERT_EQ(image.NumPlanes, 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(image.Steps[i], GetParam().step);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(image.Planes[i]) % 64, 0u);
    }
    ZoImage like;
    like.Init(image);
    EXPECT_EQ(like.NumPlanes, 3);
    EXPECT_EQ(like.Size.width, GetParam().width);
    EXPECT_EQ(like.Steps[2], GetParam().step);
    EXPECT_TRUE(like.Owner);
}

// Each step is the row's byte length rounded up to a multiple of 64. 100 floats are 400 bytes,
// rounded to 448. 17 floats are 68 bytes, rounded to 128. One float still takes 64, and 1920
// floats are already 7680.
INSTANTIATE_TEST_SUITE_P(Widths, ZoImageSteps,
                         ::testing::Values(StepCase{1920, 7680}, StepCase{100, 448}, StepCase{17, 128},
                                           StepCase{1, 64}));

// A zero or negative width or height is reported as lack of memory, not as a separate kind of
// error.
TEST(ZoImageStorage, EmptySizeThrowsNoMemory) {
    EXPECT_THROW(ZoImage(IppiSize{0, 10}, 3), NO_MEMORY_ERROR);
    EXPECT_THROW(ZoImage(IppiSize{10, 0}, 3), NO_MEMORY_ERROR);
    EXPECT_THROW(ZoImage(IppiSize{-4, 10}, 1), NO_MEMORY_ERROR);
}

TEST(ZoImageStorage, ViewWritesThroughToItsPlaneOnly) {
    ZoImage image(IppiSize{5, 4}, 3);
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 5; ++x) At(image, p, x, y) = 0.0f;
    {
        // The view points into the parent's own Planes and Steps arrays instead of copying them,
        // so writes through it land in the parent.
        ZoImage view = image.Plane(1);
        EXPECT_EQ(view.NumPlanes, 1);
        EXPECT_FALSE(view.Owner);
        EXPECT_EQ(view.Planes, image.Planes + 1);
        EXPECT_EQ(view.Steps, image.Steps + 1);
        At(view, 0, 3, 2) = 7.0f;
        ZoImage first = image.Layer1();
        EXPECT_EQ(first.Planes, image.Planes);
    }
    EXPECT_EQ(At(image, 1, 3, 2), 7.0f);
    EXPECT_EQ(At(image, 0, 3, 2), 0.0f);
    EXPECT_EQ(At(image, 2, 3, 2), 0.0f);
    ASSERT_NE(image.Planes[1], nullptr);  // the view's end left the image whole
}

TEST(ZoImageStorage, AdoptionTakesPlanesAndReleasesTheHeapObject) {
    auto* heap = new ZoImage(IppiSize{8, 3}, 2);
    float* plane0 = heap->Planes[0];
    ZoImage adopted;
    adopted = heap;  // the leak checker proves the heap object and old planes are released
    EXPECT_EQ(adopted.NumPlanes, 2);
    EXPECT_EQ(adopted.Planes[0], plane0);
    EXPECT_EQ(adopted.Size.width, 8);
    EXPECT_EQ(adopted.Size.height, 3);
    EXPECT_TRUE(adopted.Owner);

    adopted = new ZoImage(IppiSize{4, 4}, 1);  // frees the two planes it owned
    EXPECT_EQ(adopted.NumPlanes, 1);
    adopted = &adopted;  // adopting itself changes nothing
    EXPECT_EQ(adopted.NumPlanes, 1);

    ZoImage constructed(new ZoImage(IppiSize{2, 2}, 3));
    EXPECT_EQ(constructed.NumPlanes, 3);
}

// New planes take the image's own 6 x 5 size, not the argument's, and 24 bytes round up to a step
// of 64.
TEST(ZoImageStorage, ExpendKeepsPlanesAndAddsPlanesOfItsOwnSize) {
    ZoImage one(IppiSize{6, 5}, 1);
    At(one, 0, 5, 4) = 3.5f;
    float* keep = one.Planes[0];
    ZoImage three(IppiSize{9, 9}, 3);
    one.Expend(three);
    ASSERT_EQ(one.NumPlanes, 3);
    EXPECT_EQ(one.Planes[0], keep);
    EXPECT_EQ(At(one, 0, 5, 4), 3.5f);
    EXPECT_EQ(one.Size.width, 6);
    EXPECT_EQ(one.Steps[1], 64);
    EXPECT_EQ(one.Steps[2], 64);
    EXPECT_TRUE(one.Owner);
}

// A view does not own its arrays, so Expend leaves it at one plane that still points into the
// parent.
TEST(ZoImageStorage, ExpendOfAViewChangesNothing) {
    ZoImage parent(IppiSize{4, 4}, 3);
    ZoImage view = parent.Plane(2);
    view.Expend(parent);
    EXPECT_EQ(view.NumPlanes, 1);
    EXPECT_EQ(view.Planes, parent.Planes + 2);
}

TEST(ZoImageStorage, MoveLeavesTheSourceEmpty) {
    ZoImage a(IppiSize{3, 3}, 2);
    float* plane = a.Planes[1];
    ZoImage b(std::move(a));
    EXPECT_EQ(a.NumPlanes, 0);
    EXPECT_EQ(a.Planes, nullptr);
    EXPECT_EQ(b.Planes[1], plane);
}

// --- allocations that fail part-way: nothing leaks (checked by the sanitizer build) ---

TEST(ZoImageStorageFailures, ConstructorReleasesPlanesMadeBeforeTheFailure) {
    // With a budget of 0, 1 or 2, the three-plane constructor fails at the first, second or third
    // plane. Made equal to the budget shows that no further allocation was tried.
    for (int allowed = 0; allowed < 3; ++allowed) {
        AllocationBudget budget(allowed);
        EXPECT_THROW(ZoImage(IppiSize{16, 16}, 3), NO_MEMORY_ERROR) << allowed;
        EXPECT_EQ(AllocationBudget::Made(), allowed);
    }
}

// Init that fails part-way keeps the plane count and the planes already made and leaves the rest
// null, so the image is left partly filled rather than empty.
TEST(ZoImageStorageFailures, InitStoppedPartWayKeepsThePlanesItMade) {
    ZoImage source(IppiSize{16, 16}, 3);
    ZoImage image;
    {
        AllocationBudget budget(2);
        EXPECT_THROW(image.Init(source), NO_MEMORY_ERROR);
    }
    ASSERT_EQ(image.NumPlanes, 3);
    EXPECT_NE(image.Planes[0], nullptr);
    EXPECT_NE(image.Planes[1], nullptr);
    EXPECT_EQ(image.Planes[2], nullptr);
}

// Whichever of the three needed allocations fails, the plane count and the plane array stay as
// they were.
TEST(ZoImageStorageFailures, ExpendThatThrowsLeavesTheImageAsItWas) {
    ZoImage image(IppiSize{16, 16}, 1);
    float** planes = image.Planes;
    ZoImage four(IppiSize{16, 16}, 4);
    for (int allowed = 0; allowed < 3; ++allowed) {
        AllocationBudget budget(allowed);
        EXPECT_THROW(image.Expend(four), NO_MEMORY_ERROR);
        EXPECT_EQ(image.NumPlanes, 1);
        EXPECT_EQ(image.Planes, planes);
    }
}

// ImageMalloc fills arrays the caller owns and stops at the first failed plane, leaving later
// entries null. A 4-float row gets the minimum step of 64.
TEST(ZoImageStorageFailures, ImageMallocThrowsAtTheFirstNullKeepingEarlierPlanes) {
    float* planes[3] = {nullptr, nullptr, nullptr};
    int steps[3] = {0, 0, 0};
    {
        AllocationBudget budget(1);
        EXPECT_THROW(ImageMalloc(planes, steps, 3, IppiSize{4, 4}), NO_MEMORY_ERROR);
    }
    EXPECT_NE(planes[0], nullptr);
    EXPECT_EQ(steps[0], 64);
    EXPECT_EQ(planes[1], nullptr);
    // These arrays belong to no image, so the one plane that was made is freed by hand.
    ippiFree(planes[0]);
    ImageMalloc(planes, steps, 0, IppiSize{4, 4});  // a count below 1 allocates nothing
}

}  // namespace
