#include "ModuleLoader.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#else
#include <dlfcn.h>
#endif

namespace testhost {

#ifdef _WIN32

namespace {

std::string NativePath(std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

std::string LastError() { return "Windows error " + std::to_string(GetLastError()); }

}  // namespace

void* OpenModule(const std::string& path, std::string& why) {
    HMODULE module = LoadLibraryA(NativePath(path).c_str());
    if (module == nullptr) why = LastError();
    return reinterpret_cast<void*>(module);
}

void* ModuleSymbol(void* module, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

void CloseModule(void* module) { FreeLibrary(static_cast<HMODULE>(module)); }

std::vector<std::uint8_t> ReadModuleResource(const std::string& path, const char* type, int id) {
    // As data only: nothing of the module runs.
    HMODULE module = LoadLibraryExA(NativePath(path).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (module == nullptr) throw std::runtime_error("cannot read " + path + ": " + LastError());
    std::vector<std::uint8_t> bytes;
    HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(id), type);
    HGLOBAL loaded = found != nullptr ? LoadResource(module, found) : nullptr;
    const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
    if (data != nullptr) {
        const auto* first = static_cast<const std::uint8_t*>(data);
        bytes.assign(first, first + SizeofResource(module, found));
    }
    FreeLibrary(module);
    if (data == nullptr)
        throw std::runtime_error(path + " has no resource " + type + " " + std::to_string(id));
    return bytes;
}

#else

void* OpenModule(const std::string& path, std::string& why) {
    // A bare file name means the file here, not a library on the search path.
    const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    void* module = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        const char* error = dlerror();
        why = error != nullptr ? error : "unknown error";
    }
    return module;
}

void* ModuleSymbol(void* module, const char* name) { return dlsym(module, name); }

void CloseModule(void* module) { dlclose(module); }

#endif

}  // namespace testhost
