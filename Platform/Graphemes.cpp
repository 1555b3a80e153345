#include "Platform/Graphemes.h"

#include <utf8proc.h>

#include <limits>

namespace platform {
namespace {

constexpr utf8proc_int32_t replacementCharacter = 0xFFFD;

struct Walk {
  std::size_t bytes = 0;     // where the walk stopped
  std::size_t clusters = 0;  // clusters passed completely
};

// Walks cluster by cluster from the start and stops where cluster `limit` + 1
// would begin, or at the end of the text.
Walk walkClusters(std::string_view text, std::size_t limit) {
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  Walk walk;
  utf8proc_int32_t previous = -1;
  utf8proc_int32_t state = 0;
  while (walk.bytes < text.size()) {
    utf8proc_int32_t codepoint = 0;
    auto length =
        utf8proc_iterate(bytes + walk.bytes, static_cast<utf8proc_ssize_t>(text.size() - walk.bytes), &codepoint);
    if (length <= 0) {  // ill-formed: segment the byte as U+FFFD would be
      codepoint = replacementCharacter;
      length = 1;
    }
    if (previous < 0 || utf8proc_grapheme_break_stateful(previous, codepoint, &state)) {
      if (walk.clusters == limit) break;
      ++walk.clusters;
    }
    previous = codepoint;
    walk.bytes += static_cast<std::size_t>(length);
  }
  return walk;
}

}  // namespace

std::size_t countGraphemes(std::string_view text) {
  return walkClusters(text, std::numeric_limits<std::size_t>::max()).clusters;
}

std::string_view leadingGraphemes(std::string_view text, std::size_t count) {
  return text.substr(0, walkClusters(text, count).bytes);
}

}  // namespace platform
