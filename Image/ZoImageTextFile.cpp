// The image text file: one plane as decimal text. Three header lines (height,
// width, plane count 1), then one value per line, row by row.
//
// The file is the one input that comes from outside, so the reader trusts
// nothing in it: every number must be a whole token, the header must be three
// integers with a plane count of 1, the plane must be of a sane size, and a
// file that ends early or holds something else is an error naming the file.
// Numbers are formatted and parsed without the C locale, so a host that sets
// another decimal separator changes nothing.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "ZoImage.h"

namespace {

// 2^28 values, a 16384 x 16384 plane of 1 GiB: far beyond any frame, far below
// what a step or a byte count could overflow on.
constexpr std::int64_t kMaxValues = std::int64_t{1} << 28;

// Longer than any number Write produces (at most 71 characters) by a wide margin.
constexpr std::size_t kMaxToken = 1024;

struct FileClose {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileClose>;

[[noreturn]] void Fail(const char* path, const std::string& what) {
    throw ZoImageFileError("image text file '" + std::string(path) + "': " + what);
}

std::string SystemError(int error) { return std::generic_category().message(error); }

// A token as it may be shown in a message: printable, and not too long.
std::string Quoted(std::string_view token) {
    std::string shown = "'";
    for (std::size_t i = 0; i < token.size() && i < 40; ++i) {
        const unsigned char c = static_cast<unsigned char>(token[i]);
        shown += c >= 0x20 && c < 0x7f ? static_cast<char>(c) : '?';
    }
    return shown + (token.size() > 40 ? "...'" : "'");
}

// --- writing -----------------------------------------------------------------------------

class Writer {
public:
    Writer(const char* path, File file) : path_(path), file_(std::move(file)) {}

    void Unsigned(unsigned value) {
        Reserve();
        end_ = std::to_chars(end_, buffer_ + sizeof buffer_, value).ptr;
        *end_++ = '\n';
    }

    // "%1.30f" of the value widened to double; infinities and NaN as "inf", "-inf", "nan", "-nan".
    void Value(float value) {
        Reserve();
        end_ = std::to_chars(end_, buffer_ + sizeof buffer_, static_cast<double>(value), std::chars_format::fixed, 30)
                   .ptr;
        *end_++ = '\n';
    }

    // Flushes and closes; a full disk often shows only here.
    void Close() {
        Flush();
        std::FILE* file = file_.release();
        if (std::fclose(file) != 0) Failed(errno);
    }

private:
    // A float widened to double needs at most 71 characters in this format.
    void Reserve() {
        if (static_cast<std::size_t>(buffer_ + sizeof buffer_ - end_) < 128) Flush();
    }

    void Flush() {
        const std::size_t size = static_cast<std::size_t>(end_ - buffer_);
        errno = 0;
        if (size != 0 && std::fwrite(buffer_, 1, size, file_.get()) != size) Failed(errno);
        end_ = buffer_;
    }

    [[noreturn]] void Failed(int error) {
        throw ZoImageFileError("cannot write image text file '" + std::string(path_) +
                               "': " + (error != 0 ? SystemError(error) : std::string("write error")));
    }

    const char* path_;
    File file_;
    char buffer_[1 << 16];
    char* end_ = buffer_;
};

// --- reading -----------------------------------------------------------------------------

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Splits a file into white-space separated tokens.
class Tokens {
public:
    Tokens(const char* path, std::FILE* file) : path_(path), file_(file) {}

    // The next token, or an empty view at the end of the file.
    std::string_view Next() {
        std::size_t length = 0;
        for (int c = Get(); c != EOF; c = Get()) {
            if (IsSpace(static_cast<char>(c))) {
                if (length != 0) break;
                continue;
            }
            if (length == kMaxToken) Fail(path_, "number too long: " + Quoted({token_, length}));
            token_[length++] = static_cast<char>(c);
        }
        return {token_, length};
    }

private:
    int Get() {
        if (next_ == size_) {
            size_ = std::fread(buffer_, 1, sizeof buffer_, file_);
            next_ = 0;
            if (size_ == 0) {
                if (std::ferror(file_)) Fail(path_, "read error: " + SystemError(errno));
                return EOF;
            }
        }
        return static_cast<unsigned char>(buffer_[next_++]);
    }

