// Tells the Shotlux companion, on the session bus, which windows are on
// screen: GNOME Shell has no public window list of its own.
//
// Object /io/shotlux/Shotlux/GnomeShell on the shell's own connection (bus
// name org.gnome.Shell), interface io.shotlux.Shotlux.GnomeShell:
//   ListWindows() -> (a(tssss(iiii)(iiii)ib) windows, (ii) screen)
// each window (id, wm class, application id, application name, title,
// frame and buffer rectangles as x, y, width, height, pid or -1, focused),
// front to back; the screen is the size of the whole stage. The buffer holds
// the frame and the shadows around it, and is what a screen cast of the
// window shows.
'use strict';

const { Gio, Shell } = imports.gi;

const OBJECT_PATH = '/io/shotlux/Shotlux/GnomeShell';
const INTERFACE_XML = `
<node>
  <interface name="io.shotlux.Shotlux.GnomeShell">
    <method name="ListWindows">
      <arg type="a(tssss(iiii)(iiii)ib)" direction="out" name="windows"/>
      <arg type="(ii)" direction="out" name="screen"/>
    </method>
  </interface>
</node>`;

// Windows a user sees on the current workspace; popups, menus and tooltips
// (override-redirect) belong to the window they came from.
function isOnScreen(window, workspace) {
    if (window.is_override_redirect() || window.minimized || !window.showing_on_its_workspace())
        return false;
    return window.is_on_all_workspaces() || window.get_workspace() === workspace;
}

// A name only when the shell knows the window's application from a desktop
// entry; the shell names other windows after their titles.
function applicationName(tracker, window) {
    const app = tracker.get_window_app(window);
    return app && !app.is_window_backed() ? app.get_name() ?? '' : '';
}

function corners(rect) {
    return [rect.x, rect.y, rect.width, rect.height];
}

function describe(tracker, window, focus) {
    const pid = window.get_pid();
    return [
        window.get_id(),
        window.get_wm_class() ?? '',
        window.get_gtk_application_id() ?? window.get_sandboxed_app_id() ?? '',
        applicationName(tracker, window),
        window.get_title() ?? '',
        corners(window.get_frame_rect()),
        corners(window.get_buffer_rect()),
        pid > 0 ? pid : -1,
        window === focus,
    ];
}

class WindowList {
    ListWindows() {
        const display = global.display;
        const workspace = global.workspace_manager.get_active_workspace();
        const tracker = Shell.WindowTracker.get_default();
        const windows = global.get_window_actors()
            .map(actor => actor.get_meta_window())
            .filter(window => window && isOnScreen(window, workspace));
        // Bottom to top as sorted; listed front to back.
        const stacked = display.sort_windows_by_stacking(windows).reverse();
        const [width, height] = display.get_size();
        return [stacked.map(window => describe(tracker, window, display.focus_window)), [width, height]];
    }
}

// What differs between shell versions: how the shell loads an extension
// (GNOME Shell 43 and 44: init() returning an object with enable/disable).
class Extension {
    enable() {
        this._object = Gio.DBusExportedObject.wrapJSObject(INTERFACE_XML, new WindowList());
        this._object.export(Gio.DBus.session, OBJECT_PATH);
    }

    disable() {
        this._object?.unexport();
        this._object = null;
    }
}

// eslint-disable-next-line no-unused-vars
function init() {
    return new Extension();
}
