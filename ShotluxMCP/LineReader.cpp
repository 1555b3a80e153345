/*
 * Cuts a byte stream into lines, holding an unfinished line in pending_ between feeds, or only the
 * dropping_ flag once that line has grown too long.
 */
#include "ShotluxMCP/LineReader.h"

#include <algorithm>

namespace shotlux::mcp {

void LineReader::complete(const Emit& emit) {
  // With a limit of 8, "12345678\r" arrives as 9 bytes and fits after this pop, while "123456789"
  // stays at 9 and is reported as too long.
  if (!dropping_ && !pending_.empty() && pending_.back() == '\r') pending_.pop_back();
  if (dropping_ || pending_.size() > maxBytes_) {
    dropping_ = false;
    // Swapping with a temporary gives the memory back, which clear() need not do.
    std::string().swap(pending_);
    emit({{}, true});
    return;
  }
  const bool blank = std::all_of(pending_.begin(), pending_.end(), [](char c) { return c == ' ' || c == '\t'; });
  std::string text = std::move(pending_);
  pending_.clear();
  if (!blank) emit({std::move(text), false});
}

void LineReader::feed(std::string_view bytes, const Emit& emit) {
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\n');
    const std::string_view piece = bytes.substr(0, end);
    if (!dropping_) {
      // One byte over the limit is allowed for a carriage return before the line feed.
      if (pending_.size() + piece.size() > maxBytes_ + 1) {
        dropping_ = true;
        std::string().swap(pending_);
      } else {
        pending_.append(piece);
      }
    }
    if (end == std::string_view::npos) return;
    complete(emit);
    bytes.remove_prefix(end + 1);
  }
}

void LineReader::finish(const Emit& emit) {
  if (dropping_ || !pending_.empty()) complete(emit);
}

}  // namespace shotlux::mcp
