/*
 * Builds effect worlds over a single byte vector: kGuardBytes of guard, then height rows of
 * stride_ bytes each, then another guard. The constructor points the PF_EffectWorld at row 0 and
 * stores this in host_reserved, which is how From maps a handed-out world back to its owner.
 * PixelAddress and IsPixelByte use the same layout arithmetic. A test calls FillBytes, lets code
 * write pixels, then calls OnlyPixelsChanged.
 */
#include "HostWorld.h"

#include <algorithm>
#include <stdexcept>

namespace testhost {

namespace {
constexpr std::size_t kGuardBytes = 64;
}

int PixelSizeOf(PF_PixelFormat format) {
    switch (format) {
        case PF_PixelFormat_ARGB16: return static_cast<int>(sizeof(PF_Pixel16));
        case PF_PixelFormat_ARGB32F: return static_cast<int>(sizeof(PF_PixelFloat));
        // Any code other than ARGB16 and ARGB32F gets the 4-byte pixel size.
        default: return static_cast<int>(sizeof(PF_Pixel8));
    }
}

HostWorld::HostWorld(PF_PixelFormat format, WorldShape shape)
    : format_(format), shape_(shape), pixelSize_(PixelSizeOf(format)) {
    if (shape.width < 0 || shape.height < 0 || shape.padBytes < 0)
        throw std::invalid_argument("world size and padding must not be negative");
    // Rows must keep every channel aligned, as a host's buffers do.
    const int channelSize = pixelSize_ / 4;
    if (shape.padBytes % channelSize != 0) throw std::invalid_argument("row padding would misalign the channels");
    const std::int64_t stride = std::int64_t{shape.width} * pixelSize_ + shape.padBytes;
    // rowbytes is a signed 32-bit field and is negated for upward worlds, so the stride must fit
    // in it.
    if (stride > 0x7fffffff) throw std::invalid_argument("world rows too long for rowbytes");
    stride_ = static_cast<std::size_t>(stride);
    // When height is 0, body is 0 and storage holds only the two guards.
    const std::size_t body = stride_ * static_cast<std::size_t>(shape.height);
    storage_.assign(kGuardBytes + body + kGuardBytes, 0);
    // Upward rows: row 0 is the last in memory and each next row lies below it.
    firstRow_ = kGuardBytes + (shape.upward && shape.height > 0 ? stride_ * (shape.height - 1) : 0);
    world_.width = shape.width;
    world_.height = shape.height;
    world_.rowbytes = shape.upward ? -static_cast<std::int32_t>(stride) : static_cast<std::int32_t>(stride);
    world_.world_flags = 0;
    world_.data = storage_.data() + firstRow_;
    world_.host_reserved = this;
}

HostWorld* HostWorld::From(const PF_EffectWorld* world) {
    return world == nullptr ? nullptr : static_cast<HostWorld*>(world->host_reserved);
}

std::uint8_t* HostWorld::PixelAddress(int x, int y) const {
    if (x < 0 || y < 0 || x >= shape_.width || y >= shape_.height) throw std::out_of_range("pixel outside the world");
    auto* base = const_cast<std::uint8_t*>(storage_.data());
    // Upward rows step backwards from firstRow_, matching the negative rowbytes.
    const std::size_t row = shape_.upward ? firstRow_ - stride_ * y : firstRow_ + stride_ * y;
    return base + row + static_cast<std::size_t>(x) * pixelSize_;
}

void HostWorld::FillBytes(std::uint8_t value) { std::fill(storage_.begin(), storage_.end(), value); }

bool HostWorld::IsPixelByte(std::size_t offset) const {
    if (offset < kGuardBytes) return false;
    const std::size_t inBody = offset - kGuardBytes;
    if (inBody >= stride_ * static_cast<std::size_t>(shape_.height)) return false;
    // Example: with stride 100, width 20 and 4-byte pixels, bytes 80 to 99 of each row are
    // padding.
    return inBody % stride_ < static_cast<std::size_t>(shape_.width) * pixelSize_;
}

bool HostWorld::OnlyPixelsChanged(std::uint8_t value) const {
    for (std::size_t i = 0; i < storage_.size(); ++i)
        if (!IsPixelByte(i) && storage_[i] != value) return false;
    return true;
}

}  // namespace testhost
