// kestrune-host as a user runs it: about, rendering files of each depth, and
// refusals that leave no output file behind.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ImfArray.h>
#include <ImfRgbaFile.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <thread>

#include "../ExrFixtures.h"
#include "HostImage.h"
#include "ImageFile.h"
#include "../PngTestFiles.h"

extern char** environ;

namespace {

using namespace testhost;
namespace fs = std::filesystem;

struct Result {
    int status = -1;
    bool timedOut = false;
    std::string out;
    std::string err;
};

std::string Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Cli : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kestrune-cli-XXXXXX").string();
        dir_ = mkdtemp(pattern.data());
        work_ = dir_ / "work";
        fs::create_directory(work_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string Path(const std::string& name) const { return (work_ / name).string(); }

    // How a run is held in: where its standard output goes (the stdout file
    // of the test folder by default), the address space it may take (0: the
    // test's own), the size of the files it may write, as `ulimit -f` sets it
    // (0: the test's own; SIGXFSZ then at its default action, ending the
    // process), and the time it may take before it is killed, so that a
    // program that blocks or reads without end fails the test instead of
    // holding it up.
    struct Limits {
        std::string standardOutput;
        int standardOutputDescriptor = -1;  // instead of a file: a pipe, a socket
        std::string workingDirectory;  // the test's own when empty
        std::uint64_t addressSpace = 0;
        std::uint64_t stackSize = 0;  // also the size of each new thread's stack
        std::uint64_t processes = 0;  // of the user it runs as, threads included: RLIMIT_NPROC
        std::uint64_t fileSize = 0;
        int seconds = 120;
        std::optional<std::pair<uid_t, gid_t>> user;  // whom the program runs as, with no other group
    };

    Result Run(std::vector<std::string> args) const { return RunWithin(std::move(args), Limits{}); }

    // Starts the program; its standard error goes to the stderr file of the
    // test folder. SIGINT, SIGTERM and SIGHUP are at their default actions in
    // it, whatever the test's own are.
    pid_t Start(std::vector<std::string> args, const Limits& limits) const {
        args.insert(args.begin(), KESTRUNE_HOST_PATH);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const std::string out = limits.standardOutput.empty() ? (dir_ / "stdout").string() : limits.standardOutput;
        const std::string err = (dir_ / "stderr").string();
        const std::string directory = limits.workingDirectory;
        // Only async-signal-safe calls between fork and exec.
        const pid_t pid = fork();
        if (pid == 0) {
            const int o = limits.standardOutputDescriptor >= 0 ? limits.standardOutputDescriptor
                                                               : open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0) _exit(126);
            if (!directory.empty() && chdir(directory.c_str()) != 0) _exit(126);
            if (limits.addressSpace != 0) {
                const rlimit limit{limits.addressSpace, limits.addressSpace};
                if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
            }
            if (limits.stackSize != 0) {
                const rlimit limit{limits.stackSize, limits.stackSize};
                if (setrlimit(RLIMIT_STACK, &limit) != 0) _exit(126);
            }
            if (limits.processes != 0) {
                const rlimit limit{limits.processes, limits.processes};
                if (setrlimit(RLIMIT_NPROC, &limit) != 0) _exit(126);
            }
            if (limits.fileSize != 0) {
                signal(SIGXFSZ, SIG_DFL);
                const rlimit limit{limits.fileSize, limits.fileSize};
                if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
            }
            for (const int s : {SIGINT, SIGTERM, SIGHUP}) signal(s, SIG_DFL);
            if (limits.user && (setgroups(0, nullptr) != 0 || setgid(limits.user->second) != 0 ||
                                setuid(limits.user->first) != 0))
                _exit(126);
            execve(argv[0], argv.data(), environ);
            _exit(127);
        }
        return pid;
    }

    Result RunWithin(std::vector<std::string> args, const Limits& limits) const {
        const std::string out = limits.standardOutput.empty() ? (dir_ / "stdout").string() : limits.standardOutput;
        const std::string err = (dir_ / "stderr").string();
        Result r;
        const pid_t pid = Start(std::move(args), limits);
        if (pid > 0) {
            int status = 0;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limits.seconds);
            pid_t done = 0;
            while ((done = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (done == 0) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                r.timedOut = true;
            }
            r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        r.out = limits.standardOutput.empty() && limits.standardOutputDescriptor < 0 ? Slurp(out) : "";
        r.err = Slurp(err);
        return r;
    }

    // Names in the work directory other than the given ones.
    std::vector<std::string> Others(const std::vector<std::string>& expected) const {
        std::vector<std::string> others;
        for (const auto& e : fs::directory_iterator(work_)) {
            const std::string name = e.path().filename().string();
            if (std::find(expected.begin(), expected.end(), name) == expected.end()) others.push_back(name);
        }
        return others;
    }

    fs::path dir_;
    fs::path work_;
};

RasterImage Gradient(SampleDepth depth, bool alpha, int width = 48, int height = 32) {
    RasterImage image = BlankImage(depth, width, height, alpha);
    const float max = FileFullScale(depth);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            float* p = image.Pixel(x, y);
            const float u = static_cast<float>(x) / (width - 1), v = static_cast<float>(y) / (height - 1);
            const float values[4] = {u, v, (x / 6 + y / 6) % 2 ? 0.7f : 0.3f, alpha ? 1.0f - 0.5f * u : 1.0f};
            for (int c = 0; c < 4; ++c)
                p[c] = depth == SampleDepth::Float ? values[c] * 1.25f - 0.1f : std::floor(values[c] * max + 0.5f);
            if (depth == SampleDepth::Float && !alpha) p[3] = 1.0f;
        }
    return image;
}

