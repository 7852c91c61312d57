#include "ImageFile.h"

#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <IexBaseExc.h>
#include <ImfArray.h>
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfInputFile.h>
#include <ImfMultiPartInputFile.h>
#include <ImfPartType.h>
#include <ImfRgbaFile.h>
#include <ImfTileDescriptionAttribute.h>
#include <ImfVersion.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>

#include "ExrFile.h"
#include "ExrHeaderWalk.h"
#include "RegularFile.h"

namespace testhost {

namespace {

// A bigger picture is refused before any memory is taken for it, so that a
// corrupt header cannot ask for gigabytes; the host's rowbytes are 32-bit too.
constexpr std::int64_t kMaxPixels = std::int64_t{1} << 26;
constexpr std::int64_t kMaxSide = 1 << 16;

std::string SystemError(const std::string& what, const std::string& path) {
    return what + " '" + path + "': " + std::strerror(errno);
}

std::string SizeText(std::int64_t width, std::int64_t height) {
    return std::to_string(width) + " x " + std::to_string(height);
}

// The same words for every format.
void CheckSize(std::int64_t width, std::int64_t height, const std::string& path) {
    if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide || width * height > kMaxPixels)
        throw ImageFileError("'" + path + "': unsupported image size " + SizeText(width, height) + " (at most " +
                             std::to_string(kMaxSide) + " pixels a side and " + std::to_string(kMaxPixels) +
                             " in all)");
}

// Running out of memory while reading, told with the file and the frame size
// that needed it.
ImageFileError NoMemory(const std::string& path, std::int64_t width, std::int64_t height) {
    const std::int64_t megabytes = (width * height * 4 * static_cast<std::int64_t>(sizeof(float)) + (1 << 20) - 1) >> 20;
    return ImageFileError("'" + path + "': not enough memory to read a " + SizeText(width, height) +
                          " image (its samples alone take " + std::to_string(megabytes) + " MB)");
}

// --- PNG reading ---------------------------------------------------------------
//
// libpng reports errors by longjmp. Everything the jumping code touches lives
// in this record, outside the frame that calls setjmp, and is trivially
// destructible, so the jump skips no destructor.
struct PngReader {
    std::FILE* file = nullptr;
    std::uint64_t fileSize = 0;
    png_structp png = nullptr;
    png_infop info = nullptr;
    unsigned char* pixels = nullptr;
    png_bytep* rows = nullptr;
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bitDepth = 0;
    int channels = 0;
    bool hasAlpha = false;
    bool grey = false;  // the file's own colour type is grey or grey and alpha
    bool outOfMemory = false;
    std::size_t largestBlock = 0;  // the largest block the decoder asked for
    char message[256] = "unknown error";
    char warning[256] = "";  // the first warning, told with a failure
    char readError[200] = "";
    // The first kept chunk that could not be kept, and why.
    char lostChunk[5] = "";
    char lostWhy[200] = "";
};

// Ancillary chunks a result keeps, its colour description and metadata: read
// as they are stored, neither decompressed nor interpreted, and written back
// unchanged. Five bytes each.
const png_byte kKeptChunks[] = "iCCP\0sRGB\0gAMA\0cHRM\0pHYs\0tEXt\0zTXt\0iTXt\0eXIf\0";
constexpr int kKeptChunkCount = (sizeof kKeptChunks - 1) / 5;

// At most this many are kept from one file; libpng's cache limit counts two
// more than the chunks it stores.
constexpr int kMaxKeptChunks = 30;

bool IsKept(png_uint_32 type) {
    for (int i = 0; i < kKeptChunkCount; ++i) {
        const png_byte* name = kKeptChunks + i * 5;
        if (((png_uint_32{name[0]} << 24) | (png_uint_32{name[1]} << 16) | (png_uint_32{name[2]} << 8) | name[3]) ==
            type)
            return true;
    }
    return false;
}

void PngReadError(png_structp png, png_const_charp message) {
    auto* r = static_cast<PngReader*>(png_get_error_ptr(png));
    std::snprintf(r->message, sizeof r->message, "%s", message);
    png_longjmp(png, 1);
}

// A warning while a kept chunk is read means that libpng dropped it (over
// the limits) or that it is damaged (a CRC that does not match, which libpng
// would let through and a rewrite would make look sound).
void PngReadWarning(png_structp png, png_const_charp message) {
    auto* r = static_cast<PngReader*>(png_get_error_ptr(png));
    if (r->warning[0] == '\0') std::snprintf(r->warning, sizeof r->warning, "%s", message);
    const png_uint_32 type = png_get_io_chunk_type(png);
    if (r->lostChunk[0] != '\0' || !IsKept(type)) return;
    for (int i = 0; i < 4; ++i) r->lostChunk[i] = static_cast<char>((type >> (24 - 8 * i)) & 0xff);
    // libpng puts the chunk's name in front: "iCCP: CRC error".
    const char* why = message;
    if (std::strncmp(why, r->lostChunk, 4) == 0 && std::strncmp(why + 4, ": ", 2) == 0) why += 6;
    std::snprintf(r->lostWhy, sizeof r->lostWhy, "%s", why);
}

png_voidp PngAllocate(png_structp png, png_alloc_size_t size) {
    auto* r = static_cast<PngReader*>(png_get_mem_ptr(png));
    r->largestBlock = std::max<std::size_t>(r->largestBlock, size);
    void* block = std::malloc(size);
    if (block == nullptr) r->outOfMemory = true;
    return block;
}

void PngRelease(png_structp, png_voidp block) { std::free(block); }

// libpng's own reader says "Read Error" for both a short file and a failing
// disk; this one tells them apart.
void PngRead(png_structp png, png_bytep data, std::size_t length) {
    auto* r = static_cast<PngReader*>(png_get_io_ptr(png));
    if (std::fread(data, 1, length, r->file) == length) return;
    if (std::ferror(r->file))
        std::snprintf(r->readError, sizeof r->readError, "cannot read the file: %s", std::strerror(errno));
    else
        std::snprintf(r->readError, sizeof r->readError, "the file ends early, it is cut short");
    png_error(png, r->readError);
}

void FreePngReader(PngReader& r) {
    if (r.png != nullptr) png_destroy_read_struct(&r.png, &r.info, nullptr);
    std::free(r.rows);
    std::free(r.pixels);
    r.rows = nullptr;
    r.pixels = nullptr;
}

// Ancillary chunks that may hold any amount of data and that the tool has no
// use for: skipped unread, never allocated or decompressed. Five bytes each.
const png_byte kSkippedChunks[] = "sPLT\0pCAL\0sCAL\0";
constexpr int kSkippedChunkCount = (sizeof kSkippedChunks - 1) / 5;

// Returns false with r->message set on failure.
bool ReadPngPixels(PngReader* r) {
    r->png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, r, PngReadError, PngReadWarning, r, PngAllocate,
                                      PngRelease);
    if (r->png == nullptr) return false;
    r->info = png_create_info_struct(r->png);
    if (r->info == nullptr) return false;
    if (setjmp(png_jmpbuf(r->png))) return false;

