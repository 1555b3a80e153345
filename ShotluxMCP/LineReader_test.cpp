#include "ShotluxMCP/LineReader.h"

#include <gtest/gtest.h>

#include <vector>

namespace shotlux::mcp {
namespace {

// What the reader makes of the chunks, a dropped line shown as "<too long>".
std::vector<std::string> linesOf(const std::vector<std::string>& chunks, std::size_t limit = 8) {
  LineReader reader(limit);
  std::vector<std::string> lines;
  const LineReader::Emit collect = [&](Line line) { lines.push_back(line.tooLong ? "<too long>" : line.text); };
  for (const auto& chunk : chunks) reader.feed(chunk, collect);
  reader.finish(collect);
  return lines;
}

TEST(LineReader, SplitsLinesWhereverTheChunksEnd) {
  struct Case {
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {{"a\nb\n"}, {"a", "b"}},
      {{"ab", "c\nd", "e\n"}, {"abc", "de"}},
      {{"a\r\n", "b\r", "\n"}, {"a", "b"}},
      {{"\n\n  \n\t\nx\n"}, {"x"}},
      {{"last"}, {"last"}},
      {{"a\n", ""}, {"a"}},
      {{"a\rb\n"}, {"a\rb"}},
  };
  for (const Case& c : cases) EXPECT_EQ(linesOf(c.chunks), c.lines) << ::testing::PrintToString(c.chunks);
}

TEST(LineReader, DropsALineOverTheLimitAndGoesOnAfterIt) {
  struct Case {
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {{"12345678\n"}, {"12345678"}},
      {{"12345678\r\n"}, {"12345678"}},
      {{"123456789\nok\n"}, {"<too long>", "ok"}},
      {{"12345678\r9\nok\n"}, {"<too long>", "ok"}},
      {{"1234", "5678", "9", "0123", "\n", "ok\n"}, {"<too long>", "ok"}},
      {{"12345", "6789", "\nok"}, {"<too long>", "ok"}},
      {{"123456789"}, {"<too long>"}},
  };
  for (const Case& c : cases) EXPECT_EQ(linesOf(c.chunks), c.lines) << ::testing::PrintToString(c.chunks);
}

TEST(LineReader, AnEndlessLineIsDroppedAsItStreams) {
  // 64 MiB without a line feed, fed as a pipe would: the reader holds none of
  // it beyond the limit (the real limit, 4 MiB), and the next line counts.
  LineReader reader;
  std::vector<std::string> lines;
  bool dropped = false;
  const LineReader::Emit collect = [&](Line line) {
    if (line.tooLong)
      dropped = true;
    else
      lines.push_back(line.text);
  };
  const std::string chunk(std::size_t{64} << 10, 'x');
  for (int i = 0; i < 1024; ++i) reader.feed(chunk, collect);
  reader.feed("\n{}\n", collect);
  EXPECT_TRUE(dropped);
  EXPECT_EQ(lines, std::vector<std::string>{"{}"});
}

}  // namespace
}  // namespace shotlux::mcp
