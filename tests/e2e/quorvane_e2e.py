#!/usr/bin/env python3
"""End-to-end checks of the desktop program: the real binary on port 80 of a private network
namespace, driven with curl, headless Chromium and a second start under Xvfb.

    quorvane_e2e.py --app-dir DIR --data-dir DIR SCENARIO

DIR of --app-dir is the build's application directory (the binary and the sample site); each
scenario runs on a copy of it in a temporary directory. Outside a private network namespace the
script enters a new one first (`unshare -n`, or `unshare -rn` when not root) and brings up `lo`.
"""

import argparse
import ctypes
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import devtools  # noqa: E402

IN_NAMESPACE = "QV_E2E_NETNS"
APP_FILES = ("quorvane", "index.html", "addguest.html")
PORT = 80
HOST = "127.0.0.1"

SETTINGS = (
    "[Quorvane Options]\r\n"
    "ServerRoot={root}\r\n"
    "Logging=1\r\n"
    "Guestbook=1\r\n"
    "Counter=1\r\n"
    "Minimized=1\r\n"
    "TempOffline=0\r\n"
    "ActivateOnStart=1\r\n"
    "\r\n"
)

GUEST_ENTRY_A = (
    b"<b><u>Name:</u></b>&nbsp;&nbsp;A&nbsp;&nbsp;&nbsp;<b><u>E-Mail:</u></b>&nbsp;&nbsp;"
    b"<a href=mailto:b>b</a><br><br><b><u>Comment:</u></b><br>c<br><br><br><br>"
)


class Failure(Exception):
    pass


def check(condition, what, detail=""):
    if not condition:
        raise Failure(what + (f"\n{detail}" if detail else ""))


def die_with_parent():
    """Run in a child before exec: it is killed when this script ends, however it ends."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


def wait_until(predicate, timeout, step=0.05):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(step)


def port_open(port=PORT):
    try:
        with socket.create_connection((HOST, port), timeout=1):
            return True
    except OSError:
        return False


def hold_port(port=PORT):
    """A listener on `port`, so that the program's start fails for a port in use."""
    holder = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    holder.bind(("0.0.0.0", port))
    holder.listen(1)
    return holder


def curl(path, *extra, timeout=15):
    """The raw answer: the server sends no status line, so curl reads it as HTTP/0.9."""
    result = subprocess.run(
        ["curl", "--http0.9", "-s", "--max-time", str(timeout), *extra, f"http://{HOST}{path}"],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        timeout=timeout + 5,
    )
    check(result.returncode == 0, f"curl {path} exited with {result.returncode}", result.stderr)
    return result.stdout


def curl_with_head(url, *options):
    """The answer to `url` (a GET unless `options` say otherwise) with its status line and headers
    first, for a server that sends them."""
    result = subprocess.run(
        ["curl", "-s", "-i", "--max-time", "15", *options, url],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        timeout=20,
    )
    check(result.returncode == 0, f"curl {url} exited with {result.returncode}", result.stderr)
    return result.stdout


def show(data):
    return repr(data[:2000])


