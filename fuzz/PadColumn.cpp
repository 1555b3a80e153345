// A table cell is exactly `width` characters (grapheme clusters), except
// where the text's last character is a Prepend one, which by Unicode's own
// rule joins the padding or the ellipsis that follows it.

#include "Platform/Graphemes.h"
#include "ShotluxCLI/WindowTable.h"
#include "fuzz/FuzzInput.h"

#include <utf8proc.h>

using namespace shotlux;  // the tool's own functions, under test

namespace {

// Whether the last code point of `text` is well-formed and of the Prepend class.
bool endsWithPrepend(std::string_view text) {
  std::size_t start = text.size();
  while (start > 0 && text.size() - start < 4) {
    --start;
    if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) break;
  }
  utf8proc_int32_t codePoint = -1;
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data() + start);
  const auto length = static_cast<utf8proc_ssize_t>(text.size() - start);
  if (start == text.size() || utf8proc_iterate(bytes, length, &codePoint) != length) return false;
  return utf8proc_get_property(codePoint)->boundclass == UTF8PROC_BOUNDCLASS_PREPEND;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t width = data[0] % 64;
  const std::string_view text = fuzzInput(data + 1, size - 1);
  const std::string cell = padColumn(text, width);
  if (width == 0) {
    FUZZ_CHECK(cell.empty());
    return 0;
  }
  const std::size_t characters = platform::countGraphemes(text);
  const std::string_view kept = characters < width ? text : platform::leadingGraphemes(text, width - 1);
  FUZZ_CHECK(std::string_view(cell).starts_with(kept));
  const std::size_t cellCharacters = platform::countGraphemes(cell);
  if (cellCharacters != width) FUZZ_CHECK(cellCharacters == width - 1 && endsWithPrepend(kept));
  return 0;
}
