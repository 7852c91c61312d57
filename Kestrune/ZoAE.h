// Conversion of one frame between the host's interleaved ARGB worlds and a
// three-plane float image (red, green, blue), and the render context of the
// current smart render that the conversions read.
//
// Values keep the host's scale; only the representation changes, except that
// a float sample that is not finite enters the planes as a finite stand-in
// (FiniteOrStandIn). Alpha never reaches a plane: the output takes it from
// the input at the same place.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "HostInterface.h"
#include "HostUtilities.h"
#include "ZoAE_Rows.h"
#include "ZoImage.h"

// The host's records, worlds and suite handler of the current smart render.
struct ZoGlobals {
    PF_InData* InData;
    PF_OutData* OutData;
    PF_EffectWorld* InputWorld;
    PF_EffectWorld* OutputWorld;
    AEGP_SuiteHandler* Suites;
};

inline ZoGlobals globals{};

namespace zoae {

// A world as the conversions see it: pixel (0, 0), the pitch in pixels and
// the extent the host gave it.
template <class Pixel>
struct WorldPixels {
    Pixel* origin;
    std::ptrdiff_t pitch;
    std::int32_t width;
    std::int32_t height;

    Pixel* Row(std::int32_t y) const { return origin + static_cast<std::ptrdiff_t>(y) * pitch; }
};

// Rows must start on whole pixels and must not overlap; anything else is not
// a world of this format, and addressing it would leave the world.
template <class Pixel>
void CheckLayout(const PF_EffectWorld* world) {
    constexpr std::int64_t size = sizeof(Pixel);
    const std::int64_t rowbytes = world->rowbytes;
    const std::int64_t row = static_cast<std::int64_t>(std::max(world->width, 0)) * size;
    if (rowbytes % size != 0 || (world->height > 1 && (rowbytes < 0 ? -rowbytes : rowbytes) < row))
        throw static_cast<PF_Err>(PF_Err_INTERNAL_STRUCT_DAMAGED);
}

// A failing pixel access, or one that gives no address, fails the frame
// before any pixel is read or written.
inline void CheckAccess(PF_Err err, const void* address) {
    if (err != PF_Err_NONE) throw err;
    if (address == nullptr) throw static_cast<PF_Err>(PF_Err_INTERNAL_STRUCT_DAMAGED);
}

template <class Pixel>
WorldPixels<Pixel> View(PF_EffectWorld* world, Pixel* origin) {
    // An arithmetic shift, so rows running upward in memory keep their sign.
    return {origin, static_cast<std::ptrdiff_t>(world->rowbytes >> std::countr_zero(sizeof(Pixel))), world->width,
            world->height};
}

// How a conversion asks the host for pixel (0, 0) of a world. Integer worlds
// go through the input record's utility callbacks; float worlds through the
// pixel data suite, held only for the length of one conversion's queries.
template <class Pixel>
class PixelAccess {
public:
    PF_Err Query(PF_EffectWorld* world, Pixel** data) const {
        PF_UtilCallbacks* utils = globals.InData->utils;
        if constexpr (std::is_same_v<Pixel, PF_Pixel8>) {
            if (utils == nullptr || utils->get_pixel_data8 == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
            return utils->get_pixel_data8(world, nullptr, data);
        } else {
            if (utils == nullptr || utils->get_pixel_data16 == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
            return utils->get_pixel_data16(world, nullptr, data);
        }
    }
};

template <>
class PixelAccess<PF_PixelFloat> {
public:
    PixelAccess() : basic_(globals.Suites != nullptr ? globals.Suites->BasicSuite() : nullptr) {
        const void* suite = nullptr;
        if (basic_ == nullptr || basic_->AcquireSuite == nullptr ||
            basic_->AcquireSuite(PF_PIXEL_DATA_SUITE_NAME, PF_PIXEL_DATA_SUITE_VERSION1, &suite) != 0 ||
            suite == nullptr)
            AEGP_SuiteHandler::MissingSuiteError();
        suite_ = static_cast<const PF_PixelDataSuite1*>(suite);
    }
    ~PixelAccess() {
        if (basic_->ReleaseSuite != nullptr)
            basic_->ReleaseSuite(PF_PIXEL_DATA_SUITE_NAME, PF_PIXEL_DATA_SUITE_VERSION1);
    }
    PixelAccess(const PixelAccess&) = delete;
    PixelAccess& operator=(const PixelAccess&) = delete;

    PF_Err Query(PF_EffectWorld* world, PF_PixelFloat** data) const {
        if (suite_->get_pixel_data_float == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
        return suite_->get_pixel_data_float(world, nullptr, data);
    }

private:
    const SPBasicSuite* basic_;
    const PF_PixelDataSuite1* suite_ = nullptr;
};

template <class Pixel>
void ReadWorld(ZoImage& image, const WorldPixels<Pixel>& in) {
    const std::ptrdiff_t step = image.Steps[0] / static_cast<std::ptrdiff_t>(sizeof(float));
    const std::int32_t rows = std::min(image.Size.height, in.height);
    const std::int32_t cols = std::max(std::min(image.Size.width, in.width), 0);
    for (std::int32_t y = 0; y < image.Size.height; ++y) {
        float* r = image.Planes[0] + y * step;
        float* g = image.Planes[1] + y * step;
        float* b = image.Planes[2] + y * step;
        std::int32_t x = 0;
        if (y < rows) {
            ReadRow(in.Row(y), r, g, b, static_cast<std::size_t>(cols));
            x = cols;
        }
        // Where the world has no pixel the planes hold 0 rather than stale memory.
        for (; x < image.Size.width; ++x) r[x] = g[x] = b[x] = 0.0f;
    }
}

template <class Pixel>
void WriteWorld(const ZoImage& image, const WorldPixels<Pixel>& in, const WorldPixels<Pixel>& out) {
    const std::ptrdiff_t step = image.Steps[0] / static_cast<std::ptrdiff_t>(sizeof(float));
    const std::int32_t rows = std::min({image.Size.height, in.height, out.height});
    const std::int32_t cols = std::max(std::min({image.Size.width, in.width, out.width}), 0);
    for (std::int32_t y = 0; y < rows; ++y) {
        WriteRow(image.Planes[0] + y * step, image.Planes[1] + y * step, image.Planes[2] + y * step, in.Row(y),
                 out.Row(y), static_cast<std::size_t>(cols));
    }
}

template <class Pixel>
void FromWorld(ZoImage& image) {
    CheckLayout<Pixel>(globals.InputWorld);
    Pixel* origin = nullptr;
    PF_Err err;
    {
        PixelAccess<Pixel> access;
        err = access.Query(globals.InputWorld, &origin);
    }
    CheckAccess(err, origin);
    ReadWorld(image, View(globals.InputWorld, origin));
}

template <class Pixel>
void ToWorld(const ZoImage& image) {
    CheckLayout<Pixel>(globals.InputWorld);
    CheckLayout<Pixel>(globals.OutputWorld);
    Pixel* in = nullptr;
    Pixel* out = nullptr;
    PF_Err in_err;
    PF_Err out_err = PF_Err_NONE;
    {
        PixelAccess<Pixel> access;
        in_err = access.Query(globals.InputWorld, &in);
        // The output is asked for only when the input answered.
        if (in_err == PF_Err_NONE && in != nullptr) out_err = access.Query(globals.OutputWorld, &out);
    }
    CheckAccess(in_err, in);
    CheckAccess(out_err, out);
    WriteWorld(image, View(globals.InputWorld, in), View(globals.OutputWorld, out));
}

// Calls work.template operator()<Pixel>() for the pixel type of a format;
// a format other than the three does nothing.
template <class Work>
void ForFormat(std::int32_t format, Work&& work) {
    switch (format) {
        case PF_PixelFormat_ARGB8:
            work.template operator()<PF_Pixel8>();
            break;
        case PF_PixelFormat_ARGB16:
            work.template operator()<PF_Pixel16>();
            break;
        case PF_PixelFormat_ARGB32F:
            work.template operator()<PF_PixelFloat>();
            break;
        default:
            break;
    }
}

}  // namespace zoae

// A new three-plane image of `size` holding red, green and blue of the input
// world of `globals`, in the host's scale, float samples that are not finite
// as their stand-ins. A format other than the three leaves the planes
// allocated and unfilled.
inline ZoImage ConvertFromAE(IppiSize size, std::int32_t format) {
    ZoImage image(size, 3);
    zoae::ForFormat(format, [&]<class Pixel>() { zoae::FromWorld<Pixel>(image); });
    return image;
}

// Writes planes 0, 1 and 2 of the image into the output world of `globals`,
// alpha from the input world at the same place. 8-bit and 16-bit channels
// take the low bits of the value truncated to a 32-bit integer; float
// channels are copied. A format other than the three writes nothing.
inline void ConvertToAE(ZoImage& image, std::int32_t format) {
    zoae::ForFormat(format, [&]<class Pixel>() { zoae::ToWorld<Pixel>(image); });
}
