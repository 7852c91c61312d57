/*
 * A test host that loads an effect module and drives its entry point as an application host would,
 * recording what the module does. The constructor wires in_data and the callback tables to Impl's
 * static functions. These are plain function pointers with no context, so they reach the live host
 * through g_host, which is why only one TestHost may exist at a time. Each callback logs itself,
 * bumps counters, records its arguments, notes misuse in `misuse`, and consults `faults` to inject
 * errors or null results. Call rebuilds the parameter list and resets per-command counts.
 * PreRender, SmartRender and DropFrame make up one frame, and Imbalance sums up what was left
 * unbalanced afterwards.
 */
#include "TestHost.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "ModuleFaultHooks.h"
#include "ModuleLoader.h"

namespace testhost {

namespace {

// Set by the constructor and cleared by the destructor. Every Impl callback dereferences it, so
// callbacks assume a live host.
TestHost* g_host = nullptr;

// What the host hands out as the effect's reference; only compared.
int g_effectInstance = 0;
// The address of a static, which is the same for the whole process, so CheckRef can compare
// against it.
PF_ProgPtr EffectRef() { return reinterpret_cast<PF_ProgPtr>(&g_effectInstance); }


}  // namespace

// -1 is what Call returns when an exception leaves the entry point. For example,
// PF_Err_OUT_OF_MEMORY gives "out of memory (" followed by its number and ")".
std::string HostErrorText(PF_Err err) {
    const char* name = nullptr;
    switch (err) {
        case PF_Err_NONE: name = "no error"; break;
        case PF_Err_OUT_OF_MEMORY: name = "out of memory"; break;
        case PF_Err_INTERNAL_STRUCT_DAMAGED: name = "internal structure damaged"; break;
        case PF_Err_BAD_CALLBACK_PARAM: name = "bad callback parameter"; break;
        case -1: name = "an exception left the module"; break;
        default: name = "unknown error"; break;
    }
    return std::string(name) + " (" + std::to_string(err) + ")";
}

// --- Module ----------------------------------------------------------------

Module::Module(const std::string& path) : path_(path) {
    std::string why;
    handle_ = OpenModule(path, why);
    if (handle_ == nullptr) throw HostError("cannot load module '" + path + "': " + why);
    entry_ = reinterpret_cast<PF_EntryPointFunc>(ModuleSymbol(handle_, PF_ENTRY_POINT_NAME));
    // A constructor that throws runs no destructor, so the handle is closed here before throwing.
    if (entry_ == nullptr) {
        CloseModule(handle_);
        throw HostError("module '" + path + "' exports no " PF_ENTRY_POINT_NAME);
    }
}

Module::~Module() { CloseModule(handle_); }

// Null when the module lacks the name, as the constructor's test of entry_ relies on.
void* Module::Symbol(const char* name) const { return ModuleSymbol(handle_, name); }

// --- the host's side of every callback ------------------------------------

struct TestHost::Handle {
    // Locks counts lock calls not yet matched by an unlock; dispose and unlock check it.
    std::vector<std::uint8_t> bytes;
    int locks = 0;
};

// Static functions whose signatures match the module's callback tables; each reaches host state
// through Host().
struct TestHost::Impl {
    static TestHost& Host() { return *g_host; }

    // Misuse is recorded, not thrown, so the module keeps running. A test reads it from misuse or
    // Imbalance afterwards.
    static void Misuse(const std::string& what) { Host().misuse.push_back(what); }

    static void CheckRef(PF_ProgPtr ref, const char* call) {
        if (ref != EffectRef()) Misuse(std::string(call) + " with a foreign effect_ref");
    }

    // Which of the frame's worlds a callback was given, for the log.
    static std::string Which(const HostWorld* world) {
        if (world != nullptr && world == Host().input_.get()) return " input";
        if (world != nullptr && world == Host().output_.get()) return " output";
        return "";
    }

    // The input layer at position 0 is the only layer parameter an effect has here.
    static bool IsLayerPosition(std::int32_t position) { return position == 0; }

    // ANSI functions, for utils->ansi and the ANSI suite.
    static char* Strcpy(char* destination, const char* source) { return std::strcpy(destination, source); }
    static int Sprintf(char* buffer, const char* format, ...) {
        va_list args;
        va_start(args, format);
        const int written = std::vsprintf(buffer, format, args);
        va_end(args);
        return written;
    }

