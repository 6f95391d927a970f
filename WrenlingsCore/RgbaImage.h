#pragma once

#include <cstdint>
#include <vector>

namespace wrenlings {

// A decoded picture: rows of 8-bit red, green, blue and alpha, top row first, no padding between rows.
struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels; // width * height * 4 bytes

    friend bool operator==(const RgbaImage&, const RgbaImage&) = default;
};

} // namespace wrenlings
