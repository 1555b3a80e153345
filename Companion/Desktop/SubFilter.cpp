#include "Companion/Desktop/SubFilter.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define SHOTLUX_X86 1
#endif

namespace companion {
namespace {

// From pixel `x` on; pixel x - 1 must exist when x > 0.
void subPortable(const std::uint8_t* __restrict bgrx, std::size_t x, std::size_t width, std::uint8_t* __restrict out) {
  for (; x < width; ++x) {
    const std::uint8_t* pixel = bgrx + 4 * x;
    const std::uint8_t* left = x > 0 ? pixel - 4 : nullptr;
    for (int channel = 0; channel < 3; ++channel) {
      const std::uint8_t value = pixel[2 - channel];
      out[3 * x + static_cast<std::size_t>(channel)] =
          static_cast<std::uint8_t>(left ? value - left[2 - channel] : value);
    }
  }
}

#if defined(SHOTLUX_X86)
// Byte differences of whole pixels, then R, G, B of each pixel packed together
// (12 bytes of every 16; the rest zero).
__attribute__((target("ssse3"))) __m128i packedRgbSsse3(__m128i difference) {
  const __m128i toRgb = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  return _mm_shuffle_epi8(difference, toRgb);
}

__attribute__((target("ssse3"))) void subSsse3(const std::uint8_t* bgrx, std::size_t width, std::uint8_t* out) {
  std::size_t x = 1;
  subPortable(bgrx, 0, 1, out);
  // Four pixels a step; each 16-byte store's last 4 bytes are overwritten by the next.
  for (; x + 6 <= width; x += 4) {
    const auto* pixels = reinterpret_cast<const __m128i*>(bgrx + 4 * x);
    const auto* left = reinterpret_cast<const __m128i*>(bgrx + 4 * x - 4);
    const __m128i difference = _mm_sub_epi8(_mm_loadu_si128(pixels), _mm_loadu_si128(left));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * x), packedRgbSsse3(difference));
  }
  subPortable(bgrx, x, width, out);
}

__attribute__((target("avx2"))) void subAvx2(const std::uint8_t* bgrx, std::size_t width, std::uint8_t* out) {
  const __m256i toRgb = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,  //
                                         2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  const __m256i joinLanes = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);  // 24 bytes of RGB first
  std::size_t x = 1;
  subPortable(bgrx, 0, 1, out);
  // Eight pixels a step; each 32-byte store's last 8 bytes are overwritten by the next.
  for (; x + 11 <= width; x += 8) {
    const auto* pixels = reinterpret_cast<const __m256i*>(bgrx + 4 * x);
    const auto* left = reinterpret_cast<const __m256i*>(bgrx + 4 * x - 4);
    const __m256i difference = _mm256_sub_epi8(_mm256_loadu_si256(pixels), _mm256_loadu_si256(left));
    const __m256i rgb = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(difference, toRgb), joinLanes);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 3 * x), rgb);
  }
  subPortable(bgrx, x, width, out);
}
#endif

}  // namespace

SimdLevel simdLevelHere() {
#if defined(SHOTLUX_X86)
  if (__builtin_cpu_supports("avx2")) return SimdLevel::avx2;
  if (__builtin_cpu_supports("ssse3")) return SimdLevel::ssse3;
#endif
  return SimdLevel::none;
}

void subFilterRow(SimdLevel level, const std::uint8_t* bgrx, std::size_t width, std::uint8_t* out) {
#if defined(SHOTLUX_X86)
  if (level == SimdLevel::avx2) return subAvx2(bgrx, width, out);
  if (level == SimdLevel::ssse3) return subSsse3(bgrx, width, out);
#endif
  (void)level;
  subPortable(bgrx, 0, width, out);
}

}  // namespace companion
