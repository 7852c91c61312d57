// Fuzzes the image text file reader. Any input must end in an image or in
// ZoImageFileError / NO_MEMORY_ERROR, with no memory error and no leak. An
// image that was read must survive writing and reading again: the second
// writing gives the same bytes as the first.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "ZoImage.h"

namespace {

// The reader takes a path, so each input goes through a file of its own name;
// the files go when the process ends.
std::string TempPath(const char* tag) {
    static std::string made[3];
    static int count = 0;
    std::string pattern = "/tmp/zo_text_fuzz_" + std::string(tag) + "_XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd < 0 || count == 3) std::abort();
    close(fd);
    if (count == 0)
        std::atexit([] {
            for (const std::string& path : made)
                if (!path.empty()) unlink(path.c_str());
        });
    made[count++] = pattern;
    return pattern;
}

const std::string& InputPath() {
    static const std::string path = TempPath("input");
    return path;
}

void Store(const std::string& path, const std::uint8_t* data, std::size_t size) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) std::abort();
    if (size != 0 && std::fwrite(data, 1, size, file) != size) std::abort();
    if (std::fclose(file) != 0) std::abort();
}

std::string Load(const std::string& path) {
    std::string bytes;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) std::abort();
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) != 0;) bytes.append(buffer, n);
    std::fclose(file);
    return bytes;
}

void CheckRewriting(const ZoImage& image) {
    static const std::string first = TempPath("first");
    static const std::string second = TempPath("second");
    image.Write(first.c_str());
    const ZoImage again(first.c_str());
    if (again.NumPlanes != 1 || again.Size.width != image.Size.width || again.Size.height != image.Size.height)
        std::abort();
    again.Write(second.c_str());
    if (Load(first) != Load(second)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
#ifdef KESTRUNE_INJECT_FAILURE
    // The self-check of scripts/test-all.sh: a fuzz run that finds a crash.
    std::abort();
#endif
    Store(InputPath(), data, size);
    try {
        const ZoImage image(InputPath().c_str());
        if (image.NumPlanes != 1 || image.Size.width < 1 || image.Size.height < 1) std::abort();
        if (static_cast<std::int64_t>(image.Size.width) * image.Size.height <= 65536) CheckRewriting(image);
    } catch (const ZoImageFileError&) {
    } catch (const NO_MEMORY_ERROR&) {
    }
    return 0;
}
