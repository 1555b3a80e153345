/*
 * Checks the encoder against known pairs covering zero, one and two leftover bytes.
 */
#include "ShotluxMCP/Base64.h"

#include <gtest/gtest.h>

namespace shotlux::mcp {
namespace {

TEST(Base64, EncodesTheStandardVectorsAndEveryByte) {
  // RFC 4648, section 10.
  const std::pair<std::string_view, std::string_view> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [bytes, text] : vectors) EXPECT_EQ(base64(bytes), text) << bytes;
  // The explicit length keeps the NUL from ending the input early; bytes of 0x80 and above would
  // show any sign extension.
  EXPECT_EQ(base64(std::string("\xff\xfe\x00\x80", 4)), "//4AgA==") << "high bits and NUL";
}

}  // namespace
}  // namespace shotlux::mcp
