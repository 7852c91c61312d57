#include "ExrHeaderWalk.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "ImageFile.h"
#include "RegularFile.h"

namespace testhost {

namespace {

// The version field's flag of a file of more than one part.
constexpr std::uint32_t kMultiPart = 0x1000;

// Names and type names: at most 255 characters and their end, as OpenEXR reads them.
constexpr std::size_t kMaxName = 255;

// The value sizes of the attribute types that OpenEXR reads whole whatever
// their size field says.
struct FixedType {
    std::string_view name;
    std::uint32_t size;
};
constexpr FixedType kFixedTypes[] = {
    {"box2i", 16},    {"box2f", 16},   {"chromaticities", 32}, {"compression", 1}, {"deepImageState", 1},
    {"double", 8},    {"envmap", 1},   {"float", 4},           {"int", 4},         {"keycode", 28},
    {"lineOrder", 1}, {"m33f", 36},    {"m33d", 72},           {"m44f", 64},       {"m44d", 128},
    {"rational", 8},  {"tiledesc", 9}, {"timecode", 8},        {"v2i", 8},         {"v2f", 8},
    {"v2d", 16},      {"v3i", 12},     {"v3f", 12},            {"v3d", 24},
};

// A name from the file as it can be shown: what is not printable becomes '?'.
std::string Shown(std::string name) {
    for (char& c : name)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) c = '?';
    return name;
}

std::uint32_t Le32(const unsigned char* b) {
    return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24;
}

class Walk {
public:
    Walk(const std::string& path, int fd, std::uint64_t fileSize) : path_(path), fd_(fd), size_(fileSize) {}

    std::uint64_t Left() const { return size_ - at_; }

    // Reads `count` bytes on; false when the file ends first or cannot be read.
    bool Bytes(void* out, std::size_t count) {
        if (count > Left() || !ReadAt(fd_, out, count, at_)) return false;
        at_ += count;
        return true;
    }

    bool Int32(std::int32_t& value) {
        unsigned char b[4];
        if (!Bytes(b, 4)) return false;
        value = static_cast<std::int32_t>(Le32(b));
        return true;
    }

    // A name and its end; false when the file ends first or the name is too long.
    bool Name(std::string& name) {
        char buffer[kMaxName + 1];
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, Left()));
        if (!ReadAt(fd_, buffer, count, at_)) return false;
        const void* end = std::memchr(buffer, '\0', count);
        if (end == nullptr) return false;
        name.assign(buffer, static_cast<std::size_t>(static_cast<const char*>(end) - buffer));
        at_ += name.size() + 1;
        return true;
    }

    // The next byte, left to be read; false at the end of the file.
    bool Peek(char& next) const { return Left() > 0 && ReadAt(fd_, &next, 1, at_); }

    void Skip(std::uint64_t count) { at_ += count; }
    std::uint64_t At() const { return at_; }

    [[noreturn]] void Refuse(const std::string& why) const {
        throw ImageFileError("'" + path_ + "': not a readable OpenEXR file (" + why + ")");
    }

private:
    const std::string& path_;
    int fd_;
    std::uint64_t size_;
    std::uint64_t at_ = 0;
};

// How many bytes OpenEXR reads for the value of a variable type whose size
// field says `size`: a channel list runs to its empty name, a string vector
// to the string that reaches the size; the others read the size. The walk
// stands after the value; false when the file ends first.
bool ReadVariableValue(Walk& walk, const std::string& type, std::uint64_t size, std::uint64_t& read) {
    const std::uint64_t start = walk.At();
    if (type == "chlist") {
        for (std::string channel;;) {
            if (!walk.Name(channel)) return false;
            if (channel.empty()) break;
            if (walk.Left() < 16) return false;
            walk.Skip(16);  // type, linear, reserved, x and y sampling
        }
    } else if (type == "stringvector") {
        while (walk.At() - start < size) {
            std::int32_t length;
            if (!walk.Int32(length)) return false;
            // OpenEXR refuses a string that does not fit in what is left of the value.
            const std::uint64_t done = walk.At() - start;
            if (length < 0 || done > size || static_cast<std::uint64_t>(length) > size - done) return false;
            walk.Skip(static_cast<std::uint64_t>(length));
        }
    } else if (type == "floatvector") {
        walk.Skip(size / 4 * 4);
    } else {
        walk.Skip(size);
    }
    read = walk.At() - start;
    return true;
}

