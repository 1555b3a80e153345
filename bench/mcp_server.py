#!/usr/bin/python3
"""shotlux-mcp, the agents' server, on private desktops: tools/call capture
end to end, from the client's request to its decoded PNG, through the
official MCP SDK's client and through a bare JSON-RPC client, beside
shotlux capture and maim -i / scrot (X11, busy desktop under openbox) and
grim (headless sway) in the same run; the server's start to its initialize
answer beside shotlux --version; max_edge 1280 on a 4K screen against the
unscaled 1080p capture. The sway part runs as user 65534 when started as root
(sway refuses root), in a child of this script."""

import json
import os
import statistics
import subprocess
import sys
import time

import benchlib

FULL_HD, UHD = (1920, 1080), (3840, 2160)
BUSY = ["--desktop", "busy", "--windows", "4", "--busy-window", "800x500"]
CLIENT = os.path.join(benchlib.ROOT, "bench", "mcp_client.mjs")
GOAL_SCREEN_MS, GOAL_WINDOW_MS, GOAL_START_MS = 25.0, 15.0, 10.0


def server_of(build):
    path = os.path.join(os.path.dirname(build.tool), "shotlux-mcp")
    if not os.access(path, os.X_OK):
        sys.exit("bench: shotlux-mcp is not part of this build")
    return path


def client_runs(session, server, mode, calls, args):
    """{label: {"ms": [...], "width", "height", "bytes"}} from bench/mcp_client.mjs."""
    spec = {"calls": calls, "runs": args.runs, "warmup": args.warmup}
    done = subprocess.run(["node", CLIENT, mode, server, json.dumps(spec)], env=session.env, capture_output=True,
                          timeout=600)
    if done.returncode != 0:
        sys.exit(f"bench: the {mode} client failed:\n{done.stderr.decode()}")
    return json.loads(done.stdout)


def median(values):
    return statistics.median(values)