class App:
    """A copy of the application directory in a temporary directory, and the program run from it."""

    def __init__(self, source_dir, work_dir, server_root=None):
        # The program and its sample site only: stores a run in the build's folder left stay out.
        self.dir = os.path.join(work_dir, "app")
        os.makedirs(self.dir)
        for name in APP_FILES:
            shutil.copy2(os.path.join(source_dir, name), self.dir)
        self.binary = os.path.join(self.dir, "quorvane")
        self.settings_text = SETTINGS.format(root=server_root or self.dir).encode()
        self.write("Quorvane.ini", self.settings_text)
        # The instance lock lives in the runtime directory: a private one keeps a desktop's own
        # running instance out of the test, and the test out of it.
        self.runtime_dir = os.path.join(work_dir, "runtime")
        os.makedirs(self.runtime_dir, mode=0o700, exist_ok=True)
        self.work_dir = work_dir
        self.runs = 0
        self.processes = []

    def path(self, name):
        return os.path.join(self.dir, name)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)

    def environment(self, platform="offscreen", display=None):
        env = dict(os.environ)
        env.update(
            QT_QPA_PLATFORM=platform,
            XDG_RUNTIME_DIR=self.runtime_dir,
            HOME=self.work_dir,
            LC_ALL="C.UTF-8",
        )
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        if display:
            env["DISPLAY"] = display
        if platform == "xcb" and "ASAN_OPTIONS" in env:
            # libxkbcommon-x11 hands strndup a keymap name that is not NUL-terminated, which
            # strict string checks report at the connection to the display.
            env["ASAN_OPTIONS"] += ":strict_string_checks=0"
            # The platform theme's D-Bus connection leaks in libdbus.
            suppressions = os.path.join(HERE, "xcb_lsan.supp")
            env["LSAN_OPTIONS"] = ":".join(
                filter(None, [env.get("LSAN_OPTIONS"), f"suppressions={suppressions}"])
            )
        return env

    def start(self, platform="offscreen", display=None):
        self.runs += 1
        log = open(os.path.join(self.work_dir, f"quorvane-{self.runs}.log"), "wb")
        process = subprocess.Popen(
            [self.binary],
            cwd=self.work_dir,
            env=self.environment(platform, display),
            stdin=subprocess.DEVNULL,
            stdout=log,
            stderr=subprocess.STDOUT,
            preexec_fn=die_with_parent,
        )
        process.log_path = log.name
        log.close()
        self.processes.append(process)
        return process

    def start_serving(self, port=PORT):
        process = self.start()
        ready = wait_until(lambda: process.poll() is not None or port_open(port), 20)
        check(process.poll() is None, "the program ended at start", self.output(process))
        check(ready, f"the program did not listen on port {port} within 20 s",
              self.output(process))
        return process

    def stop(self, process, timeout=15):
        """SIGTERM, then the exit status (None when it had to be killed)."""
        if process.poll() is None:
            process.send_signal(signal.SIGTERM)
        try:
            return process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait(timeout=10)
            return None

    def output(self, process):
        with open(process.log_path, "rb") as f:
            return f.read().decode(errors="replace")[-4000:]

    def stop_all(self):
        for process in self.processes:
            if process.poll() is None:
                process.kill()
                process.wait(timeout=10)


def counter_of(app):
    """The count in counter.ini (" 42 " and CR LF)."""
    text = app.read("counter.ini")
    check(re.fullmatch(rb" \d+ \r\n", text) is not None, "counter.ini holds no whole count",
          show(text))
    return int(text)


def log_targets(app):
    """The requested page of each line of Log.log; each line ends with CR LF."""
    data = app.read("Log.log")
    check(data.endswith(b"\r\n"), "Log.log does not end with CR LF", show(data[-200:]))
    targets = []
    for line in data[:-2].split(b"\r\n"):
        match = re.search(rb"; 127\.0\.0\.1; .*; requested page: (.*)$", line)
        check(match is not None, "a log line without address or page", show(line))
        targets.append(match.group(1).decode())
    return targets


# ---- Scenarios ----


def scenario_curl(args, work):
    """Byte-exact answers to curl, the stores, the exit on SIGTERM and a restart that goes on."""
    site = os.path.join(work, "site")
    shutil.copytree(os.path.join(HERE, "site"), site)
    app = App(args.app_dir, work, server_root=site)
    try:
        check(not port_open(), "something already listens on port 80 in the namespace")
        first = app.start_serving()
        requested = []

        def page(number):
            return (
                "<html><body>\n"
                "<p>Served from http://127.0.0.1/ (127.0.0.1, 127.0.0.1).</p>\n"
                f"<p>Visitor  {number}, shown again as  {number}.</p>\n"
                "</body></html>\n"
                "\r\n"
            ).encode()

        for number, target in ((1, "/"), (2, "/index.html")):
            answer = curl(target)
            requested.append(target)
            check(answer == page(number), f"{target} as visit {number}", show(answer))

        with open(os.path.join(args.data_dir, "not_found_page.html"), "rb") as f:
            not_found = f.read() + b"\r\n"
        for target in ("/missing.html", "/sub/none.htm"):
            answer = curl(target)
            requested.append(target)
            check(answer == not_found, f"{target} is not the not-found page", show(answer))

        posted = curl("/GUESTBOOK.CGI", "--data", "name=A&e-mail=b&comment=c&send=OK")
        requested.append("/GUESTBOOK.CGI")
        check(GUEST_ENTRY_A in posted, "the guestbook answer lacks the entry", show(posted))
        check(b'<a href="http://127.0.0.1/addguest.html">' in posted, "the guestbook's links",
              show(posted))
        check(app.read("guestbook.ini") == GUEST_ENTRY_A + b"\r\n", "guestbook.ini",
              show(app.read("guestbook.ini")))
        again = curl("/guestbook.html")
        requested.append("/guestbook.html")
        check(again == posted, "guestbook.html differs from the answer to the post", show(again))

        status = app.stop(first)
        check(status == 0, f"SIGTERM ended the program with {status}", app.output(first))
        check(app.read("Quorvane.ini") == app.settings_text, "the saved settings file",
              show(app.read("Quorvane.ini")))
        check(log_targets(app) == requested, "Log.log holds one line per request",
              f"{log_targets(app)} != {requested}")
        check(counter_of(app) == 2, "counter.ini after two visits", show(app.read("counter.ini")))

        # The next run reads the stores the last one left.
        second = app.start_serving()
        answer = curl("/")
        check(answer == page(3), "the counter goes on after a restart", show(answer))
        check(GUEST_ENTRY_A in curl("/guestbook.html"), "the guestbook keeps its entry")
        status = app.stop(second)
        check(status == 0, f"SIGTERM ended the second run with {status}", app.output(second))
        check(log_targets(app) == requested + ["/", "/guestbook.html"], "Log.log after the restart")
    finally:
        app.stop_all()


