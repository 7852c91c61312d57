// The static effect description of a module, read from the module file
// without loading or running it, as a host does before it calls the entry
// point.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace testhost {

class DescriptionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct EffectDescription {
    std::uint32_t kind = 0;  // four-character code, e.g. 'eFKT'
    std::string name;
    std::string category;
    std::string entryPoint;
    std::uint16_t formatVersion[2] = {};     // ePVR
    std::uint16_t interfaceVersion[2] = {};  // eSVR
    std::uint32_t version = 0;               // eVER
    std::uint16_t info = 0;                  // eINF
    std::uint32_t outFlags = 0;              // eGLO
    std::uint32_t outFlags2 = 0;             // eGL2
    std::string matchName;                   // eMNA
    std::uint32_t aeFlags = 0;               // aeFL
};

// Four-character code as a number: 'eFKT' -> 0x65464b54.
constexpr std::uint32_t FourCC(const char (&code)[5]) {
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(code[0])) << 24) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(code[1])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(code[2])) << 8) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(code[3]));
}

// The largest description block taken; the module's is 306 bytes.
constexpr std::uint64_t kMaxDescriptionBytes = 64 * 1024;

#ifndef _WIN32
// The contents of a named section of a 64-bit little-endian ELF file, found
// through the section table and read alone, never the whole file. Throws
// DescriptionError for a file that is not a regular file (a FIFO, a device, a
// directory) or cannot be read, a malformed file, a missing section, or one
// bigger than maxSize bytes.
std::vector<std::uint8_t> ReadElfSection(const std::string& path, const std::string& section,
                                         std::uint64_t maxSize = std::uint64_t{1} << 26);
#endif

// The description block of a module file: its ELF section on Linux, its
// resource PIPL 16000 on Windows. Throws DescriptionError when there is none.
std::vector<std::uint8_t> ReadModuleDescriptionBytes(const std::string& modulePath);

// Parses the description block and checks its layout strictly: the header,
// the twelve properties in their order, each with vendor '8BIM', id 0, its
// data length, zero padding, counted strings that fit and are zero-filled,
// and nothing after the last property. Throws DescriptionError naming the
// first fault.
EffectDescription ParseDescription(const std::vector<std::uint8_t>& bytes);

// ReadModuleDescriptionBytes, then ParseDescription.
EffectDescription ReadModuleDescription(const std::string& modulePath);

}  // namespace testhost
