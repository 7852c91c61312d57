#include "ImageFile.h"

#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <ImfOutputFile.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace testhost {

namespace {

// A bigger picture is refused before any memory is taken for it, so that a
// corrupt header cannot ask for gigabytes; the host's rowbytes are 32-bit too.
constexpr std::int64_t kMaxPixels = std::int64_t{1} << 26;
constexpr std::int64_t kMaxSide = 1 << 16;

std::string SystemError(const std::string& what, const std::string& path) {
    return what + " '" + path + "': " + std::strerror(errno);
}

void CheckSize(std::int64_t width, std::int64_t height, const std::string& path) {
    if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide || width * height > kMaxPixels)
        throw ImageFileError("'" + path + "': unsupported image size " + std::to_string(width) + " x " +
                             std::to_string(height));
}

// --- PNG -------------------------------------------------------------------
//
// libpng reports errors by longjmp. Everything the jumping code touches lives
// in this record, outside the frame that calls setjmp, and is trivially
// destructible, so the jump skips no destructor.
struct PngJob {
    std::FILE* file = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    unsigned char* pixels = nullptr;
    png_bytep* rows = nullptr;
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bitDepth = 0;
    int channels = 0;
    bool hasAlpha = false;
    char message[256] = "unknown error";
    const RasterImage* source = nullptr;
};

void PngError(png_structp png, png_const_charp message) {
    auto* job = static_cast<PngJob*>(png_get_error_ptr(png));
    std::snprintf(job->message, sizeof job->message, "%s", message);
    png_longjmp(png, 1);
}

void PngWarning(png_structp, png_const_charp) {}

void FreePngJob(PngJob& job, bool reading) {
    if (job.png != nullptr) {
        if (reading)
            png_destroy_read_struct(&job.png, &job.info, nullptr);
        else
            png_destroy_write_struct(&job.png, &job.info);
    }
    std::free(job.rows);
    std::free(job.pixels);
    job.rows = nullptr;
    job.pixels = nullptr;
}

// Returns false with job->message set on failure.
bool ReadPngPixels(PngJob* job) {
    job->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, job, PngError, PngWarning);
    if (job->png == nullptr) return false;
    job->info = png_create_info_struct(job->png);
    if (job->info == nullptr) return false;
    if (setjmp(png_jmpbuf(job->png))) return false;

    png_init_io(job->png, job->file);
    png_set_user_limits(job->png, kMaxSide, kMaxSide);
    png_read_info(job->png, job->info);
    const int colorType = png_get_color_type(job->png, job->info);
    if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(job->png);
    if (png_get_bit_depth(job->png, job->info) < 8) png_set_expand_gray_1_2_4_to_8(job->png);
    if (png_get_valid(job->png, job->info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(job->png);
    if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(job->png);
    if (png_get_bit_depth(job->png, job->info) == 16) png_set_swap(job->png);  // native byte order
    png_set_interlace_handling(job->png);
    png_read_update_info(job->png, job->info);

    job->width = png_get_image_width(job->png, job->info);
    job->height = png_get_image_height(job->png, job->info);
    job->bitDepth = png_get_bit_depth(job->png, job->info);
    job->channels = png_get_channels(job->png, job->info);
    job->hasAlpha = job->channels == 4;
    if (job->width < 1 || job->height < 1 || std::int64_t{job->width} * job->height > kMaxPixels) {
        std::snprintf(job->message, sizeof job->message, "unsupported image size %u x %u",
                      static_cast<unsigned>(job->width), static_cast<unsigned>(job->height));
        return false;
    }
    const std::size_t rowBytes = png_get_rowbytes(job->png, job->info);
    job->pixels = static_cast<unsigned char*>(std::malloc(rowBytes * job->height));
    job->rows = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * job->height));
    if (job->pixels == nullptr || job->rows == nullptr) {
        std::snprintf(job->message, sizeof job->message, "out of memory");
        return false;
    }
    for (png_uint_32 y = 0; y < job->height; ++y) job->rows[y] = job->pixels + rowBytes * y;
    png_read_image(job->png, job->rows);
    png_read_end(job->png, nullptr);
    return true;
}

RasterImage ReadPng(const std::string& path, std::FILE* file) {
    PngJob job;
    job.file = file;
    const bool ok = ReadPngPixels(&job);
    if (!ok || (job.bitDepth != 8 && job.bitDepth != 16) || (job.channels != 3 && job.channels != 4)) {
        const std::string message = ok ? "unsupported PNG layout" : job.message;
        FreePngJob(job, true);
        throw ImageFileError("'" + path + "': not a readable PNG file (" + message + ")");
    }
    RasterImage image;
    image.depth = job.bitDepth == 16 ? SampleDepth::Sixteen : SampleDepth::Eight;
    image.width = static_cast<int>(job.width);
    image.height = static_cast<int>(job.height);
    image.hasAlpha = job.hasAlpha;
    const float opaque = FileFullScale(image.depth);
    try {
        image.rgba.resize(static_cast<std::size_t>(image.width) * image.height * 4);
    } catch (...) {
        FreePngJob(job, true);
        throw;
    }
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            float* out = image.Pixel(x, y);
            const std::size_t at = static_cast<std::size_t>(x) * job.channels;
            for (int c = 0; c < 4; ++c) {
                if (c == job.channels) {
                    out[c] = opaque;
                } else if (job.bitDepth == 16) {
                    std::uint16_t v;
                    std::memcpy(&v, job.rows[y] + (at + c) * 2, 2);
                    out[c] = v;
                } else {
                    out[c] = job.rows[y][at + c];
                }
            }
        }
    }
    FreePngJob(job, true);
    return image;
}

