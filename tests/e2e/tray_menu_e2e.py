#!/usr/bin/env python3
"""The desktop program's tray menu on a StatusNotifierItem host: xfce4-panel with its status tray
on a session bus of its own, under openbox on Xvfb, read over D-Bus with gdbus.

    tray_menu_e2e.py --app-dir DIR --data-dir DIR [--shots DIR] sni-menu

`sni-menu`: the item exports its menu (its `Menu` property names a DBusMenu, not
`/NO_DBUSMENU`) holding the tray menu's four items; a click on Start sent as the host sends it
starts the server and the item's caption turns to Stop, and back; a right click on the icon in the
panel opens that menu, whose Start item chosen with the keyboard starts the server. With --shots,
saves the opened menu as screenshot-tray-menu-sni.png there. Runs in a private network namespace,
like quorvane_e2e.py; ends with status 77 (skipped) when Xvfb cannot start.
"""

import os
import re
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import window_manager_e2e  # noqa: E402
from quorvane_e2e import (  # noqa: E402
    check,
    enter_namespace,
    port_open,
    scenario_arguments,
    wait_until,
)
from window_manager_e2e import run_scenario, start_app  # noqa: E402

# The display numbers of these tests; others use other ranges.
window_manager_e2e.DISPLAYS = range(210, 220)

WATCHER = "org.kde.StatusNotifierWatcher"
# The labels of the tray menu's items as DBusMenu carries them: the mnemonic's "&" becomes "_".
MENU_STOPPED = ["_About", "Show S_erver", "_Start", "_Exit"]
MENU_RUNNING = ["_About", "Show S_erver", "S_top", "_Exit"]

# One panel at the bottom centre, as wide as what it holds: the status tray alone, so the
# program's icon, the only item, lies at the panel's centre.
PANEL_CONFIG = """<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=10;x=0;y=0"/>
      <property name="length" type="uint" value="1"/>
      <property name="length-adjust" type="bool" value="true"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="28"/>
      <property name="icon-size" type="uint" value="16"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray">
      <property name="square-icons" type="bool" value="true"/>
    </property>
  </property>
</channel>
"""


def start_session_bus(work, desktop):
    """A session bus on a socket in WORK, for every process started from now on. The panel's
    settings daemon, started by the bus, reads its settings from WORK too."""
    config_dir = os.path.join(work, "config", "xfce4", "xfconf", "xfce-perchannel-xml")
    os.makedirs(config_dir)
    with open(os.path.join(config_dir, "xfce4-panel.xml"), "w", encoding="ascii") as config:
        config.write(PANEL_CONFIG)
    home = os.path.join(work, "home")
    os.makedirs(home)
    os.environ.update(XDG_CONFIG_HOME=os.path.join(work, "config"), HOME=home,
                      XDG_CACHE_HOME=os.path.join(home, "cache"), NO_AT_BRIDGE="1")
    socket_path = os.path.join(work, "bus")
    address = f"unix:path={socket_path}"
    bus = desktop.spawn("dbus-daemon", ["dbus-daemon", "--session", "--nofork",
                                        f"--address={address}"], display=None)
    check(wait_until(lambda: bus.poll() is not None or os.path.exists(socket_path), 10),
          "the session bus did not start")
    check(bus.poll() is None, "the session bus ended at start", desktop.log("dbus-daemon"))
    os.environ["DBUS_SESSION_BUS_ADDRESS"] = address


def gdbus(*arguments, timeout=10):
    result = subprocess.run(["gdbus", "call", "--session", "--timeout", str(timeout), *arguments],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout + 5)
    return result.returncode, result.stdout.decode(errors="replace")


def watcher_property(name):
    code, out = gdbus("-d", WATCHER, "-o", "/StatusNotifierWatcher",
                      "-m", "org.freedesktop.DBus.Properties.Get", WATCHER, name)
    return out if code == 0 else ""


def registered_item():
    """The (service, path) of the one item the watcher holds, or None."""
    items = re.findall(r"'([^']+)'", watcher_property("RegisteredStatusNotifierItems"))
    if len(items) != 1:
        return None
    service, slash, path = items[0].partition("/")
    return service, (slash + path) if slash else "/StatusNotifierItem"


def item_menu(item):
    service, path = item
    code, out = gdbus("-d", service, "-o", path, "-m", "org.freedesktop.DBus.Properties.Get",
                      "org.kde.StatusNotifierItem", "Menu")
    found = re.search(r"objectpath '([^']*)'", out)
    return found.group(1) if code == 0 and found else out.strip()


