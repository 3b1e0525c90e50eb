#!/usr/bin/env python3
"""The built-in upload page in headless Chromium at a phone's size (390x844), served by a small
server of Python's own on a free loopback port that stores what is PUT: three files chosen through
the page's file input arrive byte-exact, two at a time at most, and each is shown as received under
the name the server answered; a file over the cap is refused in the page and never sent. The page
fits the phone's width with readable text, and follows a dark colour scheme.

With --qv-serve, the same page as qv-serve --headers --upload-dir serves it on a free loopback
port: three files chosen at the phone's size arrive byte-exact in the upload folder, their progress
shown on the way.

    upload_page_e2e.py --page-tool PATH [--shots DIR] [--keep]
    upload_page_e2e.py --qv-serve PATH [--keep]

PATH is the helper that prints the page (upload_page_print), or qv-serve; with --shots, the page
with its three lines is also saved there as screenshot-upload-page.png.
"""

import argparse
import base64
import http.server
import os
import subprocess
import sys
import threading
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
from quorvane_e2e import check, navigate_retrying, open_browser, run_in_work_dir  # noqa: E402
from quorvane_e2e import wait_until  # noqa: E402

HOST = "127.0.0.1"
UPLOAD_PATH = "/inbox/"
TOKEN = "0123456789abcdef0123456789abcdef"
MAX_MB = 1
WIDTH, HEIGHT = 390, 844
# Each PUT is held this long before its answer, so that a third one at once would be seen.
HOLD_SECONDS = 0.4
# Name on disk: bytes. "b.txt" is taken already, so it is stored as "b (1).txt".
FILES = {
    "a.txt": os.urandom(300_000),
    "b.txt": b"second file\r\n" * 5000,
    "caf\u00e9 & <x>.bin": os.urandom(700_000),
}
# Answered 507 by the server, as a full disk is.
FULL_NAME = "full.txt"
STORED = {"a.txt": "a.txt", "b.txt": "b (1).txt", "caf\u00e9 & <x>.bin": "caf\u00e9 & <x>.bin"}


def free_name(folder, name):
    """`name`, or the first of "stem (1).ext", "stem (2).ext", ... not in `folder`."""
    stem, ext = os.path.splitext(name)
    candidate, number = name, 0
    while os.path.exists(os.path.join(folder, candidate)) and number < 100:
        number += 1
        candidate = f"{stem} ({number}){ext}"
    return candidate


class UploadServer(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, page, folder):
        super().__init__((HOST, 0), UploadHandler)
        self.page = page
        self.folder = folder
        self.lock = threading.Lock()
        self.put_names = []
        self.posts = []
        self.in_flight = 0
        self.most_in_flight = 0


class UploadHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body, content_type="text/plain; charset=utf-8", headers=()):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        if self.path == "/upload.html":
            self.answer(200, self.server.page, "text/html; charset=utf-8")
        else:
            self.answer(404, b"not found\r\n")

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        with self.server.lock:
            self.server.posts.append((self.path, self.headers.get("Content-Type", ""), body))
        self.answer(201, b"<!DOCTYPE html><title>stored</title>", "text/html; charset=utf-8")

    def do_PUT(self):
        server = self.server
        with server.lock:
            server.in_flight += 1
            server.most_in_flight = max(server.most_in_flight, server.in_flight)
        try:
            length = int(self.headers.get("Content-Length", "-1"))
            if not self.path.startswith(UPLOAD_PATH) or length < 0:
                self.answer(400, b"refused\r\n")
                return
            name = urllib.parse.unquote(self.path[len(UPLOAD_PATH):], errors="strict")
            data = self.rfile.read(length)
            if name == FULL_NAME:
                with server.lock:
                    server.put_names.append(name)
                self.answer(507, b"Insufficient Storage\r\n")
                return
            time.sleep(HOLD_SECONDS)
            with server.lock:
                server.put_names.append(name)
                final = free_name(server.folder, name)
                with open(os.path.join(server.folder, final), "wb") as f:
                    f.write(data)
            location = UPLOAD_PATH + urllib.parse.quote(final)
            self.answer(201, (final + "\r\n").encode(), headers=[("Location", location)])
        finally:
            with server.lock:
                server.in_flight -= 1


def print_page(tool, address):
    result = subprocess.run([tool, UPLOAD_PATH, TOKEN, str(MAX_MB), address],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=20)
    check(result.returncode == 0, "the page helper failed", result.stderr.decode())
    return result.stdout


def choose_files(browser, paths):
    """Sets the page's file input to `paths`, as a visitor's choice does (with its change event)."""
    found = browser.call("Runtime.evaluate", {"expression": "document.getElementById('file')"})
    browser.call("DOM.setFileInputFiles",
                 {"files": paths, "objectId": found["result"]["objectId"]})


def lines_shown(browser):
    return browser.evaluate(
        "Array.from(document.querySelectorAll('#files li')).map(li => [li.querySelector('.name')"
        ".textContent, li.lastElementChild.textContent, li.lastElementChild.className])")


