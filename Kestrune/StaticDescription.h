// The static effect description that a host reads before it loads the module:
// one generator, used both for the copy inside the Linux module and for the
// raw bytes that the Windows build carries as a resource.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "KestruneDeclaration.h"

namespace kestrune {

namespace description {

// Four-character codes are stored as little-endian numbers of their
// characters, so their bytes read backwards.
struct FourCC {
    char chars[5];
};

// Emits the description into a sink that either counts or stores bytes.
template <class Sink>
constexpr void Emit(Sink& out) {
    const auto u16 = [&](std::uint16_t v) {
        out.Put(static_cast<std::uint8_t>(v));
        out.Put(static_cast<std::uint8_t>(v >> 8));
    };
    const auto u32 = [&](std::uint32_t v) {
        for (int shift = 0; shift < 32; shift += 8) out.Put(static_cast<std::uint8_t>(v >> shift));
    };
    const auto code = [&](FourCC c) {
        for (int i = 3; i >= 0; --i) out.Put(static_cast<std::uint8_t>(c.chars[i]));
    };
    const auto padded = [](std::size_t n) { return static_cast<std::uint32_t>((n + 3) & ~std::size_t{3}); };
    const auto zeros = [&](std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) out.Put(0);
    };
    const auto header = [&](FourCC property, std::uint32_t length) {
        code({"8BIM"});
        code(property);
        u32(0);
        u32(length);
    };
    const auto counted = [&](FourCC property, std::string_view text) {
        const std::uint32_t length = padded(1 + text.size());
        header(property, length);
        out.Put(static_cast<std::uint8_t>(text.size()));
        for (char c : text) out.Put(static_cast<std::uint8_t>(c));
        zeros(length - 1 - text.size());
    };
    const auto number = [&](FourCC property, std::uint32_t value) {
        header(property, 4);
        u32(value);
    };
    const auto versions = [&](FourCC property, std::uint16_t major, std::uint16_t minor) {
        header(property, 4);
        u16(major);
        u16(minor);
    };

    u16(1);
    u32(0);
    u32(12);

    header({"kind"}, 4);
    code({"eFKT"});
    counted({"name"}, kEffectName);
    counted({"catg"}, kCategory);
    {
        const std::uint32_t length = padded(kEntryPointName.size() + 1);
        header({"8664"}, length);
        for (char c : kEntryPointName) out.Put(static_cast<std::uint8_t>(c));
        zeros(length - kEntryPointName.size());
    }
    versions({"ePVR"}, kDescriptionVersionMajor, kDescriptionVersionMinor);
    versions({"eSVR"}, kInterfaceVersionMajor, kInterfaceVersionMinor);
    number({"eVER"}, kVersion);
    header({"eINF"}, 2);
    u16(0);
    zeros(2);
    number({"eGLO"}, kOutFlags);
    number({"eGL2"}, kOutFlags2);
    counted({"eMNA"}, kMatchName);
    number({"aeFL"}, 0);
}

struct Counter {
    std::size_t size = 0;
    constexpr void Put(std::uint8_t) { ++size; }
};

template <std::size_t N>
struct Writer {
    std::array<std::uint8_t, N> bytes{};
    std::size_t at = 0;
    constexpr void Put(std::uint8_t b) { bytes[at++] = b; }
};

constexpr std::size_t Size() {
    Counter counter;
    Emit(counter);
    return counter.size;
}

}  // namespace description

inline constexpr std::size_t kStaticDescriptionSize = description::Size();
static_assert(kStaticDescriptionSize == 306);

constexpr std::array<std::uint8_t, kStaticDescriptionSize> MakeStaticDescription() {
    description::Writer<kStaticDescriptionSize> writer;
    description::Emit(writer);
    return writer.bytes;
}

}  // namespace kestrune
