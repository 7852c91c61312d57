// Command line of kestrune-host.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace testhost {

// The user's parameter choices; whatever is left out takes the default that
// the module registers. Ranges are checked against the registered definitions.
struct ParameterChoices {
    std::optional<int> resolution;
    std::optional<double> localContrast;
    std::optional<double> globalContrast;
    std::optional<double> globalBalance;
    std::optional<double> intensity;
    std::optional<bool> luminosity;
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

// args excludes the program name. Throws UsageError with a message that names
// the offending argument.
CommandLine ParseCommandLine(const std::vector<std::string>& args, const std::string& defaultModule);

std::string UsageText(const std::string& program);

}  // namespace testhost
