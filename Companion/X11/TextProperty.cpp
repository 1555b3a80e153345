#include "Companion/X11/TextProperty.h"

#include "Platform/Utf8.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <unordered_map>

namespace companion {
namespace {

constexpr char escape = '\x1B';
constexpr unsigned char controlSequenceIntroducer = 0x9B;
constexpr std::string_view replacement = "\xEF\xBF\xBD";

bool isGraphicLeft(unsigned char byte) { return byte >= 0x21 && byte <= 0x7E; }
bool isGraphicRight(unsigned char byte) { return byte >= 0xA0; }

void appendLatin1(std::string& utf8, unsigned char byte) {
  if (byte < 0x80) {
    utf8.push_back(static_cast<char>(byte));
  } else {
    utf8.push_back(static_cast<char>(0xC0 | (byte >> 6)));
    utf8.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
  }
}

// A character set as an ISO 2022 designation names it, and how iconv reads it.
struct CharacterSet {
  enum class Kind { ascii, latin1, converted, unknown };
  Kind kind = Kind::unknown;
  const char* encoding = nullptr;  // iconv's name, for `converted`
  std::size_t width = 1;           // bytes per character in the text
  std::string_view prefix = {};    // put before each character: an EUC single shift
  bool highBit = true;             // the encoding reads the bytes with the high bit set, else clear

  static CharacterSet unknown(std::size_t width) { return {.kind = Kind::unknown, .width = width}; }
  static CharacterSet converted(const char* encoding, std::size_t width = 1, std::string_view prefix = {},
                                bool highBit = true) {
    return {Kind::converted, encoding, width, prefix, highBit};
  }
};

constexpr CharacterSet ascii{.kind = CharacterSet::Kind::ascii};
constexpr CharacterSet latin1{.kind = CharacterSet::Kind::latin1};

// 94 characters, one byte each.
CharacterSet set94(char final) {
  switch (final) {
    case 'B': return ascii;
    case 'J': return CharacterSet::converted("JIS_C6220-1969-RO", 1, {}, false);  // JIS X 0201 Roman
    case 'I': return CharacterSet::converted("EUC-JP", 1, "\x8E");                // JIS X 0201 Katakana
    default: return CharacterSet::unknown(1);
  }
}

// 96 characters, one byte each: the right halves of ISO 8859.
CharacterSet set96(char final) {
  static constexpr std::array<std::pair<char, const char*>, 15> parts{{
      {'B', "ISO-8859-2"},
      {'C', "ISO-8859-3"},
      {'D', "ISO-8859-4"},
      {'L', "ISO-8859-5"},
      {'G', "ISO-8859-6"},
      {'F', "ISO-8859-7"},
      {'H', "ISO-8859-8"},
      {'M', "ISO-8859-9"},
      {'V', "ISO-8859-10"},
      {'T', "ISO-8859-11"},
      {'Y', "ISO-8859-13"},
      {'_', "ISO-8859-14"},
      {'b', "ISO-8859-15"},
      {'f', "ISO-8859-16"},
      {'A', nullptr},
  }};
  if (final == 'A') return latin1;
  for (const auto& [name, encoding] : parts) {
    if (name == final && encoding != nullptr) return CharacterSet::converted(encoding);
  }
  return CharacterSet::unknown(1);
}

// 94x94 (and larger) sets, read through the EUC encoding that holds each.
CharacterSet set94n(char final) {
  switch (final) {
    case 'A': return CharacterSet::converted("EUC-CN", 2);              // GB 2312
    case 'B': return CharacterSet::converted("EUC-JP", 2);              // JIS X 0208
    case 'C': return CharacterSet::converted("EUC-KR", 2);              // KS C 5601
    case 'D': return CharacterSet::converted("EUC-JP", 2, "\x8F");      // JIS X 0212
    case 'G': return CharacterSet::converted("EUC-TW", 2);              // CNS 11643 plane 1
    case 'H': return CharacterSet::converted("EUC-TW", 2, "\x8E\xA2");  // planes 2 to 7
    case 'I': return CharacterSet::converted("EUC-TW", 2, "\x8E\xA3");
    case 'J': return CharacterSet::converted("EUC-TW", 2, "\x8E\xA4");
    case 'K': return CharacterSet::converted("EUC-TW", 2, "\x8E\xA5");
    case 'L': return CharacterSet::converted("EUC-TW", 2, "\x8E\xA6");
    case 'M': return CharacterSet::converted("EUC-TW", 2, "\x8E\xA7");
    default: return CharacterSet::unknown(final < 0x60 ? 2 : final < 0x70 ? 3 : 4);
  }
}

// The encodings Xlib's locales write as extended segments (ESC % / 1 or 2),
// by the name the segment carries. Only these reach iconv.
const char* extendedSegmentEncoding(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, const char*>, 21> names{{
      {"big5-0", "BIG5"},
      {"big5hkscs-0", "BIG5-HKSCS"},
      {"gbk-0", "GBK"},
      {"gb18030-0", "GB18030"},
      {"iso8859-14", "ISO-8859-14"},
      {"iso8859-15", "ISO-8859-15"},
      {"koi8-r", "KOI8-R"},
      {"koi8-u", "KOI8-U"},
      {"microsoft-cp1251", "CP1251"},
      {"microsoft-cp1255", "CP1255"},
      {"microsoft-cp1256", "CP1256"},
      {"georgian-ps", "GEORGIAN-PS"},
      {"georgian-academy", "GEORGIAN-ACADEMY"},
      {"armscii-8", "ARMSCII-8"},
      {"tcvn-5712", "TCVN5712-1"},
      {"viscii1.1-1", "VISCII"},
      {"ibm-cp1133", "IBM1133"},
      {"tscii-0", "TSCII"},
      {"isiri-3342", "ISIRI-3342"},
      {"iso8859-11", "ISO-8859-11"},
      {"tis620-0", "TIS-620"},
  }};
  std::string folded(name);
  for (char& c : folded) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  for (const auto& [known, encoding] : names) {
    if (known == folded) return encoding;
  }
  return nullptr;
}

// iconv descriptors to UTF-8, opened on first use and kept for the thread's lifetime.
class Converters {
 public:
  Converters() = default;
  Converters(const Converters&) = delete;
  Converters& operator=(const Converters&) = delete;
  ~Converters() {
    for (const auto& [name, converter] : open_) {
      if (converter != failed) ::iconv_close(converter);
    }
  }

