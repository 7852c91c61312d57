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
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>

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

namespace {

// The descriptor numbers whose /proc/self/fd name was given to dlopen, with
// the file each was given for. The dynamic loader knows a loaded object by
// every name it was opened by, and a module may stay loaded after dlclose:
// such a name, given again for another file, would return the old module.
// So a name serves only the file it first served.
struct FileId {
    dev_t device;
    ino_t inode;
    bool operator==(const FileId&) const = default;
};
std::mutex namesMutex;
std::map<int, FileId> namesGiven;

std::string ProcName(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// A descriptor of the open file whose /proc name may be given for it: `fd`
// itself, or a copy under a number that served the same file or none yet.
// -1 with errno set when there is none.
int NameableDescriptor(int fd, const FileId& file) {
    std::lock_guard<std::mutex> lock(namesMutex);
    const auto served = [&](int n) {
        const auto found = namesGiven.find(n);
        return found == namesGiven.end() ? std::optional<FileId>() : std::optional<FileId>(found->second);
    };
    int candidate = fd;
    for (;;) {
        const std::optional<FileId> before = served(candidate);
        if (!before || *before == file) {
            namesGiven[candidate] = file;
            return candidate;
        }
        // The lowest free number above: numbers only grow, so this ends.
        const int next = fcntl(fd, F_DUPFD_CLOEXEC, candidate + 1);
        if (candidate != fd) close(candidate);
        if (next < 0) return -1;
        candidate = next;
    }
}

// dlerror names the file by the name it was given: put the user's back.
std::string LoaderMessage(const std::string& procName) {
    const char* error = dlerror();
    std::string message = error != nullptr ? error : "unknown error";
    const std::string prefix = procName + ": ";
    if (message.compare(0, prefix.size(), prefix) == 0) message.erase(0, prefix.size());
    return message;
}

}  // namespace

void* OpenModule(const std::string& path, std::string& why) {
    // The file is opened once, without waiting (a FIFO would hold the open
    // up), checked, and that same open file is loaded through its /proc
    // name: no other file can take its place between the check and the load.
    // A bare file name opens the file here, never a library on the search path.
    std::uint64_t size = 0;
    const int fd = OpenRegularFile(path, size, why);
    if (fd < 0) return nullptr;
    struct stat info;
    if (fstat(fd, &info) != 0) {
        why = std::strerror(errno);
        close(fd);
        return nullptr;
    }
    const int named = NameableDescriptor(fd, FileId{info.st_dev, info.st_ino});
    if (named < 0) {
        why = std::string("no descriptor to load it through: ") + std::strerror(errno);
        close(fd);
        return nullptr;
    }
    const std::string procName = ProcName(named);
    struct stat seen;
    void* module = nullptr;
    if (stat(procName.c_str(), &seen) != 0 || seen.st_dev != info.st_dev || seen.st_ino != info.st_ino) {
        why = "the open file cannot be loaded: " + procName + " does not show it (is /proc mounted?)";
    } else {
        module = dlopen(procName.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) why = LoaderMessage(procName);
    }
    if (named != fd) close(named);
    close(fd);
    return module;
}

void* ModuleSymbol(void* module, const char* name) { return dlsym(module, name); }

void CloseModule(void* module) { dlclose(module); }

#endif

}  // namespace testhost
