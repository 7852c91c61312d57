// kestrune-host: loads the effect module and plays the host for it, to show
// what the module declares or to render one image file through it.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "HostImage.h"
#include "ImageFile.h"
#include "OutputFile.h"
#include "StaticDescription.h"
#include "TestHost.h"

#include "KestruneModulePaths.h"

namespace {

using namespace testhost;

// Exit status for failures the program reports itself; Failure uses it unless told otherwise.
constexpr int kExitFailure = 1;
// Exit status for a bad command line and for an option value outside its parameter's registered
// range.
constexpr int kExitUsage = 2;

// A failure that ends the program with a message.
struct Failure : std::runtime_error {
    // The exit status that Run returns when this failure reaches it.
    int status;
    Failure(const std::string& message, int exitStatus = kExitFailure)
        : std::runtime_error(message), status(exitStatus) {}
};

// Gives eight zero-padded hex digits after "0x", so 255 becomes "0x000000ff"; the 16-byte buffer
// holds those 10 characters and the terminator.
std::string Hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", value);
    return text;
}

// Names a command for messages; any command not listed shows as "command " and its number.
std::string Command(PF_Cmd cmd) {
    switch (cmd) {
        case PF_Cmd_ABOUT: return "about";
        case PF_Cmd_GLOBAL_SETUP: return "global setup";
        case PF_Cmd_PARAMS_SETUP: return "parameter setup";
        case PF_Cmd_SMART_PRE_RENDER: return "smart pre-render";
        case PF_Cmd_SMART_RENDER: return "smart render";
        default: return "command " + std::to_string(cmd);
    }
}

// `frame`, when given, says which file's frame the command worked on.
void Check(PF_Err err, PF_Cmd cmd, const TestHost& host, const std::string& frame = "") {
    // Zero passes. Any other code becomes a Failure with status 1, e.g. "'in.png' (640 x 480): the
    // module's smart render failed: " and the error text.
    if (err == 0) return;
    std::string message = "the module's " + Command(cmd) + " failed: " + HostErrorText(err);
    if (!frame.empty()) message = frame + ": " + message;
    // The module's own message is added only when it set DISPLAY_ERROR_MESSAGE. strnlen stops at
    // PF_MAX_RETURN_MSG_LEN, so an unterminated buffer is not read past its end.
    if (host.outData.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE)
        message += ": " + std::string(host.outData.return_msg, strnlen(host.outData.return_msg, PF_MAX_RETURN_MSG_LEN));
    throw Failure(message);
}

// Loads the module as a host does: its static description first, then the
// descriptive commands, which must agree with the description.
struct Session {
    // Declared before host, so the static description is read before TestHost loads the module.
    EffectDescription description;
    TestHost host;
    std::string about;

    // Each check throws, so a built Session has passed every step in order: effect kind, entry
    // point name, about, global setup, the comparison with the description, parameter setup.
    explicit Session(const std::string& path) : description(ReadModuleDescription(path)), host(path) {
        if (description.kind != FourCC("eFKT")) throw Failure("module '" + path + "' does not describe an effect");
        if (description.entryPoint != PF_ENTRY_POINT_NAME)
            throw Failure("module '" + path + "' names the entry point '" + description.entryPoint + "'");
        Check(host.About(), PF_Cmd_ABOUT, host);
        // Copied now, because global setup and parameter setup get the same outData and may
        // overwrite return_msg.
        about.assign(host.outData.return_msg, strnlen(host.outData.return_msg, PF_MAX_RETURN_MSG_LEN));
        Check(host.GlobalSetup(), PF_Cmd_GLOBAL_SETUP, host);
        const PF_OutData& out = host.outData;
        // Version, out_flags and out_flags2 must all equal the static description exactly; a
        // single extra bit fails.
        if (out.my_version != description.version || out.out_flags != description.outFlags ||
            out.out_flags2 != description.outFlags2)
            throw Failure("module '" + path + "': global setup disagrees with its static description");
        Check(host.ParamsSetup(), PF_Cmd_PARAMS_SETUP, host);
    }
};

// Splits the packed version: major from bit 19 up, 4 bits of minor at 15, 4 of bug at 11, 2 of
// stage at 9, 9 of build at 0. For example, 0x90001 reads "1.2.0 (stage 0, build 1)".
std::string VersionText(std::uint32_t v) {
    std::ostringstream out;
    out << (v >> 19) << '.' << ((v >> 15) & 0xf) << '.' << ((v >> 11) & 0xf) << " (stage " << ((v >> 9) & 0x3)
        << ", build " << (v & 0x1ff) << ")";
    return out.str();
}

// Each named bit that is set is listed and then cleared; leftover bits appear as one hex value.
// With only 0x1 named "A", flags 0x5 give "A | 0x00000004", and 0 gives "none".
std::string FlagNames(std::uint32_t flags, const std::vector<std::pair<std::uint32_t, const char*>>& names) {
    std::string text;
    for (const auto& [bit, name] : names) {
        if ((flags & bit) == 0) continue;
        text += (text.empty() ? "" : " | ") + std::string(name);
        flags &= ~bit;
    }
    if (flags != 0) text += (text.empty() ? "" : " | ") + Hex(flags);
    return text.empty() ? "none" : text;
}