TEST_F(Cli, AboutPrintsTheDeclaration) {
    const Result r = Run({"about"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("Vantrel Tavorin 2, v2.0.0\nVantrel Tavorin is a simple", 0), 0u) << r.out;
    for (const char* text : {"0x00100000", "0x02000040", "0x00001400", "ADBE Kestrune", "Reolution Level",
                             "Quad Full High Definition (4k)", "Local Contrast Level", "0..500", "Luminosity Mode"})
        EXPECT_NE(r.out.find(text), std::string::npos) << text;
}

TEST_F(Cli, RendersTheSampleFrame) {
    const Result r = Run({"render", KESTRUNE_SAMPLE_PATH, Path("out.png")});
    ASSERT_EQ(r.status, 0) << r.err;
    const RasterImage in = ReadImageFile(KESTRUNE_SAMPLE_PATH);
    const RasterImage out = ReadImageFile(Path("out.png"));
    EXPECT_EQ(out.depth, SampleDepth::Eight);
    EXPECT_EQ(out.width, in.width);
    EXPECT_EQ(out.height, in.height);
    EXPECT_EQ(out.hasAlpha, in.hasAlpha);
    EXPECT_NE(out.rgba, in.rgba);
    EXPECT_TRUE(Others({"out.png"}).empty());
}

struct DepthCase {
    SampleDepth depth;
    bool alpha;
    const char* file;
};

void PrintTo(const DepthCase& c, std::ostream* os) {
    *os << c.file << " depth " << static_cast<int>(c.depth) << (c.alpha ? " with alpha" : "");
}

class CliDepth : public Cli, public ::testing::WithParamInterface<DepthCase> {};

// With intensity 0 the module gives the input back, so the file shows the
// host's mapping alone: 16-bit samples through the host's 0..32768 scale.
TEST_P(CliDepth, IntensityZeroGivesTheInputBackInItsOwnFormat) {
    const DepthCase c = GetParam();
    const RasterImage in = Gradient(c.depth, c.alpha);
    WriteImageFile(Path(std::string("in") + c.file), in);
    const Result r = Run({"render", Path(std::string("in") + c.file), Path(std::string("out") + c.file),
                          "--intensity", "0", "--resolution", "2", "--luminosity", "off"});
    ASSERT_EQ(r.status, 0) << r.err;
    const RasterImage out = ReadImageFile(Path(std::string("out") + c.file));
    ASSERT_EQ(out.depth, c.depth);
    ASSERT_EQ(out.hasAlpha, c.alpha);
    ASSERT_EQ(out.rgba.size(), in.rgba.size());
    for (std::size_t i = 0; i < in.rgba.size(); ++i) {
        float expected = in.rgba[i];
        if (c.depth == SampleDepth::Eight && i % 4 != 3)
            expected = std::trunc(in.rgba[i] / 255.0f * 255.0f);
        if (c.depth == SampleDepth::Sixteen)
            expected = HostToFile16(FileToHost16(static_cast<std::uint16_t>(in.rgba[i])));
        ASSERT_EQ(out.rgba[i], expected) << "sample " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Depths, CliDepth,
                         ::testing::Values(DepthCase{SampleDepth::Eight, false, ".png"},
                                           DepthCase{SampleDepth::Sixteen, true, ".png"},
                                           DepthCase{SampleDepth::Float, true, ".exr"},
                                           DepthCase{SampleDepth::Float, false, ".exr"}));

TEST_F(Cli, EveryOptionChangesTheResult) {
    WriteImageFile(Path("in.png"), Gradient(SampleDepth::Eight, false, 64, 48));
    ASSERT_EQ(Run({"render", Path("in.png"), Path("base.png")}).status, 0);
    const std::string base = Slurp(Path("base.png"));
    const std::vector<std::vector<std::string>> changes = {
        {"--resolution", "4"}, {"--local", "400"}, {"--global", "8"}, {"--balance", "20"},
        {"--intensity", "100"}, {"--luminosity", "off"}};
    for (const auto& change : changes) {
        std::vector<std::string> args = {"render", Path("in.png"), Path("changed.png")};
        args.insert(args.end(), change.begin(), change.end());
        const Result r = Run(args);
        ASSERT_EQ(r.status, 0) << change[0] << ": " << r.err;
        EXPECT_TRUE(Slurp(Path("changed.png")) != base) << change[0];
    }
    // The defaults are the registered ones: naming them changes nothing.
    ASSERT_EQ(Run({"render", Path("in.png"), Path("named.png"), "--resolution", "1", "--local", "75", "--global",
                   "2", "--balance", "50", "--intensity", "50", "--luminosity", "on"})
                  .status,
              0);
    EXPECT_TRUE(Slurp(Path("named.png")) == base);
}

// --- files made for the refusals ---------------------------------------------

// One PNG chunk: its length (or the one it claims), type, data and CRC.
std::string PngChunk(const std::string& type, const std::string& data, std::uint32_t claimed) {
    return pngfiles::Chunk(type, data, claimed);
}
std::string PngChunk(const std::string& type, const std::string& data) { return pngfiles::Chunk(type, data); }

std::string PngHeader(std::uint32_t width, std::uint32_t height) {
    std::string ihdr;
    for (std::uint32_t v : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8) ihdr += static_cast<char>(v >> shift);
    ihdr += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB, no interlace
    return std::string("\x89PNG\r\n\x1a\n", 8) + PngChunk("IHDR", ihdr);
}

// A valid 4 x 4 RGB picture, but for a tEXt chunk that claims 0x7ffffff0
// bytes: 650 bytes in all.
std::string HugeTextChunkPng() {
    std::string raw;
    for (int y = 0; y < 4; ++y) raw += '\0' + std::string(12, '\x80');
    std::string packed(compressBound(static_cast<uLong>(raw.size())), '\0');
    uLongf packedSize = static_cast<uLongf>(packed.size());
    compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(raw.data()),
             static_cast<uLong>(raw.size()));
    packed.resize(packedSize);
    const std::string tail = PngChunk("IDAT", packed) + PngChunk("IEND", "");
    const std::size_t fill = 650 - PngHeader(4, 4).size() - 12 - 8 - tail.size();
    return PngHeader(4, 4) + PngChunk("tEXt", "Comment" + std::string(1, '\0') + std::string(fill, 'x'), 0x7ffffff0) +
           tail;
}

void Store(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// Address space for a run that must not read without end; the sanitizer
// reserves terabytes of address space for itself, so its build runs without.
constexpr std::uint64_t kBoundedAddressSpace = kAddressSanitizer ? 0 : std::uint64_t{1} << 30;

// --- refusals: a table of messages ---------------------------------------------

struct RefusalCase {
    const char* name;
    std::vector<std::string> args;  // IN and OUT stand for the files of the work directory
    int status;
    std::vector<std::string> words;  // each must appear in the message: the file's name and the key words
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class CliRefusal : public Cli, public ::testing::WithParamInterface<RefusalCase> {};

// The files of the work directory the cases name.
const std::vector<std::string> kRefusalFiles = {"in.png",    "garbage.png", "truncated.png", "old-out.png",
                                                "big.png",   "text.png",    "fifo",          "folder",
                                                "profile.png", "parts.exr", "deep.exr",    "mipmap.exr",
                                                "old-out.exr"};

// Each run is bounded in time and address space: a FIFO that blocks or a
// device read without end fails the case instead of holding the suite up.
TEST_P(CliRefusal, ExplainsAndWritesNothing) {
    const RefusalCase c = GetParam();
    WriteImageFile(Path("in.png"), Gradient(SampleDepth::Eight, false));
    { std::ofstream(Path("garbage.png")) << "this is not an image at all"; }
    const std::string whole = Slurp(Path("in.png"));
    std::ofstream(Path("truncated.png"), std::ios::binary) << whole.substr(0, whole.size() / 2);
    { std::ofstream(Path("old-out.png")) << "previous result"; }
    { std::ofstream(Path("old-out.exr")) << "previous result"; }
    exrtest::WriteTwoParts(Path("parts.exr"));
    exrtest::WriteDeep(Path("deep.exr"));
    exrtest::WriteMipmap(Path("mipmap.exr"));
    Store(Path("big.png"), PngHeader(70000, 10) + PngChunk("IEND", ""));
    Store(Path("text.png"), HugeTextChunkPng());
    Store(Path("profile.png"), pngfiles::Spliced(whole, pngfiles::Damaged(pngfiles::Chunk("iCCP", pngfiles::Iccp(
                                                            "Wide gamut", pngfiles::IccProfile("RGB ")))), ""));
    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
    fs::create_directory(Path("folder"));
    std::vector<std::string> args;
    for (const std::string& a : c.args) {
        if (a == "IN") args.push_back(Path("in.png"));
        else if (a == "OUT") args.push_back(Path("out.png"));
        else if (a.rfind("work/", 0) == 0) args.push_back(Path(a.substr(5)));
        else args.push_back(a);
    }
    Limits limits;
    limits.addressSpace = kBoundedAddressSpace;
    limits.seconds = 60;
    const Result r = RunWithin(args, limits);
    ASSERT_FALSE(r.timedOut) << "still running after 60 s";
    EXPECT_EQ(r.status, c.status) << r.err;
    for (const std::string& word : c.words) EXPECT_NE(r.err.find(word), std::string::npos) << word << " in " << r.err;
    EXPECT_TRUE(Others(kRefusalFiles).empty()) << Others(kRefusalFiles)[0];
    EXPECT_EQ(Slurp(Path("old-out.png")), "previous result");
    EXPECT_EQ(Slurp(Path("old-out.exr")), "previous result");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliRefusal,
    ::testing::Values(
        RefusalCase{"no_command", {}, 2, {"no command"}},
        RefusalCase{"one_file", {"render", "IN"}, 2, {"input and an output"}},
        RefusalCase{"local_too_high", {"render", "IN", "OUT", "--local", "500.01"}, 2, {"--local", "500.01"}},
        RefusalCase{"global_too_high", {"render", "IN", "OUT", "--global", "10.5"}, 2, {"10.5", "outside 0..10"}},
        RefusalCase{"balance_negative", {"render", "IN", "OUT", "--balance", "-1"}, 2, {"--balance", "-1"}},
        RefusalCase{"intensity_too_high", {"render", "IN", "OUT", "--intensity", "101"}, 2, {"--intensity"}},
        RefusalCase{"resolution_zero", {"render", "IN", "OUT", "--resolution", "0"}, 2, {"outside 1..4"}},
        RefusalCase{"resolution_five", {"render", "IN", "OUT", "--resolution", "5"}, 2, {"--resolution"}},
        RefusalCase{"resolution_fraction", {"render", "IN", "OUT", "--resolution", "1.5"}, 2, {"whole number"}},
        RefusalCase{"local_not_number", {"render", "IN", "OUT", "--local", "lots"}, 2, {"not a number"}},
        RefusalCase{"luminosity_word", {"render", "IN", "OUT", "--luminosity", "true"}, 2, {"'on' nor 'off'"}},
        RefusalCase{"unknown_option", {"render", "IN", "OUT", "--gamma", "2"}, 2, {"--gamma"}},
        RefusalCase{"missing_value", {"render", "IN", "OUT", "--local"}, 2, {"needs a value"}},
        // Values out of range are quoted as typed, not as a rounded number.
        RefusalCase{"local_just_too_high", {"render", "IN", "OUT", "--local", "500.0000001"}, 2,
                    {"--local", "500.0000001 is outside 0..500"}},
        RefusalCase{"resolution_most_negative", {"render", "IN", "OUT", "--resolution", "-2147483648"}, 2,
                    {"--resolution", "-2147483648 is outside 1..4"}},
        RefusalCase{"intensity_exponent", {"render", "IN", "OUT", "--intensity", "1e3"}, 2, {"1e3 is outside"}},
        RefusalCase{"missing_input", {"render", "work/absent.png", "OUT"}, 1, {"absent.png", "No such file"}},
        RefusalCase{"garbage_input", {"render", "work/garbage.png", "OUT"}, 1,
                    {"garbage.png", "neither a PNG nor an OpenEXR"}},
        RefusalCase{"truncated_input", {"render", "work/truncated.png", "OUT"}, 1, {"truncated.png", "ends early"}},
        RefusalCase{"oversize_input", {"render", "work/big.png", "OUT"}, 1,
                    {"big.png", "unsupported image size 70000 x 10", "65536"}},
        RefusalCase{"text_chunk_beyond_the_file", {"render", "work/text.png", "OUT"}, 1,
                    {"text.png", "not a readable PNG", "ends early"}},
        RefusalCase{"damaged_colour_profile", {"render", "work/profile.png", "OUT"}, 1,
                    {"profile.png'", "iCCP chunk (the ICC colour profile)", "damaged", "CRC"}},
        RefusalCase{"fifo_input", {"render", "work/fifo", "OUT"}, 1, {"fifo'", "FIFO", "not a regular file"}},
        RefusalCase{"directory_input", {"render", "work/folder", "OUT"}, 1, {"folder'", "directory"}},
        // An OpenEXR file that could not be written back whole is refused before the work.
        RefusalCase{"multi_part_input", {"render", "work/parts.exr", "work/old-out.exr"}, 1,
                    {"parts.exr'", "2 parts", "\"beauty\", \"depth\"", "would be lost"}},
        RefusalCase{"deep_input", {"render", "work/deep.exr", "work/old-out.exr"}, 1,
                    {"deep.exr'", "deep data", "flattened"}},
        RefusalCase{"mipmap_input", {"render", "work/mipmap.exr", "work/old-out.exr"}, 1,
                    {"mipmap.exr'", "several resolutions", "would be lost"}},
        RefusalCase{"wrong_output_kind", {"render", "IN", "work/out.exr"}, 2, {"out.exr", "should end in .png"}},
        RefusalCase{"output_in_missing_dir", {"render", "IN", "work/no/such/out.png"}, 1, {"cannot create"}},
        RefusalCase{"bad_module", {"render", "IN", "OUT", "--module", "work/garbage.png"}, 1,
                    {"garbage.png", "too short for an ELF file"}},
        RefusalCase{"missing_module", {"about", "--module", "work/absent.so"}, 1, {"absent.so", "No such file"}},
        RefusalCase{"directory_module", {"render", "IN", "OUT", "--module", "work/folder"}, 1,
                    {"folder'", "directory", "not a regular file"}},
        RefusalCase{"fifo_module", {"about", "--module", "work/fifo"}, 1, {"fifo'", "FIFO", "not a regular file"}},
        // Only read: refused at once, not read until memory runs out.
        RefusalCase{"device_module", {"about", "--module", "/dev/zero"}, 1,
                    {"'/dev/zero'", "character device", "not a regular file"}},
        RefusalCase{"over_old_output", {"render", "IN", "work/old-out.png", "--local", "-5"}, 2, {"--local", "-5"}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- inputs ---------------------------------------------------------------------

// A saturated frame stored as luminance and chroma (Y, RY, BY, chroma at half
// resolution with WRITE_YC), as cameras write: with intensity 0 the result is
// the frame as OpenEXR's RGBA interface reads it, in colour, not grey.
class CliLuminanceChroma : public Cli, public ::testing::WithParamInterface<Imf::RgbaChannels> {};

TEST_P(CliLuminanceChroma, RendersInColour) {
    const Imf::RgbaChannels layout = GetParam();
    const int width = 16, height = 12;
    Imf::Array2D<Imf::Rgba> frame(height, width);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // 4 x 4 blocks of red, green, blue and yellow, alpha rising.
            const int block = (x / 4 + y / 4) % 4;
            const float r = block == 0 || block == 3 ? 0.9f : 0.05f, g = block == 1 || block == 3 ? 0.8f : 0.05f,
                        b = block == 2 ? 0.7f : 0.05f;
            frame[y][x] = Imf::Rgba(r, g, b, 0.25f + 0.05f * static_cast<float>(x % 8));
        }
    {
        Imf::RgbaOutputFile file(Path("in.exr").c_str(), width, height, layout);
        file.setFrameBuffer(&frame[0][0], 1, width);
        file.writePixels(height);
    }
    Imf::Array2D<Imf::Rgba> expected(height, width);
    {
        Imf::RgbaInputFile file(Path("in.exr").c_str());
        ASSERT_TRUE(file.channels() & Imf::WRITE_C);  // it is stored as luminance and chroma
        file.setFrameBuffer(&expected[0][0], 1, width);
        file.readPixels(0, height - 1);
    }
    const Result r = Run({"render", Path("in.exr"), Path("out.exr"), "--intensity", "0"});
    ASSERT_EQ(r.status, 0) << r.err;
    const RasterImage out = ReadImageFile(Path("out.exr"));
    ASSERT_EQ(out.width, width);
    ASSERT_EQ(out.height, height);
    const bool alpha = (layout & Imf::WRITE_A) != 0;
    EXPECT_EQ(out.hasAlpha, alpha);
    float spread = 0;  // the largest difference between two channels of a pixel
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const Imf::Rgba& e = expected[y][x];
            const float* p = out.Pixel(x, y);
            ASSERT_EQ(p[0], static_cast<float>(e.r)) << x << ", " << y;
            ASSERT_EQ(p[1], static_cast<float>(e.g)) << x << ", " << y;
            ASSERT_EQ(p[2], static_cast<float>(e.b)) << x << ", " << y;
            ASSERT_EQ(p[3], alpha ? static_cast<float>(e.a) : 1.0f) << x << ", " << y;
            spread = std::max({spread, std::fabs(p[0] - p[1]), std::fabs(p[1] - p[2]), std::fabs(p[0] - p[2])});
        }
    EXPECT_GT(spread, 0.5f) << "the colour is lost";
}

INSTANTIATE_TEST_SUITE_P(Layouts, CliLuminanceChroma, ::testing::Values(Imf::WRITE_YC, Imf::WRITE_YCA),
                         [](const auto& info) { return std::string(info.param == Imf::WRITE_YC ? "yc" : "yca"); });

// --- what a PNG keeps -------------------------------------------------------------

// The ICC profile libpng's own reader finds in a file; empty when none.
std::string ProfileLibpngReads(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return "";
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::string profile;
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, f);
        png_read_info(png, info);
        png_charp name = nullptr;
        int compression = 0;
        png_bytep data = nullptr;
        png_uint_32 length = 0;
        if (png_get_iCCP(png, info, &name, &compression, &data, &length) != 0)
            profile.assign(reinterpret_cast<const char*>(data), length);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return profile;
}

// A wide-gamut photograph's colour profile and text come through the render
// unchanged, where they were; libpng's reader finds the profile.
TEST_F(Cli, APngKeepsItsColourProfileAndText) {
    WriteImageFile(Path("plain.png"), Gradient(SampleDepth::Sixteen, true));
    const std::string profile = pngfiles::IccProfile("RGB ");
    const std::vector<pngfiles::Extra> chunks = {
        {"iCCP", pngfiles::Iccp("Wide gamut", profile), false},
        {"tEXt", std::string("Title\0Harbour at dusk", 21), false},
        {"zTXt", std::string("Comment\0\0", 9) + pngfiles::Zlib("tripod, f/8"), true}};
    std::string before, after;
    for (const pngfiles::Extra& c : chunks) (c.afterImage ? after : before) += pngfiles::Chunk(c.type, c.data);
    Store(Path("in.png"), pngfiles::Spliced(Slurp(Path("plain.png")), before, after));
    ASSERT_EQ(ProfileLibpngReads(Path("in.png")), profile);

    const Result r = Run({"render", Path("in.png"), Path("out.png")});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string out = Slurp(Path("out.png"));
    EXPECT_EQ(pngfiles::Ancillary(out), chunks);
    EXPECT_EQ(ProfileLibpngReads(Path("out.png")), profile);
    EXPECT_EQ(pngfiles::ColourType(out), PNG_COLOR_TYPE_RGB_ALPHA);
    EXPECT_NE(ReadImageFile(Path("out.png")).rgba, ReadImageFile(Path("in.png")).rgba);
}

struct GreyInputCase {
    const char* name;
    int colourType;
    int bitDepth;
};

void PrintTo(const GreyInputCase& c, std::ostream* os) { *os << c.name; }

class CliGrey : public Cli, public ::testing::WithParamInterface<GreyInputCase> {};

// A grey input gives a result whose red, green and blue are equal: it is
// written grey, at its depth, with or without alpha, in either mode.
TEST_P(CliGrey, StaysGrey) {
    const GreyInputCase c = GetParam();
    const int width = 48, height = 32, bytes = c.bitDepth / 8;
    const bool alpha = c.colourType == PNG_COLOR_TYPE_GRAY_ALPHA;
    std::string rows;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int grey = (x / 6 + y / 6) % 2 ? 180 + x : 40 + y;  // a checkerboard under a gradient
            for (const int v : {grey, alpha ? 255 - 2 * x : -1})
                if (v >= 0) rows += bytes == 2 ? std::string{static_cast<char>(v), static_cast<char>(x)}
                                               : std::string(1, static_cast<char>(v));
        }
    Store(Path("in.png"), pngfiles::File(width, height, c.colourType, c.bitDepth, rows, ""));
    const RasterImage in = ReadImageFile(Path("in.png"));
    for (const char* luminosity : {"on", "off"}) {
        const Result r = Run({"render", Path("in.png"), Path("out.png"), "--luminosity", luminosity});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string out = Slurp(Path("out.png"));
        EXPECT_EQ(pngfiles::ColourType(out), c.colourType) << luminosity;
        EXPECT_EQ(pngfiles::BitDepth(out), c.bitDepth) << luminosity;
        EXPECT_NE(ReadImageFile(Path("out.png")).rgba, in.rgba) << luminosity;
    }
}

INSTANTIATE_TEST_SUITE_P(Types, CliGrey,
                         ::testing::Values(GreyInputCase{"grey8", PNG_COLOR_TYPE_GRAY, 8},
                                           GreyInputCase{"grey16", PNG_COLOR_TYPE_GRAY, 16},
                                           GreyInputCase{"grey_alpha8", PNG_COLOR_TYPE_GRAY_ALPHA, 8},
                                           GreyInputCase{"grey_alpha16", PNG_COLOR_TYPE_GRAY_ALPHA, 16}),
                         [](const auto& info) { return std::string(info.param.name); });

// An element rendered for a compositor: its place in the frame, the display
// window, the header's other attributes and the channels beside the colour
// all come back, and its half colour stays half, so the file keeps its size.
TEST_F(Cli, AnOpenExrElementKeepsItsPlaceHeaderAndChannels) {
    const exrtest::Layout layout = exrtest::PlacedElement();
    const exrtest::Samples samples = exrtest::WriteLayout(Path("in.exr"), layout);
    const Result r = Run({"render", Path("in.exr"), Path("out.exr")});
    ASSERT_EQ(r.status, 0) << r.err;
    exrtest::ExpectKept(Path("out.exr"), layout, samples);
    EXPECT_NE(ReadImageFile(Path("out.exr")).rgba, ReadImageFile(Path("in.exr")).rgba) << "not rendered";
    EXPECT_LT(fs::file_size(Path("out.exr")), fs::file_size(Path("in.exr")) * 11 / 10)
        << fs::file_size(Path("in.exr"));
}

// One-bit grey, all black: a few kilobytes of file for a big frame.
void WriteBlackPng(const std::string& path, int side) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(side), static_cast<png_uint_32>(side), 1, PNG_COLOR_TYPE_GRAY,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<png_byte> row(static_cast<std::size_t>(side) / 8, 0);
    for (int y = 0; y < side; ++y) png_write_row(png, row.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

struct MemoryCase {
    const char* name;
    int side;
    std::uint64_t megabytes;  // the address space the run may take
    std::vector<std::string> words;
};

void PrintTo(const MemoryCase& c, std::ostream* os) { *os << c.name; }

class CliMemory : public Cli, public ::testing::WithParamInterface<MemoryCase> {};

// A frame too big for the memory the program may take: the message names the
// file and the frame size that needed the memory, whether the host or the
// module ran out of it.
TEST_P(CliMemory, RunningOutNamesTheFileAndTheFrameSize) {
    if (kAddressSanitizer) GTEST_SKIP() << "the address sanitizer does not run under an address space limit";
    const MemoryCase c = GetParam();
    WriteBlackPng(Path("big.png"), c.side);
    Limits limits;
    limits.addressSpace = c.megabytes << 20;
    const Result r = RunWithin({"render", Path("big.png"), Path("out.png")}, limits);
    EXPECT_EQ(r.status, 1) << r.err;
    for (const std::string& word : c.words) EXPECT_NE(r.err.find(word), std::string::npos) << word << " in " << r.err;
    EXPECT_TRUE(Others({"big.png"}).empty());
}

// 8192 x 8192 takes a gigabyte of samples to read; 4096 x 4096 is read in
// about 350 MB, but its render needs more than 1000 MB (measured: the module
// fails with 600 to 1000 MB, and succeeds with 1200).
INSTANTIATE_TEST_SUITE_P(
    Cases, CliMemory,
    ::testing::Values(MemoryCase{"reading", 8192, 768, {"big.png", "8192 x 8192", "not enough memory"}},
                      MemoryCase{"rendering", 4096, 800, {"big.png", "4096 x 4096", "out of memory (4)"}}),
    [](const auto& info) { return std::string(info.param.name); });

// After "--" every argument is a file, even one whose name starts with "--".
TEST_F(Cli, DoubleDashEndsTheOptions) {
    WriteImageFile(Path("--in.png"), Gradient(SampleDepth::Eight, false));
    Limits here;
    here.workingDirectory = work_.string();
    const Result r = RunWithin({"render", "--intensity", "0", "--", "--in.png", "--out.png"}, here);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadImageFile(Path("--out.png")).rgba, ReadImageFile(Path("--in.png")).rgba);
    // Without it, the name is taken for an option.
    const Result refused = Run({"render", Path("in.png"), "--out.png"});
    EXPECT_EQ(refused.status, 2);
}

// The program's own text that cannot be written is an error, with the reason.
TEST_F(Cli, UnwritableStandardOutputFails) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"about"}, {"help"}}) {
        Limits limits;
        limits.standardOutput = "/dev/full";
        const Result r = RunWithin(args, limits);
        EXPECT_EQ(r.status, 1) << args[0];
        EXPECT_NE(r.err.find("standard output"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(std::strerror(ENOSPC)), std::string::npos) << r.err;
    }
}

