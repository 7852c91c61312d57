// Reads a built Windows module as a host's loader sees it and checks what a
// host relies on before it runs any of its code: a 64-bit x86 DLL, exporting
// exactly the named functions, importing Windows system libraries only, and
// carrying the static effect description as resource PIPL 16000, byte for byte.
// Built for the build machine, so it needs nothing beyond a C++ compiler.
//
//   aex-check MODULE DESCRIPTION EXPORT...
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "PeFile.h"

namespace {

bool IsSystemLibrary(std::string name) {
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    static const std::set<std::string> system = {"kernel32.dll", "user32.dll",   "gdi32.dll",  "advapi32.dll",
                                                 "shell32.dll",  "ole32.dll",    "oleaut32.dll", "ntdll.dll",
                                                 "msvcrt.dll",   "ucrtbase.dll", "ws2_32.dll", "bcrypt.dll"};
    return system.count(name) != 0 || name.rfind("api-ms-win-", 0) == 0;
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
    std::ifstream in(argv[2], std::ios::binary);
    const std::vector<std::uint8_t> description{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    Check(in.good() || in.eof(), std::string("description file ") + argv[2] + " is readable");
    try {
        const testhost::PeFile pe = testhost::PeFile::Read(argv[1]);
        const std::set<std::string> expected(argv + 3, argv + argc);

        Check(pe.Machine() == 0x8664, "machine is x86-64");
        Check(pe.IsDll(), "file is a DLL");

        std::size_t unnamed = 0;
        const std::set<std::string> exported = pe.ExportedNames(&unnamed);
        Check(exported == expected, "exports exactly " + Join(expected) + " (found " + Join(exported) + ")");
        Check(unnamed == 0, "no export without a name");

        for (const std::string& library : pe.ImportedLibraries())
            Check(IsSystemLibrary(library), "imports system library " + library);

        const auto pipl = pe.Resource("PIPL", 16000);
        Check(pipl.has_value(), "has resource PIPL 16000");
        if (pipl) {
            Check(pipl->size() == description.size(), "resource is " + std::to_string(description.size()) +
                                                           " bytes (" + std::to_string(pipl->size()) + ")");
            Check(*pipl == description, "resource equals the generated description byte for byte");
        }
    } catch (const testhost::PeFileError& e) {
        Check(false, std::string("readable PE file: ") + e.what());
    }
    return failures == 0 ? 0 : 1;
}