bool WritePngPixels(PngJob* job) {
    job->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, job, PngError, PngWarning);
    if (job->png == nullptr) return false;
    job->info = png_create_info_struct(job->png);
    if (job->info == nullptr) return false;
    if (setjmp(png_jmpbuf(job->png))) return false;

    png_init_io(job->png, job->file);
    png_set_IHDR(job->png, job->info, job->width, job->height, job->bitDepth,
                 job->hasAlpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(job->png, job->info);
    if (job->bitDepth == 16) png_set_swap(job->png);
    png_write_image(job->png, job->rows);
    png_write_end(job->png, nullptr);
    return true;
}

// Samples out of a channel's range are clamped; the host scale is mapped
// before this, so only a misbehaving plug-in could produce them.
template <typename Sample>
Sample ToSample(float value, float max) {
    if (!(value > 0.0f)) return 0;
    if (value >= max) return static_cast<Sample>(max);
    return static_cast<Sample>(value + 0.5f);
}

void WritePng(const std::string& path, std::FILE* file, const RasterImage& image) {
    PngJob job;
    job.file = file;
    job.width = static_cast<png_uint_32>(image.width);
    job.height = static_cast<png_uint_32>(image.height);
    job.bitDepth = image.depth == SampleDepth::Sixteen ? 16 : 8;
    job.channels = image.hasAlpha ? 4 : 3;
    job.hasAlpha = image.hasAlpha;
    const std::size_t sampleBytes = job.bitDepth / 8;
    const std::size_t rowBytes = static_cast<std::size_t>(image.width) * job.channels * sampleBytes;
    job.pixels = static_cast<unsigned char*>(std::malloc(rowBytes * image.height));
    job.rows = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * image.height));
    bool ok = job.pixels != nullptr && job.rows != nullptr;
    if (ok) {
        const float max = FileFullScale(image.depth);
        for (int y = 0; y < image.height; ++y) {
            job.rows[y] = job.pixels + rowBytes * y;
            for (int x = 0; x < image.width; ++x) {
                const float* in = image.Pixel(x, y);
                for (int c = 0; c < job.channels; ++c) {
                    unsigned char* at = job.rows[y] + (static_cast<std::size_t>(x) * job.channels + c) * sampleBytes;
                    if (job.bitDepth == 16) {
                        const std::uint16_t v = ToSample<std::uint16_t>(in[c], max);
                        std::memcpy(at, &v, 2);
                    } else {
                        *at = ToSample<std::uint8_t>(in[c], max);
                    }
                }
            }
        }
        ok = WritePngPixels(&job);
    } else {
        std::snprintf(job.message, sizeof job.message, "out of memory");
    }
    const std::string message = job.message;
    FreePngJob(job, false);
    if (!ok) throw ImageFileError("'" + path + "': cannot write PNG (" + message + ")");
}

// --- OpenEXR ---------------------------------------------------------------

RasterImage ReadExr(const std::string& path) {
    try {
        Imf::InputFile file(path.c_str());
        const Imath::Box2i window = file.header().dataWindow();
        const std::int64_t width = std::int64_t{window.max.x} - window.min.x + 1;
        const std::int64_t height = std::int64_t{window.max.y} - window.min.y + 1;
        CheckSize(width, height, path);
        const Imf::ChannelList& channels = file.header().channels();
        const bool rgb = channels.findChannel("R") || channels.findChannel("G") || channels.findChannel("B");
        const bool luma = !rgb && channels.findChannel("Y");
        if (!rgb && !luma) throw ImageFileError("'" + path + "': OpenEXR file has no R, G, B or Y channel");

        RasterImage image;
        image.depth = SampleDepth::Float;
        image.width = static_cast<int>(width);
        image.height = static_cast<int>(height);
        image.hasAlpha = channels.findChannel("A") != nullptr;
        image.rgba.resize(static_cast<std::size_t>(width) * height * 4);
        const std::size_t xStride = 4 * sizeof(float);
        const std::size_t yStride = xStride * image.width;
        Imf::FrameBuffer frame;
        const char* names[3] = {"R", "G", "B"};
        // One slice per channel name: luma goes to red and is copied to the others below.
        for (int c = 0; c < (luma ? 1 : 3); ++c)
            frame.insert(luma ? "Y" : names[c],
                         Imf::Slice::Make(Imf::FLOAT, image.rgba.data() + c, window, xStride, yStride, 1, 1, 0.0));
        frame.insert("A", Imf::Slice::Make(Imf::FLOAT, image.rgba.data() + 3, window, xStride, yStride, 1, 1, 1.0));
        file.setFrameBuffer(frame);
        file.readPixels(window.min.y, window.max.y);
        if (luma)
            for (std::size_t i = 0; i < image.rgba.size(); i += 4)
                image.rgba[i + 1] = image.rgba[i + 2] = image.rgba[i];
        return image;
    } catch (const ImageFileError&) {
        throw;
    } catch (const std::exception& e) {
        throw ImageFileError("'" + path + "': not a readable OpenEXR file (" + e.what() + ")");
    }
}

