// What an OpenEXR file holds besides the colour the effect renders, kept from
// the file read to the file written; and the threads OpenEXR works on.
#pragma once

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>

#include <memory>
#include <string>
#include <vector>

namespace testhost {

// A channel carried over unchanged: its samples as stored, in its own pixel
// type, (width / xSampling) x (height / ySampling) of them, row after row.
struct ExrChannelSamples {
    std::string name;
    Imf::Channel channel;
    std::unique_ptr<char[]> samples;
};

struct ExrContents {
    // The header as read: data window and display window, compression, line
    // order, tiling and every other attribute. Its channel list is the
    // file's; the written file's is made from the two below.
    Imf::Header header;
    // How red, green, blue and alpha are written: the pixel type of the
    // file's own colour channels (for a luminance file, that of Y).
    Imf::Channel colour[4];
    // Every channel that is not colour or alpha (Z, N.x, diffuse.R, ...).
    std::vector<ExrChannelSamples> others;
};

// Bytes of one sample of a pixel type.
std::size_t SampleBytes(Imf::PixelType type);

// The slice of a kept channel's samples over the data window `window`, for
// reading them from the file read and writing them to the file written.
Imf::Slice SamplesSlice(const ExrChannelSamples& kept, const Imath::Box2i& window);

// Sets OpenEXR's thread pool up, once, on as many threads as the system gives
// (up to one per processor, at most 8): none when it gives none, and then
// OpenEXR works on the calling thread. Called before a file is read or
// written, so that a run that handles no OpenEXR file starts no thread.
void StartExrThreads();

}  // namespace testhost
