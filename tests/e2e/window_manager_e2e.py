#!/usr/bin/env python3
"""The desktop program under a real window manager (openbox on Xvfb), with an embedding tray
(trayer) and without one, driven with xdotool and read with xprop and xwininfo.

    window_manager_e2e.py --app-dir DIR --data-dir DIR SCENARIO

`tray`: a single click on the tray icon leaves the server alone, a double-click toggles it; the
About box's title is empty; a chooser minimized by the window manager takes the main window with
it, the tray still toggles, and Show Server brings both back on top. `no-tray`: a minimized start
is minimized and on top; OK minimizes and the window stays so; a tray started later gets the icon,
and OK hides from then on. Runs in a private network namespace, like quorvane_e2e.py; ends with
status 77 (skipped) when Xvfb cannot start.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
from quorvane_e2e import (  # noqa: E402
    SETTINGS,
    App,
    Failure,
    check,
    die_with_parent,
    enter_namespace,
    port_open,
    scenario_arguments,
    wait_until,
)

SKIPPED = 77
# The display numbers of these tests; others use other ranges.
DISPLAYS = range(110, 120)
MAIN_CLIENT_SIZE = (284, 294)


class Skip(Exception):
    pass


def holds_lock(number, pid):
    """Whether the X lock file of display NUMBER names the process PID."""
    try:
        with open(f"/tmp/.X{number}-lock", encoding="ascii") as lock:
            return lock.read().strip() == str(pid)
    except (OSError, UnicodeDecodeError):
        return False


class Desktop:
    """Xvfb on a free display of DISPLAYS, openbox on it, and the X tools run against it."""

    def __init__(self, work):
        self.work = work
        self.processes = []
        self.display = None
        for number in DISPLAYS:
            if os.path.exists(f"/tmp/.X{number}-lock") or os.path.exists(f"/tmp/.X11-unix/X{number}"):
                continue
            # Without -noreset the server resets when its last client (the probe below) leaves,
            # and openbox, connecting during that reset, is refused.
            xvfb = self.spawn("xvfb", ["Xvfb", f":{number}", "-screen", "0", "1024x768x24",
                                       "-nolisten", "tcp", "-noreset"], display=None)
            self.display = f":{number}"
            # Another test may have taken the same number a moment earlier: the display is ours
            # only when the lock file names our server, which then answers.
            if wait_until(lambda: xvfb.poll() is not None or
                          (holds_lock(number, xvfb.pid) and self.answers()), 10, 0.1) and \
                    xvfb.poll() is None:
                break
            self.stop(xvfb)
            self.display = None
        if self.display is None:
            raise Skip(f"Xvfb did not start on any of :{DISPLAYS[0]} to :{DISPLAYS[-1]}")
        openbox = self.spawn("openbox", ["openbox"])
        check(wait_until(lambda: openbox.poll() is not None or self.managed(), 10),
              "openbox did not take over the display")
        check(openbox.poll() is None, "openbox ended at start", self.log("openbox"))

    def spawn(self, name, command, display="own"):
        env = dict(os.environ)
        env.pop("WAYLAND_DISPLAY", None)
        if display == "own":
            env["DISPLAY"] = self.display
        log = open(os.path.join(self.work, f"{name}.log"), "wb")
        process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=log,
                                   stderr=subprocess.STDOUT, preexec_fn=die_with_parent)
        log.close()
        self.processes.append(process)
        return process

    def log(self, name):
        with open(os.path.join(self.work, f"{name}.log"), "rb") as f:
            return f.read().decode(errors="replace")[-2000:]

    def run(self, *command, timeout=15):
        result = subprocess.run(command, env=dict(os.environ, DISPLAY=self.display),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
        return result.returncode, result.stdout.decode(errors="replace")

    def answers(self):
        return self.run("xdotool", "getdisplaygeometry")[0] == 0

    def managed(self):
        return "_NET_SUPPORTING_WM_CHECK(WINDOW)" in self.run("xprop", "-root")[1]

    def start_tray(self):
        return self.spawn("trayer", ["trayer", "--edge", "bottom", "--align", "right",
                                     "--widthtype", "pixel", "--width", "100", "--height", "24"])

    def stop(self, process):
        if process.poll() is None:
            process.terminate()
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait(timeout=10)

    def close(self):
        for process in reversed(self.processes):
            self.stop(process)

    # ---- Windows ----

    def windows(self, pid):
        code, out = self.run("xdotool", "search", "--all", "--pid", str(pid), "--name", "")
        return [int(w) for w in out.split()] if code == 0 else []

    def info(self, window):
        """Map state, position and size of a window, from xwininfo."""
        _, out = self.run("xwininfo", "-id", str(window))
        fields = {}
        for line in out.splitlines():
            key, _, value = line.strip().partition(":")
            fields[key] = value.strip()
        return {
            "mapped": fields.get("Map State") == "IsViewable",
            "x": int(fields.get("Absolute upper-left X", 0)),
            "y": int(fields.get("Absolute upper-left Y", 0)),
            "width": int(fields.get("Width", 0)),
            "height": int(fields.get("Height", 0)),
        }

    def prop(self, window, name):
        _, out = self.run("xprop", "-id", str(window), name)
        return out.strip()

    def states(self, window):
        """The window manager's view: its WM_STATE and its _NET_WM_STATE atoms."""
        wm_state = self.prop(window, "WM_STATE")
        state = "Withdrawn"
        for word in ("Normal", "Iconic"):
            if f"window state: {word}" in wm_state:
                state = word
        net = self.prop(window, "_NET_WM_STATE")
        atoms = set(net.partition("=")[2].replace(",", " ").split()) if "=" in net else set()
        return state, atoms

    def managed_windows(self, pid):
        """The program's windows that the window manager manages (those with a WM_STATE)."""
        return [w for w in self.windows(pid) if self.prop(w, "WM_STATE").startswith("WM_STATE(")]

    def titled(self, pid, title):
        return [w for w in self.managed_windows(pid)
                if self.run("xdotool", "getwindowname", str(w))[1].strip() == title]

    def click(self, x, y, button=1, repeat=1):
        self.run("xdotool", "mousemove", str(x), str(y), "click", "--repeat", str(repeat),
                 "--delay", "120", str(button))

    def keys(self, *names):
        for name in names:
            self.run("xdotool", "key", name)
            time.sleep(0.15)


