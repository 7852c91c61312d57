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
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "RegularFile.h"
#endif

namespace testhost {

#ifdef _WIN32

namespace {

std::string NativePath(std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

// The system's reason in words, with its number.
std::string LastError() {
    const DWORD code = GetLastError();
    char text[512] = {};
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                                  sizeof text, nullptr);
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' || text[length - 1] == ' ' ||
                          text[length - 1] == '.'))
        text[--length] = '\0';
    const std::string number = "Windows error " + std::to_string(code);
    return length > 0 ? std::string(text, length) + " (" + number + ")" : number;
}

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
    if (module == nullptr) throw std::runtime_error("cannot open module '" + path + "': " + LastError());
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
        throw std::runtime_error("module '" + path + "' has no resource " + type + " " + std::to_string(id));
    return bytes;
}

#else

void* OpenModule(const std::string& path, std::string& why) {
    // A bare file name means the file here, not a library on the search path.
    const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    // dlopen's own message can be vague, and it would wait on a FIFO: the
    // file is looked at first, for the system's reason or what it is.
    struct stat info;
    if (stat(file.c_str(), &info) != 0) {
        why = std::strerror(errno);
        return nullptr;
    }
    if (!S_ISREG(info.st_mode)) {
        why = std::string("it is ") + FileKind(info.st_mode) + ", not a regular file";
        return nullptr;
    }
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