    png_set_read_fn(r->png, r, PngRead);
    // What a file may cost is bounded by its pixels, within the tool's own cap
    // (checked before libpng runs), and by its size: no chunk can hold more
    // than the file does, so a chunk that claims more is refused before any
    // memory is taken for it.
    png_set_user_limits(r->png, kMaxSide, kMaxSide);
    png_set_chunk_malloc_max(r->png, std::max<std::uint64_t>(r->fileSize, 1));
    png_set_chunk_cache_max(r->png, kMaxKeptChunks + 2);
    png_set_keep_unknown_chunks(r->png, PNG_HANDLE_CHUNK_NEVER, kSkippedChunks, kSkippedChunkCount);
    png_set_keep_unknown_chunks(r->png, PNG_HANDLE_CHUNK_ALWAYS, kKeptChunks, kKeptChunkCount);
    png_read_info(r->png, r->info);
    const int colorType = png_get_color_type(r->png, r->info);
    r->grey = (colorType & PNG_COLOR_MASK_COLOR) == 0;
    if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(r->png);
    if (png_get_bit_depth(r->png, r->info) < 8) png_set_expand_gray_1_2_4_to_8(r->png);
    if (png_get_valid(r->png, r->info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(r->png);
    if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(r->png);
    if (png_get_bit_depth(r->png, r->info) == 16) png_set_swap(r->png);  // native byte order
    png_set_interlace_handling(r->png);
    png_read_update_info(r->png, r->info);

    r->width = png_get_image_width(r->png, r->info);
    r->height = png_get_image_height(r->png, r->info);
    r->bitDepth = png_get_bit_depth(r->png, r->info);
    r->channels = png_get_channels(r->png, r->info);
    r->hasAlpha = r->channels == 4;
    if (r->width < 1 || r->height < 1 || r->width > kMaxSide || r->height > kMaxSide ||
        std::int64_t{r->width} * r->height > kMaxPixels) {
        std::snprintf(r->message, sizeof r->message, "unsupported image size %u x %u",
                      static_cast<unsigned>(r->width), static_cast<unsigned>(r->height));
        return false;
    }
    const std::size_t rowBytes = png_get_rowbytes(r->png, r->info);
    r->pixels = static_cast<unsigned char*>(std::malloc(rowBytes * r->height));
    r->rows = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * r->height));
    if (r->pixels == nullptr || r->rows == nullptr) {
        r->outOfMemory = true;
        return false;
    }
    for (png_uint_32 y = 0; y < r->height; ++y) r->rows[y] = r->pixels + rowBytes * y;
    png_read_image(r->png, r->rows);
    png_read_end(r->png, r->info);  // the chunks after the image data go with those before
    return true;
}

