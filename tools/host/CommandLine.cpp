/*
 * Turns the host's argument list into a CommandLine. The first argument picks help, about or
 * render; the rest are sorted into file names and options. Each option's value is parsed by its
 * type and stored once, together with the text as typed. Any problem throws UsageError naming the
 * argument. File counts are checked only after every option is read: render needs exactly two,
 * about none.
 */
#include "CommandLine.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace testhost {

namespace {

// Plain decimal only: strtod alone would also take "inf", "nan" and hex.
double ParseNumber(const std::string& option, const std::string& text) {
    // The character check keeps "inf", "nan" and hex away from strtod. strtod must then take the
    // whole text: "1.5e" stops before the 'e' and is refused, and "+-" passes the check but parses
    // nothing.
    const bool plain = !text.empty() && text.find_first_not_of("0123456789+-.eE") == std::string::npos;
    char* end = nullptr;
    // strtod sets errno only on failure, so it is cleared first; "1e999" then shows up as ERANGE.
    errno = 0;
    const double value = plain ? std::strtod(text.c_str(), &end) : 0.0;
    if (!plain || end != text.c_str() + text.size() || errno == ERANGE || !std::isfinite(value))
        throw UsageError("option " + option + ": '" + text + "' is not a number");
    return value;
}

int ParseInteger(const std::string& option, const std::string& text) {
    const bool plain = !text.empty() && text.find_first_not_of("0123456789+-") == std::string::npos;
    char* end = nullptr;
    errno = 0;
    const long value = plain ? std::strtol(text.c_str(), &end, 10) : 0;
    // The bounds are checked by hand because long may be wider than int: "3000000000" fits a
    // 64-bit long but is refused here.
    if (!plain || end != text.c_str() + text.size() || errno == ERANGE || value < -2147483647L - 1 ||
        value > 2147483647L)
        throw UsageError("option " + option + ": '" + text + "' is not a whole number");
    return static_cast<int>(value);
}

bool ParseSwitch(const std::string& option, const std::string& text) {
    if (text == "on") return true;
    if (text == "off") return false;
    throw UsageError("option " + option + ": '" + text + "' is neither 'on' nor 'off'");
}

template <typename T>
void SetOnce(std::optional<Choice<T>>& slot, const std::string& option, T value, const std::string& text) {
    // A repeated option is an error rather than a later value replacing the earlier one.
    if (slot) throw UsageError("option " + option + " is given twice");
    slot = Choice<T>{value, text};
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args, const std::string& defaultModule) {
    CommandLine line;
    // Set before anything else, so even a Help result carries the default module.
    line.modulePath = defaultModule;
    if (args.empty()) throw UsageError("no command given");

    const std::string& command = args[0];
    if (command == "help" || command == "--help" || command == "-h") {
        line.command = CommandLine::Command::Help;
        return line;
    }
    if (command == "about")
        line.command = CommandLine::Command::About;
    else if (command == "render")
        line.command = CommandLine::Command::Render;
    else
        throw UsageError("unknown command '" + command + "'");

    std::vector<std::string> files;
    bool moduleGiven = false;
    bool optionsEnded = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Only the first "--" ends the options; a later "--" is taken as a file name.
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
            continue;
        }
        // Anything not starting with "--", such as "-" or "-x", is a file. "-h" means help only as
        // the command itself.
        if (optionsEnded || arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
            files.push_back(arg);
            continue;
        }
        // Asked for anywhere, as `render --help`: the usage and nothing else.
        if (arg == "--help") {
            line.command = CommandLine::Command::Help;
            return line;
        }
        std::string name = arg;
        std::string value;
        const std::size_t equals = arg.find('=');
        // "--name=value" splits at the first '='. "--local=" gives an empty value, which the
        // number parser refuses.
        if (equals != std::string::npos) {
            name = arg.substr(0, equals);
            value = arg.substr(equals + 1);
        } else {
            if (i + 1 >= args.size()) throw UsageError("option " + arg + " needs a value");
            // The next argument is taken as the value even when it starts with "--".
            value = args[++i];
        }
        ParameterChoices& c = line.choices;
        // Only --module is taken by about; any render option given to about falls through to the
        // unknown-option error.
        const bool forRender = line.command == CommandLine::Command::Render;
        if (name == "--module") {
            if (moduleGiven) throw UsageError("option --module is given twice");
            if (value.empty()) throw UsageError("option --module needs a path");
            line.modulePath = value;
            moduleGiven = true;
        } else if (forRender && name == "--resolution") {
            SetOnce(c.resolution, name, ParseInteger(name, value), value);
        } else if (forRender && name == "--local") {
            SetOnce(c.localContrast, name, ParseNumber(name, value), value);
        } else if (forRender && name == "--global") {
            SetOnce(c.globalContrast, name, ParseNumber(name, value), value);
        } else if (forRender && name == "--balance") {
            SetOnce(c.globalBalance, name, ParseNumber(name, value), value);
        } else if (forRender && name == "--intensity") {
            SetOnce(c.intensity, name, ParseNumber(name, value), value);
        } else if (forRender && name == "--luminosity") {
            SetOnce(c.luminosity, name, ParseSwitch(name, value), value);
        } else {
            throw UsageError("unknown option '" + name + "' for " + command);
        }
    }

    if (line.command == CommandLine::Command::About) {
        if (!files.empty()) throw UsageError("about takes no file, got '" + files[0] + "'");
        return line;
    }
    // For example, "render a.png" reports 1 file name.
    if (files.size() != 2)
        throw UsageError("render needs an input and an output file, got " + std::to_string(files.size()) +
                         " file name(s)");
    line.input = files[0];
    line.output = files[1];
    return line;
}

// Lists the same commands and options that ParseCommandLine accepts. The ranges shown are the ones
// the module's definitions are checked against, not checks made here.
std::string UsageText(const std::string& program) {
    return "usage:\n"
           "  " + program + " about [--module PATH]\n"
           "  " + program + " render IN OUT [--module PATH] [--resolution 1..4] [--local 0..500]\n"
           "      [--global 0..10] [--balance 0..100] [--intensity 0..100] [--luminosity on|off]\n"
           "\n"
           "Options may come before, between or after the files; after -- every argument is a file.\n"
           "IN is an 8-bit or 16-bit PNG or a float OpenEXR file; OUT is written in the same\n"
           "depth and format. Parameters left out take the module's defaults.\n";
}

}  // namespace testhost