def menu_items(item, menu):
    """The menu's items other than separators, as (id, label, properties text) in order."""
    code, out = gdbus("-d", item[0], "-o", menu, "-m", "com.canonical.dbusmenu.GetLayout",
                      "--", "0", "-1", "[]")
    check(code == 0, f"GetLayout on {menu} failed", out)
    items = []
    for ident, properties in re.findall(r"<\((\d+), \{([^}]*)\}", out):
        label = re.search(r"'label': <'([^']*)'>", properties)
        if label:
            items.append((int(ident), label.group(1), properties))
    return items


def labels(item, menu):
    return [label for _, label, _ in menu_items(item, menu)]


def click_item(item, menu, label):
    """Chooses the item as a host does when a person clicks it."""
    ident = next((i for i, text, _ in menu_items(item, menu) if text == label), None)
    check(ident is not None, f"the menu has no item {label}", str(labels(item, menu)))
    code, out = gdbus("-d", item[0], "-o", menu, "-m", "com.canonical.dbusmenu.Event",
                      "--", str(ident), "clicked", "<0>", "0")
    check(code == 0, f"the click on {label} was refused", out)


def panel_window(desktop, panel):
    """The panel's own window: the widest mapped one of its process."""
    windows = [(desktop.info(w), w) for w in desktop.windows(panel.pid)]
    shown = [(info["width"], info, w) for info, w in windows if info["mapped"]]
    return max(shown, key=lambda entry: entry[0])[1] if shown else None


def scenario_sni_menu(args, work, desktop):
    start_session_bus(work, desktop)
    panel = desktop.spawn("xfce4-panel", ["xfce4-panel", "--disable-wm-check"])
    check(wait_until(lambda: panel.poll() is not None or
                     "true" in watcher_property("IsStatusNotifierHostRegistered"), 20, 0.2),
          "xfce4-panel registered no status notifier host", desktop.log("xfce4-panel"))

    # Started hidden, as into a tray at login, and stopped.
    app, process = start_app(args, work, desktop, minimized=True)
    try:
        item = wait_until(lambda: process.poll() is None and registered_item(), 20, 0.2)
        check(item, "the program's icon did not reach the status notifier host",
              app.output(process))

        # The item exports the tray menu, which the host shows on its own right click.
        menu = item_menu(item)
        check(menu.startswith("/") and menu != "/NO_DBUSMENU",
              f"the item exports no menu (Menu={menu})", app.output(process))
        check(labels(item, menu) == MENU_STOPPED, "the exported menu is not the tray menu",
              str(menu_items(item, menu)))

        # The host's click acts, and the captions follow the server's state.
        click_item(item, menu, "_Start")
        check(wait_until(port_open, 10), "Start chosen through the host did not start the server")
        check(wait_until(lambda: labels(item, menu) == MENU_RUNNING, 5),
              "the exported menu did not turn Start into Stop", str(labels(item, menu)))
        click_item(item, menu, "S_top")
        check(wait_until(lambda: not port_open(), 10), "Stop through the host did not stop it")
        check(wait_until(lambda: labels(item, menu) == MENU_STOPPED, 5),
              "the exported menu did not turn Stop into Start", str(labels(item, menu)))

        # A person's right click on the icon in the panel opens the program's menu, drawn by the
        # panel. The panel needs a moment to draw the new item.
        bar = wait_until(lambda: panel_window(desktop, panel), 10, 0.2)
        check(bar is not None, "the panel shows no window", desktop.log("xfce4-panel"))
        time.sleep(1)
        bar = panel_window(desktop, panel)
        centre = (bar["x"] + bar["width"] // 2, bar["y"] + bar["height"] // 2)
        desktop.click(*centre, button=3)
        time.sleep(1)
        if args.shots:
            shoot_menu(desktop, bar, os.path.join(args.shots, "screenshot-tray-menu-sni.png"))
        # About, Show Server, Start: the separators take no stop.
        desktop.keys("Down", "Down", "Down", "Return")
        check(wait_until(port_open, 10),
              "Start chosen in the panel's menu did not start the server",
              desktop.log("xfce4-panel"))

        status = app.stop(process)
        check(status == 0, f"SIGTERM ended the program with {status}", app.output(process))
    finally:
        app.stop_all()


def shoot_menu(desktop, bar, path):
    """The panel and the menu that opened above it."""
    width, height = 320, 200
    left = max(0, bar["x"] + bar["width"] // 2 - width // 2)
    top = max(0, bar["y"] + bar["height"] - height)
    code, out = desktop.run("import", "-window", "root", "-crop",
                            f"{width}x{height}+{left}+{top}", "+repage", path)
    check(code == 0 and os.path.exists(path), f"import did not save {path}", out)


SCENARIOS = {"sni-menu": scenario_sni_menu}


def main():
    args = scenario_arguments(SCENARIOS, shots="the screenshot")
    enter_namespace()
    return run_scenario(args, "quorvane-tray-menu", SCENARIOS[args.scenario])


if __name__ == "__main__":
    sys.exit(main())
