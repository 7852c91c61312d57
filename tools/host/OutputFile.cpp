#include "OutputFile.h"

#include <fcntl.h>
#include <grp.h>
#include <png.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfOutputFile.h>
#include <ImfTiledOutputFile.h>

#include <cerrno>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ExrFile.h"
#include "RegularFile.h"
#include "SignalCleanup.h"

namespace testhost {

namespace {

ImageFileError Refusal(const std::string& name, const std::string& what) {
    return ImageFileError("output '" + name + "': " + what);
}

ImageFileError SystemFailure(const std::string& name, const std::string& what, int error) {
    return Refusal(name, what + ": " + std::strerror(error));
}

std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// "dir/" of "dir/name", "" for a bare name.
std::string DirectoryPart(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string BasePart(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The directory as a path to give to the system, and as words for a message.
std::string DirectoryPath(const std::string& path) {
    const std::string directory = DirectoryPart(path);
    return directory.empty() ? "." : directory;
}

std::string DirectoryWords(const std::string& path) {
    std::string directory = DirectoryPart(path);
    if (directory.empty()) return "the current directory";
    if (directory.size() > 1) directory.pop_back();  // "dir/" reads as "dir"
    return "the directory '" + directory + "'";
}

// What a symbolic link holds, as it spells it.
std::string LinkText(const std::string& link) {
    std::string target(PATH_MAX, '\0');
    const ssize_t size = readlink(link.c_str(), target.data(), target.size());
    target.resize(size < 0 ? 0 : static_cast<std::size_t>(size));
    return target;
}

// The last symbolic link of a chain that realpath could not resolve.
std::string LastLink(const std::string& link) {
    std::string at = link;
    for (int hops = 0; hops < 40; ++hops) {
        const std::string target = LinkText(at);
        const std::string next = target.empty() || target[0] == '/' ? target : DirectoryPart(at) + target;
        struct stat st;
        if (lstat(next.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
        at = next;
    }
    return at;
}

// Where a chain of symbolic links that realpath could not resolve ends: the
// first name in it that does not exist, as the links spell it.
std::string MissingLinkTarget(const std::string& link) {
    const std::string last = LastLink(link);
    const std::string target = LinkText(last);
    return target.empty() || target[0] == '/' ? target : DirectoryPart(last) + target;
}

// What a link that ends in something the process holds open (not a name in a
// directory) leads to.
std::string HeldWords(mode_t mode) {
    if (S_ISFIFO(mode)) return "is a pipe, not a file";
    if (S_ISSOCK(mode)) return "is a socket, not a file";
    if (S_ISREG(mode)) return "is a file that has been deleted";
    return std::string("is ") + FileKind(mode) + " without a name";
}

// What an existing output that is neither a regular file nor a character
// device is, in the words the inputs are told with.
std::string WhatItIs(mode_t mode) {
    if (S_ISFIFO(mode)) return std::string(FileKind(mode)) + ", which would hold the render until something reads it";
    return FileKind(mode);
}

constexpr const char* kWhereResultsGo =
    "; the result goes only to a regular file or to a character device such as /dev/null";

// The directory of the file must exist and take new files: the result is
// written beside its place under a temporary name.
void CheckDirectory(const std::string& name, const std::string& path) {
    const std::string directory = DirectoryPath(path);
    struct stat st;
    if (stat(directory.c_str(), &st) != 0) {
        if (errno == ENOENT) throw Refusal(name, "cannot create it: " + DirectoryWords(path) + " does not exist");
        throw SystemFailure(name, "cannot create it in " + DirectoryWords(path), errno);
    }
    if (!S_ISDIR(st.st_mode)) throw Refusal(name, "cannot create it: " + DirectoryWords(path) + " is not a directory");
    if (faccessat(AT_FDCWD, directory.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        throw SystemFailure(name, "cannot create a file in " + DirectoryWords(path), errno);
}

// The user's name for a user or group id, or the number when it has none.
std::string UserName(uid_t uid) {
    struct passwd entry;
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
        return found->pw_name;
    return "user " + std::to_string(uid);
}

std::string GroupName(gid_t gid) {
    struct group entry;
    struct group* found = nullptr;
    std::vector<char> buffer(16384);
    if (getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
        return found->gr_name;
    return "group " + std::to_string(gid);
}

// Whether the process, owning a new file in the directory, may give it the
// group: one of its own, or the one the directory gives its new files.
bool MayGiveGroup(gid_t gid, const std::string& directory) {
    if (gid == getegid()) return true;
    const int count = getgroups(0, nullptr);
    std::vector<gid_t> groups(count > 0 ? static_cast<std::size_t>(count) : 0);
    if (count > 0 && getgroups(count, groups.data()) == count)
        for (const gid_t member : groups)
            if (member == gid) return true;
    struct stat st;
    return stat(directory.c_str(), &st) == 0 && (st.st_mode & S_ISGID) != 0 && st.st_gid == gid;
}

// A file is replaced by a new one under its name, so it is refused when the
// user may not write it (judged as cp judges it, by the effective user's
// rights), and when the new one could not keep its owner and group: made by
// another user, it would belong to that user (and in a sticky directory such
// as /tmp, the rename would fail). Root may do both.
void CheckReplaceable(const std::string& name, const std::string& path, const struct stat& old) {
    const std::string subject = path == name ? "" : "leads to '" + path + "', which ";
    if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
        const int error = errno;
        if (error == EACCES || error == EPERM || error == EROFS)
            throw Refusal(name, subject + "is write-protected (" + std::strerror(error) + "); it is left as it is");
        throw SystemFailure(name, "cannot look it up", error);
    }
    const uid_t me = geteuid();
    if (me == 0) return;
    if (old.st_uid != me)
        throw Refusal(name, subject + "belongs to " + UserName(old.st_uid) +
                                ": a new file in its place would belong to " + UserName(me) +
                                ", so it is left as it is");
    if (!MayGiveGroup(old.st_gid, DirectoryPath(path)))
        throw Refusal(name, subject + "has the group " + GroupName(old.st_gid) + ", which " + UserName(me) +
                                " cannot give a new file in its place, so it is left as it is");
}

// --- writing to a descriptor -------------------------------------------------
//
// Buffered writes that keep the system's reason for the first failure, for
// the encoders to report in the user's words. Nothing is written after a
// failure.
class FdWriter {
public:
    explicit FdWriter(int fd) : fd_(fd), buffer_(new char[kSize]) {}
    FdWriter(const FdWriter&) = delete;
    FdWriter& operator=(const FdWriter&) = delete;

    bool Write(const void* data, std::size_t size) {
        if (error_ != 0) return false;
        const char* bytes = static_cast<const char*>(data);
        if (used_ + size > kSize && !Drain()) return false;
        if (size >= kSize) return WriteAll(bytes, size);
        std::memcpy(buffer_.get() + used_, bytes, size);
        used_ += size;
        return true;
    }
    std::uint64_t Position() const { return offset_ + used_; }
    bool Seek(std::uint64_t position) {
        if (!Drain()) return false;
        if (lseek(fd_, static_cast<off_t>(position), SEEK_SET) < 0) {
            error_ = errno;
            return false;
        }
        offset_ = position;
        return true;
    }
    bool Flush() { return Drain(); }
    // The errno of the first failure, 0 if none.
    int Error() const { return error_; }

private:
    static constexpr std::size_t kSize = std::size_t{1} << 20;

    bool Drain() {
        if (error_ != 0) return false;
        const std::size_t size = used_;
        used_ = 0;
        return WriteAll(buffer_.get(), size);
    }
    bool WriteAll(const char* bytes, std::size_t size) {
        while (size > 0) {
            const ssize_t done = ::write(fd_, bytes, size);
            if (done < 0 && errno == EINTR) continue;
            if (done <= 0) {
                error_ = done < 0 ? errno : EIO;
                return false;
            }
            bytes += done;
            size -= static_cast<std::size_t>(done);
            offset_ += static_cast<std::uint64_t>(done);
        }
        return true;
    }

    int fd_;
    std::unique_ptr<char[]> buffer_;
    std::size_t used_ = 0;
    std::uint64_t offset_ = 0;  // the descriptor's position
    int error_ = 0;
};

// --- PNG ---------------------------------------------------------------------

// The chunks the input held, for libpng, where it held them: before the
// image data (the colour description must), or after it. Made outside the
// frame that libpng may jump out of.
struct PngKeptChunks {
    std::vector<png_unknown_chunk> chunks;
    std::string types;  // five bytes each, as png_set_keep_unknown_chunks takes them

    explicit PngKeptChunks(const std::vector<PngChunk>& kept) : chunks(kept.size()) {
        for (std::size_t i = 0; i < kept.size(); ++i) {
            const std::string type = kept[i].type.substr(0, 4);
            std::memcpy(chunks[i].name, type.c_str(), type.size() + 1);
            chunks[i].data = const_cast<png_byte*>(kept[i].data.data());
            chunks[i].size = kept[i].data.size();
            chunks[i].location = kept[i].afterImage ? PNG_AFTER_IDAT : PNG_HAVE_IHDR;
            types.append(reinterpret_cast<const char*>(chunks[i].name), 5);
        }
    }
};

// libpng reports errors by longjmp. Everything the jumping code touches lives
// in this record, outside the frame that calls setjmp, and is trivially
// destructible, so the jump skips no destructor.
struct PngWriteJob {
    png_structp png = nullptr;
    png_infop info = nullptr;
    FdWriter* out = nullptr;
    const RasterImage* image = nullptr;
    int bitDepth = 0;
    int channels = 0;
    int source[4] = {0, 1, 2, 3};  // the image's channel for each of the file's
    const PngKeptChunks* kept = nullptr;
    unsigned char* row = nullptr;  // one row in the file's layout
    char message[256] = "unknown error";
};

void PngWriteError(png_structp png, png_const_charp message) {
    auto* job = static_cast<PngWriteJob*>(png_get_error_ptr(png));
    std::snprintf(job->message, sizeof job->message, "%s", message);
    png_longjmp(png, 1);
}

void PngWriteWarning(png_structp, png_const_charp) {}

void PngWriteData(png_structp png, png_bytep data, std::size_t size) {
    auto* job = static_cast<PngWriteJob*>(png_get_io_ptr(png));
    if (!job->out->Write(data, size)) png_error(png, "write failed");
}

void PngFlushData(png_structp) {}

// Samples out of a channel's range are clamped; the host scale is mapped
// before this, so only a misbehaving plug-in could produce them.
template <typename Sample>
Sample ToSample(float value, float max) {
    if (!(value > 0.0f)) return 0;
    if (value >= max) return static_cast<Sample>(max);
    return static_cast<Sample>(value + 0.5f);
}

// Row y of the image in the file's layout: big-endian 16-bit samples.
void FileRow(const PngWriteJob& job, int y) {
    const RasterImage& image = *job.image;
    const float max = FileFullScale(image.depth);
    const float* in = image.Pixel(0, y);
    unsigned char* out = job.row;
    for (int x = 0; x < image.width; ++x, in += 4) {
        for (int c = 0; c < job.channels; ++c) {
            if (job.bitDepth == 16) {
                const std::uint16_t v = ToSample<std::uint16_t>(in[job.source[c]], max);
                *out++ = static_cast<unsigned char>(v >> 8);
                *out++ = static_cast<unsigned char>(v & 0xff);
            } else {
                *out++ = ToSample<std::uint8_t>(in[job.source[c]], max);
            }
        }
    }
}

void WritePngRows(PngWriteJob* job) {
    for (int y = 0; y < job->image->height; ++y) {
        FileRow(*job, y);
        png_write_row(job->png, job->row);
    }
}

// Whether red, green and blue are equal in every pixel as the file would
// store them; stops at the first pixel where they differ.
bool StoresAsGrey(const RasterImage& image) {
    const float max = FileFullScale(image.depth);
    const std::size_t count = static_cast<std::size_t>(image.width) * image.height;
    const float* p = image.rgba.data();
    for (std::size_t i = 0; i < count; ++i, p += 4) {
        const std::uint16_t r = ToSample<std::uint16_t>(p[0], max);
        if (ToSample<std::uint16_t>(p[1], max) != r || ToSample<std::uint16_t>(p[2], max) != r) return false;
    }
    return true;
}

// Returns false with job->message set on failure.
bool EncodePng(PngWriteJob* job) {
    job->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, job, PngWriteError, PngWriteWarning);
    if (job->png == nullptr) return false;
    job->info = png_create_info_struct(job->png);
    if (job->info == nullptr) return false;
    if (setjmp(png_jmpbuf(job->png))) return false;

    png_set_write_fn(job->png, job, PngWriteData, PngFlushData);
    static const int kColourTypes[5] = {0, PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                                        PNG_COLOR_TYPE_RGB_ALPHA};
    png_set_IHDR(job->png, job->info, static_cast<png_uint_32>(job->image->width),
                 static_cast<png_uint_32>(job->image->height), job->bitDepth, kColourTypes[job->channels],
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Written as they came, the unsafe-to-copy ones (the colour description)
    // included: the samples keep their meaning.
    const int keptCount = static_cast<int>(job->kept->chunks.size());
    if (keptCount > 0) {
        png_set_keep_unknown_chunks(job->png, PNG_HANDLE_CHUNK_ALWAYS,
                                    reinterpret_cast<png_const_bytep>(job->kept->types.data()), keptCount);
        png_set_unknown_chunks(job->png, job->info, job->kept->chunks.data(), keptCount);
    }
    // Chosen for speed on photographs (see bench/render_vs_resave.sh): each
    // row less the one above, then runs and Huffman codes. About 5 times as
    // fast as libpng's default (level 6, a filter tried per row) and 5 to
    // 20% larger.
    png_set_filter(job->png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    png_set_compression_strategy(job->png, Z_RLE);
    png_set_compression_level(job->png, 1);
    png_set_compression_buffer_size(job->png, 1 << 16);
    png_write_info(job->png, job->info);
    WritePngRows(job);
    png_write_end(job->png, job->info);
    return true;
}

void WritePng(const OutputPlan& plan, FdWriter& out, const RasterImage& image) {
    PngWriteJob job;
    job.out = &out;
    job.image = &image;
    job.bitDepth = image.depth == SampleDepth::Sixteen ? 16 : 8;
    // A grey input comes back grey while the result is; the colour type
    // is otherwise RGB, a palette's included.
    const bool grey = image.png.grey && StoresAsGrey(image);
    if (image.png.grey && !grey)
        for (const PngChunk& chunk : image.png.chunks)
            if (chunk.type == "iCCP")
                throw Refusal(plan.name, "the input is grey and its ICC colour profile is for grey, but the result "
                                         "is in colour and cannot keep it; nothing is written");
    job.channels = (grey ? 1 : 3) + (image.hasAlpha ? 1 : 0);
    if (grey) job.source[1] = 3;
    const PngKeptChunks kept(image.png.chunks);
    job.kept = &kept;
    job.row = static_cast<unsigned char*>(
        std::malloc(static_cast<std::size_t>(image.width) * job.channels * (job.bitDepth / 8)));
    const bool ok = job.row != nullptr && EncodePng(&job);
    if (job.png != nullptr) png_destroy_write_struct(&job.png, &job.info);
    std::free(job.row);
    if (ok) return;
    if (out.Error() != 0) throw SystemFailure(plan.name, "cannot write to it", out.Error());
    if (job.row == nullptr) throw Refusal(plan.name, "cannot write PNG: out of memory for one row");
    throw Refusal(plan.name, std::string("cannot write PNG (") + job.message + ")");
}

// --- OpenEXR -----------------------------------------------------------------

// OpenEXR's stream over the writer, named as the user names the output.
class ExrStream : public Imf::OStream {
public:
    ExrStream(const std::string& name, FdWriter& out) : Imf::OStream(name.c_str()), out_(out) {}
    void write(const char c[], int n) override {
        if (n < 0 || !out_.Write(c, static_cast<std::size_t>(n))) throw std::runtime_error("write failed");
    }
    std::uint64_t tellp() override { return out_.Position(); }
    void seekp(std::uint64_t position) override {
        if (!out_.Seek(position)) throw std::runtime_error("seek failed");
    }

private:
    FdWriter& out_;
};

// The colour channels of a file written, in the image's order.
constexpr const char* kColourNames[4] = {"R", "G", "B", "A"};

// The header and channel list of the file written: those of the file read,
// the colour in its pixel types; or a new one, in float.
Imf::Header ExrHeader(const RasterImage& image) {
    const int count = image.hasAlpha ? 4 : 3;
    if (image.exr == nullptr) {
        Imf::Header header(image.width, image.height);
        // Lossless and read by every OpenEXR reader; on rendered float frames
        // both smaller and about twice as fast as ZIP.
        header.compression() = Imf::PIZ_COMPRESSION;
        for (int c = 0; c < count; ++c) header.channels().insert(kColourNames[c], Imf::Channel(Imf::FLOAT));
        return header;
    }
    const ExrContents& kept = *image.exr;
    const Imath::Box2i& window = kept.header.dataWindow();
    if (std::int64_t{window.max.x} - window.min.x + 1 != image.width ||
        std::int64_t{window.max.y} - window.min.y + 1 != image.height)
        throw std::runtime_error("the image to write does not fill the data window it was read with");
    // The header is copied whole and its channel list replaced by assignment:
    // taking attributes out with Header::erase leaks in OpenEXR 3.1.
    Imf::Header header = kept.header;
    Imf::ChannelList channels;
    for (int c = 0; c < count; ++c) channels.insert(kColourNames[c], kept.colour[c]);
    for (const ExrChannelSamples& other : kept.others) channels.insert(other.name, other.channel);
    header.channels() = channels;
    return header;
}

// Channel c of the image as a file stores it in half or unsigned samples, one
// after the other: OpenEXR writes each channel from samples of its own type.
std::unique_ptr<char[]> StoredChannel(const RasterImage& image, int c, Imf::PixelType type) {
    const std::size_t count = static_cast<std::size_t>(image.width) * image.height;
    std::unique_ptr<char[]> plane(new char[count * SampleBytes(type)]);
    const float* in = image.rgba.data() + c;
    if (type == Imf::HALF) {
        half* out = reinterpret_cast<half*>(plane.get());
        for (std::size_t i = 0; i < count; ++i) out[i] = half(in[i * 4]);
    } else {
        auto* out = reinterpret_cast<std::uint32_t*>(plane.get());
        for (std::size_t i = 0; i < count; ++i) {
            const float v = in[i * 4];
            out[i] = !(v > 0.0f) ? 0u : v >= 4294967296.0f ? 0xffffffffu : static_cast<std::uint32_t>(v + 0.5f);
        }
    }
    return plane;
}

void WriteExr(const OutputPlan& plan, FdWriter& out, const RasterImage& image) {
    try {
        StartExrThreads();
        const Imf::Header header = ExrHeader(image);
        const Imath::Box2i& window = header.dataWindow();
        Imf::FrameBuffer frame;
        const std::size_t xStride = 4 * sizeof(float);
        const std::size_t yStride = xStride * image.width;
        std::vector<std::unique_ptr<char[]>> stored;  // the colour channels not in float
        for (int c = 0; c < (image.hasAlpha ? 4 : 3); ++c) {
            const Imf::PixelType type = header.channels()[kColourNames[c]].type;
            if (type == Imf::FLOAT) {
                frame.insert(kColourNames[c],
                             Imf::Slice::Make(Imf::FLOAT, image.rgba.data() + c, window, xStride, yStride));
                continue;
            }
            stored.push_back(StoredChannel(image, c, type));
            const std::size_t bytes = SampleBytes(type);
            frame.insert(kColourNames[c],
                         Imf::Slice::Make(type, stored.back().get(), window, bytes, bytes * image.width));
        }
        if (image.exr != nullptr)
            for (const ExrChannelSamples& other : image.exr->others)
                frame.insert(other.name, SamplesSlice(other, window));
        ExrStream stream(plan.name, out);
        // The file's destructor writes the table of line or tile offsets and
        // keeps any failure to itself: the writer remembers it.
        if (header.hasTileDescription()) {
            Imf::TiledOutputFile file(stream, header);
            file.setFrameBuffer(frame);
            file.writeTiles(0, file.numXTiles() - 1, 0, file.numYTiles() - 1);
        } else {
            Imf::OutputFile file(stream, header);
            file.setFrameBuffer(frame);
            file.writePixels(image.height);
        }
    } catch (const std::exception& e) {
        if (out.Error() != 0) throw SystemFailure(plan.name, "cannot write to it", out.Error());
        throw Refusal(plan.name, std::string("cannot write OpenEXR (") + e.what() + ")");
    }
    if (out.Error() != 0) throw SystemFailure(plan.name, "cannot write to it", out.Error());
}

void Encode(const OutputPlan& plan, FdWriter& out, const RasterImage& image) {
    if (image.depth == SampleDepth::Float)
        WriteExr(plan, out, image);
    else
        WritePng(plan, out, image);
    if (!out.Flush()) throw SystemFailure(plan.name, "cannot write to it", out.Error());
}

// A file beside the target under a temporary name, removed unless it was
// renamed into place.
class TempFile {
public:
    TempFile(const std::string& name, const std::string& target) : name_(name) {
        const std::string directory = DirectoryPart(target);
        std::string base = BasePart(target);
        // "." + base + ".XXXXXX" must stay within the file system's limit on
        // a name: the base is cut, at a character's first byte, to make room.
        long limit = pathconf(DirectoryPath(target).c_str(), _PC_NAME_MAX);
        if (limit <= 0) limit = 255;
        const std::size_t room = limit > 8 ? static_cast<std::size_t>(limit) - 8 : 0;
        if (base.size() > room) {
            std::size_t cut = room;
            while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xc0) == 0x80) --cut;
            base.resize(cut);
        }
        path_ = directory + "." + base + ".XXXXXX";
        fd_ = mkostemp(path_.data(), O_CLOEXEC);
        if (fd_ < 0) throw SystemFailure(name, "cannot create a file in " + DirectoryWords(target), errno);
        cleanup_.Release(path_.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        cleanup_.Hold();
        if (fd_ >= 0) close(fd_);
        if (!renamed_) unlink(path_.c_str());
    }
    int Fd() const { return fd_; }

    // Gives the file the mode, owner and group of the file it replaces, but
    // for the set-user-ID and set-group-ID bits, which a new content must not
    // inherit; or the mode that an ordinary new file gets.
    void TakeOver(const std::string& target) {
        struct stat now;
        if (fstat(fd_, &now) != 0) throw SystemFailure(name_, "cannot write to it", errno);
        struct stat old;
        if (lstat(target.c_str(), &old) != 0) {
            const mode_t mask = umask(0);
            umask(mask);
            SetMode(now, 0666 & ~mask);
            return;
        }
        if (!S_ISREG(old.st_mode))
            throw Refusal(name_, "is now " + WhatItIs(old.st_mode) + ", and is left as it is");
        CheckReplaceable(name_, target, old);
        // Owner first: changing it clears the mode's set-ID bits. Only what
        // differs is changed, so a file system without owners (FAT) is no obstacle.
        if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) && fchown(fd_, old.st_uid, old.st_gid) != 0)
            throw SystemFailure(name_, "cannot give the new file the owner and group of the old one", errno);
        SetMode(now, old.st_mode & 07777 & ~static_cast<mode_t>(S_ISUID | S_ISGID));
    }

    void SetMode(const struct stat& now, mode_t mode) {
        if ((now.st_mode & 07777) != mode && fchmod(fd_, mode) != 0)
            throw SystemFailure(name_, "cannot give the new file its permissions", errno);
    }

    // Makes the data durable, then renames the file into place.
    void Finish(const std::string& target) {
        if (fsync(fd_) != 0) throw SystemFailure(name_, "cannot write to it", errno);
        const int fd = fd_;
        fd_ = -1;
        if (close(fd) != 0) throw SystemFailure(name_, "cannot write to it", errno);
        struct stat now;
        if (lstat(target.c_str(), &now) == 0 && !S_ISREG(now.st_mode))
            throw Refusal(name_, "is now " + WhatItIs(now.st_mode) + ", and is left as it is");
        cleanup_.Hold();
        renamed_ = std::rename(path_.c_str(), target.c_str()) == 0;
        const int error = errno;
        cleanup_.Release(renamed_ ? nullptr : path_.c_str());
        if (!renamed_) throw SystemFailure(name_, "cannot put the finished file in place", error);
    }

private:
    // Declared first, so that it is made before the file and given back last.
    SignalCleanup cleanup_;
    std::string name_;
    std::string path_;
    int fd_ = -1;
    bool renamed_ = false;
};

void WriteDevice(const OutputPlan& plan, const RasterImage& image) {
    // Not blocking on open: should a FIFO have taken the device's place, the
    // open fails instead of waiting for a reader.
    const int fd = open(plan.path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) throw SystemFailure(plan.name, "cannot open it for writing", errno);
    struct Closer {
        int fd;
        ~Closer() {
            if (fd >= 0) close(fd);
        }
    } closer{fd};
    struct stat st;
    if (fstat(fd, &st) != 0) throw SystemFailure(plan.name, "cannot write to it", errno);
    if (!S_ISCHR(st.st_mode)) throw Refusal(plan.name, "is now " + WhatItIs(st.st_mode) + ", and is left as it is");
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    FdWriter out(fd);
    Encode(plan, out, image);
    closer.fd = -1;
    if (close(fd) != 0) throw SystemFailure(plan.name, "cannot write to it", errno);
}

}  // namespace

OutputPlan PlanOutput(const std::string& name) {
    OutputPlan plan;
    plan.name = name;
    plan.path = name;
    if (name.empty()) throw Refusal(name, "the name is empty");
    if (name.back() == '/') throw Refusal(name, "the name ends in '/', so it names a directory, not a file");
    struct stat st;
    if (lstat(name.c_str(), &st) != 0) {
        if (errno != ENOENT && errno != ENOTDIR) throw SystemFailure(name, "cannot look it up", errno);
        CheckDirectory(name, name);
        return plan;
    }
    std::string linkWords;
    if (S_ISLNK(st.st_mode)) {
        char* real = realpath(name.c_str(), nullptr);
        if (real == nullptr) {
            const int error = errno;
            // Links such as /dev/stdout lead, through /proc/self/fd, to what
            // the process holds open: a pipe, a socket, a deleted file, which
            // has no name to write beside.
            struct stat held;
            if (error == ENOENT && stat(name.c_str(), &held) == 0)
                throw Refusal(name, HeldWords(held.st_mode) + ": it leads through '" + LastLink(name) +
                                        "' to '" + LinkText(LastLink(name)) + "'" + kWhereResultsGo);
            if (error == ENOENT)
                throw Refusal(name, "is a symbolic link to '" + MissingLinkTarget(name) +
                                        "', which does not exist; make that file or give another name");
            throw SystemFailure(name, "cannot follow the symbolic link", error);
        }
        plan.path = real;
        std::free(real);
        if (lstat(plan.path.c_str(), &st) != 0) throw SystemFailure(name, "cannot follow the symbolic link", errno);
        linkWords = "is a symbolic link to '" + plan.path + "', ";
    }
    if (S_ISREG(st.st_mode)) {
        CheckDirectory(name, plan.path);
        CheckReplaceable(name, plan.path, st);
        return plan;
    }
    if (S_ISCHR(st.st_mode)) {
        if (faccessat(AT_FDCWD, plan.path.c_str(), W_OK, AT_EACCESS) != 0)
            throw SystemFailure(name, "cannot write to it", errno);
        plan.kind = OutputPlan::Kind::Device;
        return plan;
    }
    throw Refusal(name, (linkWords.empty() ? "is " : linkWords) + WhatItIs(st.st_mode) + kWhereResultsGo);
}

std::string OutputNameProblem(const OutputPlan& plan, SampleDepth depth) {
    if (plan.kind == OutputPlan::Kind::Device) return {};
    const std::string expected = FileExtension(depth);
    const std::string base = BasePart(plan.path);
    const std::size_t dot = base.find_last_of('.');
    const std::string extension = dot == std::string::npos || dot == 0 ? "" : Lower(base.substr(dot));
    if (extension == expected) return {};
    std::string problem = "output '" + plan.name + "': ";
    if (plan.path != plan.name) problem += "it leads to '" + plan.path + "'; ";
    problem += std::string("the result is written in the input's format, ") +
               (depth == SampleDepth::Float ? "OpenEXR" : "PNG") + ", so its name should end in " + expected;
    problem += extension.empty() ? " (it has no extension)" : ", not " + base.substr(dot);
    return problem;
}

void WriteImageFile(const OutputPlan& plan, const RasterImage& image) {
    if (image.width < 1 || image.height < 1 ||
        image.rgba.size() != static_cast<std::size_t>(image.width) * image.height * 4)
        throw Refusal(plan.name, "the image to write has no pixels or the wrong sample count");
    if (plan.kind == OutputPlan::Kind::Device) {
        WriteDevice(plan, image);
        return;
    }
    TempFile temp(plan.name, plan.path);
    temp.TakeOver(plan.path);
    FdWriter out(temp.Fd());
    Encode(plan, out, image);
    temp.Finish(plan.path);
}

void WriteImageFile(const std::string& path, const RasterImage& image) { WriteImageFile(PlanOutput(path), image); }

}  // namespace testhost
