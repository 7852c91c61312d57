// The test host: loads an effect module, calls its entry point with the
// records, callbacks and suites a host provides, counts every acquisition and
// release, and fails any callback on request.
//
// One TestHost exists at a time: the suites' functions carry no context, so
// they find the host through a process-wide pointer.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "HostInterface.h"
#include "HostWorld.h"

namespace testhost {

class HostError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A code that the entry point returned, with its name: "out of memory (4)".
// -1 is what TestHost::Call answers for an exception that left the module.
std::string HostErrorText(PF_Err err);

// A loaded module and its entry point.
class Module {
public:
    explicit Module(const std::string& path);  // throws HostError
    ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    PF_EntryPointFunc EntryPoint() const { return entry_; }
    const std::string& Path() const { return path_; }
    // The allocation fault hook of a fault-injection build; null otherwise.
    void* Symbol(const char* name) const;

private:
    std::string path_;
    void* handle_ = nullptr;
    PF_EntryPointFunc entry_ = nullptr;
};

enum class SuiteFault {
    None,
    Error,     // AcquireSuite returns an error and no suite
    NullSuite  // AcquireSuite returns 0 and no suite
};

enum class PixelAccessFault {
    None,
    Error,       // the callback returns an error and leaves the address as it was
    NullAddress  // the callback returns 0 and stores a null address
};

// Failures to inject. A code of 0 means that call succeeds.
struct Faults {
    bool noBasicSuite = false;
    bool noReleaseFunction = false;  // the basic suite has no ReleaseSuite
    std::map<std::string, SuiteFault> suites;
    int suiteFaultsFrom = 1;  // a suite's fault hits its n-th acquisition (from 1) in a command, and later ones
    SPErr suiteError = 0x21;

    int addParamFailsAt = 0;  // the n-th add_param call (from 1) fails
    PF_Err addParamError = 0;
    int checkoutParamFailsAt = -1;  // the checkout of this parameter position fails
    PF_Err checkoutParamError = 0;

    bool newHandleNull = false;
    bool lockHandleNull = false;

    PF_Err checkoutLayerError = 0;
    PF_Err checkoutLayerPixelsError = 0;
    PF_Err checkoutOutputError = 0;
    PF_Err checkinLayerPixelsError = 0;

    PF_Err pixelFormatError = 0;
    bool pixelFormatSilent = false;                 // returns 0 and writes no format
    std::optional<PF_PixelFormat> reportedFormat;  // reported instead of the world's own

    PixelAccessFault pixelAccess = PixelAccessFault::None;
    int pixelAccessFailsAt = 1;  // the n-th pixel access call (from 1), any format
    PF_Err pixelAccessError = 0x22;
};

struct Counters {
    std::map<std::string, int> suitesAcquired;
    std::map<std::string, int> suitesReleased;
    int handlesCreated = 0;
    int handlesDisposed = 0;
    int locks = 0;  // successful ones
    int unlocks = 0;
    int addParam = 0;
    int checkoutParam = 0;
    int checkoutLayer = 0;
    int checkoutLayerPixels = 0;  // successful ones
    int checkinLayerPixels = 0;
    int checkoutOutput = 0;
    int pixelFormatQueries = 0;
    int pixelAccess = 0;
    int deleteCallbacks = 0;
};

struct RegisteredParam {
    PF_ParamDef def;
    // Copies of the texts that def points to, valid for the host's life.
    std::string choices;
    std::string label;
};

struct LayerCheckout {
    std::int32_t index;
    std::int32_t checkoutId;
    PF_RenderRequest request;
    std::int32_t time;
    std::int32_t timeStep;
    std::uint32_t timeScale;
};

struct ParamCheckout {
    std::int32_t index;
    std::int32_t time;
    std::int32_t timeStep;
    std::uint32_t timeScale;
};

class TestHost {
public:
    explicit TestHost(const std::string& modulePath);
    ~TestHost();
    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;

    Module& LoadedModule() { return module_; }

    // --- the records of the next call; tests may change them -------------
    PF_InData inData{};
    PF_OutData outData{};
    Faults faults;