def chromium_command(profile):
    command = [
        "chromium",
        f"--user-data-dir={profile}",
        "--headless",
        "--disable-gpu",
        "--disable-quic",
        "--no-first-run",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--disable-dev-shm-usage",
    ]
    if os.geteuid() == 0:
        command.append("--no-sandbox")
    return command


def open_browser(work, env):
    """Headless Chromium with a fresh profile in `work`, driven over DevTools, with a page open."""
    browser = devtools.Browser(
        chromium_command(tempfile.mkdtemp(prefix="cdp-", dir=work)),
        env,
        os.path.join(work, "chromium.log"),
    )
    browser.open_page()
    return browser


def navigate_retrying(browser, url):
    """Loads `url`; returns the last error, empty once it loaded. A fresh profile's first load may
    fail before any request; the next try goes through."""
    error = ""
    for _ in range(4):
        error = browser.navigate(url)
        if not error:
            break
    return error


def scenario_browser(args, work):
    """The sample site from the application directory in headless Chromium."""
    app = App(args.app_dir, work)
    env = app.environment()
    browser = None
    try:
        server = app.start_serving()

        # The stores beside the program are never served, though they lie in the server directory.
        with open(os.path.join(args.data_dir, "not_found_page.html"), "rb") as f:
            not_found = f.read() + b"\r\n"
        for store in ("/Quorvane.ini", "/quorvane", "/counter.ini", "/Log.log"):
            answer = curl(store)
            check(answer == not_found, f"{store} was served", show(answer))

        # The first load of a fresh profile may fail before any request; --dump-dom then prints
        # nothing, and the next try goes through.
        dom = ""
        for attempt in range(4):
            profile = tempfile.mkdtemp(prefix="dump-", dir=work)
            try:
                result = subprocess.run(
                    chromium_command(profile) + ["--dump-dom", f"http://{HOST}/"],
                    env=env,
                    stdout=subprocess.PIPE,
                    stderr=subprocess.DEVNULL,
                    timeout=40,
                )
            except subprocess.TimeoutExpired:
                continue
            dom = result.stdout.decode("utf-8", errors="replace")
            if "</html>" in dom:
                break
        check("</html>" in dom, "chromium --dump-dom printed no page")
        match = re.search(r"You are visitor number <b> (\d+)</b>", dom)
        check(match is not None, "the index page shows no counter", dom)
        check(int(match.group(1)) == counter_of(app), "the page shows the stored count", dom)
        check("http://127.0.0.1/" in dom and "$ip" not in dom, "$ip was not filled", dom)

        browser = open_browser(work, env)
        error = ""
        for attempt in range(4):
            error = browser.navigate(f"http://{HOST}/addguest.html")
            if not error and browser.evaluate("!!document.querySelector('input[name=send]')"):
                break
        check(not error, f"addguest.html did not load: {error}")
        # The field for robots is an ordinary text field that a person neither sees nor reaches.
        trap = browser.evaluate(
            "(() => { const f = document.querySelector('input[name=website]');"
            " const r = f.getBoundingClientRect();"
            " return [f.type, f.value, f.tabIndex, r.right <= 0 || r.bottom <= 0,"
            " document.querySelector('label[for=website]').textContent]; })()"
        )
        check(trap == ["text", "", -1, True, "Leave this empty"], f"the form's trap field is {trap}")

        # The browser percent-encodes all but letters, digits and "*-._"; the entry decodes the
        # escapes of its table and "+". The markup arrives as "%3Ci%3E", which stays as it is.
        name, email, comment = "Anna Lee", "anna(at)example.org", 'Hi & "bye" / ok?! '
        browser.type_into("#name", name)
        browser.type_into("#e-mail", email)
        browser.type_into("#comment", comment + "<i>x</i>")
        browser.clear_events()
        browser.click("input[name=send]")
        browser.wait_event("Page.loadEventFired", timeout=20)
        location = browser.evaluate("location.pathname")
        check(location == "/GUESTBOOK.CGI", f"the form went to {location}")
        expected = f"Name:  {name}   E-Mail:  {email}\n\nComment:\n{comment}"
        shown = browser.evaluate("document.body.innerText").replace("\u00a0", " ")
        check(expected in shown, "the answer to the form shows the entry", shown)
        link = browser.evaluate("document.querySelector('a[href^=\"mailto:\"]').href")
        check(link == f"mailto:{email}", f"the e-mail link is {link}")
        stored = app.read("guestbook.ini")
        check(stored.count(b"\r\n") == 1 and b"Anna Lee" in stored,
              "the clicked form was stored once", show(stored))

        check(not browser.navigate(f"http://{HOST}/guestbook.html"), "guestbook.html did not load")
        shown = browser.evaluate("document.body.innerText").replace("\u00a0", " ")
        check(expected in shown, "guestbook.html shows the entry", shown)
        check(browser.evaluate("document.querySelectorAll('i, script').length") == 0,
              "markup from the form became elements")
        browser.close()
        browser = None

        status = app.stop(server)
        check(status == 0, f"SIGTERM ended the program with {status}", app.output(server))
        targets = log_targets(app)
        for target in ("/", "/addguest.html", "/GUESTBOOK.CGI", "/guestbook.html"):
            check(target in targets, f"Log.log lacks {target}", str(targets))
    finally:
        if browser:
            browser.close()
        app.stop_all()


