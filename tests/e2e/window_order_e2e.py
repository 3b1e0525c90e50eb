#!/usr/bin/env python3
"""The program's own windows beside its main window, which stays on top, under openbox on Xvfb,
driven with xdotool and read with xprop and xwininfo.

    window_order_e2e.py --app-dir DIR --data-dir DIR SCENARIO

`order`: Share, Visitors, Guestbook, About, the directory chooser, a message box and the
start-failure box each open transient for the main window (or on top), and lie above it while
active; the first three stay above it when the main window is active again. `keyboard`: Escape
closes each of them (the chooser without taking its path), About and the chooser take the focus
when they open and Return presses their OK; the main window offers the window manager no close,
and its close button leaves it open. Runs in a private network namespace, like quorvane_e2e.py;
ends with status 77 (skipped) when Xvfb cannot start.
"""

import os
import re
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import window_manager_e2e  # noqa: E402
from quorvane_e2e import (  # noqa: E402
    check,
    enter_namespace,
    hold_port,
    scenario_arguments,
    wait_until,
)
from window_manager_e2e import main_window, run_scenario, start_app  # noqa: E402

# The display numbers of these tests; others use other ranges.
window_manager_e2e.DISPLAYS = range(220, 230)

ABOUT_SIZE = (200, 100)
# _MOTIF_WM_HINTS: the flag that says the functions field counts, and the function Close.
MWM_HINTS_FUNCTIONS = 0x1
MWM_FUNC_CLOSE = 0x20


def root_window_ids(desktop, name):
    out = desktop.run("xprop", "-root", name)[1]
    return [int(w, 16) for w in re.findall(r"0x[0-9a-fA-F]+", out.partition("#")[2])]


def active(desktop):
    ids = root_window_ids(desktop, "_NET_ACTIVE_WINDOW")
    return ids[0] if ids else None


def stacked_above(desktop, window, below):
    """Whether the window manager stacks `window` above `below` (its list runs bottom to top)."""
    order = root_window_ids(desktop, "_NET_CLIENT_LIST_STACKING")
    return window in order and below in order and order.index(window) > order.index(below)


def transient_for(desktop, window):
    found = re.search(r"0x[0-9a-fA-F]+", desktop.prop(window, "WM_TRANSIENT_FOR"))
    return int(found.group(0), 16) if found else None


def new_window(desktop, process, known, what, match=lambda info: True, timeout=10):
    """A mapped window of the program that is not among `known` and matches `match`."""
    def find():
        for window in desktop.managed_windows(process.pid):
            if window in known:
                continue
            info = desktop.info(window)
            if info["mapped"] and match(info):
                return window
        return None
    window = wait_until(find, timeout, 0.2)
    check(window is not None, f"{what} did not open")
    return window


def expect_closed(desktop, window, what, timeout=5):
    check(wait_until(lambda: not desktop.info(window)["mapped"], timeout, 0.1),
          f"{what} did not close")


def expect_active(desktop, window, what, timeout=5):
    check(wait_until(lambda: active(desktop) == window, timeout, 0.1),
          f"{what} is not the active window", f"active: {active(desktop)}, {what}: {window}")


def click_in(desktop, window, x, y):
    info = desktop.info(window)
    desktop.click(info["x"] + x, info["y"] + y)


def close_button(desktop, window):
    """Clicks the close button that openbox's default theme draws at the title bar's right."""
    info = desktop.info(window)
    desktop.click(info["x"] + info["width"] - 10, info["y"] - 11)


def click_chooser_ok(desktop, chooser):
    info = desktop.info(chooser)
    desktop.click(info["x"] + info["width"] - 45, info["y"] + 236)


# Where the main window's controls lie in its client area, below the 18-pixel menu bar.
DIRECTORY = (116, 18 + 81)
DIR_CHOOSE = (216, 18 + 81)
START = (208, 18 + 220)
OK = (240, 18 + 276)


def openers(desktop, window):
    """How each of the program's windows opens from the main window, and how it matches."""
    def keys(*names):
        def press():
            desktop.run("xdotool", "windowactivate", "--sync", str(window))
            desktop.keys(*names)
        return press
    return [
        ("the share window", keys("ctrl+l"), {"title": "Address and QR Code"}),
        ("the Visitors window", keys("ctrl+i"), {"title": "Visitors"}),
        ("the guestbook window", keys("alt+f", "g"), {"title": "Guestbook"}),
        ("the About box", keys("alt+h", "a"), {"size": ABOUT_SIZE}),
        ("the directory chooser", lambda: click_in(desktop, window, *DIR_CHOOSE),
         {"title": "Choose Directory"}),
    ]


def open_window(desktop, process, main, what, press, sought):
    known = set(desktop.managed_windows(process.pid)) | {main}
    press()
    if "title" in sought:
        found = wait_until(lambda: [w for w in desktop.titled(process.pid, sought["title"])
                                    if desktop.info(w)["mapped"]], 10, 0.2)
        check(found, f"{what} did not open")
        return found[0]
    return new_window(desktop, process, known, what,
                      lambda info: (info["width"], info["height"]) == sought["size"])


def expect_above_main(desktop, main, window, what):
    """Transient for the main window or on top itself, above it while active, and still above it
    once the main window is active again."""
    owner = transient_for(desktop, window)
    _, atoms = desktop.states(window)
    check(owner == main or "_NET_WM_STATE_ABOVE" in atoms,
          f"{what} is neither transient for the main window nor on top",
          f"WM_TRANSIENT_FOR {owner}, main {main}, states {atoms}")
    desktop.run("xdotool", "windowactivate", "--sync", str(window))
    expect_active(desktop, window, what)
    check(wait_until(lambda: stacked_above(desktop, window, main), 5, 0.1),
          f"the main window covers {what} while it is active",
          str(root_window_ids(desktop, "_NET_CLIENT_LIST_STACKING")))
    # Not waited for: the window manager may hand the focus on to a modal window of the main one.
    desktop.run("xdotool", "windowactivate", str(main))
    time.sleep(0.5)
    check(stacked_above(desktop, window, main), f"the main window, activated, covers {what}")
    desktop.run("xdotool", "windowactivate", "--sync", str(window))


