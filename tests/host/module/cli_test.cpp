// kestrune-host as a user runs it: about, rendering files of each depth, and
// refusals that leave no output file behind.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "HostImage.h"
#include "ImageFile.h"

extern char** environ;

namespace {

using namespace testhost;
namespace fs = std::filesystem;

struct Result {
    int status = -1;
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

    Result Run(std::vector<std::string> args) const {
        args.insert(args.begin(), KESTRUNE_HOST_PATH);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const std::string out = (dir_ / "stdout").string(), err = (dir_ / "stderr").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = 0;
        Result r;
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
            int status = 0;
            waitpid(pid, &status, 0);
            r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        posix_spawn_file_actions_destroy(&actions);
        r.out = Slurp(out);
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

struct RefusalCase {
    const char* name;
    std::vector<std::string> args;  // IN and OUT stand for the files of the work directory
    int status;
    const char* message;
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class CliRefusal : public Cli, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(CliRefusal, ExplainsAndWritesNothing) {
    const RefusalCase c = GetParam();
    WriteImageFile(Path("in.png"), Gradient(SampleDepth::Eight, false));
    { std::ofstream(Path("garbage.png")) << "this is not an image at all"; }
    const std::string whole = Slurp(Path("in.png"));
    std::ofstream(Path("truncated.png"), std::ios::binary) << whole.substr(0, whole.size() / 2);
    { std::ofstream(Path("old-out.png")) << "previous result"; }
    std::vector<std::string> args;
    for (const std::string& a : c.args) {
        if (a == "IN") args.push_back(Path("in.png"));
        else if (a == "OUT") args.push_back(Path("out.png"));
        else if (a.rfind("work/", 0) == 0) args.push_back(Path(a.substr(5)));
        else args.push_back(a);
    }
    const Result r = Run(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_TRUE(Others({"in.png", "garbage.png", "truncated.png", "old-out.png"}).empty())
        << Others({"in.png", "garbage.png", "truncated.png", "old-out.png"})[0];
    EXPECT_EQ(Slurp(Path("old-out.png")), "previous result");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliRefusal,
    ::testing::Values(
        RefusalCase{"no_command", {}, 2, "no command"},
        RefusalCase{"one_file", {"render", "IN"}, 2, "input and an output"},
        RefusalCase{"local_too_high", {"render", "IN", "OUT", "--local", "500.01"}, 2, "--local"},
        RefusalCase{"global_too_high", {"render", "IN", "OUT", "--global", "10.5"}, 2, "outside 0..10"},
        RefusalCase{"balance_negative", {"render", "IN", "OUT", "--balance", "-1"}, 2, "--balance"},
        RefusalCase{"intensity_too_high", {"render", "IN", "OUT", "--intensity", "101"}, 2, "--intensity"},
        RefusalCase{"resolution_zero", {"render", "IN", "OUT", "--resolution", "0"}, 2, "outside 1..4"},
        RefusalCase{"resolution_five", {"render", "IN", "OUT", "--resolution", "5"}, 2, "--resolution"},
        RefusalCase{"resolution_fraction", {"render", "IN", "OUT", "--resolution", "1.5"}, 2, "whole number"},
        RefusalCase{"local_not_number", {"render", "IN", "OUT", "--local", "lots"}, 2, "not a number"},
        RefusalCase{"luminosity_word", {"render", "IN", "OUT", "--luminosity", "true"}, 2, "'on' nor 'off'"},
        RefusalCase{"unknown_option", {"render", "IN", "OUT", "--gamma", "2"}, 2, "--gamma"},
        RefusalCase{"missing_value", {"render", "IN", "OUT", "--local"}, 2, "needs a value"},
        RefusalCase{"missing_input", {"render", "work/absent.png", "OUT"}, 1, "absent.png"},
        RefusalCase{"garbage_input", {"render", "work/garbage.png", "OUT"}, 1, "neither a PNG nor an OpenEXR"},
        RefusalCase{"truncated_input", {"render", "work/truncated.png", "OUT"}, 1, "not a readable PNG"},
        RefusalCase{"wrong_output_kind", {"render", "IN", "work/out.exr"}, 2, "should end in .png"},
        RefusalCase{"output_in_missing_dir", {"render", "IN", "work/no/such/out.png"}, 1, "cannot create"},
        RefusalCase{"bad_module", {"render", "IN", "OUT", "--module", "work/garbage.png"}, 1, "garbage.png"},
        RefusalCase{"over_old_output", {"render", "IN", "work/old-out.png", "--local", "-5"}, 2, "--local"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
