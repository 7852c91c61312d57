// Image files of the test host: 8-bit and 16-bit PNG, half and float OpenEXR.
//
// Samples are kept at the file's own scale (0..255, 0..65535, or the floats as
// stored), interleaved red, green, blue, alpha. Mapping them into the host's
// scale is the business of HostImage.h.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace testhost {

enum class SampleDepth { Eight, Sixteen, Float };

// An ancillary PNG chunk as the file stored it: its type, data and place.
struct PngChunk {
    std::string type;  // four letters
    std::vector<unsigned char> data;
    bool afterImage = false;  // after the image data (IDAT), not before it
};

// What a PNG file held beside its samples, written back with the result.
struct PngKept {
    // The file stored grey (or grey and alpha) samples: the result is written
    // as grey again when its red, green and blue are equal.
    bool grey = false;
    // Its colour description and metadata (iCCP, sRGB, gAMA, cHRM, pHYs,
    // tEXt, zTXt, iTXt, eXIf), in the file's order, unchanged.
    std::vector<PngChunk> chunks;
};

struct ExrContents;  // ExrFile.h

struct RasterImage {
    SampleDepth depth = SampleDepth::Eight;
    int width = 0;
    int height = 0;
    // Whether the file had an alpha channel; without one, alpha is opaque and
    // the image is written back without it.
    bool hasAlpha = false;
    // width * height * 4 samples, row after row, R G B A.
    std::vector<float> rgba;
    // PNG only.
    PngKept png;
    // Read from OpenEXR: the file's header and its channels other than the
    // colour, written back with the image.
    std::shared_ptr<const ExrContents> exr;

    float* Pixel(int x, int y) { return rgba.data() + (static_cast<std::size_t>(y) * width + x) * 4; }
    const float* Pixel(int x, int y) const {
        return rgba.data() + (static_cast<std::size_t>(y) * width + x) * 4;
    }
};

// An image of the given size with every sample 0.
RasterImage BlankImage(SampleDepth depth, int width, int height, bool hasAlpha);

// Largest sample value of a depth in the file's scale (1 for float).
float FileFullScale(SampleDepth depth);

class ImageFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What reading a file cost, for those who watch it.
struct ReadReport {
    // The largest block of memory the PNG decoder asked for (0 for OpenEXR).
    std::size_t largestDecoderBlock = 0;
};

// Reads a PNG (any colour type; 8-bit and 16-bit kept, lower depths widened to
// 8; with the chunks PngKept lists, and refused when one of them cannot be
// kept: damaged, or more than a file may hold) or an OpenEXR file (colour read
// as 32-bit float; a luminance/chroma one, Y with RY and BY, is turned into
// red, green and blue; Y alone is grey; the header and every other channel
// kept as stored in `exr`). An OpenEXR file that the tool could not write back
// whole is refused before its pixels are read: one of several parts, deep
// data, or levels of resolution. The format
// is told by the file's signature, not by its name. Only a regular file is
// read: a FIFO, a device or a directory is refused without waiting on it.
// Throws ImageFileError, whose message names the file as given.
RasterImage ReadImageFile(const std::string& path, ReadReport* report = nullptr);

// Writes PNG for 8 and 16 bits, OpenEXR for float, with alpha only if the
// image has it. A PNG is grey when image.png says so and the samples allow,
// with image.png's chunks. OpenEXR is written with the header and the other
// channels of `exr`, red, green, blue and alpha in the pixel types it gives
// (32-bit float and PIZ compression without it), as OutputFile.h tells: a file
// appears under its name only once it is complete, a symbolic link is written
// through, a character device is written straight into. Throws
// ImageFileError and leaves nothing behind on failure. Defined in
// OutputFile.cpp.
void WriteImageFile(const std::string& path, const RasterImage& image);

// The file name extension that suits a depth: ".png" or ".exr".
const char* FileExtension(SampleDepth depth);

}  // namespace testhost
