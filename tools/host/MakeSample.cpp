// Writes the bundled sample frame (SampleFrame.h) as an 8-bit PNG.
#include <cstdio>
#include <exception>

#include "ImageFile.h"
#include "SampleFrame.h"

// Fills an 8-bit image that has no alpha channel with SamplePixel's red, green and blue for each
// pixel, with alpha at full scale (255), and writes it as a PNG to the one path given. Exits 2 on
// a wrong argument count, 1 with the message when writing throws, and 0 otherwise.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT.png\n", argv[0]);
        return 2;
    }
    testhost::RasterImage image =
        testhost::BlankImage(testhost::SampleDepth::Eight, testhost::kSampleWidth, testhost::kSampleHeight, false);
    for (int y = 0; y < testhost::kSampleHeight; ++y) {
        for (int x = 0; x < testhost::kSampleWidth; ++x) {
            const auto rgb = testhost::SamplePixel(x, y);
            float* p = image.Pixel(x, y);
            for (int c = 0; c < 3; ++c) p[c] = rgb[c];
            p[3] = 255.0f;
        }
    }
    try {
        testhost::WriteImageFile(argv[1], image);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
