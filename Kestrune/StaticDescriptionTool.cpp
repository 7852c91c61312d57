// Writes the static effect description, byte for byte, to the file named on
// the command line; builds that carry it as a resource embed that file.
#include <cstdio>

#include "StaticDescription.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
        return 2;
    }
    static constexpr auto bytes = kestrune::MakeStaticDescription();
    std::FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    if (std::fclose(out) != 0 || !written) {
        std::fprintf(stderr, "%s: could not write the description\n", argv[1]);
        std::remove(argv[1]);
        return 1;
    }
    return 0;
}
