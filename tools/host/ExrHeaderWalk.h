// A walk over the headers of an OpenEXR file before OpenEXR reads them.
//
// OpenEXR takes a header at its word: it allocates what an attribute says it
// holds, and buffers for the picture's size and tiles, before it reads a
// byte of them, so a few hundred bytes could make it ask for gigabytes. The
// walk reads the headers as OpenEXR will and refuses a file whose headers
// claim more than it holds, a picture too big to read, or tiles too big for
// their picture.
#pragma once

#include <cstdint>
#include <string>

namespace testhost {

// Checks the size of a picture as the reader does for every format; throws
// ImageFileError when it is not one to read.
using PictureSizeCheck = void (*)(std::int64_t width, std::int64_t height, const std::string& path);

// Walks the header of each part of the OpenEXR file open as `fd`, `fileSize`
// bytes long, and throws ImageFileError, naming `path`, when an attribute
// claims more bytes than are left in the file, or when its value is not as
// long as its size field says (OpenEXR reads some types whole, or to an end
// mark, whatever that says, and would read the rest of the header otherwise
// than the walk). Each part's data window goes through `checkSize`, and its
// tiles may be no larger than the picture (or than 1024 x 1024, what any
// picture may have), before OpenEXR allocates by them. A header that OpenEXR
// will refuse before it takes memory for any claim (cut short, a name
// without its end) is left for OpenEXR to tell.
void CheckExrHeaders(const std::string& path, int fd, std::uint64_t fileSize, PictureSizeCheck checkSize);

}  // namespace testhost
