// The bundled sample frame: a hazy, low-contrast 320x200 scene with smooth
// gradients, hard edges, fine stripes and grain, so that both the local and
// the global contrast step have something to show. kestrune-make-sample writes
// it to sample.png; the tests draw it straight into host worlds, also in the
// Windows build, which has no image files. Deterministic: the same values on
// every machine.
#pragma once

#include <array>
#include <cstdint>

namespace testhost {

constexpr int kSampleWidth = 320;
constexpr int kSampleHeight = 200;

// Red, green and blue of pixel (x, y), 0 to 255; the frame is opaque.
std::array<std::uint8_t, 3> SamplePixel(int x, int y);

}  // namespace testhost