def free_display():
    """A display number from 99 on that no lock file or socket in /tmp holds."""
    for number in range(99, 200):
        if not os.path.exists(f"/tmp/.X{number}-lock") and not os.path.exists(
            f"/tmp/.X11-unix/X{number}"
        ):
            return number
    raise Failure("no free X display number between 99 and 199")


def start_xvfb(work):
    """Xvfb on an explicit free display, once its socket answers; tries the next on a clash."""
    for attempt in range(5):
        number = free_display()
        log = open(os.path.join(work, f"xvfb-{number}.log"), "wb")
        xvfb = subprocess.Popen(
            # Without -noreset the server resets when its last client (the probe below) leaves,
            # and a client that connects during the reset is refused.
            ["Xvfb", f":{number}", "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset"],
            stdin=subprocess.DEVNULL,
            stdout=log,
            stderr=subprocess.STDOUT,
            preexec_fn=die_with_parent,
        )
        log.close()
        display = f":{number}"

        def answers():
            if xvfb.poll() is not None:
                return True
            probe = subprocess.run(
                ["xdotool", "getdisplaygeometry"],
                env=dict(os.environ, DISPLAY=display),
                stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL,
                timeout=10,
            )
            return probe.returncode == 0

        if wait_until(answers, 10, 0.1) and xvfb.poll() is None:
            return xvfb, display
        if xvfb.poll() is None:
            xvfb.kill()
        xvfb.wait(timeout=10)
    raise Failure("Xvfb did not start")


def xdotool(display, *arguments, timeout=15):
    result = subprocess.run(
        ["xdotool", *arguments],
        env=dict(os.environ, DISPLAY=display),
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        timeout=timeout,
    )
    return result.returncode, result.stdout.decode().split()