    // Basic suite.
    static const void* SuiteTable(const std::string& name, std::int32_t version) {
        // Function-local statics are built once, so a suite pointer handed out stays valid across
        // calls and hosts.
        static const PF_ANSISuite1 ansi{&Sprintf};
        static const PF_HandleSuite2 handle{&NewHandle, &LockHandle, &UnlockHandle, &DisposeHandle};
        static const PF_WorldSuite2 world{&GetPixelFormat};
        static const PF_PixelDataSuite1 pixelData{&GetPixelDataFloat};
        // Both name and version must match exactly. Any other version gives null, and the caller
        // records misuse.
        if (name == PF_ANSI_SUITE_NAME && version == PF_ANSI_SUITE_VERSION1) return &ansi;
        if (name == PF_HANDLE_SUITE_NAME && version == PF_HANDLE_SUITE_VERSION2) return &handle;
        if (name == PF_WORLD_SUITE_NAME && version == PF_WORLD_SUITE_VERSION2) return &world;
        if (name == PF_PIXEL_DATA_SUITE_NAME && version == PF_PIXEL_DATA_SUITE_VERSION1) return &pixelData;
        return nullptr;
    }

    static SPErr AcquireSuite(const char* name, std::int32_t version, const void** suite) {
        TestHost& host = Host();
        // A null name is treated as the empty key.
        const std::string key = name ? name : "";
        host.log.push_back("acquire " + key);
        const void* table = SuiteTable(key, version);
        if (table == nullptr) {
            Misuse("acquire of unknown suite '" + key + "' version " + std::to_string(version));
            return host.faults.suiteError;
        }
        // Attempts are counted per suite within one Call, which clears them. Faults apply from
        // attempt suiteFaultsFrom on: with suiteFaultsFrom 2, the first acquire in a command
        // succeeds and the second is faulted.
        const int attempt = ++host.acquisitionsInCall_[key];
        auto fault = host.faults.suites.find(key);
        if (attempt < host.faults.suiteFaultsFrom) fault = host.faults.suites.end();
        // The Error fault returns suiteError and leaves *suite untouched.
        if (fault != host.faults.suites.end() && fault->second == SuiteFault::Error) return host.faults.suiteError;
        if (fault != host.faults.suites.end() && fault->second == SuiteFault::NullSuite) {
            *suite = nullptr;
            return 0;
        }
        *suite = table;
        // Only tables really handed out are counted, so a faulted acquire expects no release in
        // Imbalance.
        ++host.counters.suitesAcquired[key];
        return 0;
    }

    static SPErr ReleaseSuite(const char* name, std::int32_t version) {
        TestHost& host = Host();
        const std::string key = name ? name : "";
        host.log.push_back("release " + key);
        if (SuiteTable(key, version) == nullptr) Misuse("release of unknown suite '" + key + "'");
        // Compared against totals across all commands, not per call. The operator[] lookups create
        // a zero entry for a suite never acquired, so a stray release still shows up in Imbalance.
        if (host.counters.suitesReleased[key] >= host.counters.suitesAcquired[key])
            Misuse("release of '" + key + "' that is not held");
        // Counted even when it is misuse, so the excess appears in Imbalance.
        ++host.counters.suitesReleased[key];
        return 0;
    }

    // Handle suite.
    static Handle* Find(PF_Handle handle) {
        const auto it = Host().handles_.find(handle);
        return it == Host().handles_.end() ? nullptr : it->second.get();
    }

    // Sizes above 2^32 return null, as the newHandleNull fault does. The Handle's own address
    // serves as the PF_Handle and as the key into handles_. The unique_ptr keeps that address
    // fixed while the map changes.
    static PF_Handle NewHandle(std::uint64_t size) {
        TestHost& host = Host();
        host.log.push_back("new_handle " + std::to_string(size));
        if (host.faults.newHandleNull || size > (std::uint64_t{1} << 32)) return nullptr;
        auto block = std::make_unique<Handle>();
        block->bytes.assign(static_cast<std::size_t>(size), 0xcd);  // not zero: an unfilled record shows
        const PF_Handle handle = reinterpret_cast<PF_Handle>(block.get());
        host.handles_.emplace(handle, std::move(block));
        ++host.counters.handlesCreated;
        return handle;
    }