// --help among a command's options asks for the usage, as it does alone.
TEST_F(Cli, HelpAfterACommandPrintsTheUsage) {
    const Result alone = Run({"--help"});
    ASSERT_EQ(alone.status, 0) << alone.err;
    ASSERT_NE(alone.out.find("usage:"), std::string::npos) << alone.out;
    for (const std::vector<std::string>& args : {std::vector<std::string>{"render", "--help"},
                                                 {"render", Path("in.png"), "--local", "3", "--help"},
                                                 {"about", "--help"}}) {
        const Result r = Run(args);
        EXPECT_EQ(r.status, 0) << args[1] << ": " << r.err;
        EXPECT_EQ(r.out, alone.out) << args[1];
        EXPECT_EQ(r.err, "") << args[1];
    }
}

// --- where the result goes --------------------------------------------------

class CliOutput : public Cli {
protected:
    void SetUp() override {
        Cli::SetUp();
        WriteImageFile(Path("in.png"), Gradient(SampleDepth::Eight, false));
        WriteImageFile(Path("in.exr"), Gradient(SampleDepth::Float, true));
    }

    // A character device node like /dev/null (1, 3) or /dev/full (1, 7) in
    // the work folder, never under /dev; false where mknod is not permitted.
    bool MakeCharDevice(const std::string& name, unsigned minor) const {
        return mknod(Path(name).c_str(), S_IFCHR | 0666, makedev(1, minor)) == 0;
    }