def scenario_second_instance(args, work):
    """A second start while one runs shows its box on the display, ends once it is answered, and
    leaves the first serving."""
    site = os.path.join(work, "site")
    shutil.copytree(os.path.join(HERE, "site"), site)
    app = App(args.app_dir, work, server_root=site)
    xvfb = None
    try:
        xvfb, display = start_xvfb(work)
        first = app.start_serving()
        check(b"Visitor  1," in curl("/"), "the first instance serves")
        settings_before = app.read("Quorvane.ini")

        second = app.start(platform="xcb", display=display)
        # The box is the only window the second instance shows.
        windows = []
        deadline = time.monotonic() + 20
        while not windows and time.monotonic() < deadline and second.poll() is None:
            _, windows = xdotool(
                display, "search", "--onlyvisible", "--pid", str(second.pid), "--name", "."
            )
            if not windows:
                time.sleep(0.1)
        check(second.poll() is None, "the second start ended without showing its box",
              app.output(second))
        check(len(windows) == 1, f"the second start shows {len(windows)} windows",
              app.output(second))
        _, title = xdotool(display, "getwindowname", windows[0])
        check(title == ["Quorvane"], f"the box is titled {title}")
        code, geometry = xdotool(display, "getwindowgeometry", "--shell", windows[0])
        check(code == 0, "the box's geometry")
        size = dict(item.split("=") for item in geometry)
        check(int(size["WIDTH"]) < 600 and int(size["HEIGHT"]) < 300,
              f"the window is not a message box: {size}")

        # While the box waits, the first instance goes on serving.
        check(b"Visitor  2," in curl("/"), "the first instance serves while the box is up")

        xdotool(display, "windowfocus", "--sync", windows[0])
        xdotool(display, "key", "Return")
        check(wait_until(lambda: second.poll() is not None, 10), "OK did not end the second start")
        check(second.returncode == 0, f"the second start ended with {second.returncode}",
              app.output(second))
        check(app.read("Quorvane.ini") == settings_before, "the second start wrote the settings")

        check(b"Visitor  3," in curl("/"), "the first instance serves after the second ended")
        status = app.stop(first)
        check(status == 0, f"SIGTERM ended the first instance with {status}", app.output(first))
        check(log_targets(app) == ["/", "/", "/"], "only the first instance logged",
              str(log_targets(app)))
    finally:
        app.stop_all()
        if xvfb and xvfb.poll() is None:
            xvfb.terminate()
            try:
                xvfb.wait(timeout=10)
            except subprocess.TimeoutExpired:
                xvfb.kill()
                xvfb.wait(timeout=10)


SCENARIOS = {
    "curl": scenario_curl,
    "browser": scenario_browser,
    "second-instance": scenario_second_instance,
}


def enter_namespace():
    """Re-runs this script in a new network namespace with only a loopback device that is up."""
    if os.environ.get(IN_NAMESPACE) == "1":
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True, timeout=10)
        return
    unshare = ["unshare", "-n"] if os.geteuid() == 0 else ["unshare", "-rn"]
    env = dict(os.environ, **{IN_NAMESPACE: "1"})
    # The script that was started, which may be another one that imports this function.
    os.execvpe(unshare[0], unshare + [sys.executable, os.path.abspath(sys.argv[0])] + sys.argv[1:],
               env)


def scenario_arguments(scenarios, shots=None):
    """The arguments of every end-to-end script: the program's folders, --keep and the scenario
    out of `scenarios`; with `shots`, what the script's pictures are, also --shots DIR, where it
    saves them for the documentation."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--app-dir", required=True)
    parser.add_argument("--data-dir", required=True)
    parser.add_argument("--keep", action="store_true", help="keep the temporary directory")
    if shots:
        parser.add_argument("--shots", help=f"also save {shots} for the documentation here")
    parser.add_argument("scenario", choices=sorted(scenarios))
    args = parser.parse_args()
    args.app_dir = os.path.abspath(args.app_dir)
    args.data_dir = os.path.abspath(args.data_dir)
    if getattr(args, "shots", None):
        args.shots = os.path.abspath(args.shots)
    return args


def run_in_work_dir(args, scenarios):
    """Runs the chosen scenario of `scenarios` in a temporary directory of its own; returns the
    exit status."""
    work = tempfile.mkdtemp(prefix=f"quorvane-e2e-{args.scenario}-")
    try:
        scenarios[args.scenario](args, work)
    except Failure as failure:
        print(f"FAILED {args.scenario}: {failure}", file=sys.stderr)
        print(f"(files in {work})" if args.keep else "", file=sys.stderr)
        return 1
    except Exception:
        traceback.print_exc()
        return 1
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)
    print(f"passed {args.scenario}")
    return 0


def main():
    args = scenario_arguments(SCENARIOS)
    enter_namespace()
    return run_in_work_dir(args, SCENARIOS)


if __name__ == "__main__":
    sys.exit(main())
