// Fuzzes the render tool's image file reader (tools/host/ImageFile.cpp), one
// format a program: built as png_file_fuzz and exr_file_fuzz, each taking only
// inputs with its format's signature. Any input must end in an image or in
// ImageFileError, with no memory error, no leak and no descriptor left open.
// An image that was read must be whole: its size within the reader's limits,
// its samples in the file's scale, alpha opaque when the file had none.
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ImageFile.h"

namespace {

#if defined(KESTRUNE_FUZZ_PNG)
const unsigned char kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
#elif defined(KESTRUNE_FUZZ_EXR)
const unsigned char kSignature[] = {0x76, 0x2f, 0x31, 0x01};
#else
#error "define KESTRUNE_FUZZ_PNG or KESTRUNE_FUZZ_EXR"
#endif

// The reader takes a path: each input goes into one file in memory, named
// through /proc, a regular file as the reader demands.
struct Input {
    int fd = -1;
    std::string path;
};

const Input& TheInput() {
    static const Input input = [] {
        Input made;
        made.fd = memfd_create("kestrune-image-file-fuzz", MFD_CLOEXEC);
        if (made.fd < 0) std::abort();
        made.path = "/proc/self/fd/" + std::to_string(made.fd);
        return made;
    }();
    return input;
}

void Store(const Input& input, const std::uint8_t* data, std::size_t size) {
    if (ftruncate(input.fd, 0) != 0) std::abort();
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = pwrite(input.fd, data + done, size - done, static_cast<off_t>(done));
        if (n <= 0) std::abort();
        done += static_cast<std::size_t>(n);
    }
}

// The lowest descriptor free: the same after an input as before it when the
// reader left none open. (Taken afresh each time: the sanitizers open pipes to
// their symbolizer at times of their own.)
int LowestFreeDescriptor() {
    const int fd = dup(0);
    if (fd < 0) std::abort();
    close(fd);
    return fd;
}

void CheckImage(const testhost::RasterImage& image) {
#if defined(KESTRUNE_FUZZ_PNG)
    if (image.depth == testhost::SampleDepth::Float) std::abort();
#else
    if (image.depth != testhost::SampleDepth::Float) std::abort();
#endif
    if (image.width < 1 || image.height < 1 || image.width > 65536 || image.height > 65536 ||
        std::int64_t{image.width} * image.height > (std::int64_t{1} << 26))
        std::abort();
    if (image.rgba.size() != static_cast<std::size_t>(image.width) * image.height * 4) std::abort();
    const float full = testhost::FileFullScale(image.depth);
    for (std::size_t i = 0; i < image.rgba.size(); ++i) {
        const float v = image.rgba[i];
        if (!image.hasAlpha && i % 4 == 3 && v != full) std::abort();
        if (image.depth != testhost::SampleDepth::Float && !(v >= 0 && v <= full && v == std::floor(v)))
            std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Another format's input, or none: not this program's to read, nor to keep.
    if (size < sizeof kSignature || std::memcmp(data, kSignature, sizeof kSignature) != 0) return -1;
    const Input& input = TheInput();
    const int lowestFree = LowestFreeDescriptor();
    Store(input, data, size);
    try {
        CheckImage(testhost::ReadImageFile(input.path));
    } catch (const testhost::ImageFileError& e) {
        // The message names the file as given.
        if (std::strstr(e.what(), input.path.c_str()) == nullptr) std::abort();
    }
    if (LowestFreeDescriptor() != lowestFree) std::abort();
    return 0;
}