    // A null handle gives null without misuse, while an unknown non-null one is misuse. The
    // lockHandleNull fault is applied after the lookup and counts no lock, so no unlock is
    // expected after it.
    static void* LockHandle(PF_Handle handle) {
        TestHost& host = Host();
        host.log.push_back("lock");
        Handle* block = Find(handle);
        if (block == nullptr) {
            if (handle != nullptr) Misuse("lock of an unknown handle");
            return nullptr;
        }
        if (host.faults.lockHandleNull) return nullptr;
        ++block->locks;
        ++host.counters.locks;
        // Points into bytes, which is never resized, so the pointer stays valid until the handle
        // is disposed.
        return block->bytes.data();
    }

    static void UnlockHandle(PF_Handle handle) {
        TestHost& host = Host();
        host.log.push_back("unlock");
        Handle* block = Find(handle);
        if (block == nullptr || block->locks == 0) {
            Misuse("unlock of a handle that is not locked");
            return;
        }
        --block->locks;
        ++host.counters.unlocks;
    }

    static void DisposeHandle(PF_Handle handle) {
        TestHost& host = Host();
        host.log.push_back("dispose_handle");
        Handle* block = Find(handle);
        if (block == nullptr) {
            Misuse("dispose of an unknown handle");
            return;
        }
        // A locked handle is still disposed once the misuse is recorded.
        if (block->locks != 0) Misuse("dispose of a locked handle");
        host.handles_.erase(handle);
        ++host.counters.handlesDisposed;
    }

    // World suite.
    static PF_Err GetPixelFormat(const PF_EffectWorld* world, PF_PixelFormat* format) {
        TestHost& host = Host();
        // From gives null for any world this host did not make.
        const HostWorld* known = HostWorld::From(world);
        host.log.push_back("PF_GetPixelFormat" + Which(known));
        ++host.counters.pixelFormatQueries;
        if (known == nullptr || format == nullptr) {
            Misuse("PF_GetPixelFormat of a world the host did not hand out");
            return PF_Err_BAD_CALLBACK_PARAM;
        }
        // Fault order: an error code first, then silent success that leaves *format untouched,
        // then a reported format that replaces the real one.
        if (host.faults.pixelFormatError != 0) return host.faults.pixelFormatError;
        if (host.faults.pixelFormatSilent) return 0;
        *format = host.faults.reportedFormat.value_or(known->Format());
        return 0;
    }

    // Pixel access: utils->get_pixel_data8/16 and the pixel data suite.
    template <typename Pixel>
    static PF_Err PixelData(const char* call, PF_PixelFormat expected, PF_EffectWorld* world, void* pixels,
                            Pixel** data) {
        TestHost& host = Host();
        HostWorld* known = HostWorld::From(world);
        host.log.push_back(call + Which(known));
        ++host.counters.pixelAccess;
        // Counts every access in the current Call, bad ones included, because Call resets it. With
        // pixelAccessFailsAt 1, the first access of each command is faulted.
        const int n = ++host.pixelAccessCalls_;
        // The world's format must match the call: get_pixel_data8 on an ARGB16 world is misuse.
        // The pixels argument must be null.
        if (known == nullptr || data == nullptr || pixels != nullptr || known->Format() != expected) {
            Misuse(std::string(call) + " with a bad world or argument");
            return PF_Err_BAD_CALLBACK_PARAM;
        }
        if (n == host.faults.pixelAccessFailsAt) {
            if (host.faults.pixelAccess == PixelAccessFault::Error) return host.faults.pixelAccessError;
            if (host.faults.pixelAccess == PixelAccessFault::NullAddress) {
                *data = nullptr;
                return 0;
            }
        }
        *data = static_cast<Pixel*>(known->FirstPixel());
        return 0;
    }
    static PF_Err GetPixelData8(PF_EffectWorld* world, void* pixels, PF_Pixel8** data) {
        return PixelData("get_pixel_data8", PF_PixelFormat_ARGB8, world, pixels, data);
    }
    static PF_Err GetPixelData16(PF_EffectWorld* world, void* pixels, PF_Pixel16** data) {
        return PixelData("get_pixel_data16", PF_PixelFormat_ARGB16, world, pixels, data);
    }
    static PF_Err GetPixelDataFloat(PF_EffectWorld* world, void* pixels, PF_PixelFloat** data) {
        return PixelData("get_pixel_data_float", PF_PixelFormat_ARGB32F, world, pixels, data);
    }