void WriteExr(const std::string& path, const std::string& tempPath, const RasterImage& image) {
    try {
        Imf::Header header(image.width, image.height);
        const char* names[4] = {"R", "G", "B", "A"};
        const int count = image.hasAlpha ? 4 : 3;
        for (int c = 0; c < count; ++c) header.channels().insert(names[c], Imf::Channel(Imf::FLOAT));
        Imf::FrameBuffer frame;
        const std::size_t xStride = 4 * sizeof(float);
        const std::size_t yStride = xStride * image.width;
        char* base = reinterpret_cast<char*>(const_cast<float*>(image.rgba.data()));
        for (int c = 0; c < count; ++c)
            frame.insert(names[c], Imf::Slice(Imf::FLOAT, base + c * sizeof(float), xStride, yStride));
        Imf::OutputFile file(tempPath.c_str(), header);
        file.setFrameBuffer(frame);
        file.writePixels(image.height);
    } catch (const std::exception& e) {
        throw ImageFileError("'" + path + "': cannot write OpenEXR (" + e.what() + ")");
    }
}

// Removes the temporary file unless it was renamed into place.
class TempFile {
public:
    explicit TempFile(const std::string& target) {
        const std::size_t slash = target.find_last_of('/');
        const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
        const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
        path_ = dir + "." + base + ".XXXXXX";
        fd_ = mkstemp(path_.data());
        if (fd_ < 0) throw ImageFileError(SystemError("cannot create a file beside", target));
        // mkstemp makes it private; give it the mode an ordinary new file gets.
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(fd_, 0666 & ~mask);
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        if (fd_ >= 0) close(fd_);
        if (!renamed_) unlink(path_.c_str());
    }
    const std::string& Path() const { return path_; }
    // Hands the descriptor over to a stream.
    int Release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void MoveTo(const std::string& target) {
        if (std::rename(path_.c_str(), target.c_str()) != 0)
            throw ImageFileError(SystemError("cannot rename the finished file to", target));
        renamed_ = true;
    }

private:
    std::string path_;
    int fd_ = -1;
    bool renamed_ = false;
};

}  // namespace

RasterImage BlankImage(SampleDepth depth, int width, int height, bool hasAlpha) {
    RasterImage image;
    image.depth = depth;
    image.width = width;
    image.height = height;
    image.hasAlpha = hasAlpha;
    image.rgba.assign(static_cast<std::size_t>(width) * height * 4, 0.0f);
    return image;
}

float FileFullScale(SampleDepth depth) {
    switch (depth) {
        case SampleDepth::Eight: return 255.0f;
        case SampleDepth::Sixteen: return 65535.0f;
        case SampleDepth::Float: break;
    }
    return 1.0f;
}

const char* FileExtension(SampleDepth depth) { return depth == SampleDepth::Float ? ".exr" : ".png"; }

RasterImage ReadImageFile(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) throw ImageFileError(SystemError("cannot open", path));
    unsigned char magic[8] = {};
    const std::size_t got = std::fread(magic, 1, sizeof magic, file);
    static const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    static const unsigned char kExr[4] = {0x76, 0x2f, 0x31, 0x01};
    if (got == 8 && std::memcmp(magic, kPng, 8) == 0) {
        std::rewind(file);
        try {
            RasterImage image = ReadPng(path, file);
            std::fclose(file);
            return image;
        } catch (...) {
            std::fclose(file);
            throw;
        }
    }
    std::fclose(file);
    if (got >= 4 && std::memcmp(magic, kExr, 4) == 0) return ReadExr(path);
    throw ImageFileError("'" + path + "': neither a PNG nor an OpenEXR file");
}

void WriteImageFile(const std::string& path, const RasterImage& image) {
    if (image.width < 1 || image.height < 1 ||
        image.rgba.size() != static_cast<std::size_t>(image.width) * image.height * 4)
        throw ImageFileError("'" + path + "': image to write has no pixels or the wrong sample count");
    TempFile temp(path);
    if (image.depth == SampleDepth::Float) {
        WriteExr(path, temp.Path(), image);
    } else {
        std::FILE* file = fdopen(temp.Release(), "wb");
        if (file == nullptr) throw ImageFileError(SystemError("cannot write", path));
        try {
            WritePng(path, file, image);
        } catch (...) {
            std::fclose(file);
            throw;
        }
        const bool flushed = std::fflush(file) == 0 && fsync(fileno(file)) == 0;
        if (std::fclose(file) != 0 || !flushed) throw ImageFileError(SystemError("cannot write", path));
    }
    temp.MoveTo(path);
}

}  // namespace testhost
