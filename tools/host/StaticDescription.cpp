/*
 * Reads a module's static effect description without running the module. On POSIX the bytes come
 * from a named ELF section, which is found through the section table and read on its own; on
 * Windows they come from a module resource read by ReadModuleResource. ParseDescription then walks
 * the block's fixed layout, property by property, and fills an EffectDescription. Small
 * little-endian readers and string checkers serve the parser. Every fault throws DescriptionError,
 * and a property is named by its four-character code where one is known.
 */
#include "StaticDescription.h"

#ifndef _WIN32
#include <elf.h>
#endif

#include <cerrno>
#include <cstring>

#include "HostInterface.h"
#include "ModuleLoader.h"
#include "RegularFile.h"

namespace testhost {

namespace {

// Little-endian: the bytes 0x01 0x00 give 1.
std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
// Little-endian, low byte first: 06 00 00 00 gives 6.
std::uint32_t U32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Writes the code high byte first, so FourCC("kind") prints back as 'kind'. Bytes are copied as
// they are, unprintable ones included.
std::string CodeText(std::uint32_t code) {
    std::string text(4, ' ');
    for (int i = 0; i < 4; ++i) text[i] = static_cast<char>(code >> (24 - 8 * i));
    return "'" + text + "'";
}

// Returns true for n == 0, so a property with no padding passes.
bool AllZero(const std::uint8_t* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (p[i] != 0) return false;
    return true;
}

// A counted string: a length byte, that many characters, zeros to the end.
std::string Counted(const std::uint8_t* data, std::uint32_t length, std::uint32_t code) {
    // The length covers the length byte itself. With length 5 and data[0] == 3, three characters
    // follow and one byte must be zero. A length of 0 is refused before data[0] is read.
    if (length < 1 || data[0] + 1u > length)
        throw DescriptionError("property " + CodeText(code) + ": counted string longer than its data");
    // Checks the bytes after the characters, up to the end of the property's length.
    if (!AllZero(data + 1 + data[0], length - 1 - data[0]))
        throw DescriptionError("property " + CodeText(code) + ": counted string not zero-filled");
    return std::string(reinterpret_cast<const char*>(data + 1), data[0]);
}

// A zero-terminated string followed by zeros only.
std::string Terminated(const std::uint8_t* data, std::uint32_t length, std::uint32_t code) {
    // The search stays inside the property. A length of 0 finds nothing and throws.
    const void* end = std::memchr(data, 0, length);
    if (end == nullptr) throw DescriptionError("property " + CodeText(code) + ": string not terminated");
    const std::size_t n = static_cast<const std::uint8_t*>(end) - data;
    // The check starts at the terminator, which is zero. With length 8 and "abc" at the front, n
    // is 3 and bytes 3 to 7 must all be zero.
    if (!AllZero(data + n, length - n))
        throw DescriptionError("property " + CodeText(code) + ": string not zero-filled");
    return std::string(reinterpret_cast<const char*>(data), n);
}

void NeedLength(std::uint32_t code, std::uint32_t length, std::uint32_t expected) {
    if (length != expected)
        throw DescriptionError("property " + CodeText(code) + ": data length " + std::to_string(length) +
                               ", expected " + std::to_string(expected));
}

}  // namespace

#ifndef _WIN32
// Opens the file as a regular file only, then reads just the pieces it needs. Every size or offset
// taken from the file is checked with fits before it is read.
std::vector<std::uint8_t> ReadElfSection(const std::string& path, const std::string& section,
                                         std::uint64_t maxSize) {
    const std::string where = "module '" + path + "': ";
    std::uint64_t fileSize = 0;
    std::string why;
    const int fd = OpenRegularFile(path, fileSize, why);
    if (fd < 0) throw DescriptionError("cannot open module '" + path + "': " + why);
    // Closes the descriptor on every way out of the function, throws included.
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    // Only what is asked for is read: the header, the section table, the name
    // of each section, and the one section wanted. Every offset and size comes
    // from the file, so each is checked against the file's size first, without
    // letting a sum overflow.
    const auto fits = [&](std::uint64_t offset, std::uint64_t size) {
        // The offset is tested first, so fileSize - offset cannot underflow. Comparing against the
        // remainder, rather than summing offset and size, means no wrap is possible.
        return offset <= fileSize && size <= fileSize - offset;
    };
    const auto readAt = [&](void* buffer, std::size_t size, std::uint64_t offset, const char* what) {
        // ReadAt leaves errno at 0 when the file ends early, for example if the file shrank after
        // fstat.
        if (!ReadAt(fd, buffer, size, offset)) {
            const int error = errno;
            throw DescriptionError(where + "cannot read " + what + ": " +
                                   (error == 0 ? "the file ends early" : std::strerror(error)));
        }
    };
    Elf64_Ehdr header;
    // Checked before reading, so a short file gets a plain message instead of a read error.
    if (fileSize < sizeof header) throw DescriptionError(where + "too short for an ELF file");
    readAt(&header, sizeof header, 0, "the ELF header");
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) throw DescriptionError(where + "not an ELF file");
    if (header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB)
        throw DescriptionError(where + "not a 64-bit little-endian ELF file");
    // e_shnum is 16 bits, so the table is at most 4 MB.
    const std::uint64_t count = header.e_shnum;
    // The entry size must equal Elf64_Shdr, so the table can be read straight into the vector.
    // With count at most 65535 the product cannot overflow. When count is 0, every e_shstrndx
    // fails.
    if (header.e_shentsize != sizeof(Elf64_Shdr) || !fits(header.e_shoff, count * sizeof(Elf64_Shdr)) ||
        header.e_shstrndx >= count)
        throw DescriptionError(where + "damaged section table");
    std::vector<Elf64_Shdr> sections(static_cast<std::size_t>(count));
    readAt(sections.data(), sections.size() * sizeof(Elf64_Shdr), header.e_shoff, "the section table");
    // An SHT_NOBITS section takes no bytes in the file, so its offset and size describe nothing
    // that can be read.
    const auto inFile = [&](const Elf64_Shdr& s) { return s.sh_type != SHT_NOBITS && fits(s.sh_offset, s.sh_size); };
    const Elf64_Shdr& names = sections[header.e_shstrndx];
    if (!inFile(names)) throw DescriptionError(where + "damaged section names");
    // A name that matches is the section's name followed by its terminator.
    std::string name(section.size() + 1, '\0');
    for (const Elf64_Shdr& s : sections) {
        // Skips names whose offset lies outside the string table, or that leave fewer than
        // name.size() bytes. This keeps each read inside the table, which inFile has already
        // placed inside the file. For ".foo", five bytes are read.
        if (s.sh_name >= names.sh_size || names.sh_size - s.sh_name < name.size()) continue;
        readAt(name.data(), name.size(), names.sh_offset + s.sh_name, "the section names");
        // The terminator test keeps ".foo" from matching ".foobar".
        if (name.compare(0, section.size(), section) != 0 || name.back() != '\0') continue;
        // The first section with the wanted name is the one used; later ones with the same name
        // are never looked at.
        if (!inFile(s)) throw DescriptionError(where + "section " + section + " damaged");
        if (s.sh_size > maxSize)
            throw DescriptionError(where + "section " + section + " is " + std::to_string(s.sh_size) +
                                   " bytes, more than the " + std::to_string(maxSize) + " expected");
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(s.sh_size));
        readAt(bytes.data(), bytes.size(), s.sh_offset, ("section " + section).c_str());
        return bytes;
    }
    throw DescriptionError(where + "has no section " + section);
}
#endif

