// Storage and lifetime of ZoImage: construction, plane allocation, views,
// adoption of heap images, growth and destruction.
#include <memory>
#include <utility>

#include "ZoImage.h"

namespace {

void FreePlanes(float** planes, int count) {
    if (planes == nullptr) return;
    for (int i = 0; i < count; ++i) ippiFree(planes[i]);
}

// Releases what an owning image holds and leaves it empty.
void Release(ZoImage& image) {
    if (image.Owner) {
        FreePlanes(image.Planes, image.NumPlanes);
        delete[] image.Planes;
        delete[] image.Steps;
    }
    image.NumPlanes = 0;
    image.Planes = nullptr;
    image.Steps = nullptr;
}

// Gives an image fresh arrays of count entries and allocates its planes in
// order. The plane array starts zeroed, so an allocation that stops part-way
// leaves the planes made so far in place and nulls after them; the image then
// frees exactly those.
void AllocateStorage(ZoImage& image, int count, IppiSize size) {
    image.Size = size;
    if (count < 1) return;
    auto planes = std::make_unique<float*[]>(static_cast<std::size_t>(count));
    auto steps = std::make_unique<int[]>(static_cast<std::size_t>(count));
    image.Planes = planes.release();
    image.Steps = steps.release();
    image.NumPlanes = count;
    ImageMalloc(image);
}

}  // namespace

void ImageMalloc(float** planes, int* steps, int count, IppiSize size) {
    for (int i = 0; i < count; ++i) {
        planes[i] = ippiMalloc_32f_C1(size.width, size.height, &steps[i]);
        if (planes[i] == nullptr) throw NO_MEMORY_ERROR();
    }
}

void ImageMalloc(ZoImage& image) { ImageMalloc(image.Planes, image.Steps, image.NumPlanes, image.Size); }

ZoImage::ZoImage() : NumPlanes(0), Planes(nullptr), Steps(nullptr), Size{0, 0}, Owner(true) {}

ZoImage::ZoImage(IppiSize size, int count) : ZoImage() {
    try {
        AllocateStorage(*this, count, size);
    } catch (...) {
        Release(*this);  // a constructor that throws leaves nothing behind
        throw;
    }
}

ZoImage::ZoImage(ZoImage* image) : ZoImage() { *this = image; }

ZoImage::ZoImage(ZoImage&& other) noexcept
    : NumPlanes(std::exchange(other.NumPlanes, 0)),
      Planes(std::exchange(other.Planes, nullptr)),
      Steps(std::exchange(other.Steps, nullptr)),
      Size(other.Size),
      Owner(std::exchange(other.Owner, true)) {}

ZoImage::~ZoImage() {
    if (Owner) Release(*this);
}

void ZoImage::Init(const ZoImage& other) {
    // An owning image that already has planes gives them up first rather than leaking them.
    Release(*this);
    // Storage made here must have an owner, or nothing would ever free it.
    if (other.NumPlanes > 0) Owner = true;
    AllocateStorage(*this, other.NumPlanes, other.Size);
}

void ZoImage::AllocateLike(const ZoImage& source) {
    if (NumPlanes == 0 && source.NumPlanes > 0) Init(source);
}

ZoImage ZoImage::Plane(int i) const {
    ZoImage view;
    view.NumPlanes = 1;
    view.Planes = Planes + i;
    view.Steps = Steps + i;
    view.Size = Size;
    view.Owner = false;
    return view;
}

ZoImage ZoImage::Layer1() const { return Plane(0); }

ZoImage& ZoImage::operator=(ZoImage* image) {
    if (image == nullptr || image == this) return *this;
    // A view does not own its (parent's) arrays, so it has nothing to free here.
    Release(*this);
    NumPlanes = std::exchange(image->NumPlanes, 0);
    Planes = std::exchange(image->Planes, nullptr);
    Steps = std::exchange(image->Steps, nullptr);
    Size = image->Size;
    Owner = image->Owner;
    delete image;
    return *this;
}

void ZoImage::Expend(const ZoImage& other) {
    const int count = other.NumPlanes;
    // Only an owning image with planes can grow; a view's arrays are its parent's.
    if (!Owner || NumPlanes == 0 || count <= NumPlanes) return;
    auto planes = std::make_unique<float*[]>(static_cast<std::size_t>(count));
    auto steps = std::make_unique<int[]>(static_cast<std::size_t>(count));
    try {
        ImageMalloc(planes.get() + NumPlanes, steps.get() + NumPlanes, count - NumPlanes, Size);
    } catch (...) {
        FreePlanes(planes.get() + NumPlanes, count - NumPlanes);
        throw;
    }
    for (int i = 0; i < NumPlanes; ++i) {
        planes[i] = Planes[i];
        steps[i] = Steps[i];
    }
    delete[] Planes;
    delete[] Steps;
    Planes = planes.release();
    Steps = steps.release();
    NumPlanes = count;
}
