/*
 * Checks how sway's layout tree is read, with trees built in memory and with JSON text. Two
 * builders make views and containers, and sampleTree joins them into a desktop of two outputs and
 * a scratchpad. The tests mostly compare the ids that come out, in order, since the front-to-back
 * order is the main result; the rest cover odd values, great depth, great width and the limits on
 * ids.
 */
#include "Companion/Wayland/Sway/SwayTree.h"

#include "Companion/Desktop/testing/Printing.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace companion::sway {
namespace {

using nlohmann::json;

// The "shell" member is what makes readTree take this node for a window and not descend into it.
// The numbers derive from the id, so an expected window can be worked out by hand: id 32 gives the
// rect 32, 64, 132, 82 and pid 1032.
json view(std::int64_t id, const char* shell, bool visible, json extra = json::object()) {
  json node = {{"id", id},
               {"type", "con"},
               {"shell", shell},
               {"name", "w" + std::to_string(id)},
               {"visible", visible},
               {"focused", false},
               {"pid", 1000 + id},
               {"app_id", "app" + std::to_string(id)},
               {"fullscreen_mode", 0},
               {"rect", {{"x", id}, {"y", 2 * id}, {"width", 100 + id}, {"height", 50 + id}}},
               {"nodes", json::array()},
               {"floating_nodes", json::array()},
               {"focus", json::array()}};
  // Members in `extra` replace the defaults whole, so a test can change the type, null a name or
  // give a rect of the wrong kind; the others keep their defaults.
  node.update(extra);
  return node;
}

// Has no "shell", so the walk descends into it. The name is the type unless `extra` replaces it,
// which matters for outputs: focusedOutput and the scratchpad check both read the name.
json container(std::int64_t id, const char* type, json nodes, json focus, json floating = json::array(),
               json extra = json::object()) {
  json node = {{"id", id},
               {"type", type},
               {"name", type},
               {"nodes", std::move(nodes)},
               {"floating_nodes", std::move(floating)},
               {"focus", std::move(focus)}};
  node.update(extra);
  return node;
}

std::vector<std::int64_t> idsOf(const SwayTree& tree) {
  std::vector<std::int64_t> ids;
  for (const SwayWindow& window : tree.windows) ids.push_back(window.window.id);
  return ids;
}

// Two outputs; on the first a workspace with a split of two tiled views
// (the second focused more recently), two floating ones (the later on top) and
// a hidden one; on the second an X11 view; the scratchpad holds another.
json sampleTree(bool withFullscreen) {
  // The focus list reverses the order of the nodes, so 22 before 21 in the result can only come
  // from the focus.
  json split = container(20, "con", json::array({view(21, "xdg_shell", true), view(22, "xdg_shell", true)}),
                         json::array({22, 21}));
  json floating =
      json::array({view(31, "xdg_shell", true, {{"type", "floating_con"}}),
                   view(32, "xdg_shell", true,
                        {{"type", "floating_con"}, {"focused", true}, {"foreign_toplevel_identifier", "9f2c"}})});
  // sway says every workspace is "fullscreen"
  json workspace = container(10, "workspace", json::array({split, view(23, "xdg_shell", false)}),
                             json::array({32, 20, 31}), floating, {{"fullscreen_mode", 1}});
  // Reaches view 21 by position: the workspace's first child is the split, whose first child is
  // 21. Being the least recently focused tiled view there, it can come to the front only by its
  // fullscreen mode.
  if (withFullscreen) workspace["nodes"][0]["nodes"][0]["fullscreen_mode"] = 1;
  // A null app_id reads as empty, so the app names fall back to the class and then the instance;
  // the null name leaves the title empty.
  json x11 = view(41, "xwayland", true,
                  {{"app_id", nullptr},
                   {"name", nullptr},
                   {"window_properties", {{"class", "XTerm"}, {"instance", "xterm"}, {"title", "t"}}}});
  json second = container(3, "output", json::array({container(40, "workspace", json::array({x11}), json::array({41}))}),
                          json::array({40}), json::array(), {{"name", "HEADLESS-2"}});
  json first =
      container(2, "output", json::array({workspace}), json::array({10}), json::array(), {{"name", "HEADLESS-1"}});
  json scratchpad = container(2147483647, "output",
                              json::array({container(2147483646, "workspace", json::array(), json::array(),
                                                     json::array({view(51, "xdg_shell", false)}))}),
                              json::array(), json::array(), {{"name", "__i3"}});
  // The outputs are listed in the opposite order to their focus: 2 is visited first and gives
  // focusedOutput, then 3, and the unranked scratchpad comes last and is skipped.
  return container(1, "root", json::array({scratchpad, second, first}), json::array({2, 3}));
}

TEST(SwayTree, VisibleWindowsFullscreenThenFloatingTopDownThenTiledByFocus) {
  const SwayTree tree = readTree(sampleTree(false));
  // Layers span outputs: the floating 32 and 31 come first, then the tiled 22 and 21 of the first
  // output and 41 of the second. The hidden 23 and the scratchpad's 51 are absent.
  EXPECT_EQ(idsOf(tree), (std::vector<std::int64_t>{32, 31, 22, 21, 41}));
  EXPECT_EQ(tree.focusedOutput, "HEADLESS-1");
  ASSERT_EQ(tree.windows.size(), 5u);
  EXPECT_EQ(tree.windows[0].window, (Window{32, "app32", "w32", Rect{32, 64, 132, 82}, 1032u, true}));
  EXPECT_EQ(tree.windows[0].appNames, (std::vector<std::string>{"app32"}));
  EXPECT_EQ(tree.windows[0].toplevelIdentifier, "9f2c") << "the handle its own pixels are captured by";
  EXPECT_EQ(tree.windows[1].toplevelIdentifier, "") << "sway before 1.11 names none";
  EXPECT_EQ(tree.windows[4].window, (Window{41, "XTerm", "", Rect{41, 82, 141, 91}, 1041u, false}))
      << "an Xwayland window: its class, no title";
  EXPECT_EQ(tree.windows[4].appNames, (std::vector<std::string>{"XTerm", "xterm"}));

  // Only 21 moves. The workspace's own fullscreen_mode of 1 must not lift its other windows into
  // the fullscreen layer.
  EXPECT_EQ(idsOf(readTree(sampleTree(true))), (std::vector<std::int64_t>{21, 32, 31, 22, 41}))
      << "a fullscreen window before all others";
}

// Empty on success, so a parse that unexpectedly succeeds fails the comparison instead of reading
// an error that is not there.
std::string messageOf(const platform::Result<SwayTree>& tree) { return tree ? "" : tree.error().message; }

TEST(SwayTree, ToleratesMissingAndMistypedMembers) {
  EXPECT_EQ(messageOf(parseTree("not json")), "sway's layout tree cannot be read: it is not JSON");
  EXPECT_EQ(messageOf(parseTree("[1, 2]")), "sway's layout tree cannot be read: it is not a JSON object");
  // An empty object is a valid tree without windows, because a missing array reads as an empty
  // one.
  EXPECT_EQ(idsOf(*parseTree("{}")), std::vector<std::int64_t>{});
  // Each mistyped member costs only its own value: the rect and pid become nullopt, the app and
  // identifier empty, and a focus that is no array ranks nothing. The lone byte FF turns into
  // U+FFFD, the bytes EF BF BD.
  const json odd = container(1, "root",
                             json::array({container(2, "output",
                                                    json::array({view(5, "xdg_shell", true,
                                                                      {{"rect", "wide"},
                                                                       {"pid", -3},
                                                                       {"name", "bad \xff"},
                                                                       {"app_id", 7},
                                                                       {"foreign_toplevel_identifier", 12}})}),
                                                    "nofocus")}),
                             json::array());
  const SwayTree tree = readTree(odd);
  ASSERT_EQ(tree.windows.size(), 1u);
  EXPECT_EQ(tree.windows[0].window, (Window{5, "", "bad \xEF\xBF\xBD", std::nullopt, std::nullopt, false}));
  EXPECT_EQ(tree.windows[0].toplevelIdentifier, "");
}

// What a hostile or broken sway could send: a tree nested far deeper than any
// real one, and one wider than any workspace holds.
TEST(SwayTree, ADeepTreeIsRefusedOrWalkedWithoutRecursion) {
  std::string deep;
  // Each round opens an object and an array, two levels, so the limit of 512 is passed in round
  // 257. Nothing is ever closed, yet the depth is what must be reported.
  for (int i = 0; i < 50000; ++i) deep += "{\"nodes\":[";
  EXPECT_EQ(messageOf(parseTree(deep)), "sway's layout tree cannot be read: it nests deeper than 512 levels");

  // Built from the inside out and handed straight to readTree, past the parser's depth limit, so
  // that the walk itself meets 100000 levels.
  json built = view(7, "xdg_shell", true);
  for (int level = 0; level < 100000; ++level)
    built = json{{"type", "con"}, {"nodes", json::array({std::move(built)})}};
  EXPECT_EQ(idsOf(readTree(container(1, "root", json::array({std::move(built)}), json::array()))),
            std::vector<std::int64_t>{7});
}

TEST(SwayTree, AWideTreeKeepsTheFocusOrderAndEachWindowOnce) {
  constexpr std::int64_t count = 30000;
  json views = json::array(), focus = json::array();
  for (std::int64_t id = 1; id <= count; ++id) views.push_back(view(id, "xdg_shell", true));
  // Ranks 30000, 29998 and so on down to 2, which is 15000 ids; the odd ones have no rank and keep
  // their listed order after these.
  for (std::int64_t id = count; id >= 1; id -= 2) focus.push_back(id);  // the even ones, latest first
  // Both copies share rank 0 and so come out side by side at the front; without the removal of
  // duplicates there would be 30001 windows.
  views.push_back(view(count, "xdg_shell", true));                      // listed twice
  const json root =
      container(1, "root", json::array({container(2, "output", std::move(views), std::move(focus))}), json::array());
  const std::vector<std::int64_t> ids = idsOf(readTree(root));
  ASSERT_EQ(ids.size(), static_cast<std::size_t>(count));
  EXPECT_EQ(ids[0], count);
  EXPECT_EQ(ids[count / 2 - 1], 2) << "the focused ones first, latest first";
  EXPECT_EQ(ids[count / 2], 1) << "then the others in their order";
  EXPECT_EQ(ids.back(), count - 1);
}

TEST(SwayTree, LeavesOutViewsWhoseIdNoRequestCouldName) {
  // The first id exceeds the signed 64-bit range, -4 and 0 are not positive, 10000000000 has 11
  // digits and 3.5 is not whole. Only the largest 10-digit id is left.
  const char* text = R"({"nodes":[{"type":"output","name":"O","nodes":[
    {"id":18446744073709551615,"shell":"xdg_shell","visible":true},
    {"id":-4,"shell":"xdg_shell","visible":true},
    {"id":0,"shell":"xdg_shell","visible":true},
    {"id":10000000000,"shell":"xdg_shell","visible":true},
    {"id":3.5,"shell":"xdg_shell","visible":true},
    {"id":9999999999,"shell":"xdg_shell","visible":true}]}]})";
  EXPECT_EQ(idsOf(*parseTree(text)), std::vector<std::int64_t>{9'999'999'999});
}

}  // namespace
}  // namespace companion::sway