// Layout: a u16 of 1, a u32 of 0 and a u32 count, making 10 bytes. Then come properties, each with
// a 16-byte head (vendor, code, id, length) and data padded to a multiple of 4.
EffectDescription ParseDescription(const std::vector<std::uint8_t>& bytes) {
    // Position n fixes both the code expected and the field that the switch below fills.
    static const std::uint32_t kOrder[12] = {FourCC("kind"), FourCC("name"), FourCC("catg"), FourCC("8664"),
                                             FourCC("ePVR"), FourCC("eSVR"), FourCC("eVER"), FourCC("eINF"),
                                             FourCC("eGLO"), FourCC("eGL2"), FourCC("eMNA"), FourCC("aeFL")};
    if (bytes.size() < 10) throw DescriptionError("description shorter than its header");
    if (U16(bytes.data()) != 1 || U32(bytes.data() + 2) != 0)
        throw DescriptionError("description header is not 1, 0");
    const std::uint32_t count = U32(bytes.data() + 6);
    if (count != 12) throw DescriptionError("description has " + std::to_string(count) + " properties, not 12");

    EffectDescription d;
    std::size_t at = 10;
    for (std::uint32_t n = 0; n < count; ++n) {
        // at never passes bytes.size(): it starts at 10, which the size check covers, and grows
        // only by amounts that were checked.
        if (bytes.size() - at < 16) throw DescriptionError("property " + std::to_string(n + 1) + " cut short");
        const std::uint8_t* p = bytes.data() + at;
        const std::uint32_t vendor = U32(p), code = U32(p + 4), id = U32(p + 8), length = U32(p + 12);
        if (vendor != FourCC("8BIM"))
            throw DescriptionError("property " + std::to_string(n + 1) + " has vendor " + CodeText(vendor));
        if (code != kOrder[n])
            throw DescriptionError("property " + std::to_string(n + 1) + " is " + CodeText(code) + ", expected " +
                                   CodeText(kOrder[n]));
        if (id != 0) throw DescriptionError("property " + CodeText(code) + " has id " + std::to_string(id));
        // Rounds up to a multiple of 4: length 5 gives 8, 4 gives 4 and 0 gives 0.
        const std::size_t padded = (std::size_t{length} + 3) & ~std::size_t{3};
        if (bytes.size() - at - 16 < padded) throw DescriptionError("property " + CodeText(code) + " cut short");
        const std::uint8_t* data = p + 16;
        if (!AllZero(data + length, padded - length))
            throw DescriptionError("property " + CodeText(code) + " padding not zero");
        switch (n) {
            case 0: NeedLength(code, length, 4); d.kind = U32(data); break;
            case 1: d.name = Counted(data, length, code); break;
            case 2: d.category = Counted(data, length, code); break;
            case 3: d.entryPoint = Terminated(data, length, code); break;
            case 4:
            case 5: {
                NeedLength(code, length, 4);
                // ePVR fills formatVersion and eSVR fills interfaceVersion. The first u16 goes to
                // [0].
                std::uint16_t* v = n == 4 ? d.formatVersion : d.interfaceVersion;
                v[0] = U16(data);
                v[1] = U16(data + 2);
                break;
            }
            case 6: NeedLength(code, length, 4); d.version = U32(data); break;
            case 7: NeedLength(code, length, 2); d.info = U16(data); break;
            case 8: NeedLength(code, length, 4); d.outFlags = U32(data); break;
            case 9: NeedLength(code, length, 4); d.outFlags2 = U32(data); break;
            case 10: d.matchName = Counted(data, length, code); break;
            // Here n is 11, the aeFL property.
            default: NeedLength(code, length, 4); d.aeFlags = U32(data); break;
        }
        at += 16 + padded;
    }
    // Trailing bytes are refused, so the block must end exactly at the last property.
    if (at != bytes.size())
        throw DescriptionError(std::to_string(bytes.size() - at) + " byte(s) after the last property");
    return d;
}

// On Windows, any runtime_error from the resource reader becomes a DescriptionError, so callers
// catch one type on both platforms.
std::vector<std::uint8_t> ReadModuleDescriptionBytes(const std::string& modulePath) {
#ifdef _WIN32
    try {
        return ReadModuleResource(modulePath, "PIPL", 16000);
    } catch (const std::runtime_error& e) {
        throw DescriptionError(e.what());
    }
#else
    return ReadElfSection(modulePath, PF_STATIC_DESCRIPTION_SECTION, kMaxDescriptionBytes);
#endif
}

EffectDescription ReadModuleDescription(const std::string& modulePath) {
    return ParseDescription(ReadModuleDescriptionBytes(modulePath));
}

}  // namespace testhost