// The size its IHDR chunk gives, checked before libpng reads it, so that a
// picture too big is refused in the same words as any other format. Leaves
// a file without IHDR first for libpng to refuse.
void CheckPngSize(const std::string& path, const unsigned char (&start)[24]) {
    const auto u32 = [&](int at) {
        return (std::uint32_t{start[at]} << 24) | (std::uint32_t{start[at + 1]} << 16) |
               (std::uint32_t{start[at + 2]} << 8) | std::uint32_t{start[at + 3]};
    };
    if (std::memcmp(start + 12, "IHDR", 4) == 0) CheckSize(u32(16), u32(20), path);
}

// A kept chunk in a user's words.
const char* ChunkWords(const std::string& type) {
    static const char* const kWords[][2] = {{"iCCP", "the ICC colour profile"}, {"sRGB", "the sRGB colour space"},
                                            {"gAMA", "the gamma"},             {"cHRM", "the chromaticities"},
                                            {"pHYs", "the pixel size"},        {"tEXt", "text"},
                                            {"zTXt", "compressed text"},       {"iTXt", "international text"},
                                            {"eXIf", "the Exif data"}};
    for (const auto& words : kWords)
        if (type == words[0]) return words[1];
    return "metadata";
}

// Why a chunk that a result must keep stops the read.
std::string LostChunkMessage(const std::string& path, const PngReader& r) {
    const std::string type(r.lostChunk, 4);
    std::string message = "'" + path + "': its " + type + " chunk (" + ChunkWords(type) + ") cannot be kept: ";
    if (std::strstr(r.lostWhy, "CRC") != nullptr)
        message += "it is damaged, its CRC does not match its contents";
    else if (std::strstr(r.lostWhy, "chunk cache") != nullptr)
        message += "the file holds more than " + std::to_string(kMaxKeptChunks) +
                   " chunks of colour description and metadata, the most a result keeps";
    else
        message += r.lostWhy;
    return message + "; the file is refused, so that no result goes without it";
}

// The kept chunks libpng stored, in the file's order.
std::vector<PngChunk> KeptChunks(const PngReader& r) {
    png_unknown_chunkp list = nullptr;
    const int count = png_get_unknown_chunks(r.png, r.info, &list);
    std::vector<PngChunk> chunks(static_cast<std::size_t>(std::max(count, 0)));
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        chunks[i].type.assign(reinterpret_cast<const char*>(list[i].name), 4);
        chunks[i].data.assign(list[i].data, list[i].data + list[i].size);
        chunks[i].afterImage = (list[i].location & PNG_AFTER_IDAT) != 0;
    }
    return chunks;
}

