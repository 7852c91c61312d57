// Parsing of kestrune-host's command line (ranges are checked later, against
// what the module registers).
#include <gtest/gtest.h>

#include "CommandLine.h"

namespace {

using namespace testhost;
using Args = std::vector<std::string>;

// Options come both as "--name value" and as "--name=value" (here --local=120.5), and their order
// doesn't matter; each choice is compared straight with a plain number or bool, so "--luminosity
// off" must give false and "--global 0" a set choice of 0 rather than an unset one.
TEST(CommandLine, RenderWithEveryOption) {
    const CommandLine line =
        ParseCommandLine({"render", "in.png", "out.png", "--resolution", "3", "--local=120.5", "--global", "0",
                          "--balance", "25", "--intensity", "100", "--luminosity", "off", "--module", "/m.so"},
                         "default.so");
    EXPECT_EQ(line.command, CommandLine::Command::Render);
    EXPECT_EQ(line.input, "in.png");
    EXPECT_EQ(line.output, "out.png");
    EXPECT_EQ(line.modulePath, "/m.so");
    EXPECT_EQ(line.choices.resolution, 3);
    EXPECT_EQ(line.choices.localContrast, 120.5);
    EXPECT_EQ(line.choices.globalContrast, 0.0);
    EXPECT_EQ(line.choices.globalBalance, 25.0);
    EXPECT_EQ(line.choices.intensity, 100.0);
    EXPECT_EQ(line.choices.luminosity, false);
}

TEST(CommandLine, LeftOutOptionsStayUnset) {
    // The second argument of ParseCommandLine is the module path used when no --module is given.
    const CommandLine line = ParseCommandLine({"render", "a.exr", "b.exr"}, "default.so");
    EXPECT_EQ(line.modulePath, "default.so");
    // Each choice is tested as a truth value, so an unset choice must read as false while a set
    // one, even 0 or off, reads as true.
    EXPECT_FALSE(line.choices.resolution || line.choices.localContrast || line.choices.globalContrast ||
                 line.choices.globalBalance || line.choices.intensity || line.choices.luminosity);
}

// "about" takes no files but still accepts --module, and "--help" alone is a whole command line of
// its own.
TEST(CommandLine, AboutAndHelp) {
    EXPECT_EQ(ParseCommandLine({"about"}, "m").command, CommandLine::Command::About);
    EXPECT_EQ(ParseCommandLine({"about", "--module", "x.so"}, "m").modulePath, "x.so");
    EXPECT_EQ(ParseCommandLine({"--help"}, "m").command, CommandLine::Command::Help);
}

// --help among the options asks for the usage, whatever the command; after
// "--" it is a file name like any other.
TEST(CommandLine, HelpAmongTheOptionsAsksForTheUsage) {
    // The argument count streamed after the check tells which of the three lists failed.
    for (const Args& args : {Args{"render", "--help"}, Args{"render", "in.png", "--local", "3", "--help", "out.png"},
                             Args{"about", "--help"}})
        EXPECT_EQ(ParseCommandLine(args, "m").command, CommandLine::Command::Help) << args.size();
    const CommandLine line = ParseCommandLine({"render", "in.png", "--", "--help"}, "m");
    EXPECT_EQ(line.command, CommandLine::Command::Render);
    EXPECT_EQ(line.output, "--help");
}

// The text typed for each value is kept beside it, for a message to quote.
TEST(CommandLine, KeepsEachValueAsTyped) {
    // The text is kept exactly as typed even where the value differs from it: "+2.50" stays
    // "+2.50" beside 2.5, and "-2147483648" parses to the lowest 32-bit int.
    const CommandLine line = ParseCommandLine({"render", "a", "b", "--local", "500.0000001", "--resolution=-2147483648",
                                               "--global", "+2.50", "--luminosity", "on"},
                                              "m");
    ASSERT_TRUE(line.choices.localContrast && line.choices.resolution && line.choices.globalContrast);
    EXPECT_EQ(line.choices.localContrast->text, "500.0000001");
    EXPECT_EQ(line.choices.localContrast->value, 500.0000001);
    EXPECT_EQ(line.choices.resolution->text, "-2147483648");
    // Written as -2147483647 - 1 so the expression stays an int; the literal 2147483648 alone
    // would not fit one.
    EXPECT_EQ(line.choices.resolution->value, -2147483647 - 1);
    EXPECT_EQ(line.choices.globalContrast->text, "+2.50");
    EXPECT_EQ(line.choices.luminosity->text, "on");
}

// "--" ends the options: every argument after it is a file, whatever it looks like.
TEST(CommandLine, DoubleDashEndsTheOptions) {
    // The first "--" ends the options, so a second "--" is a plain file name; "--local 3" before
    // it is still parsed as an option.
    const CommandLine line = ParseCommandLine({"render", "--local", "3", "--", "--x", "--"}, "m");
    EXPECT_EQ(line.input, "--x");
    EXPECT_EQ(line.output, "--");
    EXPECT_EQ(line.choices.localContrast, 3.0);
    // After "--", even a well-formed "--module=x.so" is the output file, and the module path keeps
    // its default "m".
    const CommandLine after = ParseCommandLine({"render", "in.png", "--", "--module=x.so"}, "m");
    EXPECT_EQ(after.input, "in.png");
    EXPECT_EQ(after.output, "--module=x.so");
    EXPECT_EQ(after.modulePath, "m");
    // After "--", "--module" is a third file rather than an option needing a value.
    EXPECT_THROW(ParseCommandLine({"render", "in.png", "--", "b", "--module"}, "m"), UsageError);  // three files
    // Before "--", an argument starting with "--" that names no option is refused rather than
    // taken as a file.
    EXPECT_THROW(ParseCommandLine({"render", "--x", "out.png"}, "m"), UsageError);  // an option without "--"
}

class BadCommandLine : public ::testing::TestWithParam<Args> {};

TEST_P(BadCommandLine, IsRefusedWithAMessage) {
    try {
        ParseCommandLine(GetParam(), "m");
        // Reached only when the parse returns instead of throwing.
        FAIL() << "accepted";
    } catch (const UsageError& e) {
        // Asks for a message of more than 10 characters, so an empty or token-length what() fails
        // the case.
        EXPECT_GT(std::string(e.what()).size(), 10u);
    }
}

// The refused lines: nothing, an unknown command, too few or too many files, an option without its
// value, numbers that are not plain decimals (words, suffixes, empty, nan, inf, hex, 1e999), a
// fraction or a value beyond 32 bits for --resolution, a luminosity other than on or off, an
// unknown option, an option given twice, an empty --module=, and "about" with a file, a render
// option, or a file after "--".
INSTANTIATE_TEST_SUITE_P(
    Cases, BadCommandLine,
    ::testing::Values(Args{}, Args{"draw"}, Args{"render"}, Args{"render", "in.png"},
                      Args{"render", "a", "b", "c"}, Args{"render", "a", "b", "--local"},
                      Args{"render", "a", "b", "--local", "ten"}, Args{"render", "a", "b", "--local", "1.5x"},
                      Args{"render", "a", "b", "--local", ""}, Args{"render", "a", "b", "--local", "nan"},
                      Args{"render", "a", "b", "--local", "inf"}, Args{"render", "a", "b", "--local", "0x10"},
                      Args{"render", "a", "b", "--local", "1e999"}, Args{"render", "a", "b", "--resolution", "2.5"},
                      Args{"render", "a", "b", "--resolution", "99999999999"},
                      Args{"render", "a", "b", "--luminosity", "yes"}, Args{"render", "a", "b", "--sharpness", "3"},
                      Args{"render", "a", "b", "--local", "1", "--local", "2"},
                      Args{"render", "a", "b", "--module="}, Args{"about", "in.png"},
                      Args{"about", "--local", "3"}, Args{"about", "--", "x"},
                      Args{"render", "a", "--", "--local", "3"}));

}  // namespace