    mode_t Lmode(const std::string& name) const {
        struct stat st{};
        lstat(Path(name).c_str(), &st);
        return st.st_mode;
    }
};

TEST_F(CliOutput, ACharacterDeviceIsWrittenStraightInto) {
    if (!MakeCharDevice("null", 3)) GTEST_SKIP() << "mknod is not permitted here (it needs root)";
    // As `render in.png /dev/null` does to time a render: any name will do.
    for (const char* in : {"in.png", "in.exr"}) {
        const Result r = Run({"render", Path(in), Path("null")});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(S_ISCHR(Lmode("null"))) << in;
        EXPECT_TRUE(Others({"in.png", "in.exr", "null"}).empty());
    }
}

TEST_F(CliOutput, AFifoIsRefusedAndKept) {
    ASSERT_EQ(mkfifo(Path("pipe.png").c_str(), 0644), 0);
    const Result r = Run({"render", Path("in.png"), Path("pipe.png")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("FIFO"), std::string::npos) << r.err;
    EXPECT_TRUE(S_ISFIFO(Lmode("pipe.png")));
    EXPECT_TRUE(Others({"in.png", "in.exr", "pipe.png"}).empty());
}

TEST_F(CliOutput, AFolderIsRefusedAndKept) {
    fs::create_directory(Path("folder.png"));
    const Result r = Run({"render", Path("in.png"), Path("folder.png")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("is a directory"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_directory(Path("folder.png")));
    EXPECT_TRUE(fs::is_empty(Path("folder.png")));
    EXPECT_TRUE(Others({"in.png", "in.exr", "folder.png"}).empty());
}

TEST_F(CliOutput, ASymbolicLinkStaysAndItsTargetTakesTheResult) {
    fs::create_directory(Path("frames"));
    { std::ofstream(Path("frames/0001.png")) << "previous result"; }
    fs::create_symlink("frames/0001.png", Path("latest.png"));
    const Result r = Run({"render", Path("in.png"), Path("latest.png")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(S_ISLNK(Lmode("latest.png")));
    EXPECT_EQ(ReadImageFile(Path("frames/0001.png")).width, 48);
    EXPECT_TRUE(Others({"in.png", "in.exr", "frames", "latest.png"}).empty());
    EXPECT_EQ(std::distance(fs::directory_iterator(Path("frames")), fs::directory_iterator()), 1);
}

// Made by neither the link nor the render: writing through a dangling link
// would put a file where the user may not expect one, so it is refused, as
// cp does.
TEST_F(CliOutput, ADanglingLinkIsRefusedAndKept) {
    fs::create_symlink("missing.png", Path("dangling.png"));
    const Result r = Run({"render", Path("in.png"), Path("dangling.png")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("missing.png"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("does not exist"), std::string::npos) << r.err;
    EXPECT_TRUE(S_ISLNK(Lmode("dangling.png")));
    EXPECT_TRUE(Others({"in.png", "in.exr", "dangling.png"}).empty());
}

TEST_F(CliOutput, AReplacedFileKeepsItsModeAndOwner) {
    { std::ofstream(Path("out.png")) << "previous result"; }
    ASSERT_EQ(chmod(Path("out.png").c_str(), 0600), 0);
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(Path("out.png").c_str(), 4321, 4322), 0);
    }
    const Result r = Run({"render", Path("in.png"), Path("out.png")});
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st{};
    ASSERT_EQ(lstat(Path("out.png").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    if (root) {
        EXPECT_EQ(st.st_uid, 4321u);
        EXPECT_EQ(st.st_gid, 4322u);
    }
    EXPECT_EQ(ReadImageFile(Path("out.png")).width, 48);
}

TEST_F(CliOutput, ANameOf250CharactersIsWritten) {
    const std::string name = std::string(246, 'n') + ".png";
    const Result r = Run({"render", Path("in.png"), Path(name)});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadImageFile(Path(name)).width, 48);
    EXPECT_TRUE(Others({"in.png", "in.exr", name}).empty());
}

// The output's place is checked before the input is read: with both wrong,
// the output's fault is the one told.
TEST_F(CliOutput, TheOutputIsCheckedBeforeTheInputIsRead) {
    fs::create_directory(Path("folder.png"));
    const std::vector<std::pair<std::string, const char*>> outputs = {
        {Path("no/such/out.png"), "does not exist"}, {Path("folder.png"), "is a directory"}};
    for (const auto& [output, words] : outputs) {
        const Result r = Run({"render", Path("absent.png"), output});
        EXPECT_EQ(r.status, 1) << output;
        EXPECT_NE(r.err.find(output), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(words), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("absent.png"), std::string::npos) << r.err;
    }
}

// A file size limit ends a process that writes past it with SIGXFSZ, unless
// the process ignores it; kestrune-host does, so the write fails like any
// other and the temporary file is removed.
TEST_F(CliOutput, TheFileSizeLimitFailsTheWriteAndLeavesNothing) {
    RasterImage noise = BlankImage(SampleDepth::Eight, 256, 256, false);
    std::uint32_t state = 1;
    for (float& v : noise.rgba) {
        state = state * 1664525u + 1013904223u;
        v = static_cast<float>(state >> 24);
    }
    WriteImageFile(Path("noise.png"), noise);
    Limits limits;
    limits.fileSize = 64 * 1024;
    const Result r =
        RunWithin({"render", Path("noise.png"), Path("out.png"), "--intensity", "0", "--resolution", "1"}, limits);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("'" + Path("out.png") + "'"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(std::strerror(EFBIG)), std::string::npos) << r.err;
    EXPECT_TRUE(Others({"in.png", "in.exr", "noise.png"}).empty()) << Others({"in.png", "in.exr", "noise.png"})[0];
}

// Every failure to write names the output as given, never the temporary
// file, and says what is wrong.
struct WriteFailureCase {
    const char* name;
    const char* input;   // in the work folder
    const char* output;  // in the work folder
    int status;
    std::vector<const char*> words;
};

void PrintTo(const WriteFailureCase& c, std::ostream* os) { *os << c.name; }

class CliWriteFailure : public CliOutput, public ::testing::WithParamInterface<WriteFailureCase> {};

TEST_P(CliWriteFailure, NamesTheOutputAndTheReason) {
    const WriteFailureCase c = GetParam();
    fs::create_directory(Path("folder.png"));
    ASSERT_EQ(mkfifo(Path("pipe.png").c_str(), 0644), 0);
    fs::create_symlink("missing.exr", Path("dangling.exr"));
    const bool devices = MakeCharDevice("full", 7);
    fs::create_symlink("full", Path("full-link.png"));
    if (std::string(c.output).find("full") != std::string::npos && !devices)
        GTEST_SKIP() << "mknod is not permitted here (it needs root): no full device";
    const std::vector<std::string> before = Others({});
    const Result r = Run({"render", Path(c.input), Path(c.output)});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find("'" + Path(c.output) + "'"), std::string::npos) << r.err;
    for (const char* word : c.words) EXPECT_NE(r.err.find(word), std::string::npos) << word << ": " << r.err;
    EXPECT_EQ(r.err.find("XXXXXX"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("/."), std::string::npos) << r.err;  // no temporary ".NAME.??????"
    EXPECT_EQ(Others({}).size(), before.size());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliWriteFailure,
    ::testing::Values(
        WriteFailureCase{"missing_folder", "in.png", "no/such/out.png", 1, {"directory", "does not exist"}},
        WriteFailureCase{"folder", "in.png", "folder.png", 1, {"is a directory"}},
        WriteFailureCase{"fifo", "in.exr", "pipe.png", 1, {"named pipe", "FIFO"}},
        WriteFailureCase{"dangling_link", "in.exr", "dangling.exr", 1, {"missing.exr", "does not exist"}},
        WriteFailureCase{"full_png", "in.png", "full", 1, {"cannot write", "No space left on device"}},
        WriteFailureCase{"full_exr", "in.exr", "full", 1, {"cannot write", "No space left on device"}},
        WriteFailureCase{"link_to_full", "in.png", "full-link.png", 1, {"No space left on device"}},
        WriteFailureCase{"exr_as_jpg", "in.exr", "o.jpg", 2, {"OpenEXR", "should end in .exr"}},
        WriteFailureCase{"png_as_exr", "in.png", "o.exr", 2, {"PNG", "should end in .png"}},
        WriteFailureCase{"no_extension", "in.png", "o", 2, {"should end in .png", "no extension"}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- what a held-open output leads to ---------------------------------------

// `render in.png /dev/stdout | cat`: the name leads, through /proc/self/fd,
// to a pipe or a socket, which has no directory to write beside. The message
// says so plainly, not that some file does not exist.
TEST_F(CliOutput, AStandardOutputThatIsAPipeOrASocketIsRefused) {
    for (const bool socket : {false, true}) {
        for (const char* name : {"/dev/stdout", "/proc/self/fd/1", "/dev/fd/1"}) {
            int ends[2];
            ASSERT_EQ(socket ? socketpair(AF_UNIX, SOCK_STREAM, 0, ends) : pipe(ends), 0);
            Limits limits;
            limits.standardOutputDescriptor = ends[1];
            limits.seconds = 60;
            const Result r = RunWithin({"render", Path("in.png"), name}, limits);
            close(ends[0]);
            close(ends[1]);
            const std::string what = socket ? "is a socket, not a file" : "is a pipe, not a file";
            EXPECT_FALSE(r.timedOut) << name;
            EXPECT_EQ(r.status, 1) << name << ": " << r.err;
            EXPECT_NE(r.err.find(std::string("'") + name + "'"), std::string::npos) << r.err;
            EXPECT_NE(r.err.find(what), std::string::npos) << what << ": " << r.err;
            EXPECT_EQ(r.err.find("does not exist"), std::string::npos) << r.err;
        }
    }
    EXPECT_TRUE(Others({"in.png", "in.exr"}).empty());
}

// --- replacing another user's file --------------------------------------------

// A file is replaced by a new one, made by the user who runs the program: so
// a file that user may not write is refused, as cp refuses it, and so is one
// whose owner or group the new file could not keep, before the input is read
// (here it does not even exist). The runs are made as nobody, in a shared
// folder.
struct NobodyCase {
    const char* name;
    mode_t folder;         // the shared folder's mode
    bool nobodysFile;      // the old output's owner: nobody, or root
    bool nobodysGroup;     // its group: nobody's, or root's
    mode_t mode;           // its mode
    const char* input;
    int status;
    std::vector<std::string> words;
};

void PrintTo(const NobodyCase& c, std::ostream* os) { *os << c.name; }

class CliAsNobody : public CliOutput, public ::testing::WithParamInterface<NobodyCase> {
protected:
    void SetUp() override {
        CliOutput::SetUp();
        if (geteuid() != 0) GTEST_SKIP() << "only root can run the program as nobody";
        const passwd* entry = getpwnam("nobody");
        if (entry == nullptr) GTEST_SKIP() << "there is no user nobody";
        nobody_ = {entry->pw_uid, entry->pw_gid};
        ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
        for (const char* file : {"in.png", "in.exr"}) ASSERT_EQ(chmod(Path(file).c_str(), 0644), 0);
        Limits limits = AsNobody();
        if (RunWithin({"--help"}, limits).status != 0)
            GTEST_SKIP() << "nobody cannot run " << KESTRUNE_HOST_PATH << " (a folder on the way is closed to others)";
    }

    Limits AsNobody() const {
        Limits limits;
        limits.user = nobody_;
        limits.seconds = 60;
        return limits;
    }

    std::pair<uid_t, gid_t> nobody_;
};

TEST_P(CliAsNobody, ReplacesOnlyWhatItMayAndKeeps) {
    const NobodyCase c = GetParam();
    ASSERT_EQ(chmod(work_.c_str(), c.folder), 0);
    { std::ofstream(Path("out.png")) << "previous result"; }
    ASSERT_EQ(chown(Path("out.png").c_str(), c.nobodysFile ? nobody_.first : 0, c.nobodysGroup ? nobody_.second : 0),
              0);
    ASSERT_EQ(chmod(Path("out.png").c_str(), c.mode), 0);
    struct stat before{};
    ASSERT_EQ(lstat(Path("out.png").c_str(), &before), 0);

    const Result r = RunWithin({"render", Path(c.input), Path("out.png")}, AsNobody());
    EXPECT_EQ(r.status, c.status) << r.err;
    for (const std::string& word : c.words) EXPECT_NE(r.err.find(word), std::string::npos) << word << " in " << r.err;
    struct stat after{};
    ASSERT_EQ(lstat(Path("out.png").c_str(), &after), 0);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_TRUE(Others({"in.png", "in.exr", "out.png"}).empty()) << Others({"in.png", "in.exr", "out.png"})[0];
    if (c.status == 0) {
        EXPECT_EQ(ReadImageFile(Path("out.png")).width, 48);
        return;
    }
    EXPECT_NE(r.err.find("'" + Path("out.png") + "'"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(c.input), std::string::npos) << "the input was read: " << r.err;
    EXPECT_EQ(Slurp(Path("out.png")), "previous result");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliAsNobody,
    ::testing::Values(
        // cp in.png out.png: "Permission denied".
        NobodyCase{"roots_write_protected_file", 0777, false, false, 0444, "absent.png", 1, {"write-protected"}},
        NobodyCase{"roots_write_protected_file_and_an_input", 0777, false, false, 0444, "in.png", 1,
                   {"write-protected"}},
        NobodyCase{"roots_group_writable_file", 0777, false, true, 0664, "absent.png", 1,
                   {"belongs to root", "would belong to nobody"}},
        // In /tmp the rename itself would fail, after the whole render.
        NobodyCase{"roots_file_in_a_sticky_folder", 01777, false, false, 0666, "absent.png", 1,
                   {"belongs to root", "would belong to nobody"}},
        NobodyCase{"roots_file_in_a_sticky_folder_and_an_input", 01777, false, false, 0666, "in.png", 1,
                   {"belongs to root", "would belong to nobody"}},
        NobodyCase{"own_file_of_roots_group", 0777, true, false, 0664, "absent.png", 1, {"has the group root"}},
        NobodyCase{"own_file_in_a_sticky_folder", 01777, true, true, 0640, "in.png", 0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- interruptions ----------------------------------------------------------------

// Noise, so that the PNG takes a while to write: samples that do not compress.
RasterImage Noise(int width, int height) {
    RasterImage noise = BlankImage(SampleDepth::Sixteen, width, height, true);
    std::uint32_t state = 1;
    for (float& v : noise.rgba) {
        state = state * 1664525u + 1013904223u;
        v = static_cast<float>(state >> 16);
    }
    return noise;
}

class CliSignal : public CliOutput, public ::testing::WithParamInterface<int> {
protected:
    // The temporary files beside out.png.
    std::vector<std::string> Temporaries() const {
        std::vector<std::string> names;
        for (const std::string& name : Others({}))
            if (name.rfind(".out.png.", 0) == 0) names.push_back(name);
        return names;
    }
};

// A signal in the middle of the write: the temporary file is removed, the old
// output stays as it was, and the program ends as the signal ends a program.
// The program is stopped once its temporary file shows, so that it cannot
// finish before the signal comes.
TEST_P(CliSignal, InTheMiddleOfTheWriteRemovesTheTemporaryFile) {
    const int signal = GetParam();
    WriteImageFile(Path("noise.png"), Noise(1024, 1024));
    { std::ofstream(Path("out.png")) << "previous result"; }
    const pid_t pid = Start({"render", Path("noise.png"), Path("out.png"), "--resolution", "1"}, Limits{});
    ASSERT_GT(pid, 0);
    int status = 0;
    bool caught = false;
    bool ended = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!caught && !ended && std::chrono::steady_clock::now() < deadline) {
        ended = waitpid(pid, &status, WNOHANG) == pid;
        if (ended || Temporaries().empty()) continue;
        kill(pid, SIGSTOP);
        ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
        caught = !Temporaries().empty();
        if (!caught) kill(pid, SIGCONT);  // it renamed the file meanwhile: the check below fails
    }
    if (!ended) {
        if (caught) kill(pid, signal);
        kill(pid, SIGCONT);
        while (!ended && std::chrono::steady_clock::now() < deadline) {
            ended = waitpid(pid, &status, WNOHANG) == pid;
            if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (!ended) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
    }
    ASSERT_TRUE(caught) << "the program was not seen writing; status " << status << ": " << Slurp(dir_ / "stderr");
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal)
        << "status " << status << ": " << Slurp(dir_ / "stderr");
    EXPECT_EQ(Slurp(Path("out.png")), "previous result");
    EXPECT_TRUE(Temporaries().empty()) << Temporaries()[0];
    EXPECT_TRUE(Others({"in.png", "in.exr", "noise.png", "out.png"}).empty());
}

INSTANTIATE_TEST_SUITE_P(Signals, CliSignal, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

// --- where threads cannot be had ----------------------------------------------

// A run in which no thread can be started: as a user of its own that may
// have one process (RLIMIT_NPROC; only root can run as another user), or
// else with thread stacks larger than the address space allowed (which the
// address sanitizer cannot run under).
class CliThreadLimit : public CliOutput, public ::testing::WithParamInterface<std::vector<std::string>> {
protected:
    void SetUp() override {
        CliOutput::SetUp();
        if (geteuid() == 0) {
            // A user id of its own, so that no other process counts against the limit.
            const uid_t id = 60000 + static_cast<uid_t>(getpid() % 5000);
            limited_.user = std::make_pair(id, static_cast<gid_t>(id));
            limited_.processes = 1;
            ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
            ASSERT_EQ(chmod(work_.c_str(), 0777), 0);
            for (const char* file : {"in.png", "in.exr"}) ASSERT_EQ(chmod(Path(file).c_str(), 0644), 0);
            Limits alone;
            alone.user = limited_.user;
            if (RunWithin({"--help"}, alone).status != 0)
                GTEST_SKIP() << "user " << id << " cannot run " << KESTRUNE_HOST_PATH
                             << " (a folder on the way is closed to others)";
        } else if (!kAddressSanitizer) {
            limited_.addressSpace = std::uint64_t{1} << 30;
            limited_.stackSize = std::uint64_t{2} << 30;
        } else {
            GTEST_SKIP() << "neither root nor without the address sanitizer: no way to deny threads";
        }
    }

    // ARGS, with OUT for the output in the work folder.
    std::vector<std::string> Args(const std::string& output) const {
        std::vector<std::string> args;
        for (const std::string& a : GetParam())
            args.push_back(a == "OUT" ? Path(output) : a.rfind("work/", 0) == 0 ? Path(a.substr(5)) : a);
        return args;
    }

    Limits limited_;
};

// OpenEXR's threads are started only for an OpenEXR file, and when none can
// be had it works on the calling thread: every command does what it does
// without the limit.
TEST_P(CliThreadLimit, EveryCommandRunsAsWithoutTheLimit) {
    const std::string extension = GetParam().back() == "OUT" ? fs::path(GetParam()[1]).extension().string() : "";
    Limits free;
    free.user = limited_.user;
    const Result expected = RunWithin(Args("free" + extension), free);
    ASSERT_EQ(expected.status, 0) << expected.err;
    // LeakSanitizer's check at the end runs on a thread of its own, which
    // cannot be had here either: the limited run goes without it.
    const char* options = std::getenv("ASAN_OPTIONS");
    const std::string asan = options != nullptr ? options : "";
    if (kAddressSanitizer) setenv("ASAN_OPTIONS", (asan + ":detect_leaks=0").c_str(), 1);
    const Result r = RunWithin(Args("limited" + extension), limited_);
    if (kAddressSanitizer) setenv("ASAN_OPTIONS", asan.c_str(), 1);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, std::regex_replace(expected.out, std::regex("free"), "limited"));
    if (!extension.empty()) {
        EXPECT_TRUE(Slurp(Path("limited" + extension)) == Slurp(Path("free" + extension)));
    }
}

INSTANTIATE_TEST_SUITE_P(Commands, CliThreadLimit,
                         ::testing::Values(std::vector<std::string>{"--help"}, std::vector<std::string>{"about"},
                                           std::vector<std::string>{"render", "work/in.png", "OUT"},
                                           std::vector<std::string>{"render", "work/in.exr", "OUT"}),
                         [](const auto& info) {
                             const std::vector<std::string>& args = info.param;
                             if (args.size() == 1) return std::string(args[0] == "--help" ? "help" : args[0]);
                             return "render_" + fs::path(args[1]).extension().string().substr(1);
                         });

}  // namespace
