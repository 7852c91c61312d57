// Loading a module and reading it as a file, the only parts of the test host
// that differ between Linux (dlopen, ELF) and Windows (LoadLibrary, PE).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace testhost {

// Null when the module cannot be loaded; `why` then says why.
void* OpenModule(const std::string& path, std::string& why);
void* ModuleSymbol(void* module, const char* name);
void CloseModule(void* module);

#ifdef _WIN32
// The data of resource TYPE / ID of a module file, read without running any of
// its code. Throws std::runtime_error when the file or the resource is missing.
std::vector<std::uint8_t> ReadModuleResource(const std::string& path, const char* type, int id);
#endif

}  // namespace testhost
