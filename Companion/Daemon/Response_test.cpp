/*
 * Pins down how list and capture responses are rendered, checking the JSON body that a tool would
 * receive. The list tests build windows with oversized text, one window to see it shortened and
 * many to see the whole response refused. The capture test compares complete bodies, so key order
 * and the escaped slashes count too.
 */
#include "Companion/Daemon/Response.h"

#include "Contract/Contract.h"
#include "Platform/Json.h"
#include "Platform/Utf8.h"

#include <gtest/gtest.h>

namespace companion {
namespace {

TEST(ListResponse, CutsLongTitlesAndAppNamesAtACharacterBoundary) {
  std::string title = "a";
  while (title.size() < 2 * maxListedTextBytes) title += "\xE2\x80\xA6";  // three bytes each: the cut falls inside one
  const Response response = listResponse({Window{.id = 1, .app = title, .title = title}});
  ASSERT_TRUE(response.ok) << response.body;
  const auto parsed = platform::parseJsonObject(response.body);
  ASSERT_TRUE(parsed.has_value());
  for (const char* key : {"app", "title"}) {
    const std::string listed = (*parsed)["windows"][0][key].get<std::string>();
    EXPECT_EQ(listed, title.substr(0, 1 + (maxListedTextBytes - 1) / 3 * 3)) << key;  // whole characters only
    EXPECT_TRUE(platform::isValidUtf8(listed));
  }
}

TEST(ListResponse, ARenderingLargerThanTheLimitFails) {
  // One window more than the quotient, each with a title of the full permitted length, makes the
  // titles alone exceed the limit, before any JSON around them.
  const std::vector<Window> windows(contract::maxResponseBytes / maxListedTextBytes + 1,
                                    Window{.id = 1, .app = "app", .title = std::string(maxListedTextBytes, 't')});
  const Response response = listResponse(windows);
  EXPECT_FALSE(response.ok);
  EXPECT_EQ(response.body, "{\"error\":\"the response would be larger than 16 MiB (list: " +
                               std::to_string(windows.size()) + " windows)\",\"ok\":false}");
}

TEST(CaptureResponse, NamesTheSizeBeforeScalingOnlyWhenScaled) {
  EXPECT_EQ(captureResponse({"/t/a.png", 300, 200}).body,
            R"({"height":200,"ok":true,"path":"\/t\/a.png","width":300})");
  // A 3840x2160 source scaled to 1280x720 reports both sizes, while the 300x200 capture above
  // carries no source keys.
  EXPECT_EQ(captureResponse({"/a.png", 1280, 720, ImageSize{3840, 2160}}).body,
            R"({"height":720,"ok":true,"path":"\/a.png","sourceHeight":2160,"sourceWidth":3840,"width":1280})");
}

}  // namespace
}  // namespace companion