def start_times(session, server, tool, runs):
    """Milliseconds from spawning to the initialize answer (the server), and to
    the exit (shotlux --version, /bin/true), measured alike from here."""
    initialize = (json.dumps({"jsonrpc": "2.0", "id": 1, "method": "initialize",
                              "params": {"protocolVersion": "2025-11-25", "capabilities": {},
                                         "clientInfo": {"name": "bench", "version": "1"}}}) + "\n").encode()
    times = {"shotlux-mcp: start to initialize answer": [], "shotlux --version: start to exit": [],
             "/bin/true: start to exit": []}
    for _ in range(runs + 3):
        started = time.perf_counter()
        process = subprocess.Popen([server], env=session.env, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        process.stdin.write(initialize)
        process.stdin.flush()
        process.stdout.readline()
        answered = time.perf_counter()
        process.stdin.close()
        process.wait()
        process.stdout.close()
        times["shotlux-mcp: start to initialize answer"].append((answered - started) * 1000)
        for name, argv in (("shotlux --version: start to exit", [tool, "--version"]),
                           ("/bin/true: start to exit", ["/bin/true"])):
            started = time.perf_counter()
            subprocess.run(argv, env=session.env, stdout=subprocess.DEVNULL)
            times[name].append((time.perf_counter() - started) * 1000)
    return {name: median(values[3:]) for name, values in times.items()}


def smallest_window(session, tool):
    listed = json.loads(session.run([tool, "list", "--json"]).stdout)["windows"]
    sized = [w for w in listed if w.get("width") and w.get("height")]
    return min(sized, key=lambda w: w["width"] * w["height"])


def x11_full_hd(build, server, args, desktop):
    with benchlib.Session() as session:
        session.start_xvfb(FULL_HD)
        session.start_window_manager()
        if desktop == "busy":
            session.start_scene(build.scene, "--wait-wm", *BUSY)
        else:
            session.start_scene(build.scene, "--wait-wm", "--desktop", "empty")
            session.start_typical_desktop()
        session.start_companion(build)
        small = smallest_window(session, build.tool)
        calls = [{"label": "screen", "name": "capture", "arguments": {"screen": True}},
                 {"label": "window", "name": "capture", "arguments": {"window_id": small["id"]}}]
        clients = {mode: client_runs(session, server, mode, calls, args) for mode in ("sdk", "raw")}
        peers = benchlib.hyperfine(session, {
            "shotlux capture --screen": [build.tool, "capture", "--screen", "--out", session.path("s.png")],
            "scrot": ["scrot", "-o", session.path("scrot.png")],
            "shotlux capture --window-id": [build.tool, "capture", "--window-id", str(small["id"]), "--out",
                                            session.path("w.png")],
            "maim -u -i": ["maim", "-u", "-i", str(small["id"]), session.path("maim.png")],
        }, args)
        started = start_times(session, server, build.tool, args.runs) if desktop == "busy" else None
    screen = {mode: median(clients[mode]["screen"]["ms"]) for mode in clients}
    window = {mode: median(clients[mode]["window"]["ms"]) for mode in clients}
    size = f"{small['width']}x{small['height']}"
    print(f"### X11, {desktop} desktop, {FULL_HD[0]}x{FULL_HD[1]}, {args.runs} runs each\n")
    benchlib.print_table(["what", "median ms", "× scrot / maim", "PNG bytes"], [
        ["MCP capture screen, SDK client", f"{screen['sdk']:.1f}", benchlib.ratio(screen["sdk"], peers["scrot"]),
         clients["sdk"]["screen"]["bytes"]],
        ["MCP capture screen, bare client", f"{screen['raw']:.1f}", benchlib.ratio(screen["raw"], peers["scrot"]), ""],
        ["shotlux capture --screen", f"{peers['shotlux capture --screen']:.1f}",
         benchlib.ratio(peers["shotlux capture --screen"], peers["scrot"]), ""],
        ["scrot", f"{peers['scrot']:.1f}", "1.00×", ""],
        [f"MCP capture window {size}, SDK client", f"{window['sdk']:.1f}",
         benchlib.ratio(window["sdk"], peers["maim -u -i"]), clients["sdk"]["window"]["bytes"]],
        [f"MCP capture window {size}, bare client", f"{window['raw']:.1f}",
         benchlib.ratio(window["raw"], peers["maim -u -i"]), ""],
        [f"shotlux capture --window-id ({size})", f"{peers['shotlux capture --window-id']:.1f}",
         benchlib.ratio(peers["shotlux capture --window-id"], peers["maim -u -i"]), ""],
        [f"maim -u -i ({size})", f"{peers['maim -u -i']:.1f}", "1.00×", ""],
    ])
    benchlib.goal(f"MCP capture of the 1920x1080 {desktop} screen ≤ {GOAL_SCREEN_MS:g} ms end to end (SDK client "
                  f"{screen['sdk']:.1f} ms, bare client {screen['raw']:.1f} ms)", screen["sdk"] <= GOAL_SCREEN_MS)
    benchlib.goal(f"MCP capture of a small window ≤ {GOAL_WINDOW_MS:g} ms (SDK client {window['sdk']:.1f} ms, bare "
                  f"client {window['raw']:.1f} ms)", window["sdk"] <= GOAL_WINDOW_MS)
    print()
    if started:
        # Spawned from this script, so each includes a process start from Python: /bin/true shows how much.
        benchlib.print_table(["start, measured alike from here", "median ms", "× /bin/true"],
                             [[name, f"{ms:.2f}", benchlib.ratio(ms, started["/bin/true: start to exit"])]
                              for name, ms in started.items()])
        start = started["shotlux-mcp: start to initialize answer"]
        benchlib.goal(f"server start to initialize answer ≤ {GOAL_START_MS:g} ms (now {start:.2f} ms, "
                      f"{start - started['/bin/true: start to exit']:.2f} ms more than /bin/true's start)",
                      start <= GOAL_START_MS)
        print()
    return screen


def x11_uhd_scaled(build, server, args, full_hd):
    with benchlib.Session() as session:
        session.start_xvfb(UHD)
        session.start_window_manager()
        session.start_scene(build.scene, "--wait-wm", *BUSY)
        session.start_companion(build)
        # Unscaled, the busy 4K PNG is larger than one message may be: only scaled is there to time.
        calls = [{"label": "scaled", "name": "capture", "arguments": {"screen": True, "max_edge": 1280}},
                 {"label": "2560", "name": "capture", "arguments": {"screen": True, "max_edge": 2560}}]
        clients = {mode: client_runs(session, server, mode, calls, args) for mode in ("sdk", "raw")}
    scaled = {mode: median(clients[mode]["scaled"]["ms"]) for mode in clients}
    larger = {mode: median(clients[mode]["2560"]["ms"]) for mode in clients}
    shown = clients["sdk"]["scaled"]
    print(f"### X11, busy desktop, {UHD[0]}x{UHD[1]}, {args.runs} runs each\n")
    benchlib.print_table(["what", "median ms (SDK)", "median ms (bare)", "× busy 1080p unscaled (SDK)", "PNG"], [
        ["MCP capture screen, max_edge 1280", f"{scaled['sdk']:.1f}", f"{scaled['raw']:.1f}",
         benchlib.ratio(scaled["sdk"], full_hd["sdk"]), f"{shown['width']}x{shown['height']}, {shown['bytes']} B"],
        ["MCP capture screen, max_edge 2560", f"{larger['sdk']:.1f}", f"{larger['raw']:.1f}",
         benchlib.ratio(larger["sdk"], full_hd["sdk"]),
         f"{clients['sdk']['2560']['width']}x{clients['sdk']['2560']['height']}, {clients['sdk']['2560']['bytes']} B"],
    ])
    benchlib.goal(f"max_edge 1280 on the 4K screen no slower than the unscaled 1080p capture (SDK client "
                  f"{scaled['sdk']:.1f} vs {full_hd['sdk']:.1f} ms, bare client {scaled['raw']:.1f} vs "
                  f"{full_hd['raw']:.1f} ms)", scaled["sdk"] <= full_hd["sdk"])
    print()


def sway(build, server, args, picture):
    width, height = FULL_HD
    with benchlib.Session() as session, benchlib.sway_showing(session, args, build, picture, width, height):
        calls = [{"label": "screen", "name": "capture", "arguments": {"screen": True}}]
        clients = {mode: client_runs(session, server, mode, calls, args) for mode in ("sdk", "raw")}
        peers = benchlib.hyperfine(session, {
            "shotlux capture --screen": [build.tool, "capture", "--screen", "--out", session.path("s.png")],
            "grim": ["grim", "-o", "HEADLESS-1", session.path("grim.png")],
        }, args)
    screen = {mode: median(clients[mode]["screen"]["ms"]) for mode in clients}
    print(f"### sway, {picture} picture full screen, {width}x{height}, {args.runs} runs each\n")
    benchlib.print_table(["what", "median ms", "× grim", "PNG bytes"], [
        ["MCP capture screen, SDK client", f"{screen['sdk']:.1f}", benchlib.ratio(screen["sdk"], peers["grim"]),
         clients["sdk"]["screen"]["bytes"]],
        ["MCP capture screen, bare client", f"{screen['raw']:.1f}", benchlib.ratio(screen["raw"], peers["grim"]), ""],
        ["shotlux capture --screen", f"{peers['shotlux capture --screen']:.1f}",
         benchlib.ratio(peers["shotlux capture --screen"], peers["grim"]), ""],
        ["grim -o HEADLESS-1", f"{peers['grim']:.1f}", "1.00×", ""],
    ])
    benchlib.goal(f"MCP capture of the {picture} sway screen ≤ {GOAL_SCREEN_MS:g} ms and faster than grim (SDK client "
                  f"{screen['sdk']:.1f} ms, grim {peers['grim']:.1f} ms)",
                  screen["sdk"] <= GOAL_SCREEN_MS and screen["sdk"] < peers["grim"])
    print()


def main():
    if "--sway-part" in sys.argv:  # the child: as user 65534 when root
        sys.argv.remove("--sway-part")
        from sandbox import drop_root
        drop_root()
        args = benchlib.arguments(__doc__)
        build = benchlib.Build(args.build)
        for picture in ("busy", "mixed"):
            sway(build, server_of(build), args, picture)
        return
    args, build = benchlib.begin(__doc__, "The agents' server, shotlux-mcp")
    server = server_of(build)
    full_hd = x11_full_hd(build, server, args, "busy")
    x11_full_hd(build, server, args, "typical")
    x11_uhd_scaled(build, server, args, full_hd)
    sys.stdout.flush()
    subprocess.run([sys.executable, os.path.abspath(__file__), "--sway-part", "--no-header", *sys.argv[1:]],
                   check=True)


if __name__ == "__main__":
    main()
