// Where a result goes, and how it gets there without harm to what is there.
//
// The output is settled before any work (PlanOutput), so that a name that
// cannot be written is refused before the input is read and the frame
// rendered; the write itself (WriteImageFile) checks again and handles every
// failure at the end.
//
// - A regular file, or a new name, is written beside its final place under a
//   temporary name and renamed into place only once complete; a replaced file
//   keeps its permission bits, and its owner and group where the process may
//   set them.
// - A symbolic link is followed to its final target, which is written as
//   above, so the link stays. A link whose target does not exist is refused.
// - A character device (/dev/null) is written straight into.
// - Anything else (a directory, a FIFO, a socket, a block device) is refused.
//
// Every message names the output as the user gave it, never the temporary file.
#pragma once

#include <string>

#include "ImageFile.h"

namespace testhost {

struct OutputPlan {
    enum class Kind {
        File,    // a regular file, new or replaced
        Device,  // a character device, written straight into
    };
    std::string name;  // as the user gave it
    std::string path;  // what is written: name, or the final target of a symbolic link
    Kind kind = Kind::File;
};

// Checks that a result can be written under the name: its directory exists
// and may be written in, and the name is not a directory nor anything else
// that must not be replaced. Throws ImageFileError naming the output.
OutputPlan PlanOutput(const std::string& name);

// Empty when the name of the file written ends in the extension of the
// format written for the depth (".png" or ".exr", in any case); else what is
// wrong. A device takes any name.
std::string OutputNameProblem(const OutputPlan& plan, SampleDepth depth);

// Writes PNG for 8 and 16 bits, OpenEXR for float, as the plan says. Throws
// ImageFileError naming plan.name with the system's reason; on failure no
// temporary file is left and a file that was there is unchanged.
void WriteImageFile(const OutputPlan& plan, const RasterImage& image);

}  // namespace testhost