RasterImage ReadPng(const std::string& path, std::FILE* file, std::uint64_t fileSize, ReadReport* report) {
    PngReader r;
    r.file = file;
    r.fileSize = fileSize;
    const bool ok = ReadPngPixels(&r);
    if (report != nullptr) report->largestDecoderBlock = r.largestBlock;
    if (!ok && r.outOfMemory && r.width > 0) {
        const ImageFileError error = NoMemory(path, r.width, r.height);
        FreePngReader(r);
        throw error;
    }
    if (!ok || (r.bitDepth != 8 && r.bitDepth != 16) || (r.channels != 3 && r.channels != 4)) {
        std::string message = ok ? "unsupported PNG layout" : r.message;
        if (!ok && r.outOfMemory) message = "not enough memory (" + message + ")";
        if (!ok && r.warning[0] != '\0' && message.find(r.warning) == std::string::npos)
            message += " (" + std::string(r.warning) + ")";
        FreePngReader(r);
        throw ImageFileError("'" + path + "': not a readable PNG file: " + message);
    }
    if (r.lostChunk[0] != '\0') {
        const ImageFileError error(LostChunkMessage(path, r));
        FreePngReader(r);
        throw error;
    }
    RasterImage image;
    image.depth = r.bitDepth == 16 ? SampleDepth::Sixteen : SampleDepth::Eight;
    image.width = static_cast<int>(r.width);
    image.height = static_cast<int>(r.height);
    image.hasAlpha = r.hasAlpha;
    image.png.grey = r.grey;
    const float opaque = FileFullScale(image.depth);
    try {
        image.rgba.resize(static_cast<std::size_t>(image.width) * image.height * 4);
        image.png.chunks = KeptChunks(r);
    } catch (const std::bad_alloc&) {
        FreePngReader(r);
        throw NoMemory(path, image.width, image.height);
    }
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            float* out = image.Pixel(x, y);
            const std::size_t at = static_cast<std::size_t>(x) * r.channels;
            for (int c = 0; c < 4; ++c) {
                if (c == r.channels) {
                    out[c] = opaque;
                } else if (r.bitDepth == 16) {
                    std::uint16_t v;
                    std::memcpy(&v, r.rows[y] + (at + c) * 2, 2);
                    out[c] = v;
                } else {
                    out[c] = r.rows[y][at + c];
                }
            }
        }
    }
    FreePngReader(r);
    return image;
}

// --- OpenEXR ---------------------------------------------------------------

// The opened file as OpenEXR's input stream: read where it was checked to be
// a regular file, and named in messages as the user named it.
class FdIStream : public Imf::IStream {
public:
    FdIStream(const std::string& path, int fd) : Imf::IStream(path.c_str()), fd_(fd) {}
    bool read(char c[], int n) override {
        if (n < 0 || !ReadAt(fd_, c, static_cast<std::size_t>(n), position_)) {
            const int error = errno;
            throw IEX_NAMESPACE::InputExc(error == 0 ? "the file ends early, it is cut short"
                                                     : std::string("cannot read the file: ") + std::strerror(error));
        }
        position_ += static_cast<std::uint64_t>(n);
        // Whether more follows; OpenEXR reads on regardless.
        return true;
    }
    std::uint64_t tellg() override { return position_; }
    void seekg(std::uint64_t position) override { position_ = position; }

private:
    int fd_;
    std::uint64_t position_ = 0;
};