    // Interaction callbacks.
    static PF_Err AddParam(PF_ProgPtr ref, std::int32_t index, PF_ParamDef* def) {
        TestHost& host = Host();
        host.log.push_back("add_param");
        CheckRef(ref, "add_param");
        ++host.counters.addParam;
        // Counts calls within one ParamsSetup, which resets it; addParamFailsAt picks the call
        // that fails.
        const int n = ++host.addParamCalls_;
        // Only -1, appending, is expected; any other index is recorded but the parameter is still
        // added.
        if (index != -1) Misuse("add_param at index " + std::to_string(index));
        if (def == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
        if (n == host.faults.addParamFailsAt && host.faults.addParamError != 0) return host.faults.addParamError;
        // The popup choices and checkbox label are copied into the entry's own strings, so the def
        // does not point at the module's memory.
        RegisteredParam param{*def, {}, {}};
        if (def->param_type == PF_Param_POPUP && def->u.popup.choices != nullptr) param.choices = def->u.popup.choices;
        if (def->param_type == PF_Param_CHECKBOX && def->u.checkbox.label != nullptr)
            param.label = def->u.checkbox.label;
        host.registered.push_back(std::move(param));
        // Moving the strings may have moved their characters.
        for (RegisteredParam& p : host.registered) {
            if (p.def.param_type == PF_Param_POPUP) p.def.u.popup.choices = p.choices.c_str();
            if (p.def.param_type == PF_Param_CHECKBOX) p.def.u.checkbox.label = p.label.c_str();
        }
        return 0;
    }

    static PF_Err CheckoutParam(PF_ProgPtr ref, std::int32_t index, std::int32_t time, std::int32_t step,
                                std::uint32_t scale, PF_ParamDef* def) {
        TestHost& host = Host();
        host.log.push_back("checkout_param " + std::to_string(index));
        CheckRef(ref, "checkout_param");
        ++host.counters.checkoutParam;
        // Recorded before any check, so even failing checkouts appear in paramCheckouts.
        host.paramCheckouts.push_back({index, time, step, scale});
        // This fault is keyed on the position asked for, not on a count of calls.
        if (index == host.faults.checkoutParamFailsAt && host.faults.checkoutParamError != 0)
            return host.faults.checkoutParamError;
        // Position 0 is the input layer and 1 to registered.size() are the parameters. With three
        // registered, 0 to 3 are valid and 4 is misuse.
        if (def == nullptr || index < 0 || index > static_cast<std::int32_t>(host.registered.size())) {
            Misuse("checkout_param of position " + std::to_string(index));
            return PF_Err_BAD_CALLBACK_PARAM;
        }
        *def = host.CheckoutDef(index);
        return 0;
    }

    // Pre-render and smart-render callbacks.
    static PF_Err CheckoutLayer(PF_ProgPtr ref, std::int32_t index, std::int32_t id, const PF_RenderRequest* request,
                                std::int32_t time, std::int32_t step, std::uint32_t scale,
                                PF_CheckoutResult* result) {
        TestHost& host = Host();
        host.log.push_back("checkout_layer");
        CheckRef(ref, "checkout_layer");
        ++host.counters.checkoutLayer;
        if (request == nullptr || result == nullptr) {
            Misuse("checkout_layer without a request or a result");
            return PF_Err_BAD_CALLBACK_PARAM;
        }
        // Recorded before the position check, so a bad position still shows in layerCheckouts.
        host.layerCheckouts.push_back({index, id, *request, time, step, scale});
        if (!IsLayerPosition(index)) {
            Misuse("checkout_layer of position " + std::to_string(index) + ", which is not a layer");
            return PF_Err_BAD_CALLBACK_PARAM;
        }
        // The fault comes after validation here, unlike in CheckoutLayerPixels, where it comes
        // first.
        if (host.faults.checkoutLayerError != 0) return host.faults.checkoutLayerError;
        *result = host.layerResult;
        return 0;
    }

    static PF_Err CheckoutLayerPixels(PF_ProgPtr ref, std::int32_t id, PF_EffectWorld** pixels) {
        TestHost& host = Host();
        host.log.push_back("checkout_layer_pixels");
        CheckRef(ref, "checkout_layer_pixels");
        if (host.faults.checkoutLayerPixelsError != 0) return host.faults.checkoutLayerPixelsError;
        if (!IsLayerPosition(id)) {
            Misuse("checkout_layer_pixels of position " + std::to_string(id) + ", which is not a layer");
            return PF_Err_BAD_CALLBACK_PARAM;
        }
        if (pixels == nullptr || host.input_ == nullptr) {
            Misuse("checkout_layer_pixels without a place or an input");
            return PF_Err_BAD_CALLBACK_PARAM;
        }
        *pixels = host.input_->World();
        // Each checkout pushes one entry, so checking out the same layer twice needs two checkins.
        host.checkedOutLayers_.push_back(id);
        ++host.counters.checkoutLayerPixels;
        return 0;
    }

    static PF_Err CheckoutOutput(PF_ProgPtr ref, PF_EffectWorld** output) {
        TestHost& host = Host();
        host.log.push_back("checkout_output");
        CheckRef(ref, "checkout_output");
        if (host.faults.checkoutOutputError != 0) return host.faults.checkoutOutputError;
        if (output == nullptr || host.output_ == nullptr) {
            Misuse("checkout_output without a place or an output");
            return PF_Err_BAD_CALLBACK_PARAM;
        }
        *output = host.output_->World();
        ++host.counters.checkoutOutput;
        return 0;
    }

    static PF_Err CheckinLayerPixels(PF_ProgPtr ref, std::int32_t id) {
        TestHost& host = Host();
        host.log.push_back("checkin_layer_pixels");
        CheckRef(ref, "checkin_layer_pixels");
        ++host.counters.checkinLayerPixels;
        auto& held = host.checkedOutLayers_;
        bool found = false;
        // Removes only one matching entry.
        for (auto it = held.begin(); it != held.end(); ++it) {
            if (*it == id) {
                held.erase(it);
                found = true;
                break;
            }
        }
        if (!found) Misuse("checkin_layer_pixels of a layer that is not checked out");
        // The injected error is returned even though the checkin itself took effect.
        return host.faults.checkinLayerPixelsError;
    }
};

// --- TestHost ----------------------------------------------------------------

TestHost::TestHost(const std::string& modulePath) : module_(modulePath) {
    // module_ is already loaded here; if this throws, its destructor unloads it.
    if (g_host != nullptr) throw HostError("only one TestHost may exist at a time");
    g_host = this;
    // Optional hooks. They stay null when the module does not export them, and the wrappers below
    // throw in that case.
    failAllocationsAfter_ =
        reinterpret_cast<std::int64_t (*)(std::int64_t)>(module_.Symbol(ZO_FAIL_ALLOCATIONS_AFTER_NAME));
    throwFromAllocationsAfter_ = reinterpret_cast<std::int64_t (*)(std::int64_t, std::int32_t)>(
        module_.Symbol(ZO_THROW_FROM_ALLOCATIONS_AFTER_NAME));

    utils_.ansi.strcpy = &Impl::Strcpy;
    utils_.ansi.sprintf = &Impl::Sprintf;
    utils_.get_pixel_data8 = &Impl::GetPixelData8;
    utils_.get_pixel_data16 = &Impl::GetPixelData16;
    basic_.AcquireSuite = &Impl::AcquireSuite;
    basic_.ReleaseSuite = &Impl::ReleaseSuite;
    preCb_.checkout_layer = &Impl::CheckoutLayer;
    renderCb_.checkout_layer_pixels = &Impl::CheckoutLayerPixels;
    renderCb_.checkout_output = &Impl::CheckoutOutput;
    renderCb_.checkin_layer_pixels = &Impl::CheckinLayerPixels;

    inData.inter.add_param = &Impl::AddParam;
    inData.inter.checkout_param = &Impl::CheckoutParam;
    inData.utils = &utils_;
    inData.effect_ref = EffectRef();
    // Distinct, non-trivial times, so that a test sees them passed on.
    inData.current_time = 3003;
    inData.time_step = 1001;
    inData.time_scale = 30000;
    inData.pica_basicP = &basic_;
}

TestHost::~TestHost() {
    // Runs first, so the module's delete callback still finds a live host and module.
    DropFrame();
    if (failAllocationsAfter_ != nullptr) failAllocationsAfter_(-1);
    g_host = nullptr;
}

PF_Err TestHost::Call(PF_Cmd cmd, void* extra) {
    // These two faults are applied afresh on each call, so clearing them restores the real table
    // on the next command.
    inData.pica_basicP = faults.noBasicSuite ? nullptr : &basic_;
    basic_.ReleaseSuite = faults.noReleaseFunction ? nullptr : &Impl::ReleaseSuite;
    PF_ParamDef defs[7];
    PF_ParamDef* list[7];
    // Position 0 is the input layer and the rest are registered parameters. Positions past
    // registered.size() get zeroed defs: with two registered, defs 0 to 2 are filled and 3 to 6
    // are zero.
    for (int i = 0; i < 7; ++i) {
        defs[i] = i <= static_cast<int>(registered.size()) ? CheckoutDef(i) : PF_ParamDef{};
        list[i] = &defs[i];
    }
    PF_LayerDef* output = output_ ? output_->World() : nullptr;
    // Per-command counts start over, so faults keyed to the nth call count within this command
    // only.
    pixelAccessCalls_ = 0;
    acquisitionsInCall_.clear();
    try {
        return module_.EntryPoint()(cmd, &inData, &outData, list, output, extra);
    } catch (...) {
        exceptionEscaped = true;
        return -1;
    }
}

PF_Err TestHost::ParamsSetup() {
    // Cleared first, so running setup again does not duplicate parameters.
    registered.clear();
    addParamCalls_ = 0;
    const PF_Err err = Call(PF_Cmd_PARAMS_SETUP);
    values_.fill(0.0);
    // Value i + 1 holds the default of registered[i]. Types other than these three stay at 0, and
    // registrations beyond values_'s size get no value.
    for (std::size_t i = 0; i < registered.size() && i + 1 < values_.size(); ++i) {
        const PF_ParamDef& def = registered[i].def;
        double& value = values_[i + 1];
        switch (def.param_type) {
            case PF_Param_POPUP: value = def.u.popup.dephault; break;
            case PF_Param_FLOAT_SLIDER: value = def.u.float_slider.dephault; break;
            case PF_Param_CHECKBOX: value = def.u.checkbox.dephault; break;
            default: break;
        }
    }
    return err;
}

void TestHost::SetParamValue(int position, double value) {
    // Valid positions run from 1 to values_.size() - 1; position 0 is the layer and has no value.
    if (position < 1 || position >= static_cast<int>(values_.size())) throw HostError("no parameter at that position");
    values_[static_cast<std::size_t>(position)] = value;
}

double TestHost::ParamValue(int position) const {
    if (position < 1 || position >= static_cast<int>(values_.size())) throw HostError("no parameter at that position");
    return values_[static_cast<std::size_t>(position)];
}

// Requires position <= registered.size(); the callers check this. Popup and checkbox values are
// cut toward zero, so 2.7 gives 2.
PF_ParamDef TestHost::CheckoutDef(int position) const {
    PF_ParamDef def{};
    if (position == 0) {
        def.param_type = PF_Param_LAYER;
        def.u.layer.world = input_ ? input_->World() : nullptr;
        return def;
    }
    def = registered[static_cast<std::size_t>(position - 1)].def;
    const double value = values_[static_cast<std::size_t>(position)];
    switch (def.param_type) {
        case PF_Param_POPUP: def.u.popup.value = static_cast<std::int32_t>(value); break;
        case PF_Param_FLOAT_SLIDER: def.u.float_slider.value = value; break;
        case PF_Param_CHECKBOX: def.u.checkbox.value = static_cast<std::int32_t>(value); break;
        default: break;
    }
    return def;
}

HostWorld& TestHost::MakeInput(PF_PixelFormat format, WorldShape shape) {
    // Replacing the input also resets the request to the whole frame and the host's rectangles to
    // empty. The layer result becomes the full rectangle.
    input_ = std::make_unique<HostWorld>(format, shape);
    outputRequest = PF_RenderRequest{};
    outputRequest.rect = PF_LRect{0, 0, shape.width, shape.height};
    outputRequest.channel_mask = 0xf;
    hostResultRect = PF_LRect{};
    hostMaxResultRect = PF_LRect{};
    layerResult.result_rect = outputRequest.rect;
    layerResult.max_result_rect = outputRequest.rect;
    return *input_;
}

HostWorld& TestHost::MakeOutput(PF_PixelFormat format, WorldShape shape) {
    output_ = std::make_unique<HostWorld>(format, shape);
    return *output_;
}

PF_Err TestHost::PreRender() {
    // Any earlier frame's pre-render data is deleted before a new pre-render can replace it.
    DropFrame();
    preIn_.output_request = outputRequest;
    preOut_ = PF_PreRenderOutput{};
    preOut_.result_rect = hostResultRect;
    preOut_.max_result_rect = hostMaxResultRect;
    PF_PreRenderExtra extra{&preIn_, &preOut_, &preCb_};
    return Call(PF_Cmd_SMART_PRE_RENDER, &extra);
}

PF_Err TestHost::SmartRender() {
    // Uses the data from the last PreRender, so this must follow it.
    renderIn_.pre_render_data = preOut_.pre_render_data;
    PF_SmartRenderExtra extra{&renderIn_, &renderCb_};
    return Call(PF_Cmd_SMART_RENDER, &extra);
}

void TestHost::DropFrame() {
    // The delete callback runs only when both the data and the function are set. Both are cleared
    // after, so it never runs twice.
    if (preOut_.pre_render_data != nullptr && preOut_.delete_pre_render_data_func != nullptr) {
        // The host's own suites serve the callback, whatever faults the commands saw.
        const Faults saved = faults;
        // Faults are cleared for the callback and then restored, so a test's fault settings
        // survive into the next command.
        faults = Faults{};
        basic_.ReleaseSuite = &Impl::ReleaseSuite;
        log.push_back("delete pre-render data");
        ++counters.deleteCallbacks;
        preOut_.delete_pre_render_data_func(preOut_.pre_render_data, &basic_);
        faults = saved;
    }
    preOut_.pre_render_data = nullptr;
    preOut_.delete_pre_render_data_func = nullptr;
}

PF_Err TestHost::RenderFrame() {
    PF_Err err = PreRender();
    // SmartRender runs only when pre-render succeeded; DropFrame runs either way.
    if (err == 0) err = SmartRender();
    DropFrame();
    return err;
}

int TestHost::LiveHandles() const { return static_cast<int>(handles_.size()); }

std::size_t TestHost::HandleSize(PF_Handle handle) const {
    const auto it = handles_.find(handle);
    // Unknown handles give 0 here and null below.
    return it == handles_.end() ? 0 : it->second->bytes.size();
}

const std::vector<std::uint8_t>* TestHost::HandleBytes(PF_Handle handle) const {
    const auto it = handles_.find(handle);
    return it == handles_.end() ? nullptr : &it->second->bytes;
}

// An empty string means everything balanced. Each item ends in "; ": a suite acquired twice and
// released once gives "'name' acquired 2 released 1; ".
std::string TestHost::Imbalance() const {
    std::ostringstream out;
    for (const auto& [name, acquired] : counters.suitesAcquired) {
        const auto released = counters.suitesReleased.find(name);
        const int n = released == counters.suitesReleased.end() ? 0 : released->second;
        if (n != acquired) out << "'" << name << "' acquired " << acquired << " released " << n << "; ";
    }
    if (counters.locks != counters.unlocks)
        out << "locks " << counters.locks << " unlocks " << counters.unlocks << "; ";
    if (!handles_.empty()) out << handles_.size() << " handle(s) alive; ";
    if (!checkedOutLayers_.empty()) out << checkedOutLayers_.size() << " layer(s) still checked out; ";
    for (const std::string& m : misuse) out << m << "; ";
    if (exceptionEscaped) out << "an exception left the entry point; ";
    return out.str();
}

std::int64_t TestHost::FailAllocationsAfter(std::int64_t allowed) {
    // Throws when the module does not export the hook; otherwise it returns whatever the hook
    // returns.
    if (failAllocationsAfter_ == nullptr)
        throw HostError("module '" + module_.Path() + "' has no " ZO_FAIL_ALLOCATIONS_AFTER_NAME);
    return failAllocationsAfter_(allowed);
}

std::int64_t TestHost::ThrowFromAllocationsAfter(std::int64_t allowed, std::int32_t kind) {
    if (throwFromAllocationsAfter_ == nullptr)
        throw HostError("module '" + module_.Path() + "' has no " ZO_THROW_FROM_ALLOCATIONS_AFTER_NAME);
    return throwFromAllocationsAfter_(allowed, kind);
}

}  // namespace testhost