std::string Number(double value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

void PrintAbout(Session& s) {
    const PF_OutData& out = s.host.outData;
    std::string about = s.about;
    // Carriage returns in the about text become newlines so that its lines break on a terminal.
    for (char& c : about)
        if (c == '\r') c = '\n';
    std::cout << about << "\n\n";
    std::cout << "Effect:      " << s.description.name << " (" << s.description.category << "), match name \""
              << s.description.matchName << "\"\n";
    std::cout << "Version:     " << VersionText(out.my_version) << ", " << Hex(out.my_version) << "\n";
    std::cout << "out_flags:   " << Hex(out.out_flags) << " "
              << FlagNames(out.out_flags, {{PF_OutFlag_DEEP_COLOR_AWARE, "DEEP_COLOR_AWARE"},
                                           {PF_OutFlag_USE_OUTPUT_EXTENT, "USE_OUTPUT_EXTENT"}})
              << "\n";
    std::cout << "out_flags2:  " << Hex(out.out_flags2) << " "
              << FlagNames(out.out_flags2, {{PF_OutFlag2_SUPPORTS_SMART_RENDER, "SUPPORTS_SMART_RENDER"},
                                            {PF_OutFlag2_FLOAT_COLOR_AWARE, "FLOAT_COLOR_AWARE"}})
              << "\n";
    std::cout << "Parameters (" << out.num_params << " including the input layer):\n";
    int position = 0;
    for (const RegisteredParam& p : s.host.registered) {
        const PF_ParamDef& d = p.def;
        // Pre-incremented, so the first registered parameter is listed as position 1.
        std::cout << "  " << ++position << "  id " << d.uu.id << "  \"" << d.name << "\"  ";
        switch (d.param_type) {
            case PF_Param_POPUP:
                std::cout << "popup, choices 1.." << d.u.popup.num_choices << ", default " << d.u.popup.dephault
                          << ": " << p.choices;
                break;
            case PF_Param_FLOAT_SLIDER: {
                const PF_FloatSliderDef& f = d.u.float_slider;
                std::cout << "float slider, " << Number(f.valid_min) << ".." << Number(f.valid_max) << " (slider "
                          << Number(f.slider_min) << ".." << Number(f.slider_max) << "), default "
                          << Number(f.dephault) << ", precision " << f.precision;
                break;
            }
            case PF_Param_CHECKBOX:
                std::cout << "checkbox, default " << (d.u.checkbox.dephault ? "on" : "off");
                break;
            // Any other parameter type is shown only by its number.
            default: std::cout << "type " << d.param_type;
        }
        std::cout << "\n";
    }
}

// Puts the user's choices, or the registered defaults, into the host's
// parameter values, each checked against its registered range.
void ApplyChoices(const ParameterChoices& choices, TestHost& host) {
    // Pairs the option that sets position i+1 with the parameter type the module must have
    // registered there.
    struct Slot {
        const char* option;
        int type;
    };
    static const Slot kSlots[6] = {{"--resolution", PF_Param_POPUP},       {"--local", PF_Param_FLOAT_SLIDER},
                                   {"--global", PF_Param_FLOAT_SLIDER},    {"--balance", PF_Param_FLOAT_SLIDER},
                                   {"--intensity", PF_Param_FLOAT_SLIDER}, {"--luminosity", PF_Param_CHECKBOX}};
    // Six values are expected, for positions 1 to 6, so any other count is refused before a value
    // is set.
    if (host.registered.size() != 6) throw Failure("the module registered an unexpected parameter table");
    // Each value with the text the user typed for it, which a refusal quotes.
    const auto number = [](const auto& choice) {
        // Turns each choice, whatever its value type, into a double and keeps the user's text for
        // the error message.
        return choice ? std::optional<Choice<double>>(Choice<double>{static_cast<double>(choice->value), choice->text})
                      : std::nullopt;
    };
    const std::optional<Choice<double>> given[6] = {number(choices.resolution),     number(choices.localContrast),
                                                    number(choices.globalContrast), number(choices.globalBalance),
                                                    number(choices.intensity),      number(choices.luminosity)};
    for (int i = 0; i < 6; ++i) {
        const PF_ParamDef& d = host.registered[static_cast<std::size_t>(i)].def;
        if (d.param_type != kSlots[i].type) throw Failure("the module registered an unexpected parameter table");
        if (!given[i]) continue;  // ParamsSetup left the default in place
        const double value = given[i]->value;
        // This range is for the checkbox: 0 is off and 1 is on.
        double low = 0, high = 1;
        if (d.param_type == PF_Param_POPUP) {
            low = 1;
            // A popup takes 1 up to its number of choices, so with 3 choices the values 1, 2 and 3
            // pass.
            high = d.u.popup.num_choices;
        } else if (d.param_type == PF_Param_FLOAT_SLIDER) {
            low = d.u.float_slider.valid_min;
            high = d.u.float_slider.valid_max;
        }
        // Written as a negation so that NaN, which fails every comparison, is refused as well.
        if (!(value >= low && value <= high))
            throw Failure(std::string("option ") + kSlots[i].option + ": " + given[i]->text + " is outside " +
                              Number(low) + ".." + Number(high),
                          kExitUsage);
        // Positions start at 1, so slot i sets position i+1.
        host.SetParamValue(i + 1, value);
    }
}

void Render(const CommandLine& line) {
    // Where the result goes is settled before the input is read.
    const OutputPlan output = PlanOutput(line.output);
    RasterImage image = ReadImageFile(line.input);
    // The output name is checked against the input's depth before the module is loaded, so a bad
    // name costs no render.
    const std::string nameProblem = OutputNameProblem(output, image.depth);
    if (!nameProblem.empty()) throw Failure(nameProblem, kExitUsage);
    Session s(line.modulePath);
    ApplyChoices(line.choices, s.host);

    // Which frame, in the user's words, for a failure: the file and its size.
    const std::string frame = "'" + line.input + "' (" + std::to_string(image.width) + " x " +
                              std::to_string(image.height) + ")";
    // Only a bad_alloc thrown while the frame is built or rendered is reported with the frame's
    // name; one thrown elsewhere reaches Run.
    try {
        const PF_PixelFormat format = FormatOf(image.depth);
        // MakeInput also fills the default pre-render request and checkout results that PreRender
        // uses.
        ImageToWorld(image, s.host.MakeInput(format, {image.width, image.height}));
        s.host.MakeOutput(format, {image.width, image.height});
        // A failed pre-render throws here, so SmartRender never runs without pre-render data.
        Check(s.host.PreRender(), PF_Cmd_SMART_PRE_RENDER, s.host, frame);
        // The render's code is kept until DropFrame has run, so the frame's delete callback is
        // called even when the render fails.
        const PF_Err err = s.host.SmartRender();
        s.host.DropFrame();
        Check(err, PF_Cmd_SMART_RENDER, s.host, frame);
        // Checked after DropFrame, so the release done by the delete callback is counted.
        const std::string imbalance = s.host.Imbalance();
        if (!imbalance.empty()) throw Failure("the module did not give back what it took: " + imbalance);
        // The result is copied back into the input's image, which keeps its size and depth for
        // writing.
        WorldToImage(*s.host.Output(), image);
    } catch (const std::bad_alloc&) {
        throw Failure(frame + ": not enough memory to render a frame of this size");
    }
    // The file is written only after the render succeeded and everything taken was given back.
    WriteImageFile(output, image);
    std::cout << "wrote " << line.output << "\n";
}

// The program's own text must reach its standard output: a failed write
// (a full disk, a closed pipe) is an error like any other.
int FlushOutput(const std::string& program, int status) {
    // std::cout writes through stdout: the first flush that fails sets errno.
    errno = 0;
    // errno is read right after this flush, and is taken from fflush only if this flush left it at
    // 0, so the first failure is the one reported.
    std::cout.flush();
    int error = errno;
    const bool flushed = std::fflush(stdout) == 0;
    if (error == 0) error = errno;
    // Success needs all three: fflush succeeded, stdout has no error flag, and cout is still good.
    if (flushed && !std::ferror(stdout) && std::cout) return status;
    std::cerr << program << ": cannot write to the standard output: "
              << (error != 0 ? std::strerror(error) : "write error") << "\n";
    // A failure status stays as it was; a success becomes 1, because the output was lost.
    return status == 0 ? kExitFailure : status;
}

int Run(const std::string& program, int argc, char** argv) {
    try {
        // argv[0] is skipped; the program name in messages is fixed.
        const CommandLine line =
            ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc), KESTRUNE_MODULE_PATH);
        switch (line.command) {
            // Help goes to standard output and exits 0, whereas a usage error prints the same text
            // to standard error.
            case CommandLine::Command::Help: std::cout << UsageText(program); return 0;
            case CommandLine::Command::About: {
                Session s(line.modulePath);
                PrintAbout(s);
                return 0;
            }
            case CommandLine::Command::Render: Render(line); return 0;
        }
    } catch (const UsageError& e) {
        std::cerr << program << ": " << e.what() << "\n\n" << UsageText(program);
        return kExitUsage;
    } catch (const Failure& e) {
        std::cerr << program << ": " << e.what() << "\n";
        return e.status;
    } catch (const std::bad_alloc&) {
        std::cerr << program << ": not enough memory\n";
        return kExitFailure;
    } catch (const std::exception& e) {
        std::cerr << program << ": " << e.what() << "\n";
        return kExitFailure;
    }
    // Reached only if line.command holds a value the switch does not list.
    return kExitFailure;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string program = "kestrune-host";
    // Past the file size limit (ulimit -f) a write fails with EFBIG, like any
    // other, instead of ending the program and leaving a temporary file.
    std::signal(SIGXFSZ, SIG_IGN);
    // Run's status passes through FlushOutput, so a failed write to standard output still ends
    // with a non-zero status.
    return FlushOutput(program, Run(program, argc, argv));
}