    // --- what happened -----------------------------------------------------
    Counters counters;
    // Host calls in order, e.g. "lock", "acquire PF World Suite", "get_pixel_data8 output".
    std::vector<std::string> log;
    std::vector<std::string> misuse;  // calls a host would refuse (double release, unknown handle...)
    std::vector<RegisteredParam> registered;
    std::vector<ParamCheckout> paramCheckouts;
    std::vector<LayerCheckout> layerCheckouts;
    bool exceptionEscaped = false;

    // Calls the entry point. A C++ exception that leaves it is caught, noted
    // in exceptionEscaped, and answered with -1.
    PF_Err Call(PF_Cmd cmd, void* extra = nullptr);

    PF_Err About() { return Call(PF_Cmd_ABOUT); }
    PF_Err GlobalSetup() { return Call(PF_Cmd_GLOBAL_SETUP); }
    // Registers the parameters afresh and resets their values to the defaults.
    PF_Err ParamsSetup();

    // --- parameter values (positions 1 to 6) -------------------------------
    void SetParamValue(int position, double value);
    double ParamValue(int position) const;

    // --- worlds of the frame -------------------------------------------------
    HostWorld& MakeInput(PF_PixelFormat format, WorldShape shape);
    HostWorld& MakeOutput(PF_PixelFormat format, WorldShape shape);
    HostWorld* Input() { return input_.get(); }
    HostWorld* Output() { return output_.get(); }

    // --- one frame -----------------------------------------------------------
    // The host's side of smart pre-render. Filled with defaults by MakeInput:
    // the whole input requested, empty output rectangles, and a layer checkout
    // that answers with the requested rectangle.
    PF_RenderRequest outputRequest{};
    PF_LRect hostResultRect{};
    PF_LRect hostMaxResultRect{};
    PF_CheckoutResult layerResult{};

    PF_Err PreRender();
    // What the last pre-render handed over.
    const PF_PreRenderOutput& PreRenderOutput() const { return preOut_; }
    // Smart render with the pre-render data of the last pre-render.
    PF_Err SmartRender();
    // Drops the frame's pre-render data: calls its delete callback, if any.
    void DropFrame();
    // PreRender, SmartRender (only if the first gave 0), DropFrame; the first
    // non-zero code.
    PF_Err RenderFrame();

    // --- handles -------------------------------------------------------------
    int LiveHandles() const;
    std::size_t HandleSize(PF_Handle handle) const;
    // The bytes of a live handle, read without locking it.
    const std::vector<std::uint8_t>* HandleBytes(PF_Handle handle) const;

    // Empty when every suite acquired was released, every lock unlocked, every
    // checked-out layer checked in, no handle is alive and nothing was misused;
    // otherwise says what is not.
    std::string Imbalance() const;

    // --- module fault hooks ----------------------------------------------------
    bool HasAllocationFaults() const {
        return failAllocationsAfter_ != nullptr && throwFromAllocationsAfter_ != nullptr;
    }
    // See ModuleFaultHooks.h; throw HostError without the hook.
    std::int64_t FailAllocationsAfter(std::int64_t allowed);
    std::int64_t ThrowFromAllocationsAfter(std::int64_t allowed, std::int32_t kind);

    // --- host side of the callbacks (used by the C trampolines) ---------------
    struct Impl;

private:
    PF_ParamDef CheckoutDef(int position) const;

    Module module_;
    std::unique_ptr<HostWorld> input_;
    std::unique_ptr<HostWorld> output_;
    std::array<double, 7> values_{};
    PF_UtilCallbacks utils_{};
    SPBasicSuite basic_{};
    PF_PreRenderInput preIn_{};
    PF_PreRenderOutput preOut_{};
    PF_PreRenderCallbacks preCb_{};
    PF_SmartRenderInput renderIn_{};
    PF_SmartRenderCallbacks renderCb_{};
    std::vector<std::int32_t> checkedOutLayers_;
    std::int64_t (*failAllocationsAfter_)(std::int64_t) = nullptr;
    std::int64_t (*throwFromAllocationsAfter_)(std::int64_t, std::int32_t) = nullptr;

    struct Handle;
    std::map<PF_Handle, std::unique_ptr<Handle>> handles_;
    int addParamCalls_ = 0;
    std::map<std::string, int> acquisitionsInCall_;
    int pixelAccessCalls_ = 0;
};

}  // namespace testhost
