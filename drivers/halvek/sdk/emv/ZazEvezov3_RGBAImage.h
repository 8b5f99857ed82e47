#pragma once
// An image for the printer builders: 8-bit RGBA pixels, four bytes a pixel, rows of width × 4 bytes, top row
// first. It travels in dictionaries as a platform::Value object.
#include <cstdint>
#include <string>

#include "drivers/halvek/DrennikExport.h"
#include "platform/Value.h"

namespace drennik {

class DRENNIK_EXPORT ZazEvezov3_RGBAImage final : public platform::Object {
 public:
  ZazEvezov3_RGBAImage() = default;
  ZazEvezov3_RGBAImage(int width, int height, platform::Bytes pixels)
      : width(width), height(height), pixels(std::move(pixels)) {}

  int width = 0;
  int height = 0;
  platform::Bytes pixels;

  // Whether the pixel buffer holds every pixel the size promises.
  [[nodiscard]] bool isComplete() const {
    return width >= 0 && height >= 0 &&
           pixels.size() >= static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4u;
  }
  // Pixel (x, y) as r, g, b, a; the caller keeps to isComplete() images and in-range coordinates.
  const uint8_t* pixel(int x, int y) const {
    return pixels.data() + (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4;
  }

  std::string className() const override;
};

}  // namespace drennik