    const char* path_;
    std::FILE* file_;
    char buffer_[1 << 16];
    std::size_t next_ = 0;
    std::size_t size_ = 0;
    char token_[kMaxToken];
};

// from_chars takes no plus sign; one before a digit or a point is accepted as formatted input accepts it.
std::string_view WithoutPlus(std::string_view token) {
    if (token.size() > 1 && token[0] == '+' && token[1] != '+' && token[1] != '-') token.remove_prefix(1);
    return token;
}

// A whole token as a signed decimal integer.
bool ParseInt(std::string_view token, int& value) {
    token = WithoutPlus(token);
    const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
    return error == std::errc() && end == token.data() + token.size();
}

// Whether a decimal number, already known to be well formed, lies below 1 in
// magnitude: the place of its first non-zero digit plus its exponent.
bool BelowOne(std::string_view number) {
    if (!number.empty() && (number[0] == '-' || number[0] == '+')) number.remove_prefix(1);
    const std::size_t e = number.find_first_of("eE");
    std::int64_t exponent = 0;
    if (e != std::string_view::npos) {
        std::string_view digits = number.substr(e + 1);
        const bool negative = !digits.empty() && digits[0] == '-';
        if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) digits.remove_prefix(1);
        std::uint32_t magnitude = 0;
        if (std::from_chars(digits.data(), digits.data() + digits.size(), magnitude).ec != std::errc())
            magnitude = UINT32_MAX;  // an exponent this long is far past any float
        exponent = negative ? -std::int64_t{magnitude} : std::int64_t{magnitude};
        number = number.substr(0, e);
    }
    const std::size_t point = std::min(number.find('.'), number.size());
    const std::size_t first = number.find_first_not_of("0.");
    if (first == std::string_view::npos) return true;
    const std::int64_t place = first < point ? static_cast<std::int64_t>(point - first) - 1
                                             : -static_cast<std::int64_t>(first - point);
    return place + exponent < 0;
}

// A whole token as the nearest float. A magnitude too small for any float reads
// as zero of its sign; one too large for a float is not accepted.
bool ParseFloat(std::string_view token, float& value) {
    token = WithoutPlus(token);
    const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
    if (end != token.data() + token.size()) return false;
    if (error == std::errc::result_out_of_range && BelowOne(token)) {
        value = token[0] == '-' ? -0.0f : 0.0f;
        return true;
    }
    return error == std::errc();
}

// Each value takes at least one character and one separator (the last none).
bool CannotHold(const char* path, std::int64_t values) {
    std::error_code error;
    const std::filesystem::path file(path);
    if (!std::filesystem::is_regular_file(file, error)) return false;
    const std::uintmax_t bytes = std::filesystem::file_size(file, error);
    if (error) return false;
    return (bytes + 1) / 2 < static_cast<std::uintmax_t>(values) + 3;
}

ZoImage Read(const char* path) {
    if (path == nullptr) throw ZoImageFileError("image text file: no path given");
    errno = 0;
    File file(std::fopen(path, "rb"));
    if (!file) Fail(path, "cannot open: " + SystemError(errno));
    auto tokens = std::make_unique<Tokens>(path, file.get());

    int header[3];  // height, width, plane count
    for (int& field : header)
        if (!ParseInt(tokens->Next(), field))
            Fail(path, "the header is not three integers (height, width, plane count)");
    const int height = header[0];
    const int width = header[1];
    if (header[2] != 1) Fail(path, "holds " + std::to_string(header[2]) + " planes; only 1 can be read");
    // A plane of no pixels is one that cannot be allocated.
    if (width < 1 || height < 1) throw NO_MEMORY_ERROR();
    const std::int64_t count = static_cast<std::int64_t>(width) * height;
    const std::string shape = std::to_string(height) + " x " + std::to_string(width);
    if (count > kMaxValues)
        Fail(path, "a plane of " + shape + " values is larger than the " + std::to_string(kMaxValues) + " allowed");
    if (CannotHold(path, count)) Fail(path, "ends early: it is too short to hold " + shape + " values");

    ZoImage image(IppiSize{width, height}, 1);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<float*>(reinterpret_cast<char*>(image.Planes[0]) +
                                             static_cast<std::ptrdiff_t>(y) * image.Steps[0]);
        for (int x = 0; x < width; ++x) {
            const std::string_view token = tokens->Next();
            const std::int64_t read = static_cast<std::int64_t>(y) * width + x;
            if (token.empty())
                Fail(path, "ends early: " + std::to_string(read) + " of " + std::to_string(count) + " values");
            if (!ParseFloat(token, row[x]))
                Fail(path, "value " + std::to_string(read + 1) + " (row " + std::to_string(y) + ", column " +
                               std::to_string(x) + ") is not a 32-bit float: " + Quoted(token));
        }
    }
    return image;
}

}  // namespace

// Reading builds the whole image before this one takes it over, so a failure
// leaves nothing half made.
ZoImage::ZoImage(const char* path) : ZoImage(Read(path)) {}

void ZoImage::Write(const char* path) const {
    if (path == nullptr) throw ZoImageFileError("image text file: no path given");
    if (NumPlanes < 1) throw ZoImageFileError("cannot write image text file '" + std::string(path) +
                                              "': the image has no planes");
    // Binary mode: every line ends in a line feed alone, on every system.
    errno = 0;
    File file(std::fopen(path, "wb"));
    if (!file)
        throw ZoImageFileError("cannot create image text file '" + std::string(path) + "': " + SystemError(errno));
    auto writer = std::make_unique<Writer>(path, std::move(file));
    writer->Unsigned(static_cast<unsigned>(Size.height));
    writer->Unsigned(static_cast<unsigned>(Size.width));
    writer->Unsigned(1);
    for (int y = 0; y < Size.height; ++y) {
        const auto* row = reinterpret_cast<const float*>(reinterpret_cast<const char*>(Planes[0]) +
                                                         static_cast<std::ptrdiff_t>(y) * Steps[0]);
        for (int x = 0; x < Size.width; ++x) writer->Value(row[x]);
    }
    writer->Close();
}
