/*
 * Reads a PE32+ image into memory and answers questions about its exported names, the libraries it
 * imports and its resources. The constructor parses the headers once, keeping the machine,
 * characteristics, data directory table and section table. Each query then turns relative virtual
 * addresses into file offsets with Offset. Every byte read is bounds-checked by Need first, so a
 * malformed structure surfaces as a PeFileError rather than a read outside the buffer.
 */
#include "PeFile.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace testhost {

namespace {
// Indices into the optional header's data directory table.
constexpr std::size_t kExportDirectory = 0, kImportDirectory = 1, kResourceDirectory = 2,
                      kDelayImportDirectory = 13;
// Set in a resource entry's name, the rest is an offset to a string; set in its target, the rest
// leads to a subdirectory rather than a data entry.
constexpr std::uint32_t kHighBit = 0x80000000u;
}  // namespace

PeFile PeFile::Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw PeFileError("cannot open " + path);
    return PeFile({std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()});
}

PeFile::PeFile(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {
    if (U16(0) != 0x5a4d) throw PeFileError("no MZ header");
    // The word at 0x3c locates the PE signature; the COFF header follows it at pe + 4.
    const std::uint32_t pe = U32(0x3c);
    if (U32(pe) != 0x00004550) throw PeFileError("no PE signature");
    machine_ = U16(pe + 4);
    const std::uint16_t sectionCount = U16(pe + 6);
    const std::uint16_t optionalSize = U16(pe + 20);
    characteristics_ = U16(pe + 22);
    // The optional header begins after the 4-byte signature and the 20-byte COFF header.
    const std::uint64_t optional = pe + 24;
    if (U16(optional) != 0x20b) throw PeFileError("not a PE32+ file");
    // At most 16 directories are kept whatever the header claims; each is an 8-byte (RVA, size)
    // pair starting at offset 112.
    const std::uint32_t directoryCount = std::min<std::uint32_t>(U32(optional + 108), 16);
    for (std::uint32_t i = 0; i < directoryCount; ++i)
        directories_.emplace_back(U32(optional + 112 + 8 * i), U32(optional + 116 + 8 * i));
    // The section table follows the optional header at the size the COFF header gives; each
    // 40-byte entry contributes the four words at offsets 8, 12, 16 and 20.
    const std::uint64_t table = optional + optionalSize;
    for (std::uint16_t i = 0; i < sectionCount; ++i) {
        const std::uint64_t at = table + 40u * i;
        sections_.push_back({U32(at + 8), U32(at + 12), U32(at + 16), U32(at + 20)});
    }
}

// Duplicate names collapse in the set. With 10 functions and 7 names, *unnamed is 3; it is 0 when
// names outnumber functions.
std::set<std::string> PeFile::ExportedNames(std::size_t* unnamed) const {
    std::set<std::string> names;
    if (unnamed != nullptr) *unnamed = 0;
    const auto [rva, size] = Directory(kExportDirectory);
    if (size == 0) return names;
    const std::uint64_t dir = Offset(rva);
    const std::uint32_t functionCount = U32(dir + 20);
    const std::uint32_t nameCount = U32(dir + 24);
    // The name table address is resolved only when there are names, so a directory without any
    // needs no valid table.
    const std::uint64_t nameTable = nameCount != 0 ? Offset(U32(dir + 32)) : 0;
    for (std::uint32_t i = 0; i < nameCount; ++i) names.insert(CString(Offset(U32(nameTable + 4u * i))));
    if (unnamed != nullptr) *unnamed = functionCount > nameCount ? functionCount - nameCount : 0;
    return names;
}

std::vector<std::string> PeFile::ImportedLibraries() const {
    std::vector<std::string> libraries;
    if (const auto [rva, size] = Directory(kImportDirectory); size != 0) {
        // Import descriptors are 20 bytes with the name RVA at +12, and the list ends at the first
        // zero name. Imports come before delay imports, and duplicates are kept.
        for (std::uint64_t at = Offset(rva);; at += 20) {
            const std::uint32_t name = U32(at + 12);
            if (name == 0) break;
            libraries.push_back(CString(Offset(name)));
        }
    }
    if (const auto [rva, size] = Directory(kDelayImportDirectory); size != 0) {
        // Delay-load descriptors are 32 bytes with the name RVA at +4.
        for (std::uint64_t at = Offset(rva);; at += 32) {
            const std::uint32_t name = U32(at + 4);
            if (name == 0) break;
            libraries.push_back(CString(Offset(name)));
        }
    }
    return libraries;
}

std::optional<std::vector<std::uint8_t>> PeFile::Resource(const std::string& type, std::uint32_t id) const {
    const auto [rva, size] = Directory(kResourceDirectory);
    if (size == 0) return std::nullopt;
    const std::uint64_t root = Offset(rva);
    struct Entry {
        std::uint32_t name, target;
    };
    // The named and the numbered entries of one directory level.
    const auto entries = [&](std::uint64_t dir) {
        std::vector<Entry> list;
        // Named and numbered entry counts sit at +12 and +14; the 8-byte entries start at +16.
        const std::uint32_t count = U16(dir + 12) + U16(dir + 14);
        for (std::uint32_t i = 0; i < count; ++i) list.push_back({U32(dir + 16 + 8u * i), U32(dir + 20 + 8u * i)});
        return list;
    };
    const auto nameOf = [&](std::uint32_t name) {
        // A resource string is a 16-bit length followed by that many 16-bit units, located from
        // the resource root. Units of 128 and above become '?', so only ASCII types can match.
        const std::uint64_t at = root + (name & ~kHighBit);
        std::string s;
        for (std::uint16_t i = 0, n = U16(at); i < n; ++i) {
            const std::uint16_t c = U16(at + 2 + 2u * i);
            s.push_back(c < 128 ? static_cast<char>(c) : '?');
        }
        return s;
    };
    for (const Entry& t : entries(root)) {
        // The type level matches only named entries that lead to a subdirectory.
        if (!(t.name & kHighBit) || !(t.target & kHighBit) || nameOf(t.name) != type) continue;
        for (const Entry& i : entries(root + (t.target & ~kHighBit))) {
            if ((i.name & kHighBit) || i.name != id || !(i.target & kHighBit)) continue;
            const std::vector<Entry> languages = entries(root + (i.target & ~kHighBit));
            // Any language count other than one, or a subdirectory in place of data, ends the
            // search empty.
            if (languages.size() != 1 || (languages[0].target & kHighBit)) return std::nullopt;
            const std::uint64_t data = root + languages[0].target;
            const std::uint64_t at = Offset(U32(data));
            const std::uint32_t length = U32(data + 4);
            // The whole length is checked before copying.
            Need(at, length);
            return std::vector<std::uint8_t>(bytes_.begin() + static_cast<std::ptrdiff_t>(at),
                                             bytes_.begin() + static_cast<std::ptrdiff_t>(at + length));
        }
    }
    return std::nullopt;
}

std::pair<std::uint32_t, std::uint32_t> PeFile::Directory(std::size_t index) const {
    // An absent directory reads as (0, 0), which callers treat as empty.
    return index < directories_.size() ? directories_[index] : std::pair<std::uint32_t, std::uint32_t>{0, 0};
}

std::uint64_t PeFile::Offset(std::uint32_t rva) const {
    for (const Section& s : sections_) {
        // With address 0x1000, raw size 0x200 and virtual size 0x400, RVA 0x1100 maps to rawOffset
        // + 0x100. RVA 0x1300 lies in the section but has no file data, so it throws.
        const std::uint32_t extent = std::max(s.virtualSize, s.rawSize);
        if (rva >= s.address && rva - s.address < extent) {
            if (rva - s.address >= s.rawSize) throw PeFileError("address outside the file's data");
            return std::uint64_t{s.rawOffset} + (rva - s.address);
        }
    }
    throw PeFileError("address in no section");
}

void PeFile::Need(std::uint64_t at, std::uint64_t size) const {
    // Comparing against size() - at avoids overflow in at + size.
    if (at > bytes_.size() || size > bytes_.size() - at) throw PeFileError("read past the end of the file");
}

std::uint16_t PeFile::U16(std::uint64_t at) const {
    Need(at, 2);
    return static_cast<std::uint16_t>(bytes_[at] | bytes_[at + 1] << 8);
}

std::uint32_t PeFile::U32(std::uint64_t at) const {
    Need(at, 4);
    return static_cast<std::uint32_t>(bytes_[at]) | static_cast<std::uint32_t>(bytes_[at + 1]) << 8 |
           static_cast<std::uint32_t>(bytes_[at + 2]) << 16 | static_cast<std::uint32_t>(bytes_[at + 3]) << 24;
}

std::string PeFile::CString(std::uint64_t at) const {
    std::string s;
    for (;; ++at) {
        // The string ends at the first zero byte; running off the end throws.
        Need(at, 1);
        if (bytes_[at] == 0) return s;
        s.push_back(static_cast<char>(bytes_[at]));
    }
}

}  // namespace testhost