// What a header says of the sizes that OpenEXR allocates by.
struct Sizes {
    std::int64_t width = 64, height = 64;  // OpenEXR's default data window
    std::uint64_t tileWidth = 0, tileHeight = 0;
};

// Tiles larger than this, in pixels, only when the picture is that large:
// OpenEXR keeps buffers of whole tiles, however little of them the picture
// covers.
constexpr std::uint64_t kFreeTilePixels = std::uint64_t{1} << 20;

enum class Step { Attribute, HeaderEnd, Stop };

// Walks one attribute; at the empty name that ends a header, says so; stops
// at what OpenEXR will refuse before it takes memory for any claim.
Step WalkAttribute(Walk& walk, Sizes& sizes) {
    std::string name, type;
    std::int32_t claimed;
    if (!walk.Name(name)) return Step::Stop;
    if (name.empty()) return Step::HeaderEnd;
    if (!walk.Name(type) || !walk.Int32(claimed) || claimed < 0) return Step::Stop;
    const auto size = static_cast<std::uint64_t>(claimed);
    if (size > walk.Left())
        walk.Refuse("the attribute '" + Shown(name) + "' claims " + std::to_string(size) + " bytes, more than the " +
                    std::to_string(walk.Left()) + " left in the file");
    const auto fixed = std::find_if(std::begin(kFixedTypes), std::end(kFixedTypes),
                                    [&](const FixedType& t) { return t.name == type; });
    if (fixed == std::end(kFixedTypes)) {
        std::uint64_t read = 0;
        if (!ReadVariableValue(walk, type, size, read)) return Step::Stop;
        if (read != size)
            walk.Refuse("the value of the attribute '" + Shown(name) + "' is " + std::to_string(read) +
                        " bytes long, not the " + std::to_string(size) + " its size says");
        return Step::Attribute;
    }
    if (size != fixed->size)
        walk.Refuse("the attribute '" + Shown(name) + "' of type " + type + " says it is " + std::to_string(size) +
                    " bytes long, not " + std::to_string(fixed->size));
    unsigned char value[128];
    if (!walk.Bytes(value, fixed->size)) return Step::Stop;
    if (name == "dataWindow" && type == "box2i") {
        // x and y of the first pixel, then of the last
        const auto at = [&](int i) { return std::int64_t{static_cast<std::int32_t>(Le32(value + 4 * i))}; };
        sizes.width = at(2) - at(0) + 1;
        sizes.height = at(3) - at(1) + 1;
    } else if (name == "tiles" && type == "tiledesc") {
        sizes.tileWidth = Le32(value);
        sizes.tileHeight = Le32(value + 4);
    }
    return Step::Attribute;
}

}  // namespace

void CheckExrHeaders(const std::string& path, int fd, std::uint64_t fileSize, PictureSizeCheck checkSize) {
    Walk walk(path, fd, fileSize);
    unsigned char start[8];
    if (!walk.Bytes(start, sizeof start)) return;
    const bool multiPart = (Le32(start + 4) & kMultiPart) != 0;
    for (;;) {
        Sizes sizes;
        Step step;
        while ((step = WalkAttribute(walk, sizes)) == Step::Attribute) {
        }
        if (step == Step::Stop) return;
        // The sizes that OpenEXR takes memory by when it opens the file.
        checkSize(sizes.width, sizes.height, path);
        const std::uint64_t pixels = static_cast<std::uint64_t>(sizes.width) * static_cast<std::uint64_t>(sizes.height);
        if (sizes.tileWidth * sizes.tileHeight > std::max(pixels, kFreeTilePixels))
            walk.Refuse("tiles of " + std::to_string(sizes.tileWidth) + " x " + std::to_string(sizes.tileHeight) +
                        " pixels, larger than the " + std::to_string(sizes.width) + " x " +
                        std::to_string(sizes.height) + " picture");
        if (!multiPart) return;
        // The headers of a multi-part file end with an empty one.
        char next;
        if (!walk.Peek(next) || next == '\0') return;
    }
}

}  // namespace testhost
