// The module's entry point and what it declares: dispatch, About, global
// setup, the static description and the six parameters.
#include <filesystem>
#include <limits>

#ifndef _WIN32
#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#endif

#include "HostTestSupport.h"
#include "ModuleFaultHooks.h"
#include "ModuleLoader.h"
#include "StaticDescription.h"

namespace {

using namespace hosttest;

// The exact text About must leave in return_msg; sizeof kAbout counts the terminating zero, so the
// About test also checks that the zero is written right after the text.
constexpr char kAbout[] =
    "Vantrel Tavorin 2, v2.0.0\r"
    "Vantrel Tavorin is a simple, focused and highly tuned Global and Local Contrast Enhancement filter\n\n"
    "Vantrel Algorithms";

// Fills every byte of the record with 0x5a, so any field the module writes differs from a fresh
// Scribbled() and a whole-record compare shows what changed.
PF_OutData Scribbled() {
    PF_OutData out;
    std::memset(&out, 0x5a, sizeof out);
    return out;
}

// Compares raw bytes, padding included; that is meaningful because both sides are built from
// memset or memcpy, never field by field.
bool SameBytes(const PF_OutData& a, const PF_OutData& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// --- loading ---------------------------------------------------------------------

#ifndef _WIN32
// A bare file name is the file in the current directory, never a library
// found on the search path.
TEST(ModuleLoading, BareFileNameMeansTheFileHere) {
    const std::filesystem::path module = KESTRUNE_MODULE_PATH;
    const std::filesystem::path before = std::filesystem::current_path();
    // The working directory becomes the module's directory, so the module's bare file name
    // resolves only when a bare name is taken from the current directory.
    std::filesystem::current_path(module.parent_path());
    // libc.so.6 is reachable through the loader's search path but is not in this directory, so
    // loading it by bare name must throw.
    EXPECT_THROW(TestHost("libc.so.6"), HostError);
    {
        // The host lives in its own block so the module is released before the working directory
        // is restored.
        TestHost host(module.filename().string());
        EXPECT_EQ(host.About(), 0);
    }
    std::filesystem::current_path(before);
}

// The module is opened once, checked, and that same open file is loaded
// through its /proc/self/fd name: no other file (a FIFO that would hold the
// load up) can take its place between the check and the load.
TEST(ModuleLoading, TheFileCheckedIsTheFileLoaded) {
    std::string why;
    // OpenModule signals failure by returning null and explaining in why.
    void* module = OpenModule(KESTRUNE_MODULE_PATH, why);
    ASSERT_NE(module, nullptr) << why;
    link_map* map = nullptr;
    // RTLD_DI_LINKMAP gives the loader's link_map, whose l_name is the name the file was actually
    // loaded under.
    ASSERT_EQ(dlinfo(module, RTLD_DI_LINKMAP, &map), 0) << dlerror();
    // rfind from position 0 only matches the prefix at the start of the name.
    EXPECT_EQ(std::string(map->l_name).rfind("/proc/self/fd/", 0), 0u) << map->l_name;
    CloseModule(module);
}

// The dynamic loader knows a module by the names it was loaded by, and may
// keep it after it is closed: a /proc/self/fd name that served one file must
// not bring that file back for another.
TEST(ModuleLoading, EachFileLoadsAsItselfWhateverWasLoadedBefore) {
    // Whether the module loaded has the fault-injection hooks: 1 or 0.
    const auto hooks = [](const char* path) {
        std::string why;
        void* module = OpenModule(path, why);
        EXPECT_NE(module, nullptr) << path << ": " << why;
        // -1 makes the loop's expectation fail on an open failure instead of passing it off as 0
        // or 1.
        if (module == nullptr) return -1;
        const int found = ModuleSymbol(module, ZO_FAIL_ALLOCATIONS_AFTER_NAME) != nullptr ? 1 : 0;
        CloseModule(module);
        return found;
    };
    // Alternating the two files three times: if a reused /proc/self/fd name brought back the
    // earlier file, some round would report the wrong hook presence.
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(hooks(KESTRUNE_MODULE_PATH), 0) << round;
        EXPECT_EQ(hooks(KESTRUNE_FAULTS_MODULE_PATH), 1) << round;
    }
    std::string why;
    // Both files open at the same time must still each resolve to their own symbols.
    void* plain = OpenModule(KESTRUNE_MODULE_PATH, why);
    void* faults = OpenModule(KESTRUNE_FAULTS_MODULE_PATH, why);
    ASSERT_TRUE(plain != nullptr && faults != nullptr) << why;
    EXPECT_EQ(ModuleSymbol(plain, ZO_FAIL_ALLOCATIONS_AFTER_NAME), nullptr);
    EXPECT_NE(ModuleSymbol(faults, ZO_FAIL_ALLOCATIONS_AFTER_NAME), nullptr);
    CloseModule(faults);
    CloseModule(plain);
}

// A FIFO would hold the load up until a writer came; it is refused at once,
// as a directory is, by what it is.
TEST(ModuleLoading, OnlyARegularFileIsLoaded) {
    // mkdtemp rewrites the XXXXXX in place, so the pattern has to be a mutable buffer.
    std::string pattern = (std::filesystem::temp_directory_path() / "kestrune-module-XXXXXX").string();
    const std::filesystem::path dir = mkdtemp(pattern.data());
    // Opening a FIFO for reading blocks until a writer appears, so it must be turned away by its
    // file type before any open for loading.
    ASSERT_EQ(mkfifo((dir / "fifo.so").c_str(), 0600), 0);
    std::filesystem::create_directory(dir / "folder.so");
    for (const char* name : {"fifo.so", "folder.so"}) {
        try {
            TestHost host((dir / name).string());
            ADD_FAILURE() << name << " loaded";
        } catch (const HostError& e) {
            // The message must name the refused path and give the reason, for both the FIFO and
            // the directory.
            EXPECT_NE(std::string(e.what()).find((dir / name).string()), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("not a regular file"), std::string::npos) << e.what();
        }
    }
    std::filesystem::remove_all(dir);
}
#endif

// --- dispatch ------------------------------------------------------------------

class IgnoredCommand : public ModuleTest, public ::testing::WithParamInterface<PF_Cmd> {};

// Any code the module does not handle must return 0, write nothing to out data, call nothing on
// the host and leave acquisitions balanced.
TEST_P(IgnoredCommand, ReturnsZeroAndLeavesOutDataAlone) {
    host->outData = Scribbled();
    EXPECT_EQ(host->Call(GetParam()), 0);
    EXPECT_TRUE(SameBytes(host->outData, Scribbled()));
    // gtest streams the message only when the check fails, so front() runs only on a non-empty
    // log.
    EXPECT_TRUE(host->log.empty()) << host->log.front();
    EXPECT_EQ(host->Imbalance(), "");
}

std::vector<PF_Cmd> IgnoredCommands() {
    // Covers both extremes of PF_Cmd, negative codes, codes just above the handled range and,
    // below, every code from 5 through 22.
    std::vector<PF_Cmd> codes = {2, 3, 25, 26, 1000, std::numeric_limits<PF_Cmd>::max(), -1, -24,
                                 std::numeric_limits<PF_Cmd>::min()};
    for (PF_Cmd c = 5; c <= 22; ++c) codes.push_back(c);
    return codes;
}

INSTANTIATE_TEST_SUITE_P(Codes, IgnoredCommand, ::testing::ValuesIn(IgnoredCommands()));

// --- About -----------------------------------------------------------------------

TEST_F(ModuleTest, AboutWritesNameVersionAndDescriptionAndNothingMore) {
    host->outData = Scribbled();
    ASSERT_EQ(host->About(), 0);
    const char* msg = host->outData.return_msg;
    // strnlen is bounded by the buffer, so a message without a zero cannot read past return_msg.
    EXPECT_EQ(std::string(msg, strnlen(msg, sizeof host->outData.return_msg)), kAbout);
    // The terminating zero follows directly; the rest of the record is untouched.
    PF_OutData expected = Scribbled();
    // The expected record is the scribble with only the text and its zero in place; every other
    // byte must still be 0x5a.
    std::memcpy(expected.return_msg, kAbout, sizeof kAbout);
    EXPECT_TRUE(SameBytes(host->outData, expected));
    // The ANSI suite is acquired exactly once; Imbalance then checks it was released.
    EXPECT_EQ(host->counters.suitesAcquired[PF_ANSI_SUITE_NAME], 1);
    EXPECT_EQ(host->Imbalance(), "");
}

class AboutWithoutSuite : public ModuleTest, public ::testing::WithParamInterface<MissingSuite> {};

TEST_P(AboutWithoutSuite, Returns516AndWritesNoMessage) {
    // With the ANSI suite unavailable in the way the parameter describes, About fails with
    // PF_Err_BAD_CALLBACK_PARAM before touching out data.
    Inject(*host, GetParam(), PF_ANSI_SUITE_NAME);
    host->outData = Scribbled();
    EXPECT_EQ(host->About(), PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_TRUE(SameBytes(host->outData, Scribbled()));
    EXPECT_EQ(host->Imbalance(), "");
}

INSTANTIATE_TEST_SUITE_P(Faults, AboutWithoutSuite, MissingSuites());

// --- global setup ----------------------------------------------------------------

TEST_F(ModuleTest, GlobalSetupDeclaresVersionAndFlagsOnly) {
    host->outData = Scribbled();
    ASSERT_EQ(host->GlobalSetup(), 0);
    PF_OutData expected = Scribbled();
    // Exactly these three fields change; the same three values appear in the static description
    // below.
    expected.my_version = 0x00100000;
    expected.out_flags = 0x02000040;
    expected.out_flags2 = 0x1400;
    EXPECT_TRUE(SameBytes(host->outData, expected));
    // An empty log means global setup made no host calls at all.
    EXPECT_TRUE(host->log.empty()) << "global setup asked the host for something";
}

// --- static description ----------------------------------------------------------

std::vector<std::uint8_t> ModuleDescriptionBytes() {
    return ReadModuleDescriptionBytes(KESTRUNE_MODULE_PATH);
}

TEST(StaticDescription, EveryPropertyAsAHostReadsIt) {
    // The description is read from the built module file, as a host would see it before loading
    // the code.
    const EffectDescription d = ReadModuleDescription(KESTRUNE_MODULE_PATH);
    EXPECT_EQ(d.kind, FourCC("eFKT"));
    EXPECT_EQ(d.name, "Vantrel Tavorin 2");
    EXPECT_EQ(d.category, "Vantrel Algorithms");
    EXPECT_EQ(d.entryPoint, "EntryPointFunc");
    EXPECT_EQ(d.formatVersion[0], 2);
    EXPECT_EQ(d.formatVersion[1], 1);
    EXPECT_EQ(d.interfaceVersion[0], 13);
    EXPECT_EQ(d.interfaceVersion[1], 2);
    EXPECT_EQ(d.version, 0x00100000u);
    EXPECT_EQ(d.info, 0);
    EXPECT_EQ(d.outFlags, 0x02000040u);
    EXPECT_EQ(d.outFlags2, 0x1400u);
    EXPECT_EQ(d.matchName, "ADBE Kestrune");
    EXPECT_EQ(d.aeFlags, 0u);
}

// Ties the runtime values to the static description, so changing one without the other fails here.
TEST_F(ModuleTest, GlobalSetupAgreesWithTheStaticDescription) {
    const EffectDescription d = ReadModuleDescription(KESTRUNE_MODULE_PATH);
    ASSERT_EQ(host->GlobalSetup(), 0);
    EXPECT_EQ(host->outData.my_version, d.version);
    EXPECT_EQ(host->outData.out_flags, d.outFlags);
    EXPECT_EQ(host->outData.out_flags2, d.outFlags2);
}

// One change to the description: set a byte, append one when offset is at or past the end, or
// truncate to offset bytes when value is negative.
struct Corruption {
    const char* what;
    std::size_t offset;  // byte to change; past the end: append
    int value;           // -1: cut the block at offset
};

// Lets gtest print a case by its label instead of raw bytes.
void PrintTo(const Corruption& c, std::ostream* os) {
    *os << c.what;
}

class CorruptDescription : public ::testing::TestWithParam<Corruption> {};

TEST_P(CorruptDescription, IsRefused) {
    std::vector<std::uint8_t> bytes = ModuleDescriptionBytes();
    // The unchanged bytes must be 306 long and parse, so any failure below comes from the single
    // change.
    ASSERT_EQ(bytes.size(), 306u);
    ASSERT_NO_THROW(ParseDescription(bytes));
    const Corruption c = GetParam();
    // With the layout below: 34 is inside the name property's code, 38 its id, 46 the first byte
    // of its data, 65 its last data byte, 212 the padding after eINF's data; 306 equals the size,
    // so it appends; cuts at 300 and at 8 end inside the last property and inside the 10-byte
    // header.
    if (c.value < 0)
        bytes.resize(c.offset);
    else if (c.offset >= bytes.size())
        bytes.push_back(static_cast<std::uint8_t>(c.value));
    else
        bytes[c.offset] = static_cast<std::uint8_t>(c.value);
    EXPECT_THROW(ParseDescription(bytes), DescriptionError) << c.what;
}

// Offsets: header 10 bytes; kind at 10, name at 30 (data 46), catg at 66,
// 8664 at 102, ePVR 134, eSVR 154, eVER 174, eINF 194 (data 210), eGLO 214.
INSTANTIATE_TEST_SUITE_P(Cases, CorruptDescription,
                         ::testing::Values(Corruption{"header version", 0, 2}, Corruption{"count", 6, 11},
                                           Corruption{"vendor", 10, 'X'}, Corruption{"order", 34, 'x'},
                                           Corruption{"id", 38, 1}, Corruption{"string too long", 46, 25},
                                           Corruption{"string fill", 65, 'z'}, Corruption{"padding", 212, 1},
                                           Corruption{"trailing byte", 306, 0}, Corruption{"cut short", 300, -1},
                                           Corruption{"cut in header", 8, -1}));

TEST(StaticDescription, FilesWithoutADescriptionAreRefused) {
    // A missing file, a description file that is not a module, and this test executable, which has
    // no .pipl section, must each throw DescriptionError.
    EXPECT_THROW(ReadModuleDescriptionBytes("/nonexistent.so"), DescriptionError);
    EXPECT_THROW(ReadModuleDescriptionBytes(KESTRUNE_DESCRIPTION_PATH), DescriptionError);  // not a module
#ifndef _WIN32
    EXPECT_THROW(ReadElfSection("/proc/self/exe", ".pipl"), DescriptionError);  // no section
#endif
}

// --- parameters -----------------------------------------------------------------

void ExpectZeroFrom(const PF_ParamDef& def, std::size_t used) {
    // Every byte of the union past the member the parameter uses must be zero; ASSERT stops at the
    // first bad byte and returns from this helper only.
    const auto* u = reinterpret_cast<const std::uint8_t*>(&def.u);
    for (std::size_t i = used; i < sizeof def.u; ++i) ASSERT_EQ(u[i], 0) << "byte " << i << " of the union";
}

void ExpectCommon(const PF_ParamDef& def, int id, int type, const char* name) {
    EXPECT_EQ(def.uu.id, id);
    EXPECT_EQ(def.param_type, type);
    // The name is compared over the whole buffer against a zero-padded copy, so bytes after the
    // terminator must be zero too.
    char expected[sizeof def.name] = {};
    std::strcpy(expected, name);
    EXPECT_EQ(std::memcmp(def.name, expected, sizeof expected), 0) << def.name;
    EXPECT_EQ(def.flags, 0u);
    EXPECT_EQ(def.ui_flags, 0u);
}

struct SliderCase {
    int id;
    const char* name;
    float max;
    float dephault;
    int precision;
};

void PrintTo(const SliderCase& c, std::ostream* os) {
    *os << c.name;
}

class SliderDefinition : public ModuleTest, public ::testing::WithParamInterface<SliderCase> {};

TEST_P(SliderDefinition, CarriesExactlyItsValues) {
    Prepare();
    const SliderCase c = GetParam();
    // The index id - 1 holds because the parameters are registered in id order starting at 1.
    const PF_ParamDef& def = host->registered[static_cast<std::size_t>(c.id - 1)].def;
    ExpectCommon(def, c.id, PF_Param_FLOAT_SLIDER, c.name);
    const PF_FloatSliderDef& s = def.u.float_slider;
    EXPECT_EQ(s.value, static_cast<double>(c.dephault));
    EXPECT_EQ(s.phase, 0.0);
    EXPECT_EQ(s.valid_min, 0.0f);
    EXPECT_EQ(s.slider_min, 0.0f);
    EXPECT_EQ(s.valid_max, c.max);
    EXPECT_EQ(s.slider_max, c.max);
    EXPECT_EQ(s.dephault, c.dephault);
    EXPECT_EQ(s.precision, c.precision);
    EXPECT_EQ(s.display_flags, 0);
    EXPECT_EQ(s.fs_flags, 0u);
    // Compared by bit pattern so the check is exact, with no float tolerance.
    EXPECT_EQ(Bits(s.curve_tolerance), 0x3d4ccccdu);
    EXPECT_EQ(s.reserved, 0u);
    ExpectZeroFrom(def, sizeof(PF_FloatSliderDef));
}

INSTANTIATE_TEST_SUITE_P(Sliders, SliderDefinition,
                         ::testing::Values(SliderCase{2, "Local Contrast Level", 500, 75, 1},
                                           SliderCase{3, "Global Contrast Level", 10, 2, 1},
                                           SliderCase{4, "Global Contrast Balance", 100, 50, 1},
                                           SliderCase{5, "Intensity Level", 100, 50, 0}));

TEST_F(ModuleTest, PopupDefinition) {
    Prepare();
    const RegisteredParam& p = host->registered[0];
    ExpectCommon(p.def, 1, PF_Param_POPUP, "Reolution Level");
    EXPECT_EQ(p.def.u.popup.value, 1);
    EXPECT_EQ(p.def.u.popup.num_choices, 4);
    EXPECT_EQ(p.def.u.popup.dephault, 1);
    // The '|'-separated list holds four entries, matching num_choices.
    EXPECT_EQ(p.choices,
              "Standard Resolution|High Definition (720p)|Full High Definition (1080p)|Quad Full High Definition (4k)");
    ExpectZeroFrom(p.def, sizeof(PF_PopupDef));
}

TEST_F(ModuleTest, CheckboxDefinition) {
    Prepare();
    const RegisteredParam& p = host->registered[5];
    ExpectCommon(p.def, 6, PF_Param_CHECKBOX, "Luminosity Mode");
    EXPECT_EQ(p.def.u.checkbox.value, 1);
    EXPECT_EQ(p.def.u.checkbox.dephault, 1);
    // The label pointer must be set, yet the text the host recorded for it is empty.
    EXPECT_NE(p.def.u.checkbox.label, nullptr);
    EXPECT_EQ(p.label, "");
    ExpectZeroFrom(p.def, sizeof(PF_CheckboxDef));
}

TEST_F(ModuleTest, ParameterSetupRegistersSixAndDeclaresSeven) {
    // Starting from 99 shows whether setup writes num_params; it must end one above the six
    // parameters registered.
    host->outData.num_params = 99;
    ASSERT_EQ(host->ParamsSetup(), 0);
    EXPECT_EQ(host->registered.size(), 6u);
    EXPECT_EQ(host->outData.num_params, 7);
    EXPECT_EQ(host->Imbalance(), "");
}

class AddParamFailure : public ModuleTest, public ::testing::WithParamInterface<int> {};

TEST_P(AddParamFailure, StopsAtOnceWithItsCode) {
    const int failing = GetParam();
    // The failing-th AddParam call fails with 0x1234; the module must return that code unchanged,
    // stop calling and leave num_params at 99.
    host->faults.addParamFailsAt = failing;
    host->faults.addParamError = 0x1234;
    host->outData.num_params = 99;
    EXPECT_EQ(host->ParamsSetup(), 0x1234);
    EXPECT_EQ(host->counters.addParam, failing);  // none after the failing one
    EXPECT_EQ(host->registered.size(), static_cast<std::size_t>(failing - 1));
    EXPECT_EQ(host->outData.num_params, 99);
    EXPECT_EQ(host->Imbalance(), "");
}

// Range(1, 7) yields 1 through 6, a failure at each of the six registrations.
INSTANTIATE_TEST_SUITE_P(Positions, AddParamFailure, ::testing::Range(1, 7));

}  // namespace
