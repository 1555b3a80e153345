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
  var windows = [];
  var clients = workspace.clientList();
  for (var i = 0; i < clients.length; ++i) {
    var w = clients[i];
    if (!(w.normalWindow || w.dialog) || w.minimized) continue;
    if (!w.onAllDesktops && w.desktop !== workspace.currentDesktop) continue;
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
      active: w.active === true,
      stackingOrder: w.stackingOrder
    });
  }
  var screen = workspace.virtualScreenGeometry;
  var report = {
    screen: {x: screen.x, y: screen.y, width: screen.width, height: screen.height},
    windows: windows
  };
  callDBus("@DESTINATION@", "@PATH@", "@INTERFACE@", "Report", "@TOKEN@", JSON.stringify(report));
})();
