/*
 * Finds the client windows from bottom to top, and the active one, starting from the root window.
 * findClients sends its root queries together, then takes the manager's own stacking list if the
 * manager's check window proves live. Otherwise it starts from the root's children, which
 * clientsByWmState narrows down to clients when some program manages the root. Windows consulted
 * on the way are gathered in examined.
 */
#include "Companion/X11/ClientStack.h"

#include "Companion/X11/Xcb.h"

#include <cstddef>
#include <optional>

namespace companion {
namespace {

// Frames of reparenting managers are shallow; this only bounds a hostile tree.
constexpr int maxClientDepth = 8;

// The ids lie inside the reply, so they are copied out and the result may outlive it. A missing
// reply, as for a window that is already gone, counts as having no children.
std::vector<xcb_window_t> children(const xcb_query_tree_reply_t* tree) {
  if (tree == nullptr) return {};
  const xcb_window_t* first = xcb_query_tree_children(tree);
  return {first, first + xcb_query_tree_children_length(tree)};
}

// The manager's own check window names itself: a property left behind by a
// manager that has since exited does not.
bool supportingWindowIsLive(xcb_connection_t* connection, const Atoms& atoms, xcb_window_t checkWindow) {
  auto property = xcb::reply(connection, xcb_get_property_reply,
                             xcb::requestProperty(connection, checkWindow, atoms.netSupportingWmCheck, 1));
  const auto words = xcb::propertyWords(property.get());
  // The emptiness test must come first: a window without the property yields no word to index.
  return !words.empty() && words[0] == checkWindow;
}

// The client inside each top-level window: the top-level itself or its first
// descendant, breadth first, that carries WM_STATE. Top-levels without one are
// the manager's own windows and are left out.
std::vector<xcb_window_t> clientsByWmState(xcb_connection_t* connection, const Atoms& atoms,
                                           const std::vector<xcb_window_t>& topLevels,
                                           std::vector<xcb_window_t>& examined) {
  // One slot per top-level keeps the stacking order whatever the depth of each client. If A's
  // client turns up two levels down and B is a client itself, A's still comes before B.
  std::vector<std::optional<xcb_window_t>> found(topLevels.size());
  std::vector<std::vector<xcb_window_t>> frontier(topLevels.size());
  for (std::size_t i = 0; i < topLevels.size(); ++i) frontier[i] = {topLevels[i]};

  // Depth 0 probes the top-levels themselves, so with a limit of 8 the deepest windows probed are
  // seven levels below them.
  for (int depth = 0; depth < maxClientDepth; ++depth) {
    // One round trip per level for all top-levels together.
    struct Probe {
      std::size_t top;
      xcb_window_t window;
      xcb_get_property_cookie_t state;
      xcb_query_tree_cookie_t tree;
    };
    std::vector<Probe> probes;
    for (std::size_t i = 0; i < topLevels.size(); ++i) {
      for (xcb_window_t window : frontier[i]) {
        probes.push_back({i, window, xcb::requestProperty(connection, window, atoms.wmState, 0),
                          xcb_query_tree(connection, window)});
        examined.push_back(window);
      }
      // Emptied after its windows are probed, so that the reply loop can fill it with the next
      // level alone.
      frontier[i].clear();
    }
    if (probes.empty()) break;
    for (const Probe& probe : probes) {
      // Both replies are taken even for a top-level that is already settled, since xcb holds on to
      // a reply until it is fetched or discarded.
      auto state = xcb::reply(connection, xcb_get_property_reply, probe.state);
      auto tree = xcb::reply(connection, xcb_query_tree_reply, probe.tree);
      if (found[probe.top]) continue;
      if (xcb::propertyExists(state.get())) {
        found[probe.top] = probe.window;
        // Siblings probed earlier on this level may already have queued their children. Dropping
        // those stops the search below this top-level.
        frontier[probe.top].clear();
      } else {
        const auto next = children(tree.get());
        frontier[probe.top].insert(frontier[probe.top].end(), next.begin(), next.end());
      }
    }
  }

  std::vector<xcb_window_t> clients;
  for (const auto& client : found) {
    if (client) clients.push_back(*client);
  }
  return clients;
}

}  // namespace

ClientStack findClients(const DisplayContext& display) {
  xcb_connection_t* connection = display.connection;
  const Atoms& atoms = display.atoms;
  const xcb_window_t root = display.root();

  // All six requests go out before the first reply is awaited, so they share one wait instead of
  // taking one each.
  const auto checkCookie = xcb::requestProperty(connection, root, atoms.netSupportingWmCheck, 1);
  const auto stackingCookie = xcb::requestProperty(connection, root, atoms.netClientListStacking, xcb::maxListProperty);
  const auto activeCookie = xcb::requestProperty(connection, root, atoms.netActiveWindow, 1);
  const auto focusCookie = xcb_get_input_focus(connection);
  const auto treeCookie = xcb_query_tree(connection, root);
  const auto rootAttributesCookie = xcb_get_window_attributes(connection, root);

  auto check = xcb::reply(connection, xcb_get_property_reply, checkCookie);
  auto stacking = xcb::reply(connection, xcb_get_property_reply, stackingCookie);
  auto active = xcb::reply(connection, xcb_get_property_reply, activeCookie);
  auto focus = xcb::reply(connection, xcb_get_input_focus_reply, focusCookie);
  auto tree = xcb::reply(connection, xcb_query_tree_reply, treeCookie);
  auto rootAttributes = xcb::reply(connection, xcb_get_window_attributes_reply, rootAttributesCookie);

  ClientStack stack;
  const auto checkWindow = xcb::propertyWords(check.get());
  // Recorded even if the check below finds it stale, because it took part in the decision either
  // way.
  if (!checkWindow.empty()) stack.examined.push_back(checkWindow[0]);
  // The order matters: checkWindow[0] is read only once it is known to exist, and the extra round
  // trip to that window is made only when there is a stacking list to use.
  const bool ewmh = xcb::propertyExists(stacking.get()) && !checkWindow.empty() &&
                    supportingWindowIsLive(connection, atoms, checkWindow[0]);
  if (ewmh) {
    const auto clients = xcb::propertyWords(stacking.get());
    stack.bottomToTop.assign(clients.begin(), clients.end());
    const auto activeWindow = xcb::propertyWords(active.get());
    if (!activeWindow.empty()) stack.active = activeWindow[0];
  } else {
    // A manager is running exactly when someone redirects the root's children.
    const bool managed =
        rootAttributes && (rootAttributes->all_event_masks & XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT) != 0;
    const auto topLevels = children(tree.get());
    // With no manager, each child of the root counts as a client and no search is made, so
    // examined holds at most the check window.
    stack.bottomToTop = managed ? clientsByWmState(connection, atoms, topLevels, stack.examined) : topLevels;
  }
  if (focus) stack.inputFocus = focus->focus;
  // PointerRoot (1) and None name no window.
  if (stack.active == XCB_WINDOW_NONE && focus && focus->focus > XCB_INPUT_FOCUS_POINTER_ROOT) {
    // This also serves the EWMH case, when _NET_ACTIVE_WINDOW is unset or holds 0.
    stack.active = focus->focus;
  }
  return stack;
}

}  // namespace companion
