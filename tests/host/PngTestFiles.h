// PNG files made byte by byte for the tests, with the chunks a case needs,
// and the chunks of a file taken apart again.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace pngfiles {

inline std::string BigEndian(std::uint32_t v) {
    std::string bytes;
    for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>(v >> shift);
    return bytes;
}

inline std::uint32_t Crc(const std::string& covered) {
    return static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(covered.data()), static_cast<uInt>(covered.size())));
}

// One chunk: its length (or the one it claims), type, data and CRC.
inline std::string Chunk(const std::string& type, const std::string& data, std::uint32_t claimed) {
    return BigEndian(claimed) + type + data + BigEndian(Crc(type + data));
}

inline std::string Chunk(const std::string& type, const std::string& data) {
    return Chunk(type, data, static_cast<std::uint32_t>(data.size()));
}

inline std::string Zlib(const std::string& data) {
    std::string packed(compressBound(static_cast<uLong>(data.size())), '\0');
    uLongf size = static_cast<uLongf>(packed.size());
    compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
             static_cast<uLong>(data.size()));
    packed.resize(size);
    return packed;
}

// A chunk whose data no longer matches its CRC.
inline std::string Damaged(std::string chunk) {
    chunk[10] = static_cast<char>(chunk[10] ^ 0x20);
    return chunk;
}

// A file with chunks (stored whole) put in after its IHDR and before its IEND.
inline std::string Spliced(const std::string& file, const std::string& before, const std::string& after) {
    return file.substr(0, 33) + before + file.substr(33, file.size() - 45) + after + file.substr(file.size() - 12);
}

// An ancillary chunk and its place: before or after the image data.
struct Extra {
    std::string type;
    std::string data;
    bool afterImage = false;
    bool operator==(const Extra&) const = default;
};

inline void PrintTo(const Extra& e, std::ostream* os) {
    *os << e.type << (e.afterImage ? " after" : " before") << " the image, " << e.data.size() << " bytes";
}

// A PNG whose rows (without their filter bytes) are as given, with the
// chunks as given (stored whole, CRC and all) before and after the image data.
inline std::string File(std::uint32_t width, std::uint32_t height, int colourType, int bitDepth,
                        const std::string& rows, const std::string& before, const std::string& after = "") {
    const std::size_t rowBytes = rows.size() / height;
    std::string filtered;
    for (std::uint32_t y = 0; y < height; ++y) filtered += '\0' + rows.substr(y * rowBytes, rowBytes);
    const std::string ihdr = BigEndian(width) + BigEndian(height) + static_cast<char>(bitDepth) +
                             static_cast<char>(colourType) + std::string(3, '\0');
    return std::string("\x89PNG\r\n\x1a\n", 8) + Chunk("IHDR", ihdr) + before + Chunk("IDAT", Zlib(filtered)) +
           after + Chunk("IEND", "");
}

inline std::string File(std::uint32_t width, std::uint32_t height, int colourType, int bitDepth,
                        const std::string& rows, const std::vector<Extra>& extras) {
    std::string before, after;
    for (const Extra& e : extras) (e.afterImage ? after : before) += Chunk(e.type, e.data);
    return File(width, height, colourType, bitDepth, rows, before, after);
}

// The chunks of a file but IHDR, IDAT and IEND, in order.
inline std::vector<Extra> Ancillary(const std::string& file) {
    std::vector<Extra> chunks;
    bool afterImage = false;
    for (std::size_t at = 8; at + 12 <= file.size();) {
        const auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(file[i])); };
        const std::uint32_t length = byte(at) << 24 | byte(at + 1) << 16 | byte(at + 2) << 8 | byte(at + 3);
        const std::string type = file.substr(at + 4, 4);
        if (type == "IDAT")
            afterImage = true;
        else if (type != "IHDR" && type != "IEND")
            chunks.push_back({type, file.substr(at + 8, length), afterImage});
        at += 12 + static_cast<std::size_t>(length);
    }
    return chunks;
}

// The colour type and bit depth a file's IHDR gives.
inline int ColourType(const std::string& file) { return file.size() > 25 ? static_cast<unsigned char>(file[25]) : -1; }
inline int BitDepth(const std::string& file) { return file.size() > 24 ? static_cast<unsigned char>(file[24]) : -1; }

// An ICC profile of the given colour space ("RGB ", "GRAY") as libpng checks
// it: a header and two tags, the white point (D50) and a copyright text.
inline std::string IccProfile(const std::string& colourSpace) {
    const std::string d50 = BigEndian(0x0000f6d6) + BigEndian(0x00010000) + BigEndian(0x0000d32d);
    const std::string text = "text" + std::string(4, '\0') + "No copyright, use freely; made for the tests of Kestrune";
    const std::uint32_t size = 128 + 4 + 2 * 12 + 20 + static_cast<std::uint32_t>(text.size());
    std::string p = BigEndian(size) + std::string(4, '\0') + BigEndian(0x04300000) + "mntr" + colourSpace + "XYZ ";
    p += std::string(12, '\0') + "acsp" + std::string(24, '\0');
    p += BigEndian(0) + d50;  // perceptual intent, the PCS illuminant
    p += std::string(128 - p.size(), '\0');
    p += BigEndian(2) + "wtpt" + BigEndian(156) + BigEndian(20) + "cprt" + BigEndian(176) +
         BigEndian(static_cast<std::uint32_t>(text.size()));
    p += "XYZ " + std::string(4, '\0') + d50 + text;
    return p;
}

// An iCCP chunk's data: the profile's name, the compression method, the profile.
inline std::string Iccp(const std::string& name, const std::string& profile) {
    return name + std::string(2, '\0') + Zlib(profile);
}

}  // namespace pngfiles
