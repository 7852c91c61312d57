// Reads a built Windows module as a host's loader sees it and checks what a
// host relies on before it runs any of its code: a 64-bit x86 DLL, exporting
// exactly the named functions, importing Windows system libraries only, and
// carrying the static effect description as resource PIPL 16000, byte for byte.
// Built for the build machine, so it needs nothing beyond a C++ compiler.
//
//   aex-check MODULE DESCRIPTION EXPORT...
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Malformed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Malformed("cannot open " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class PeFile {
public:
    explicit PeFile(Bytes bytes) : bytes_(std::move(bytes)) {
        if (U16(0) != 0x5a4d) throw Malformed("no MZ header");
        const std::uint32_t pe = U32(0x3c);
        if (U32(pe) != 0x00004550) throw Malformed("no PE signature");
        machine_ = U16(pe + 4);
        const std::uint16_t sectionCount = U16(pe + 6);
        const std::uint16_t optionalSize = U16(pe + 20);
        characteristics_ = U16(pe + 22);
        const std::uint32_t optional = pe + 24;
        magic_ = U16(optional);
        if (magic_ != 0x20b) throw Malformed("not a PE32+ optional header");
        const std::uint32_t directoryCount = U32(optional + 108);
        for (std::uint32_t i = 0; i < std::min<std::uint32_t>(directoryCount, 16); ++i)
            directories_.push_back({U32(optional + 112 + 8 * i), U32(optional + 116 + 8 * i)});
        const std::uint32_t table = optional + optionalSize;
        for (std::uint16_t i = 0; i < sectionCount; ++i) {
            const std::uint32_t at = table + 40 * i;
            sections_.push_back({U32(at + 8), U32(at + 12), U32(at + 16), U32(at + 20)});
        }
    }

    std::uint16_t Machine() const { return machine_; }
    std::uint16_t Characteristics() const { return characteristics_; }

    // The RVA and size of a data directory; size 0 when absent.
    std::pair<std::uint32_t, std::uint32_t> Directory(std::size_t index) const {
        return index < directories_.size() ? directories_[index] : std::pair<std::uint32_t, std::uint32_t>{0, 0};
    }

    std::uint32_t Offset(std::uint32_t rva) const {
        for (const Section& s : sections_) {
            const std::uint32_t extent = std::max(s.virtualSize, s.rawSize);
            if (rva >= s.address && rva - s.address < extent) {
                if (rva - s.address >= s.rawSize) throw Malformed("RVA outside the file");
                return s.rawOffset + (rva - s.address);
            }
        }
        throw Malformed("RVA in no section");
    }

    std::uint16_t U16(std::uint64_t at) const {
        Need(at, 2);
        return static_cast<std::uint16_t>(bytes_[at] | bytes_[at + 1] << 8);
    }
    std::uint32_t U32(std::uint64_t at) const {
        Need(at, 4);
        return static_cast<std::uint32_t>(bytes_[at]) | static_cast<std::uint32_t>(bytes_[at + 1]) << 8 |
               static_cast<std::uint32_t>(bytes_[at + 2]) << 16 | static_cast<std::uint32_t>(bytes_[at + 3]) << 24;
    }
    std::string CString(std::uint64_t at) const {
        std::string s;
        for (;; ++at) {
            Need(at, 1);
            if (bytes_[at] == 0) return s;
            s.push_back(static_cast<char>(bytes_[at]));
        }
    }
    Bytes Slice(std::uint64_t at, std::uint64_t size) const {
        Need(at, size);
        return Bytes(bytes_.begin() + static_cast<std::ptrdiff_t>(at),
                     bytes_.begin() + static_cast<std::ptrdiff_t>(at + size));
    }

private:
    struct Section {
        std::uint32_t virtualSize, address, rawSize, rawOffset;
    };

    void Need(std::uint64_t at, std::uint64_t size) const {
        if (at > bytes_.size() || size > bytes_.size() - at) throw Malformed("read past the end of the file");
    }

    Bytes bytes_;
    std::uint16_t machine_ = 0, characteristics_ = 0, magic_ = 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> directories_;
    std::vector<Section> sections_;
};

constexpr std::size_t kExportDirectory = 0, kImportDirectory = 1, kResourceDirectory = 2, kDelayImportDirectory = 13;

std::set<std::string> ExportedNames(const PeFile& pe, std::uint32_t& functionCount) {
    std::set<std::string> names;
    functionCount = 0;
    const auto [rva, size] = pe.Directory(kExportDirectory);
    if (size == 0) return names;
    const std::uint32_t dir = pe.Offset(rva);
    functionCount = pe.U32(dir + 20);
    const std::uint32_t nameCount = pe.U32(dir + 24);
    const std::uint32_t nameTable = pe.Offset(pe.U32(dir + 32));
    for (std::uint32_t i = 0; i < nameCount; ++i) names.insert(pe.CString(pe.Offset(pe.U32(nameTable + 4 * i))));
    return names;
}

std::vector<std::string> ImportedLibraries(const PeFile& pe) {
    std::vector<std::string> libraries;
    if (const auto [rva, size] = pe.Directory(kImportDirectory); size != 0) {
        for (std::uint32_t at = pe.Offset(rva);; at += 20) {
            const std::uint32_t name = pe.U32(at + 12);
            if (name == 0 && pe.U32(at + 16) == 0) break;
            libraries.push_back(pe.CString(pe.Offset(name)));
        }
    }
    if (const auto [rva, size] = pe.Directory(kDelayImportDirectory); size != 0) {
        for (std::uint32_t at = pe.Offset(rva);; at += 32) {
            const std::uint32_t name = pe.U32(at + 4);
            if (name == 0) break;
            libraries.push_back(pe.CString(pe.Offset(name)));
        }
    }
    return libraries;
}

bool IsSystemLibrary(std::string name) {
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    static const std::set<std::string> system = {"kernel32.dll", "user32.dll",   "gdi32.dll",  "advapi32.dll",
                                                 "shell32.dll",  "ole32.dll",    "oleaut32.dll", "ntdll.dll",
                                                 "msvcrt.dll",   "ucrtbase.dll", "ws2_32.dll", "bcrypt.dll"};
    return system.count(name) != 0 || name.rfind("api-ms-win-", 0) == 0;
}

// The data of resource TYPE (a name) / ID, when there is exactly one language of it.
std::optional<Bytes> Resource(const PeFile& pe, const std::string& type, std::uint32_t id) {
    const auto [rva, size] = pe.Directory(kResourceDirectory);
    if (size == 0) return std::nullopt;
    const std::uint32_t root = pe.Offset(rva);
    struct Entry {
        std::uint32_t name, target;
    };
    const auto entries = [&](std::uint32_t dir) {
        std::vector<Entry> list;
        const std::uint32_t count = pe.U16(dir + 12) + pe.U16(dir + 14);
        for (std::uint32_t i = 0; i < count; ++i) list.push_back({pe.U32(dir + 16 + 8 * i), pe.U32(dir + 20 + 8 * i)});
        return list;
    };
    const auto nameOf = [&](std::uint32_t name) {
        const std::uint32_t at = root + (name & 0x7fffffffu);
        std::string s;
        for (std::uint16_t i = 0, n = pe.U16(at); i < n; ++i) {
            const std::uint16_t c = pe.U16(at + 2 + 2 * i);
            s.push_back(c < 128 ? static_cast<char>(c) : '?');
        }
        return s;
    };
    constexpr std::uint32_t kHigh = 0x80000000u;
    for (const Entry& t : entries(root)) {
        if (!(t.name & kHigh) || !(t.target & kHigh) || nameOf(t.name) != type) continue;
        for (const Entry& i : entries(root + (t.target & ~kHigh))) {
            if ((i.name & kHigh) || i.name != id || !(i.target & kHigh)) continue;
            const std::vector<Entry> languages = entries(root + (i.target & ~kHigh));
            if (languages.size() != 1 || (languages[0].target & kHigh)) return std::nullopt;
            const std::uint32_t data = root + languages[0].target;
            return pe.Slice(pe.Offset(pe.U32(data)), pe.U32(data + 4));
        }
    }
    return std::nullopt;
}

int failures = 0;

void Check(bool ok, const std::string& what) {
    std::printf("%s: %s\n", ok ? "ok  " : "FAIL", what.c_str());
    if (!ok) ++failures;
}

std::string Join(const std::set<std::string>& names) {
    std::string s;
    for (const std::string& n : names) s += (s.empty() ? "" : ", ") + n;
    return s.empty() ? "(none)" : s;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s MODULE DESCRIPTION EXPORT...\n", argv[0]);
        return 2;
    }
    try {
        const PeFile pe(ReadFile(argv[1]));
        const Bytes description = ReadFile(argv[2]);
        const std::set<std::string> expected(argv + 3, argv + argc);

        Check(pe.Machine() == 0x8664, "machine is x86-64");
        Check((pe.Characteristics() & 0x2000) != 0, "file is a DLL");

        std::uint32_t functionCount = 0;
        const std::set<std::string> exported = ExportedNames(pe, functionCount);
        Check(exported == expected, "exports exactly " + Join(expected) + " (found " + Join(exported) + ")");
        Check(functionCount == exported.size(), "no export without a name");

        for (const std::string& library : ImportedLibraries(pe))
            Check(IsSystemLibrary(library), "imports system library " + library);

        const std::optional<Bytes> pipl = Resource(pe, "PIPL", 16000);
        Check(pipl.has_value(), "has resource PIPL 16000");
        if (pipl) {
            Check(pipl->size() == description.size(),
                  "resource is " + std::to_string(description.size()) + " bytes (" + std::to_string(pipl->size()) + ")");
            Check(*pipl == description, "resource equals the generated description byte for byte");
        }
    } catch (const Malformed& e) {
        Check(false, std::string("readable PE file: ") + e.what());
    }
    return failures == 0 ? 0 : 1;
}