def start_app(args, work, desktop, minimized, root_suffix=""):
    """The program on the desktop, its server stopped at start; `root_suffix` follows the server
    directory in the settings."""
    settings = SETTINGS.replace("Minimized=1", f"Minimized={int(minimized)}")
    settings = settings.replace("ActivateOnStart=1", "ActivateOnStart=0")
    app = App(args.app_dir, work)
    app.settings_text = settings.format(root=app.dir + root_suffix).encode()
    app.write("Quorvane.ini", app.settings_text)
    process = app.start(platform="xcb", display=desktop.display)
    return app, process


def main_window(desktop, app, process):
    def find():
        for window in desktop.titled(process.pid, "Quorvane"):
            info = desktop.info(window)
            if info["width"] == MAIN_CLIENT_SIZE[0]:
                return window
        return None

    window = wait_until(find, 20, 0.2)
    check(process.poll() is None, "the program ended at start", app.output(process))
    check(window is not None, "the main window did not appear", app.output(process))
    return window


def tray_icon(desktop, process):
    """The program's icon in the tray: its small window that the tray keeps on screen."""
    for window in desktop.windows(process.pid):
        info = desktop.info(window)
        if info["mapped"] and info["width"] <= 64 and info["height"] <= 64 and info["width"] > 8:
            return window, info
    return None


def click_ok(desktop, window):
    # OK lies at the bottom right of the client area, under the menu bar; the status line, when
    # there, lies below it.
    # A window just brought back takes a moment to settle, as a person's click would.
    time.sleep(0.5)
    info = desktop.info(window)
    desktop.click(info["x"] + 240, info["y"] + 18 + 276)


def expect_state(desktop, window, state, what, timeout=5):
    def reached():
        current, atoms = desktop.states(window)
        return current == state and "_NET_WM_STATE_ABOVE" in atoms
    check(wait_until(reached, timeout, 0.1), what, str(desktop.states(window)))


