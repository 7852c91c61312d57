#include "ExrHeaderWalk.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "ImageFile.h"
#include "RegularFile.h"

namespace testhost {

namespace {

// Version field flags: a single tiled part, and more than one part.
constexpr std::uint32_t kSingleTiled = 0x200;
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

// What a part's header says about its picture.
struct Part {
    std::int64_t width = 64, height = 64;  // OpenEXR's default data window
    bool hasTiles = false;
    std::uint32_t tileWidth = 0, tileHeight = 0;
    std::string type;
    std::int64_t chunkCount = -1;
};

// A name from the file as it can be shown: what is not printable becomes '?'.
std::string Shown(std::string name) {
    for (char& c : name)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) c = '?';
    return name;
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
        value = static_cast<std::int32_t>(std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
                                          std::uint32_t{b[3]} << 24);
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
bool ReadVariableValue(Walk& walk, const std::string& name, const std::string& type, std::uint64_t size,
                       std::uint64_t& read) {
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
            if (length < 0 || static_cast<std::uint64_t>(length) > walk.Left())
                walk.Refuse("a string of the attribute '" + Shown(name) + "' claims " + std::to_string(length) +
                            " bytes, more than the " + std::to_string(walk.Left()) + " left in the file");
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

// Walks one attribute of a part; false at the empty name that ends the
// header, or when the header is one OpenEXR will refuse before any claim.
bool WalkAttribute(Walk& walk, Part& part, bool& ended, PictureSizeCheck checkSize, const std::string& path) {
    std::string name, type;
    std::int32_t claimed;
    if (!walk.Name(name)) return false;
    if (name.empty()) {
        ended = true;
        return false;
    }
    if (!walk.Name(type) || !walk.Int32(claimed) || claimed < 0) return false;
    const auto size = static_cast<std::uint64_t>(claimed);
    if (size > walk.Left())
        walk.Refuse("the attribute '" + Shown(name) + "' claims " + std::to_string(size) + " bytes, more than the " +
                    std::to_string(walk.Left()) + " left in the file");
    std::uint64_t read = size;
    const FixedType* fixed = nullptr;
    for (const FixedType& t : kFixedTypes)
        if (t.name == type) fixed = &t;
    if (fixed != nullptr) {
        if (size != fixed->size)
            walk.Refuse("the attribute '" + Shown(name) + "' of type " + Shown(type) + " says it is " + std::to_string(size) +
                        " bytes long, not " + std::to_string(fixed->size));
        unsigned char value[128];
        if (!walk.Bytes(value, fixed->size)) return false;
        const auto i32 = [&](int at) {
            std::int32_t v;
            std::memcpy(&v, value + at, 4);  // little-endian, as the file is
            return std::int64_t{v};
        };
        if (name == "dataWindow" && type == "box2i") {
            part.width = i32(8) - i32(0) + 1;
            part.height = i32(12) - i32(4) + 1;
            checkSize(part.width, part.height, path);
        } else if (name == "tiles" && type == "tiledesc") {
            part.hasTiles = true;
            std::memcpy(&part.tileWidth, value, 4);
            std::memcpy(&part.tileHeight, value + 4, 4);
        } else if (name == "chunkCount" && type == "int") {
            part.chunkCount = i32(0);
        }
    } else if (name == "type" && type == "string") {
        part.type.assign(size, '\0');
        if (!walk.Bytes(part.type.data(), size)) return false;
    } else if (!ReadVariableValue(walk, name, type, size, read)) {
        return false;
    }
    if (read != size)
        walk.Refuse("the value of the attribute '" + Shown(name) + "' is " + std::to_string(read) + " bytes long, not the " +
                    std::to_string(size) + " its size says");
    return true;
}

}  // namespace

void CheckExrHeaders(const std::string& path, int fd, std::uint64_t fileSize, PictureSizeCheck checkSize) {
    Walk walk(path, fd, fileSize);
    unsigned char start[8];
    if (!walk.Bytes(start, sizeof start)) return;
    const std::uint32_t version = std::uint32_t{start[4]} | std::uint32_t{start[5]} << 8 |
                                  std::uint32_t{start[6]} << 16 | std::uint32_t{start[7]} << 24;
    const bool multiPart = (version & kMultiPart) != 0;
    for (;;) {
        Part part;
        bool ended = false;
        while (WalkAttribute(walk, part, ended, checkSize, path)) {
        }
        if (!ended) return;
        // The offset table has an entry of 8 bytes for each chunk: a tiled
        // part at least one for each tile of its full-size level.
        const bool tiled = (!multiPart && (version & kSingleTiled) != 0) || part.type == "tiledimage" ||
                           part.type == "deeptile";
        std::uint64_t chunks = part.chunkCount > 0 ? static_cast<std::uint64_t>(part.chunkCount) : 0;
        if (tiled && part.hasTiles && part.tileWidth > 0 && part.tileHeight > 0 && part.width > 0 && part.height > 0)
            chunks = std::max(chunks, ((static_cast<std::uint64_t>(part.width) + part.tileWidth - 1) / part.tileWidth) *
                                          ((static_cast<std::uint64_t>(part.height) + part.tileHeight - 1) /
                                           part.tileHeight));
        if (chunks > fileSize / 8)
            walk.Refuse("a part of " + std::to_string(chunks) + " chunks needs an offset table larger than the file");
        if (!multiPart) return;
        // The headers of a multi-part file end with an empty one.
        char next;
        if (!walk.Peek(next) || next == '\0') return;
    }
}

}  // namespace testhost