// A luminance/chroma file (Y, RY, BY, as cameras write) through OpenEXR's
// RGBA interface, which turns it into red, green and blue and fills in
// subsampled chroma. That interface works in half, as such files are stored.
// Its frame buffer starts where pixel (0, 0) of the file would lie, outside
// the array when the data window is not at the origin: OpenEXR places it,
// as it places a slice's, so that no pointer outside the array is formed here.
void ReadLuminanceChroma(const std::string& path, int fd, RasterImage& image) {
    FdIStream stream(path, fd);
    Imf::RgbaInputFile file(stream);
    const Imath::Box2i window = file.dataWindow();
    Imf::Array2D<Imf::Rgba> pixels(image.height, image.width);
    const std::size_t yStride = static_cast<std::size_t>(image.width);
    const Imf::Slice origin =
        Imf::Slice::Make(Imf::HALF, &pixels[0][0], window, sizeof(Imf::Rgba), sizeof(Imf::Rgba) * yStride);
    file.setFrameBuffer(reinterpret_cast<Imf::Rgba*>(origin.base), 1, yStride);
    file.readPixels(window.min.y, window.max.y);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const Imf::Rgba& p = pixels[y][x];
            float* out = image.Pixel(x, y);
            out[0] = p.r, out[1] = p.g, out[2] = p.b, out[3] = image.hasAlpha ? static_cast<float>(p.a) : 1.0f;
        }
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// Refuses, before any pixel is read, a file whose whole the tool could not
// write back: it renders one flat picture. Several parts and deep data show
// in the file's version field; only then are the parts' headers read, before
// OpenEXR's reader of one flat picture takes the first part or flattens.
void RefusePartsAndDeepData(const std::string& path, int fd) {
    unsigned char start[8];
    if (!ReadAt(fd, start, sizeof start, 0)) return;  // too short: OpenEXR tells it
    const int version = static_cast<int>(std::uint32_t{start[4]} | std::uint32_t{start[5]} << 8 |
                                         std::uint32_t{start[6]} << 16 | std::uint32_t{start[7]} << 24);
    if (!Imf::isMultiPart(version) && !Imf::isNonImage(version)) return;
    FdIStream stream(path, fd);
    Imf::MultiPartInputFile parts(stream);
    if (parts.parts() > 1) {
        std::string names;
        for (int i = 0; i < parts.parts(); ++i) {
            const Imf::Header& part = parts.header(i);
            names += (i == 0 ? "" : ", ") + (part.hasName() ? Quoted(part.name()) : "unnamed");
        }
        throw ImageFileError("'" + path + "': an OpenEXR file of " + std::to_string(parts.parts()) + " parts (" +
                             names + "); only one picture is rendered, so the other parts would be lost");
    }
    if (Imf::isNonImage(version) || (parts.header(0).hasType() && Imf::isDeepData(parts.header(0).type())))
        throw ImageFileError("'" + path +
                             "': the OpenEXR file holds deep data (any number of samples per pixel), which would be "
                             "flattened to one sample per pixel");
}

// Refuses a tiled file with levels of resolution: only the full one is rendered.
void RefuseLevels(const std::string& path, const Imf::Header& header) {
    if (header.hasTileDescription() && header.tileDescription().mode != Imf::ONE_LEVEL)
        throw ImageFileError("'" + path + "': the OpenEXR file holds its picture at several resolutions (" +
                             (header.tileDescription().mode == Imf::MIPMAP_LEVELS ? "mipmap" : "ripmap") +
                             " levels); only the full one is rendered, so the others would be lost");
}

// The channels that carry the colour the effect renders.
bool IsColour(const std::string& name, bool rgb) {
    if (name == "A") return true;
    return rgb ? name == "R" || name == "G" || name == "B" : name == "Y" || name == "RY" || name == "BY";
}

// Every other channel, read as stored: into a buffer of its own pixel type
// and sampling, each sample whole, so that it is written back bit for bit.
void ReadOthersAsStored(const Imf::ChannelList& channels, bool rgb, const Imath::Box2i& window,
                        ExrContents& kept, Imf::FrameBuffer& frame) {
    const std::size_t width = static_cast<std::size_t>(window.max.x - window.min.x + 1);
    const std::size_t height = static_cast<std::size_t>(window.max.y - window.min.y + 1);
    for (auto c = channels.begin(); c != channels.end(); ++c) {
        if (IsColour(c.name(), rgb)) continue;
        const Imf::Channel& channel = c.channel();
        const std::size_t bytes = SampleBytes(channel.type);
        const std::size_t columns = width / static_cast<std::size_t>(channel.xSampling);
        const std::size_t rows = height / static_cast<std::size_t>(channel.ySampling);
        // Not cleared: every sample is read from the file.
        kept.others.push_back({c.name(), channel, std::unique_ptr<char[]>(new char[columns * rows * bytes])});
        frame.insert(c.name(), SamplesSlice(kept.others.back(), window));
    }
}

