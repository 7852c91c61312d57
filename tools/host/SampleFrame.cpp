// Draws the bundled sample frame; see SampleFrame.h.
#include "SampleFrame.h"

#include <cmath>

namespace testhost {
namespace {

// Integer hash for grain that needs no random engine.
float Grain(int x, int y) {
    std::uint32_t h = static_cast<std::uint32_t>(x) * 374761393u + static_cast<std::uint32_t>(y) * 668265263u;
    h = (h ^ (h >> 13)) * 1274126177u;
    h ^= h >> 16;
    return static_cast<float>(h & 0xffu) / 255.0f - 0.5f;
}

float Mix(float a, float b, float t) { return a + (b - a) * t; }

void Shade(int x, int y, float rgb[3]) {
    const float u = static_cast<float>(x) / (kSampleWidth - 1);
    const float v = static_cast<float>(y) / (kSampleHeight - 1);
    const float horizon = 0.55f + 0.08f * std::sin(u * 9.0f) + 0.04f * std::sin(u * 23.0f + 1.0f);
    if (v < horizon) {
        // Sky: pale blue fading to haze near the horizon, and a soft sun.
        const float t = v / horizon;
        rgb[0] = Mix(110.0f, 175.0f, t);
        rgb[1] = Mix(130.0f, 170.0f, t);
        rgb[2] = Mix(170.0f, 165.0f, t);
        const float dx = x - 240.0f, dy = y - 40.0f;
        const float sun = std::exp(-(dx * dx + dy * dy) / (2.0f * 18.0f * 18.0f));
        for (int c = 0; c < 3; ++c) rgb[c] = Mix(rgb[c], 205.0f - 10.0f * c, sun);
    } else {
        // Ground: muted green to brown, with grain.
        const float t = (v - horizon) / (1.0f - horizon);
        rgb[0] = Mix(105.0f, 125.0f, u) - 25.0f * t;
        rgb[1] = Mix(125.0f, 110.0f, u) - 20.0f * t;
        rgb[2] = Mix(85.0f, 80.0f, u) - 10.0f * t;
        const float g = 14.0f * Grain(x, y);
        for (int c = 0; c < 3; ++c) rgb[c] += g;
    }
    // A checkerboard of hard, faint edges.
    if (x >= 20 && x < 100 && y >= 130 && y < 186) {
        const bool dark = (((x - 20) / 10) + ((y - 130) / 8)) % 2 == 0;
        for (int c = 0; c < 3; ++c) rgb[c] = dark ? 95.0f + 5.0f * c : 135.0f;
    }
    // A fence of thin posts against the sky.
    if (x >= 130 && x < 220 && y >= 80 && y < 140 && (x - 130) % 6 < 2) {
        rgb[0] = 80.0f;
        rgb[1] = 72.0f;
        rgb[2] = 70.0f;
    }
    // A red roof and a blue wall: saturated colour for the luminosity switch.
    if (y >= 95 && y < 150 && x >= 250 && x < 300) {
        const bool roof = y - 95 >= (x < 275 ? 275 - x : x - 275);
        const float wall[3] = {90.0f, 105.0f, 150.0f};
        const float red[3] = {165.0f, 80.0f, 70.0f};
        if (y >= 120 || roof)
            for (int c = 0; c < 3; ++c) rgb[c] = y >= 120 ? wall[c] : red[c];
    }
}

}  // namespace

std::array<std::uint8_t, 3> SamplePixel(int x, int y) {
    float rgb[3];
    Shade(x, y, rgb);
    std::array<std::uint8_t, 3> out;
    for (int c = 0; c < 3; ++c)
        out[c] = static_cast<std::uint8_t>(std::floor(std::fmin(std::fmax(rgb[c], 0.0f), 255.0f) + 0.5f));
    return out;
}

}  // namespace testhost
