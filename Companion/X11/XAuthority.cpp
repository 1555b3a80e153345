/*
 * Picks the X11 cookie for a display out of the raw bytes of an authority file. credentialsFor
 * reduces the display string to its number and whether its host is this machine, then walks the
 * entries in file order through Reader and returns the first match. Nothing here does I/O; the
 * caller passes in both the content and the hostname.
 */
#include "Companion/X11/XAuthority.h"

#include <cstdint>

namespace companion {
namespace {

constexpr std::uint16_t familyLocal = 256;
constexpr std::uint16_t familyWild = 65535;
constexpr std::string_view cookieProtocol = "MIT-MAGIC-COOKIE-1";

// The file is a sequence of entries: a big-endian 16-bit family, then four
// fields (address, display number, protocol name, data), each a big-endian
// 16-bit length and that many bytes.
class Reader {
 public:
  explicit Reader(std::string_view content) : rest_(content) {}
  bool done() const { return rest_.empty(); }

  std::optional<std::uint16_t> number() {
    if (rest_.size() < 2) return std::nullopt;
    // The unsigned casts stop bytes of 0x80 and above from sign-extending where char is signed;
    // bytes 01 00 give 256.
    const auto value =
        static_cast<std::uint16_t>((static_cast<unsigned char>(rest_[0]) << 8) | static_cast<unsigned char>(rest_[1]));
    rest_.remove_prefix(2);
    return value;
  }
  std::optional<std::string_view> field() {
    const auto length = number();
    if (!length || rest_.size() < *length) return std::nullopt;
    // A view into the caller's content, not a copy. Zero length gives an empty view, distinct from
    // nullopt.
    const std::string_view value = rest_.substr(0, *length);
    rest_.remove_prefix(*length);
    return value;
  }

 private:
  std::string_view rest_;
};

std::string_view hostOf(std::string_view display) { return display.substr(0, display.rfind(':')); }

bool isLocalHost(std::string_view host, std::string_view hostname) {
  return host.empty() || host == "unix" || host == hostname;
}

}  // namespace

// Drops the screen suffix, so "unix:10.0" yields "10". Empty means no usable number.
std::string displayNumber(std::string_view display) {
  const std::size_t colon = display.rfind(':');
  if (colon == std::string_view::npos) return {};
  std::string_view number = display.substr(colon + 1);
  number = number.substr(0, number.find('.'));
  if (number.empty() || number.find_first_not_of("0123456789") != std::string_view::npos) return {};
  return std::string(number);
}

std::optional<XCredentials> credentialsFor(std::string_view content, std::string_view display,
                                           std::string_view hostname) {
  const std::string number = displayNumber(display);
  if (number.empty()) return std::nullopt;
  const bool local = isLocalHost(hostOf(display), hostname);
  Reader reader(content);
  while (!reader.done()) {
    const auto family = reader.number();
    const auto address = reader.field();
    const auto entryNumber = reader.field();
    const auto name = reader.field();
    const auto data = reader.field();
    if (!data) return std::nullopt;  // truncated: nothing after this can be trusted either
    // A local entry is compared with hostname, not the display's host, which may be empty as in
    // ":0". Other hosts match only wild entries.
    const bool forHost = *family == familyWild || (local && *family == familyLocal && *address == hostname);
    // An empty number in an entry matches every display.
    const bool forNumber = entryNumber->empty() || *entryNumber == number;
    if (forHost && forNumber && *name == cookieProtocol) return XCredentials{std::string(*name), std::string(*data)};
  }
  return std::nullopt;
}

}  // namespace companion