RasterImage ReadExr(const std::string& path, int fd) {
    std::int64_t width = 0, height = 0;
    try {
        StartExrThreads();
        RefusePartsAndDeepData(path, fd);
        FdIStream stream(path, fd);
        Imf::InputFile file(stream);
        const Imf::Header& header = file.header();
        RefuseLevels(path, header);
        const Imath::Box2i window = header.dataWindow();
        width = std::int64_t{window.max.x} - window.min.x + 1;
        height = std::int64_t{window.max.y} - window.min.y + 1;
        CheckSize(width, height, path);
        const Imf::ChannelList& channels = header.channels();
        const char* names[3] = {"R", "G", "B"};
        const Imf::Channel* own[3] = {channels.findChannel("R"), channels.findChannel("G"), channels.findChannel("B")};
        const bool rgb = own[0] || own[1] || own[2];
        const bool chroma = channels.findChannel("RY") || channels.findChannel("BY");
        const Imf::Channel* luma = rgb ? nullptr : channels.findChannel("Y");
        if (!rgb && !luma)
            throw ImageFileError("'" + path + "': OpenEXR file has no R, G, B or Y channel" +
                                 (chroma ? " (chroma without luminance)" : ""));

        auto kept = std::make_shared<ExrContents>();
        kept->header = header;
        // A colour channel the file lacks is written in the type of one it has.
        const Imf::Channel* present = luma ? luma : own[0] ? own[0] : own[1] ? own[1] : own[2];
        for (int c = 0; c < 3; ++c)
            kept->colour[c] = luma ? *luma : own[c] ? *own[c] : Imf::Channel(present->type);
        const Imf::Channel* alpha = channels.findChannel("A");
        if (alpha != nullptr) kept->colour[3] = *alpha;

        RasterImage image;
        image.depth = SampleDepth::Float;
        image.width = static_cast<int>(width);
        image.height = static_cast<int>(height);
        image.hasAlpha = alpha != nullptr;
        image.rgba.resize(static_cast<std::size_t>(width) * height * 4);
        Imf::FrameBuffer frame;
        ReadOthersAsStored(channels, rgb, window, *kept, frame);
        if (luma && chroma) {
            if (!kept->others.empty()) {
                file.setFrameBuffer(frame);
                file.readPixels(window.min.y, window.max.y);
            }
            ReadLuminanceChroma(path, fd, image);
            image.exr = std::move(kept);
            return image;
        }
        const std::size_t xStride = 4 * sizeof(float);
        const std::size_t yStride = xStride * image.width;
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
        image.exr = std::move(kept);
        return image;
    } catch (const ImageFileError&) {
        throw;
    } catch (const std::bad_alloc&) {
        if (width > 0 && height > 0) throw NoMemory(path, width, height);
        throw ImageFileError("'" + path + "': not enough memory to read the OpenEXR file");
    } catch (const std::exception& e) {
        throw ImageFileError("'" + path + "': not a readable OpenEXR file (" + e.what() + ")");
    }
}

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

RasterImage ReadImageFile(const std::string& path, ReadReport* report) {
    std::uint64_t size = 0;
    std::string why;
    const int fd = OpenRegularFile(path, size, why);
    if (fd < 0) throw ImageFileError("cannot open '" + path + "': " + why);
    unsigned char start[24] = {};
    const bool whole = ReadAt(fd, start, sizeof start, 0);
    if (!whole && errno != 0) {
        const ImageFileError error(SystemError("cannot read", path));
        close(fd);
        throw error;
    }
    const std::size_t got = whole ? sizeof start : static_cast<std::size_t>(std::min<std::uint64_t>(size, sizeof start));
    static const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    static const unsigned char kExr[4] = {0x76, 0x2f, 0x31, 0x01};
    if (got >= 8 && std::memcmp(start, kPng, 8) == 0) {
        std::FILE* file = fdopen(fd, "rb");
        if (file == nullptr) {
            const ImageFileError error(SystemError("cannot read", path));
            close(fd);
            throw error;
        }
        try {
            if (whole) CheckPngSize(path, start);
            RasterImage image = ReadPng(path, file, size, report);
            std::fclose(file);
            return image;
        } catch (...) {
            std::fclose(file);
            throw;
        }
    }
    if (got >= 4 && std::memcmp(start, kExr, 4) == 0) {
        try {
            CheckExrHeaders(path, fd, size, CheckSize);
            RasterImage image = ReadExr(path, fd);
            close(fd);
            return image;
        } catch (...) {
            close(fd);
            throw;
        }
    }
    close(fd);
    throw ImageFileError("'" + path + "': neither a PNG nor an OpenEXR file");
}

}  // namespace testhost
