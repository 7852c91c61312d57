// A 64-bit Windows module or program file read as a loader reads it, without
// loading it: its machine, its flags, its exports, the libraries it imports
// and its resources. Plain C++, so that the build machine can read what the
// Windows build made.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace testhost {

class PeFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class PeFile {
public:
    // Throws PeFileError for an unreadable file or one that is not PE32+.
    static PeFile Read(const std::string& path);
    explicit PeFile(std::vector<std::uint8_t> bytes);

    std::uint16_t Machine() const { return machine_; }  // 0x8664 for x86-64
    bool IsDll() const { return (characteristics_ & 0x2000) != 0; }

    // The names of the exported functions; `unnamed` receives how many are
    // exported by ordinal only.
    std::set<std::string> ExportedNames(std::size_t* unnamed = nullptr) const;
    // The libraries named by the import and the delay-import tables.
    std::vector<std::string> ImportedLibraries() const;
    // The data of the resource of the named TYPE and numeric ID, when it
    // exists in exactly one language.
    std::optional<std::vector<std::uint8_t>> Resource(const std::string& type, std::uint32_t id) const;

private:
    struct Section {
        std::uint32_t virtualSize, address, rawSize, rawOffset;
    };

    std::pair<std::uint32_t, std::uint32_t> Directory(std::size_t index) const;
    std::uint64_t Offset(std::uint32_t rva) const;
    void Need(std::uint64_t at, std::uint64_t size) const;
    std::uint16_t U16(std::uint64_t at) const;
    std::uint32_t U32(std::uint64_t at) const;
    std::string CString(std::uint64_t at) const;

    std::vector<std::uint8_t> bytes_;
    std::uint16_t machine_ = 0;
    std::uint16_t characteristics_ = 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> directories_;
    std::vector<Section> sections_;
};

}  // namespace testhost