def open_phone_browser(work):
    """Headless Chromium with no display, its window the phone's size."""
    env = dict(os.environ)
    env.pop("DISPLAY", None)
    browser = open_browser(work, env)
    browser.call("Emulation.setDeviceMetricsOverride",
                 {"width": WIDTH, "height": HEIGHT, "deviceScaleFactor": 1, "mobile": True})
    return browser


def check_layout(browser):
    """No horizontal scrolling, no text under 16 px, targets at least 48 px high."""
    width = browser.evaluate("document.documentElement.scrollWidth")
    check(width <= WIDTH, f"the page is {width} px wide in a {WIDTH} px window")
    smallest = browser.evaluate(
        "Math.min(...Array.from(document.querySelectorAll('body, body *'))"
        ".filter(e => e.offsetParent !== null && e.textContent.trim())"
        ".map(e => parseFloat(getComputedStyle(e).fontSize)))")
    check(smallest >= 16, f"text of {smallest} px on the page")
    height = browser.evaluate("document.getElementById('file').getBoundingClientRect().height")
    check(height >= 48, f"the file input is {height} px high")


def check_form_without_script(browser, server, address, path):
    """Without script the page's own form posts the chosen file with the token."""
    browser.call("Emulation.setScriptExecutionDisabled", {"value": True})
    error = navigate_retrying(browser, address + "/upload.html")
    check(not error, f"the upload page did not load without script: {error}")
    height = browser.evaluate("document.getElementById('send').getBoundingClientRect().height")
    check(height >= 48, f"the form's button is {height} px high")
    choose_files(browser, [path])
    browser.clear_events()
    browser.click("#send")
    browser.wait_event("Page.loadEventFired", timeout=15)
    check(len(server.posts) == 1, "the form posted", repr(server.posts))
    target, content_type, body = server.posts[0]
    with open(path, "rb") as f:
        data = f.read()
    name = os.path.basename(path).encode()
    check(target == UPLOAD_PATH and content_type.startswith("multipart/form-data; boundary="),
          "the form's post", f"{target} {content_type}")
    check(b'name="token"\r\n\r\n' + TOKEN.encode() + b"\r\n" in body, "the post has no token")
    check(b'name="file"; filename="' + name + b'"' in body and data in body,
          "the post lacks the file", repr(body[:400]))


def run(args, work):
    chosen = os.path.join(work, "chosen")
    folder = os.path.join(work, "inbox")
    os.makedirs(chosen)
    os.makedirs(folder)
    with open(os.path.join(folder, "b.txt"), "wb") as f:
        f.write(b"there before")
    paths = []
    for name, data in FILES.items():
        paths.append(os.path.join(chosen, name))
        with open(paths[-1], "wb") as f:
            f.write(data)
    full = os.path.join(chosen, FULL_NAME)
    with open(full, "wb") as f:
        f.write(b"no room")
    big = os.path.join(chosen, "big.bin")
    with open(big, "wb") as f:
        f.write(b"\0" * (MAX_MB * 1048576 + 1))

    server = UploadServer(b"", folder)
    address = f"http://{HOST}:{server.server_address[1]}"
    server.page = print_page(args.page_tool, address)
    thread = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.1})
    thread.start()
    browser = None
    try:
        browser = open_phone_browser(work)
        error = navigate_retrying(browser, address + "/upload.html")
        check(not error, f"the upload page did not load: {error}")
        check(browser.evaluate("document.title") == "Upload files", "the page's title")
        shown = browser.evaluate("document.body.innerText")
        check(f"at most {MAX_MB} MB per file" in shown, "the page shows no cap", shown)
        check_layout(browser)

        choose_files(browser, paths)
        done = wait_until(
            lambda: len([line for line in lines_shown(browser) if line[2]]) == len(FILES), 30, 0.1)
        lines = lines_shown(browser)
        check(done, "the three files were not all answered in time", repr(lines))
        expected = [[name, f"Received as {STORED[name]}", "ok"] for name in FILES]
        check(lines == expected, "the page's lines", repr(lines))
        for name, data in FILES.items():
            with open(os.path.join(folder, STORED[name]), "rb") as f:
                check(f.read() == data, f"{STORED[name]} did not arrive byte-exact")
        with open(os.path.join(folder, "b.txt"), "rb") as f:
            check(f.read() == b"there before", "the file there before was changed")
        check(server.most_in_flight == 2, f"{server.most_in_flight} uploads at once, not 2")
        check(browser.evaluate("document.getElementById('total').value") == 1,
              "the total bar is not full")
        check_layout(browser)
        if args.shots:
            shot = browser.call("Page.captureScreenshot", {"format": "png"})
            with open(os.path.join(args.shots, "screenshot-upload-page.png"), "wb") as f:
                f.write(base64.b64decode(shot["data"]))

        # A file over the cap is refused before it is sent; a refusal of the server is explained.
        choose_files(browser, [big, full])
        answered = wait_until(
            lambda: all(line[2] for line in lines_shown(browser)[len(FILES):]), 10, 0.1)
        lines = lines_shown(browser)[len(FILES):]
        check(answered and lines == [
            ["big.bin", f"Not sent: larger than the server takes (at most {MAX_MB} MB)", "bad"],
            [FULL_NAME, "Refused (507): the server's disk is too full", "bad"],
        ], "the refused files' lines", repr(lines))
        check(sorted(server.put_names) == sorted([*FILES, FULL_NAME]), "PUTs made",
              repr(server.put_names))

        browser.call("Emulation.setEmulatedMedia",
                     {"features": [{"name": "prefers-color-scheme", "value": "dark"}]})
        dark = browser.evaluate("getComputedStyle(document.body).backgroundColor")
        check(dark == "rgb(18, 18, 18)", "the dark scheme is not followed", dark)
        check_form_without_script(browser, server, address, paths[0])
        browser.close()
        browser = None
    finally:
        if browser:
            browser.close()
        server.shutdown()
        server.server_close()
        thread.join(timeout=10)


