// The built module files as a host finds them before it loads the code: what
// they export and the static description they carry.
#ifndef _WIN32
#include <elf.h>
#endif
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "HostInterface.h"
#include "KestruneModulePaths.h"
#include "ModuleFaultHooks.h"
#include "PeFile.h"
#include "StaticDescription.h"

namespace {

// Names of the symbols a module defines and lets others link to.
std::set<std::string> ExportedSymbols(const std::string& path) {
#ifdef _WIN32
    // On Windows the names come from the PE export table; exports with only an ordinal are counted
    // and must be none.
    std::size_t unnamed = 0;
    std::set<std::string> exported = testhost::PeFile::Read(path).ExportedNames(&unnamed);
    EXPECT_EQ(unnamed, 0u) << "exports without a name";
    return exported;
#else
    // On other platforms the dynamic symbol table and its string table are read straight from the
    // ELF file.
    const std::vector<std::uint8_t> symbols = testhost::ReadElfSection(path, ".dynsym");
    const std::vector<std::uint8_t> names = testhost::ReadElfSection(path, ".dynstr");
    std::set<std::string> exported;
    // Steps over whole 64-bit entries; a partial entry at the end is ignored.
    for (std::size_t at = 0; at + sizeof(Elf64_Sym) <= symbols.size(); at += sizeof(Elf64_Sym)) {
        Elf64_Sym sym;
        // memcpy copies the entry out, so no misaligned read of section bytes happens.
        std::memcpy(&sym, symbols.data() + at, sizeof sym);
        const unsigned bind = ELF64_ST_BIND(sym.st_info);
        // Skips imports, which have no section, and symbols whose binding is not global, weak or
        // unique.
        if (sym.st_shndx == SHN_UNDEF || (bind != STB_GLOBAL && bind != STB_WEAK && bind != STB_GNU_UNIQUE)) continue;
        if (sym.st_name >= names.size()) {
            ADD_FAILURE() << "symbol name outside .dynstr";
            continue;
        }
        // The name runs from its offset in .dynstr up to the next zero byte.
        exported.insert(reinterpret_cast<const char*>(names.data()) + sym.st_name);
    }
    return exported;
#endif
}

std::vector<std::uint8_t> FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> FromHex(const std::string& hex) {
    std::vector<std::uint8_t> bytes;
    // Two hex digits per byte; a trailing odd digit is dropped.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// The description byte for byte: the header, then each property's vendor,
// code, id, data length and padded data, four-character codes reversed.
const char* const kExpectedDescription[] = {
    "0100" "00000000" "0c000000",
    "4d494238" "646e696b" "00000000" "04000000" "544b4665",  // kind: eFKT
    "4d494238" "656d616e" "00000000" "14000000" "11" "56616e7472656c205461766f72696e2032" "0000",  // name
    "4d494238" "67746163" "00000000" "14000000" "12" "56616e7472656c20416c676f726974686d73" "00",  // catg
    "4d494238" "34363638" "00000000" "10000000" "456e747279506f696e7446756e63" "0000",  // 8664: EntryPointFunc
    "4d494238" "52565065" "00000000" "04000000" "0200" "0100",                          // ePVR 2.1
    "4d494238" "52565365" "00000000" "04000000" "0d00" "0200",                          // eSVR 13.2
    "4d494238" "52455665" "00000000" "04000000" "00001000",                              // eVER
    "4d494238" "464e4965" "00000000" "02000000" "0000" "0000",                          // eINF
    "4d494238" "4f4c4765" "00000000" "04000000" "40000002",                              // eGLO
    "4d494238" "324c4765" "00000000" "04000000" "00140000",                              // eGL2
    "4d494238" "414e4d65" "00000000" "10000000" "0d" "41444245204b65737472756e65" "0000",  // eMNA
    "4d494238" "4c466561" "00000000" "04000000" "00000000",                              // aeFL
};

std::vector<std::uint8_t> ExpectedDescription() {
    std::string hex;
    // The table's parts are joined in order into one hex string before conversion.
    for (const char* part : kExpectedDescription) hex += part;
    return FromHex(hex);
}

TEST(ModuleFile, ShippedModuleExportsOnlyTheEntryPoint) {
    // The shipped module must export nothing but the entry point.
    EXPECT_EQ(ExportedSymbols(KESTRUNE_MODULE_PATH), std::set<std::string>{PF_ENTRY_POINT_NAME});
}

TEST(ModuleFile, FaultInjectionVariantAddsOnlyItsHooks) {
    // The fault-injection build may add exactly its three hook names and nothing else.
    EXPECT_EQ(ExportedSymbols(KESTRUNE_FAULTS_MODULE_PATH),
              (std::set<std::string>{PF_ENTRY_POINT_NAME, ZO_FAIL_ALLOCATIONS_AFTER_NAME,
                                     ZO_THROW_FROM_ALLOCATIONS_AFTER_NAME,
                                     ZO_START_THREAD_FROM_ALLOCATIONS_AFTER_NAME}));
}

TEST(ModuleFile, GeneratedDescriptionIsTheExpectedBytes) {
    const std::vector<std::uint8_t> generated = FileBytes(KESTRUNE_DESCRIPTION_PATH);
    // The generated description file must be exactly 306 bytes and match the table byte for byte.
    EXPECT_EQ(generated.size(), 306u);
    EXPECT_EQ(generated, ExpectedDescription());
}

TEST(ModuleFile, EachModuleCarriesTheGeneratedDescription) {
    const std::vector<std::uint8_t> generated = FileBytes(KESTRUNE_DESCRIPTION_PATH);
    // Both builds must embed the same bytes as the generated file.
    for (const char* module : {KESTRUNE_MODULE_PATH, KESTRUNE_FAULTS_MODULE_PATH})
        EXPECT_EQ(testhost::ReadModuleDescriptionBytes(module), generated) << module;
}

}  // namespace
