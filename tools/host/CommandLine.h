// Command line of kestrune-host.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace testhost {

// One value given on the command line, with the text the user typed for it,
// so that a message about it can quote it as typed.
template <typename T>
struct Choice {
    T value{};
    std::string text;
    friend bool operator==(const Choice& choice, const T& other) { return choice.value == other; }
};

// The user's parameter choices; whatever is left out takes the default that
// the module registers. Ranges are checked against the registered definitions.
struct ParameterChoices {
    std::optional<Choice<int>> resolution;
    std::optional<Choice<double>> localContrast;
    std::optional<Choice<double>> globalContrast;
    std::optional<Choice<double>> globalBalance;
    std::optional<Choice<double>> intensity;
    std::optional<Choice<bool>> luminosity;
};

struct CommandLine {
    enum class Command { Help, About, Render };
    Command command = Command::Help;
    std::string modulePath;
    std::string input;
    std::string output;
    ParameterChoices choices;
};

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// args excludes the program name. Arguments that start with "--" are options,
// until an argument "--" alone, after which every argument is a file name.
// "--help" among the options asks for the usage, whatever the command.
// Throws UsageError with a message that names the offending argument.
CommandLine ParseCommandLine(const std::vector<std::string>& args, const std::string& defaultModule);

std::string UsageText(const std::string& program);

}  // namespace testhost