# Chosen for the run against qv-serve: large enough that a throttled upload shows its progress.
SERVED_FILES = {
    "photo.jpg": os.urandom(1_500_000),
    "notes \u00e9t\u00e9.txt": b"notes\r\n" * 100_000,
    "clip.bin": os.urandom(900_000),
}
# Bytes a second the browser's uploads are held to, so that they take a second or two.
UPLOAD_THROUGHPUT = 2_000_000


def run_qv_serve(args, work):
    from upload_e2e import Server  # noqa: E402

    chosen = os.path.join(work, "chosen")
    os.makedirs(chosen)
    paths = []
    for name, data in SERVED_FILES.items():
        paths.append(os.path.join(chosen, name))
        with open(paths[-1], "wb") as f:
            f.write(data)
    folder = os.path.join(work, "site", "root", "inbox")
    server = Server(args.qv_serve, work, "site", folder)
    browser = None
    try:
        browser = open_phone_browser(work)
        browser.call("Network.enable")
        browser.call("Network.emulateNetworkConditions",
                     {"offline": False, "latency": 0, "downloadThroughput": -1,
                      "uploadThroughput": UPLOAD_THROUGHPUT})
        error = navigate_retrying(browser, server.base + "/upload.html")
        check(not error, f"qv-serve's upload page did not load: {error}")
        check(browser.evaluate("document.title") == "Upload files", "the page's title")
        check_layout(browser)
        # What the page shows on the way, sampled often: the bars' values and whether they show.
        browser.evaluate(
            "window.seen = {bars: [], total: [], shown: false}; setInterval(() => {"
            " document.querySelectorAll('#files progress').forEach(b => seen.bars.push(b.value));"
            " seen.total.push(document.getElementById('total').value);"
            " seen.shown = seen.shown || !document.getElementById('progress').hidden; }, 10)")
        choose_files(browser, paths)
        done = wait_until(
            lambda: len([line for line in lines_shown(browser) if line[2]]) == len(SERVED_FILES),
            60, 0.1)
        lines = lines_shown(browser)
        check(done, "the three files were not all answered in time", repr(lines))
        expected = [[name, f"Received as {name}", "ok"] for name in SERVED_FILES]
        check(lines == expected, "the page's lines", repr(lines))
        for name, data in SERVED_FILES.items():
            with open(os.path.join(folder, name), "rb") as f:
                check(f.read() == data, f"{name} did not arrive byte-exact")
        check(sorted(os.listdir(folder)) == sorted(SERVED_FILES), "the upload folder holds",
              repr(os.listdir(folder)))
        seen = browser.evaluate("seen")
        check(seen["shown"], "the progress was never shown")
        check(any(0 < value < 1 for value in seen["bars"]), "no file's bar showed progress")
        check(any(0 < value < 1 for value in seen["total"]), "the total bar showed no progress")
        check(browser.evaluate("document.getElementById('total').value") == 1,
              "the total bar is not full")
        check_layout(browser)
        browser.close()
        browser = None
    finally:
        if browser:
            browser.close()
        server.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--page-tool")
    parser.add_argument("--qv-serve", help="run the page as qv-serve serves it")
    parser.add_argument("--shots", help="also save screenshot-upload-page.png here")
    parser.add_argument("--keep", action="store_true", help="keep the temporary directory")
    args = parser.parse_args()
    if bool(args.page_tool) == bool(args.qv_serve):
        parser.error("give one of --page-tool and --qv-serve")
    if args.qv_serve:
        args.qv_serve = os.path.abspath(args.qv_serve)
        args.scenario = "upload-page-qv-serve"
        return run_in_work_dir(args, {args.scenario: run_qv_serve})
    args.page_tool = os.path.abspath(args.page_tool)
    if args.shots:
        args.shots = os.path.abspath(args.shots)
    args.scenario = "upload-page"
    return run_in_work_dir(args, {args.scenario: run})


if __name__ == "__main__":
    sys.exit(main())