def message_box(desktop, process, main, known, what, press):
    """A box titled with the product name, as the main window is, after `press`."""
    press()
    return new_window(desktop, process, known | {main}, what,
                      lambda info: info["width"] != window_manager_e2e.MAIN_CLIENT_SIZE[0])


def scenario_order(args, work, desktop):
    app, process = start_app(args, work, desktop, minimized=False)
    holder = hold_port()
    try:
        main = main_window(desktop, app, process)
        # The chooser's OK changes the directory text, so the boxes come first.
        known = set(desktop.managed_windows(process.pid))
        def ok_with_missing_directory():
            click_in(desktop, main, *DIRECTORY)
            desktop.keys("ctrl+a", "x")
            click_in(desktop, main, *OK)
        boxes = [
            ("the message box of OK", ok_with_missing_directory),
            ("the start-failure box", lambda: click_in(desktop, main, *START)),
        ]
        for what, press in boxes:
            desktop.run("xdotool", "windowactivate", "--sync", str(main))
            time.sleep(0.3)
            box = message_box(desktop, process, main, known, what, press)
            expect_above_main(desktop, main, box, what)
            desktop.keys("Return")  # its OK
            expect_closed(desktop, box, what)

        for what, press, sought in openers(desktop, main):
            window = open_window(desktop, process, main, what, press, sought)
            expect_above_main(desktop, main, window, what)
            if what == "the About box":
                click_in(desktop, window, 152, 76)  # its OK
            elif what == "the directory chooser":
                click_chooser_ok(desktop, window)
            else:
                # The window manager's close request (openbox binds it to Alt+F4).
                desktop.keys("alt+F4")
            expect_closed(desktop, window, what)

        status = app.stop(process)
        check(status == 0, f"SIGTERM ended the program with {status}", app.output(process))
    finally:
        holder.close()
        app.stop_all()


def settings_root(app):
    found = re.search(rb"ServerRoot=([^\r\n]*)", app.read("Quorvane.ini"))
    return found.group(1).decode() if found else None


def scenario_keyboard(args, work, desktop):
    # The directory text ends in "/", which the chooser's OK would hand back without.
    app, process = start_app(args, work, desktop, minimized=False, root_suffix="/")
    holder = hold_port()
    try:
        main = main_window(desktop, app, process)
        for what, press, sought in openers(desktop, main):
            window = open_window(desktop, process, main, what, press, sought)
            if what in ("the About box", "the directory chooser"):
                expect_active(desktop, window, f"{what}, just opened,")
            else:
                desktop.run("xdotool", "windowactivate", "--sync", str(window))
                expect_active(desktop, window, what)
            desktop.keys("Escape")
            expect_closed(desktop, window, f"{what}, on Escape,")
            expect_active(desktop, main, f"the main window after {what} closed")

        desktop.run("xdotool", "windowactivate", "--sync", str(main))
        time.sleep(0.3)
        known = set(desktop.managed_windows(process.pid))
        box = message_box(desktop, process, main, known, "the start-failure box",
                          lambda: click_in(desktop, main, *START))
        desktop.run("xdotool", "windowactivate", "--sync", str(box))
        desktop.keys("Escape")
        expect_closed(desktop, box, "the start-failure box, on Escape,")

        # The window manager is offered no Close; openbox draws its button all the same, and a
        # click on it leaves the window open.
        hints = desktop.prop(main, "_MOTIF_WM_HINTS").partition("=")[2]
        fields = [int(field, 16) for field in re.findall(r"0x[0-9a-fA-F]+", hints)]
        check(len(fields) >= 2 and fields[0] & MWM_HINTS_FUNCTIONS and
              not fields[1] & MWM_FUNC_CLOSE,
              "the main window's _MOTIF_WM_HINTS offer Close", hints)
        close_button(desktop, main)
        time.sleep(1)
        check(process.poll() is None and desktop.info(main)["mapped"],
              "the close button closed the main window")

        status = app.stop(process)
        check(status == 0, f"SIGTERM ended the program with {status}", app.output(process))
        check(settings_root(app) == app.dir + "/",
              "Escape in the chooser changed the directory text", str(settings_root(app)))

        # Return presses OK in both, the chooser's handing its path back.
        process = app.start(platform="xcb", display=desktop.display)
        main = main_window(desktop, app, process)
        for what, press, sought in openers(desktop, main)[3:]:
            window = open_window(desktop, process, main, what, press, sought)
            expect_active(desktop, window, f"{what}, just opened,")
            desktop.keys("Return")
            expect_closed(desktop, window, f"{what}, on Return,")
        status = app.stop(process)
        check(status == 0, f"SIGTERM ended the program with {status}", app.output(process))
        check(settings_root(app) == app.dir,
              "Return in the chooser did not hand its path back", str(settings_root(app)))
    finally:
        holder.close()
        app.stop_all()


SCENARIOS = {"order": scenario_order, "keyboard": scenario_keyboard}


def main():
    args = scenario_arguments(SCENARIOS)
    enter_namespace()
    return run_scenario(args, "quorvane-order", SCENARIOS[args.scenario])


if __name__ == "__main__":
    sys.exit(main())