  // nullopt when this C library cannot read the encoding.
  std::optional<iconv_t> toUtf8(std::string_view encoding) {
    auto [entry, added] = open_.try_emplace(encoding, failed);
    if (added) entry->second = ::iconv_open("UTF-8", entry->first.data());
    if (entry->second == failed) return std::nullopt;
    return entry->second;
  }

 private:
  static inline const iconv_t failed = reinterpret_cast<iconv_t>(-1);
  std::unordered_map<std::string_view, iconv_t> open_;  // keys are the static names above
};

Converters& converters() {
  thread_local Converters perThread;
  return perThread;
}

// Appends `input`, made of `unit`-byte characters, as UTF-8; a character iconv
// cannot read becomes U+FFFD and reading goes on with the next one.
void appendConverted(iconv_t converter, std::string_view input, std::size_t unit, std::string& utf8) {
  std::array<char, 512> buffer;
  char* in = const_cast<char*>(input.data());
  std::size_t inLeft = input.size();
  ::iconv(converter, nullptr, nullptr, nullptr, nullptr);
  while (inLeft > 0) {
    char* out = buffer.data();
    std::size_t outLeft = buffer.size();
    const std::size_t result = ::iconv(converter, &in, &inLeft, &out, &outLeft);
    utf8.append(buffer.data(), static_cast<std::size_t>(out - buffer.data()));
    if (result != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
    utf8 += replacement;
    const std::size_t done = input.size() - inLeft;
    const std::size_t next = std::min(input.size(), (done / unit + 1) * unit);
    in = const_cast<char*>(input.data()) + next;
    inLeft = input.size() - next;
    ::iconv(converter, nullptr, nullptr, nullptr, nullptr);
  }
}

void appendReplacements(std::size_t count, std::string& utf8) {
  for (std::size_t i = 0; i < count; ++i) utf8 += replacement;
}

// Valid UTF-8 without its controls (C0 but tab and newline, DEL, C1), as a
// segment in UTF-8 or another named encoding may carry any of them.
void appendWithoutControls(std::string_view utf8Text, std::string& utf8) {
  for (std::size_t i = 0; i < utf8Text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(utf8Text[i]);
    const bool c1 = byte == 0xC2 && i + 1 < utf8Text.size() && static_cast<unsigned char>(utf8Text[i + 1]) <= 0x9F;
    if (c1) {
      ++i;
    } else if ((byte >= 0x20 && byte != 0x7F) || byte == '\t' || byte == '\n') {
      utf8.push_back(utf8Text[i]);
    }
  }
}

// Graphic bytes of one half, all in the set that half holds.
void appendRun(std::string_view run, const CharacterSet& set, std::string& utf8) {
  using Kind = CharacterSet::Kind;
  if (set.kind == Kind::ascii || set.kind == Kind::latin1) {
    const unsigned char mask = set.kind == Kind::ascii ? 0x7F : 0xFF;
    for (const char c : run) appendLatin1(utf8, static_cast<unsigned char>(c) & mask);
    return;
  }
  const std::size_t characters = run.size() / set.width;
  const bool incomplete = run.size() % set.width != 0;
  const auto converter = set.kind == Kind::converted ? converters().toUtf8(set.encoding) : std::nullopt;
  if (!converter) {
    appendReplacements(characters + (incomplete ? 1 : 0), utf8);
    return;
  }
  std::string input;
  input.reserve(characters * (set.prefix.size() + set.width));
  for (std::size_t i = 0; i < characters * set.width; ++i) {
    if (i % set.width == 0) input += set.prefix;
    const auto byte = static_cast<unsigned char>(run[i]);
    input.push_back(static_cast<char>(set.highBit ? byte | 0x80 : byte & 0x7F));
  }
  appendConverted(*converter, input, set.prefix.size() + set.width, utf8);
  if (incomplete) utf8 += replacement;
}

// What the two halves hold: G0 invoked into GL, G1 into GR.
struct Halves {
  CharacterSet left = ascii;
  CharacterSet right = latin1;
};

// Length of an escape sequence: ESC, intermediate bytes 0x20-0x2F, one final
// byte; the whole rest when the final byte is missing.
std::size_t escapeLength(std::string_view text) {
  std::size_t i = 1;
  while (i < text.size() && text[i] >= 0x20 && text[i] <= 0x2F) ++i;
  return i < text.size() ? i + 1 : text.size();
}

// Applies a designation (ESC, intermediates, final); sequences that designate
// nothing (control functions, ESC without a final byte) change nothing.
void designate(std::string_view sequence, Halves& halves) {
  if (sequence.size() < 3) return;
  const std::string_view intermediates = sequence.substr(1, sequence.size() - 2);
  const char final = sequence.back();
  if (final < 0x30 || final > 0x7E) return;
  if (intermediates == "(")
    halves.left = set94(final);
  else if (intermediates == ")")
    halves.right = set94(final);
  else if (intermediates == "-")
    halves.right = set96(final);
  else if (intermediates == "$" || intermediates == "$(")
    halves.left = set94n(final);
  else if (intermediates == "$)")
    halves.right = set94n(final);
  else if (intermediates == ",")
    halves.left = CharacterSet::unknown(1);
  else if (intermediates == "$,")
    halves.left = CharacterSet::unknown(2);
  else if (intermediates == "$-")
    halves.right = CharacterSet::unknown(2);
}

// ESC % / F M L name STX bytes: (M-128)*128 + (L-128) bytes of a named
// encoding follow M L. Returns the length of the whole segment.
std::size_t appendExtendedSegment(std::string_view text, std::string& utf8) {
  if (text.size() < 6) return text.size();
  const auto m = static_cast<unsigned char>(text[4]), l = static_cast<unsigned char>(text[5]);
  if (m < 0x80 || l < 0x80) {
    utf8 += replacement;
    return 6;
  }
  const std::size_t length = std::min(text.size() - 6, static_cast<std::size_t>(m - 0x80) * 128 + (l - 0x80));
  const std::string_view segment = text.substr(6, length);
  const std::size_t nameEnd = segment.find('\x02');
  const char* encoding =
      nameEnd == std::string_view::npos ? nullptr : extendedSegmentEncoding(segment.substr(0, nameEnd));
  const auto converter = encoding != nullptr ? converters().toUtf8(encoding) : std::nullopt;
  if (!converter) {
    utf8 += replacement;
  } else {
    std::string converted;
    appendConverted(*converter, segment.substr(nameEnd + 1), 1, converted);
    appendWithoutControls(converted, utf8);
  }
  return 6 + length;
}

}  // namespace

std::string latin1ToUtf8(std::string_view text) {
  std::string utf8;
  utf8.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '\t' || byte == '\n' || (byte >= 0x20 && byte < 0x7F) || byte >= 0xA0) appendLatin1(utf8, byte);
  }
  return utf8;
}

