#pragma once
// The protocol's framing: one message per line on standard input. A line
// longer than the limit is dropped as it streams past, so that no client
// can make the server hold more than the limit and one read's worth.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace shotlux::mcp {

// "A few MiB": far above any message a client sends a screenshot server.
inline constexpr std::size_t maxMessageBytes = std::size_t{4} << 20;

struct Line {
  std::string text;      // without its line feed (nor a carriage return before it)
  bool tooLong = false;  // then `text` is empty: the line was dropped
};

class LineReader {
 public:
  using Emit = std::function<void(Line)>;

  explicit LineReader(std::size_t maxBytes = maxMessageBytes) : maxBytes_(maxBytes) {}

  // Takes the next bytes of the stream; each line they complete goes to
  // `emit`, in order. Blank lines are skipped.
  void feed(std::string_view bytes, const Emit& emit);
  // The end of the stream: a last line without a line feed still counts.
  void finish(const Emit& emit);

 private:
  void complete(const Emit& emit);

  std::size_t maxBytes_;
  std::string pending_;
  bool dropping_ = false;  // inside a line already found too long
};

}  // namespace shotlux::mcp