def scenario_tray(args, work, desktop):
    desktop.start_tray()
    app, process = start_app(args, work, desktop, minimized=False)
    try:
        window = main_window(desktop, app, process)
        found = wait_until(lambda: tray_icon(desktop, process), 20, 0.2)
        check(found is not None, "the icon did not come into the tray", app.output(process))
        icon, where = found
        centre = (where["x"] + where["width"] // 2, where["y"] + where["height"] // 2)

        # A single click is what people do to bring a window up: it must not stop or start
        # the server. The wait outlasts the double-click interval.
        desktop.click(*centre)
        time.sleep(1.2)
        check(not port_open(), "a single click on the tray icon started the server")
        desktop.click(*centre, repeat=2)
        check(wait_until(port_open, 10), "a double-click on the tray icon did not start it")
        desktop.click(*centre, repeat=2)
        check(wait_until(lambda: not port_open(), 10), "a second double-click did not stop it")

        # The About box, from the tray menu's first item, has no title at all.
        desktop.click(*centre, button=3)
        time.sleep(0.6)
        desktop.keys("Down", "Return")
        about = wait_until(lambda: [w for w in desktop.managed_windows(process.pid)
                                    if desktop.info(w)["width"] == 200], 10, 0.2)
        check(about, "the About box did not open")
        for name in ("WM_NAME", "_NET_WM_NAME"):
            value = desktop.prop(about[0], name)
            check("=" in value and value.partition("=")[2].strip() in ("", '""'),
                  f"the About box's {name} is not empty", value)
        box = desktop.info(about[0])
        desktop.click(box["x"] + 152, box["y"] + 76)  # its OK
        check(wait_until(lambda: not desktop.info(about[0])["mapped"], 10),
              "the About box's OK did not close it")

        # The chooser, from "...", minimized by the window manager, takes the window with it.
        before = desktop.info(window)
        desktop.click(before["x"] + 216, before["y"] + 18 + 81)
        chooser = wait_until(lambda: desktop.titled(process.pid, "Choose Directory"), 10, 0.2)
        check(chooser, "the chooser did not open")
        chooser = chooser[0]
        desktop.run("xdotool", "windowminimize", str(chooser))
        check(wait_until(lambda: desktop.states(window)[0] == "Iconic", 5),
              "minimizing the chooser left the main window up", str(desktop.states(window)))

        # The tray still toggles meanwhile, and Show Server brings both back whole, on top.
        desktop.click(*centre, repeat=2)
        check(wait_until(port_open, 10), "the tray's double-click did not start the server")
        desktop.click(*centre, button=3)
        time.sleep(0.6)
        desktop.keys("Down", "Down", "Return")
        expect_state(desktop, window, "Normal", "Show Server did not bring the window back")
        expect_state(desktop, chooser, "Normal", "Show Server did not bring the chooser back")
        after = desktop.info(window)
        check(after["mapped"] and desktop.info(chooser)["mapped"], "a window is still unmapped")
        check((after["x"], after["y"], after["width"], after["height"]) ==
              (before["x"], before["y"], before["width"], before["height"]),
              "the window came back elsewhere or in another size", f"{before} -> {after}")
        check(port_open(), "the server stopped on the way")

        status = app.stop(process)
        check(status == 0, f"SIGTERM ended the program with {status}", app.output(process))
    finally:
        app.stop_all()


def scenario_no_tray(args, work, desktop):
    app, process = start_app(args, work, desktop, minimized=True)
    try:
        window = main_window(desktop, app, process)
        expect_state(desktop, window, "Iconic", "a minimized start without a tray")
        time.sleep(1)
        expect_state(desktop, window, "Iconic", "the minimized start came back by itself")

        # Brought back by the window manager, it stays on top; OK minimizes it again, for good.
        desktop.run("xdotool", "windowactivate", str(window))
        expect_state(desktop, window, "Normal", "the window manager did not bring it back")
        click_ok(desktop, window)
        expect_state(desktop, window, "Iconic", "OK without a tray did not minimize")
        time.sleep(1.5)
        expect_state(desktop, window, "Iconic", "the window came back after OK minimized it")
        desktop.run("xdotool", "windowactivate", str(window))
        expect_state(desktop, window, "Normal", "the window manager did not bring it back again")
        with_note = desktop.info(window)["height"]

        # A tray that appears now gets the icon, the note goes, and OK hides the window.
        desktop.start_tray()
        found = wait_until(lambda: tray_icon(desktop, process), 20, 0.2)
        check(found is not None, "the icon did not come into the late tray", app.output(process))
        check(wait_until(lambda: desktop.info(window)["height"] < with_note, 10),
              "the no-tray note stayed once the tray was there")
        click_ok(desktop, window)
        check(wait_until(lambda: desktop.states(window)[0] == "Withdrawn", 10),
              "OK did not hide the window with a tray", str(desktop.states(window)))
        icon, where = found
        desktop.click(where["x"] + where["width"] // 2, where["y"] + where["height"] // 2,
                      repeat=2)
        check(wait_until(port_open, 10), "the late tray's double-click did not start the server")

        status = app.stop(process)
        check(status == 0, f"SIGTERM ended the program with {status}", app.output(process))
    finally:
        app.stop_all()


SCENARIOS = {"tray": scenario_tray, "no-tray": scenario_no_tray}


def run_scenario(args, prefix, scenario):
    """Runs scenario(args, work, desktop) on a desktop of its own in a temporary directory and
    returns the exit status: 0 passed, 1 failed, SKIPPED when the desktop cannot be had."""
    work = tempfile.mkdtemp(prefix=f"{prefix}-{args.scenario}-")
    desktop = None
    try:
        desktop = Desktop(work)
        scenario(args, work, desktop)
    except Skip as skip:
        print(f"SKIPPED {args.scenario}: {skip}", file=sys.stderr)
        return SKIPPED
    except Failure as failure:
        print(f"FAILED {args.scenario}: {failure}", file=sys.stderr)
        print(f"(files in {work})" if args.keep else "", file=sys.stderr)
        return 1
    except Exception:
        traceback.print_exc()
        return 1
    finally:
        if desktop:
            desktop.close()
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)
    print(f"passed {args.scenario}")
    return 0


def main():
    args = scenario_arguments(SCENARIOS)
    enter_namespace()

    return run_scenario(args, "quorvane-wm", SCENARIOS[args.scenario])


if __name__ == "__main__":
    sys.exit(main())
