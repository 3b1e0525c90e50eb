#!/usr/bin/env python3
"""The share window of the desktop program under openbox on Xvfb, in a private network namespace
with two LAN-like addresses on dummy (or veth) interfaces.

    share_e2e.py --app-dir DIR --data-dir DIR [--shots DIR] share

Ctrl+L opens the window; a screenshot of it decodes (zbarimg) to exactly the selected link; the
next link, selected with the keyboard, decodes to itself; "Use this address for $ip" changes what
a page's $ip becomes. With --shots, also saves the share window and the two start-failure boxes
(a port in use, a port that needs a privilege) as PNG files there. Ends with status 77 (skipped)
when Xvfb cannot start or no interface can be made.
"""

import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import window_manager_e2e  # noqa: E402
from quorvane_e2e import (  # noqa: E402
    SETTINGS,
    App,
    check,
    curl,
    enter_namespace,
    hold_port,
    port_open,
    scenario_arguments,
    wait_until,
)
from window_manager_e2e import Skip, run_scenario  # noqa: E402

# The display numbers of these tests; others use other ranges.
window_manager_e2e.DISPLAYS = range(130, 140)

# The first interface stands in for a container bridge, the second for the LAN.
BRIDGE, LAN = "172.17.0.1", "192.168.77.10"
SHARE_TITLE = "Address and QR Code"


def add_interface(name, address):
    """A running interface holding ADDRESS: a dummy one, else one end of a veth pair."""
    for make in (["ip", "link", "add", name, "type", "dummy"],
                 ["ip", "link", "add", name, "type", "veth", "peer", "name", name + "p"]):
        if subprocess.run(make, stderr=subprocess.DEVNULL, timeout=10).returncode != 0:
            continue
        subprocess.run(["ip", "addr", "add", address + "/24", "dev", name], check=True, timeout=10)
        subprocess.run(["ip", "link", "set", name, "up"], check=True, timeout=10)
        if make[-1] != "dummy":
            subprocess.run(["ip", "link", "set", name + "p", "up"], check=True, timeout=10)
        return
    raise Skip(f"no dummy or veth interface could be made for {address}")


def start(args, work, desktop):
    app = App(args.app_dir, work)
    settings = SETTINGS.replace("Minimized=1", "Minimized=0")
    app.settings_text = settings.format(root=app.dir).encode()
    app.write("Quorvane.ini", app.settings_text)
    app.write("ip.html", b"ip=$ip")
    process = app.start(platform="xcb", display=desktop.display)
    return app, process


def window_titled(desktop, process, title, timeout=20):
    found = wait_until(lambda: desktop.titled(process.pid, title), timeout, 0.2)
    return found[0] if found else None


def shoot(desktop, window, path):
    # A moment for the window to paint after a change.
    time.sleep(0.6)
    code, out = desktop.run("import", "-frame", "-window", str(window), path)
    check(code == 0 and os.path.exists(path), f"import did not save {path}", out)


def decode(path):
    result = subprocess.run(["zbarimg", "--raw", "-q", path], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, timeout=30)
    return result.stdout.decode(errors="replace").strip()


def scenario_share(args, work, desktop):
    add_interface("qvbr0", BRIDGE)
    add_interface("qvlan0", LAN)
    app, process = start(args, work, desktop)
    try:
        check(wait_until(lambda: process.poll() is not None or port_open(), 20),
              "the program did not start its server", app.output(process))
        check(curl("/ip.html") == f"ip={BRIDGE}".encode() + b"\r\n",
              "$ip was not the first interface's address", curl("/ip.html").decode())
        main = window_titled(desktop, process, "Quorvane")
        check(main is not None, "the main window did not appear", app.output(process))
        desktop.run("xdotool", "windowactivate", "--sync", str(main))
        time.sleep(0.3)
        desktop.keys("ctrl+l")
        share = window_titled(desktop, process, SHARE_TITLE, 10)
        check(share is not None, "Ctrl+L did not open the share window", app.output(process))
        size = desktop.info(share)
        check(size["width"] >= 200 and size["height"] >= 200, f"the share window is {size}")

        first = os.path.join(work, "share-first.png")
        shoot(desktop, share, first)
        check(decode(first) == f"http://{BRIDGE}/", "the code is not the selected link",
              decode(first))

        # The list has the focus: Down selects the LAN's link, and the code follows.
        desktop.run("xdotool", "windowactivate", "--sync", str(share))
        desktop.keys("Down")
        second = os.path.join(work, "share-second.png")
        shoot(desktop, share, second)
        check(decode(second) == f"http://{LAN}/", "the code did not follow the selection",
              decode(second))

        # Copy, Open in Browser, then "Use this address for $ip".
        desktop.keys("Tab", "Tab", "Tab", "space")
        check(wait_until(lambda: curl("/ip.html") == f"ip={LAN}".encode() + b"\r\n", 10),
              "\"Use this address for $ip\" did not change $ip", curl("/ip.html").decode())
        if args.shots:
            shutil.copy(second, os.path.join(args.shots, "screenshot-share.png"))
        status = app.stop(process)
        check(status == 0, f"SIGTERM ended the program with {status}", app.output(process))
        check(f"Address={LAN}\r\n".encode() in app.read("Quorvane.ini"),
              "the chosen address was not saved", app.read("Quorvane.ini").decode())
    finally:
        app.stop_all()


def shoot_failure(args, work, desktop, name, wrap=None, hold=False):
    """Starts the program where its start fails, and saves the box it shows."""
    holder = hold_port() if hold else None
    sub = os.path.join(work, name)
    os.makedirs(sub)
    app = App(args.app_dir, sub)
    settings = SETTINGS.replace("Minimized=1", "Minimized=0")
    app.write("Quorvane.ini", settings.format(root=app.dir).encode())
    command = (wrap or []) + [app.binary]
    log = open(os.path.join(sub, "log"), "wb")
    process = subprocess.Popen(command, cwd=sub, env=app.environment("xcb", desktop.display),
                               stdout=log, stderr=subprocess.STDOUT)
    app.processes.append(process)
    try:
        def box():
            for window in desktop.titled(process.pid, "Quorvane"):
                if desktop.info(window)["width"] != window_manager_e2e.MAIN_CLIENT_SIZE[0]:
                    return window
            return None
        window = wait_until(box, 20, 0.2)
        check(window is not None, f"no failure box for {name}")
        shoot(desktop, window, os.path.join(args.shots, f"screenshot-{name}.png"))
    finally:
        app.stop_all()
        if holder:
            holder.close()


SCENARIOS = {"share": scenario_share}


def main():
    args = scenario_arguments(SCENARIOS, shots="the screenshots")
    enter_namespace()

    def scenario(args, work, desktop):
        SCENARIOS[args.scenario](args, work, desktop)
        if args.shots:
            shoot_failure(args, work, desktop, "port-in-use", hold=True)
            shoot_failure(args, work, desktop, "port-privilege",
                          wrap=["setpriv", "--bounding-set=-all"])

    return run_scenario(args, "quorvane-share", scenario)


if __name__ == "__main__":
    sys.exit(main())
