/*
 * Decodes a PNG in memory to packed 8-bit RGB, keeping the bit depth and colour type the file
 * itself declares. decodePngFile reads a file whole and hands it to decodePng; pixel and uniform
 * then look into the result. Neither checks its coordinates against the size.
 */
#include "Companion/Desktop/testing/PngDecoder.h"

#include <png.h>

#include <fstream>
#include <iterator>

namespace companion::testing {

std::uint32_t DecodedPng::pixel(std::uint32_t x, std::uint32_t y) const {
  // Widened before multiplying. In an image 4 wide, pixel (1, 2) starts at (2 * 4 + 1) * 3 = 27.
  const std::size_t at = (std::size_t{y} * width + x) * 3;
  return std::uint32_t{rgb[at]} << 16 | std::uint32_t{rgb[at + 1]} << 8 | rgb[at + 2];
}

bool DecodedPng::uniform(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h,
                         std::uint32_t colour) const {
  // A rectangle of no width or height passes, as nothing contradicts it.
  for (std::uint32_t row = y; row < y + h; ++row) {
    for (std::uint32_t column = x; column < x + w; ++column) {
      if (pixel(column, row) != colour) return false;
    }
  }
  return true;
}

std::optional<DecodedPng> decodePng(const std::vector<std::uint8_t>& bytes) {
  // The header as written, before libpng converts anything.
  constexpr std::size_t ihdrEnd = 8 + 8 + 13;
  if (bytes.size() < ihdrEnd) return std::nullopt;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0) return std::nullopt;
  image.format = PNG_FORMAT_RGB;
  DecodedPng decoded;
  decoded.width = image.width;
  decoded.height = image.height;
  // The signature, chunk length, chunk type, width and height take 8 + 4 + 4 + 4 + 4 = 24 bytes,
  // so the depth is at 24; the size check above covers it.
  decoded.bitDepth = bytes[24];
  decoded.colourType = bytes[25];
  decoded.rgb.resize(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, decoded.rgb.data(), 0, nullptr) == 0) {
    png_image_free(&image);
    return std::nullopt;
  }
  // Warnings (such as a bad checksum libpng recovered from) count as failures.
  if (image.warning_or_error != 0) return std::nullopt;
  return decoded;
}

std::optional<DecodedPng> decodePngFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  return decodePng(bytes);
}

}  // namespace companion::testing