std::string compoundTextToUtf8(std::string_view text) {
  std::string utf8;
  utf8.reserve(text.size() * 2);
  Halves halves;
  while (!text.empty()) {
    const auto byte = static_cast<unsigned char>(text[0]);
    if (isGraphicLeft(byte) || isGraphicRight(byte)) {
      const bool left = isGraphicLeft(byte);
      const auto end = std::find_if(text.begin(), text.end(), [left](char c) {
        const auto next = static_cast<unsigned char>(c);
        return left ? !isGraphicLeft(next) : !isGraphicRight(next);
      });
      const auto length = static_cast<std::size_t>(end - text.begin());
      appendRun(text.substr(0, length), left ? halves.left : halves.right, utf8);
      text.remove_prefix(length);
    } else if (text.starts_with("\x1B%G")) {
      const std::size_t end = text.find("\x1B%@", 3);
      appendWithoutControls(platform::toValidUtf8(text.substr(3, end == std::string_view::npos ? end : end - 3)), utf8);
      text.remove_prefix(end == std::string_view::npos ? text.size() : end + 3);
    } else if (text.starts_with("\x1B%/")) {
      text.remove_prefix(appendExtendedSegment(text, utf8));
    } else if (text.starts_with("\x1B%") && text.size() > 2 && text[2] != '@') {
      // Another coding system, unknown here, up to the return to ISO 2022.
      const std::size_t end = text.find("\x1B%@", 2);
      utf8 += replacement;
      text.remove_prefix(end == std::string_view::npos ? text.size() : end + 3);
    } else if (byte == static_cast<unsigned char>(escape)) {
      const std::size_t length = escapeLength(text);
      designate(text.substr(0, length), halves);
      text.remove_prefix(length);
    } else if (byte == controlSequenceIntroducer) {  // direction changes: nothing to show
      std::size_t i = 1;
      while (i < text.size() && !(text[i] >= 0x40 && text[i] <= 0x7E)) ++i;
      text.remove_prefix(std::min(text.size(), i + 1));
    } else {
      // Space, tab and newline; every other control is dropped.
      if (byte == ' ' || byte == '\t' || byte == '\n') utf8.push_back(static_cast<char>(byte));
      text.remove_prefix(1);
    }
  }
  return utf8;
}

}  // namespace companion
