/*
 * Builds the tools/list result and decides what a client of a given protocol version gets to see.
 * negotiatedVersion settles on one of the supported dates, and that date is what toolList and
 * hasStructuredContent expect, since they compare it as plain text. The tools are described once,
 * in their fullest form without annotations; toolList then removes or adds members to suit the
 * version.
 */
#include "ShotluxMCP/Tools.h"

#include <algorithm>

namespace shotlux::mcp {
namespace {

// Governs titles, outputSchema and structuredContent together, so a client that is shown a schema
// also gets the structured results it describes.
constexpr std::string_view structuredSince = "2025-06-18";
constexpr std::string_view annotatedSince = "2025-03-26";

// The versions are dates, so their text order is their order in time.
bool atLeast(std::string_view version, std::string_view since) { return version >= since; }

Json integer(std::string_view description) { return {{"type", "integer"}, {"description", description}}; }

// The item schema has to agree with what a list_windows result really holds. Only id, app, title
// and focused are required: position, size and pid may be absent, and requiring them would make
// such a window invalid to a client that validates. The list sits in a "windows" member because
// structured content is an object, not a bare array.
Json listWindowsTool() {
  Json window = {
      {"type", "object"},
      {"properties",
       {
           {"id", integer("The window's id: pass it to capture as window_id.")},
           {"app", {{"type", "string"}, {"description", "The application's name: capture accepts it as app."}}},
           {"title", {{"type", "string"}, {"description", "The window's title."}}},
           {"x", integer("Left edge on the screen, in screen pixels.")},
           {"y", integer("Top edge on the screen, in screen pixels.")},
           {"width", integer("Width in screen pixels.")},
           {"height", integer("Height in screen pixels.")},
           {"pid", integer("The id of the process that owns the window.")},
           {"focused", {{"type", "boolean"}, {"description", "Whether the window has the keyboard focus."}}},
       }},
      {"required", {"id", "app", "title", "focused"}},
  };
  return {
      {"name", toolListWindows},
      {"title", "List windows"},
      {"description",
       "Lists the windows open on the user's desktop, front to back: for each its id, application name, title, "
       "position and size in screen pixels, owning process and whether it has the focus. Desktops that do not "
       "tell a window's position, size or process leave those members out. Use an id as capture's window_id to "
       "take a picture of that window."},
      {"inputSchema", {{"type", "object"}, {"properties", Json::object()}, {"additionalProperties", false}}},
      {"outputSchema",
       {{"type", "object"},
        {"properties", {{"windows", {{"type", "array"}, {"items", std::move(window)}}}}},
        {"required", {"windows"}}}},
  };
}

// There is no "required" list, as {} is a valid call that captures the focused window. That
// window_id and app exclude each other is said only in the description; the schema lets both
// through, so the code that reads the arguments has to deal with it. As an example of the
// coordinate rule, at scale 0.5 an image point with x = 60 in a window whose x is 100 lies at 60 /
// 0.5 + 100 = 220 on the screen.
Json captureTool() {
  return {
      {"name", toolCapture},
      {"title", "Capture a screenshot"},
      {"description",
       "Takes a screenshot and returns it as a PNG image, with a text giving its width and height in pixels and "
       "the scale applied. Without arguments it captures the focused window. window_id (from list_windows) or app "
       "picks a window, not both; screen: true captures the whole screen. max_edge scales the picture down until "
       "its longer side is at most that many pixels, keeping the aspect ratio: about 1000 to 1600 is enough to "
       "read text and costs far fewer tokens than a full screen. A point (x, y) in the image lies at "
       "(x / scale, y / scale) screen pixels from the captured window's or screen's top-left corner, so add the "
       "window's x and y from list_windows to get screen coordinates. save_to keeps the PNG at that absolute "
       "path; otherwise no file is left behind."},
      {"inputSchema",
       {{"type", "object"},
        {"properties",
         {
             {"window_id", integer("Capture the window with this id, as list_windows gives it.")},
             {"app",
              {{"type", "string"},
               {"description",
                "Capture the frontmost window of the application with this name (as list_windows "
                "gives it, or its executable's name)."}}},
             {"screen", {{"type", "boolean"}, {"description", "Capture the whole screen instead of a window."}}},
             {"max_edge",
              {{"type", "integer"},
               {"minimum", 16},
               {"description", "Scale the image down so that its longer side is at most this many pixels."}}},
             {"save_to",
              {{"type", "string"}, {"description", "An absolute path where the PNG is kept (replaced if it exists)."}}},
         }},
        {"additionalProperties", false}}},
  };
}

}  // namespace

// Only an exact match counts: "2025-04-01" or an empty string yields "2025-11-25". The view
// returned points into protocolVersions, never into the argument, so it outlives the request's
// text.
std::string_view negotiatedVersion(std::string_view requested) {
  const auto found = std::find(protocolVersions.begin(), protocolVersions.end(), requested);
  return found != protocolVersions.end() ? *found : protocolVersions.front();
}

bool hasStructuredContent(std::string_view version) { return atLeast(version, structuredSince); }

Json toolList(std::string_view version) {
  Json tools = Json::array();
  // Taken by value because the elements of an initializer list are const, and each tool is edited
  // before it is added.
  for (Json tool : {listWindowsTool(), captureTool()}) {
    if (!atLeast(version, structuredSince)) {
      // Erasing an absent key does nothing, which is the case for capture: it has no outputSchema.
      tool.erase("outputSchema");
      tool.erase("title");
    }
    // The two tests are independent: 2025-03-26 gets annotations but no title or schema,
    // 2024-11-05 gets none of them.
    if (atLeast(version, annotatedSince)) {
      tool["annotations"] = {{"readOnlyHint", true}, {"openWorldHint", false}};
    }
    tools.push_back(std::move(tool));
  }
  return {{"tools", std::move(tools)}};
}

}  // namespace shotlux::mcp
