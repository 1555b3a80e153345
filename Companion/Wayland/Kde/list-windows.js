// Loaded into KWin by the companion for one window list: reports every
// normal window and dialog on the current desktop back to the companion
// over the session bus, then ends. The companion fills in where to report
// (its own bus connection) and a token that ties the report to its request.
(function () {
  // Strings cross the bus as UTF-8: a lone UTF-16 surrogate (a broken
  // title) becomes U+FFFD here rather than an escape no JSON reader takes.
  function wellFormed(text) {
    var out = "";
    for (var i = 0; i < text.length; ++i) {
      var c = text.charCodeAt(i);
      if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.length) {
        var d = text.charCodeAt(i + 1);
        if (d >= 0xDC00 && d <= 0xDFFF) {
          out += text.charAt(i) + text.charAt(i + 1);
          ++i;
          continue;
        }
      }
      out += (c >= 0xD800 && c <= 0xDFFF) ? "\uFFFD" : text.charAt(i);
    }
    return out;
  }
  function text(value) {
    return value === undefined || value === null ? "" : wellFormed(String(value));
  }
  // KWin 5.27 numbers its virtual desktops; from Plasma 6 on they are objects.
  function onCurrentDesktop(w) {
    if (w.onAllDesktops) return true;
    var current = workspace.currentDesktop;
    if (typeof current === "number") return w.desktop === current;
    var desktops = w.desktops || [];
    for (var d = 0; d < desktops.length; ++d) {
      if (desktops[d].id === current.id) return true;
    }
    return false;
  }
  // The bounding box of every output (Plasma 6 may lack the workspace's own).
  function screenGeometry() {
    var g = workspace.virtualScreenGeometry;
    if (g) return {x: g.x, y: g.y, width: g.width, height: g.height};
    var screens = workspace.screens || [];
    var left = 0, top = 0, right = 0, bottom = 0;
    for (var s = 0; s < screens.length; ++s) {
      var o = screens[s].geometry;
      if (s === 0 || o.x < left) left = o.x;
      if (s === 0 || o.y < top) top = o.y;
      if (s === 0 || o.x + o.width > right) right = o.x + o.width;
      if (s === 0 || o.y + o.height > bottom) bottom = o.y + o.height;
    }
    return {x: left, y: top, width: right - left, height: bottom - top};
  }
  // Plasma 6 names first, then KWin 5.27's.
  var clients = workspace.windowList ? workspace.windowList() : workspace.clientList();
  var active = workspace.activeWindow !== undefined ? workspace.activeWindow : workspace.activeClient;
  // Bottom to top; 5.27 has no workspace.stackingOrder, only each window's own place in it.
  var stacking = workspace.stackingOrder;
  function placeInStack(w) {
    if (stacking && stacking.length !== undefined) {
      for (var s = 0; s < stacking.length; ++s) {
        if (stacking[s] === w) return s;
      }
    }
    return w.stackingOrder;
  }
  var windows = [];
  for (var i = 0; i < clients.length; ++i) {
    var w = clients[i];
    if (!(w.normalWindow || w.dialog) || w.minimized || !onCurrentDesktop(w)) continue;
    var frame = w.frameGeometry;
    windows.push({
      handle: text(w.internalId),
      pid: w.pid,
      resourceClass: text(w.resourceClass),
      resourceName: text(w.resourceName),
      desktopFile: text(w.desktopFileName),
      caption: text(w.caption),
      x: Math.round(frame.x), y: Math.round(frame.y),
      width: Math.round(frame.width), height: Math.round(frame.height),
      active: w === active || w.active === true,
      stackingOrder: placeInStack(w)
    });
  }
  var report = {screen: screenGeometry(), windows: windows};
  callDBus("@DESTINATION@", "@PATH@", "@INTERFACE@", "Report", "@TOKEN@", JSON.stringify(report));
})();
