#!/usr/bin/env python3
"""Answers with HTTP headers in headless Chromium and curl: qv-serve with --headers (and
--listing and --zip) on a port other than 80 of a private network namespace, serving the sample
site, a page with module scripts, a UTF-8 page without a declared charset and a listed folder
downloaded as ZIP; and curl's chunked guestbook post and absolute-form target.

    http_headers_e2e.py --qv-serve PATH --site-dir DIR [--keep]
"""

import argparse
import filecmp
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
from quorvane_e2e import check, curl_with_head, die_with_parent, enter_namespace  # noqa: E402
from quorvane_e2e import show  # noqa: E402
from quorvane_e2e import navigate_retrying, open_browser, run_in_work_dir, wait_until  # noqa: E402

PORT = 8080
HOST = "127.0.0.1"
BASE = f"http://{HOST}:{PORT}"

UTF8_TEXT = "Caf\u00e9 \u2013 \u65e5\u672c\u8a9e \u00fcber"
PAGES = {
    "module.html": (
        '<!DOCTYPE html>\n<html><head><title>module</title>\n'
        '<script type="module" src="js/main.mjs"></script></head>\n'
        '<body><p id="out">not run</p></body></html>\n'
    ),
    "js/main.mjs": (
        'import { word } from "./word.mjs";\n'
        'document.getElementById("out").textContent = word;\n'
    ),
    "js/word.mjs": 'export const word = "module ran";\n',
    # No <meta charset>: the header alone tells the browser how to read the bytes.
    "utf8 page.html": f'<!DOCTYPE html>\n<html><body><p id="t">{UTF8_TEXT}</p></body></html>\n',
    "files/a b#c.txt": "listed",
    "album/one.txt": "first",
    "album/deep/two \u00e9.txt": "second",
}


def curl_post(path, form_file, *options):
    """Posts the file's bytes with curl, which sends them chunked when told so by a header."""
    answer = curl_with_head(BASE + path, *options, "--data-binary", f"@{form_file}")
    return answer.decode("cp1252")


def check_http_edges(app, work):
    """A chunked submission stores its fields; another coding is refused and stores nothing; an
    absolute-form target is served as its path."""
    form_file = os.path.join(work, "form.txt")
    with open(form_file, "wb") as f:
        f.write(b"name=Chunky&e-mail=c@example.org&comment=Sent+in+chunks&send=OK")
    store = os.path.join(app, "guestbook.ini")
    # Waiting for a "100 Continue" that never comes, curl sends the body after the head, as a
    # slow client would.
    answer = curl_post("/GUESTBOOK.CGI", form_file, "-H", "Transfer-Encoding: chunked",
                       "-H", "Expect: 100-continue", "--expect100-timeout", "0.3")
    check(answer.startswith("HTTP/1.1 200 OK\r\n"), "the chunked post was not answered", answer)
    check("Sent in chunks" in answer, "the guestbook page lacks the chunked entry", answer)
    with open(store, "rb") as f:
        stored = f.read().decode("cp1252")
    check("Chunky" in stored and "Sent in chunks" in stored, "the entry lost its fields", stored)

    answer = curl_post("/GUESTBOOK.CGI", form_file, "-H", "Transfer-Encoding: gzip, chunked")
    check(answer.startswith("HTTP/1.1 501 Not Implemented\r\n"), "another coding got", answer)
    with open(store, "rb") as f:
        check(f.read().decode("cp1252") == stored, "a refused post changed the store")

    result = subprocess.run(
        ["curl", "-s", "-i", "--max-time", "15", "--request-target",
         "http://example.invalid/utf8%20page.html", f"{BASE}/"],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=20)
    answer = result.stdout.decode("utf-8", errors="replace")
    check(answer.startswith("HTTP/1.1 200 OK\r\n") and UTF8_TEXT in answer,
          "the absolute-form target was not served as its path", answer)


def check_zip_download(browser, root, work):
    """The listing's "Download this folder as ZIP" link, clicked, saves an archive that unzip
    finds sound, which holds the folder's files byte for byte, and is what curl gets too."""
    downloads = os.path.join(work, "downloads")
    os.makedirs(downloads)
    browser.call("Browser.setDownloadBehavior",
                 {"behavior": "allow", "downloadPath": downloads, "eventsEnabled": True},
                 session=False)
    navigate(browser, "/album/")
    browser.clear_events()
    clicked = browser.evaluate(
        "(() => { const a = [...document.links].find("
        "l => l.textContent === 'Download this folder as ZIP');"
        " if (!a) return ''; a.click(); return a.getAttribute('href'); })()")
    check(clicked == "/album/?zip", "the listing has no ZIP link", repr(clicked))
    saved = os.path.join(downloads, "album.zip")
    state = "inProgress"
    deadline = time.monotonic() + 30
    while state == "inProgress" and time.monotonic() < deadline:
        state = browser.wait_event("Browser.downloadProgress", timeout=30).get("state")
    check(state == "completed", f"the download ended {state}")
    check(os.path.isfile(saved), "the browser saved no album.zip", str(os.listdir(downloads)))
    tested = subprocess.run(["unzip", "-t", saved], capture_output=True, timeout=30)
    check(tested.returncode == 0, "unzip -t finds the archive unsound", show(tested.stdout))
    unpacked = os.path.join(work, "unpacked")
    subprocess.run(["unzip", "-q", saved, "-d", unpacked], check=True, timeout=30)
    for name in ("one.txt", "deep/two \u00e9.txt"):
        check(filecmp.cmp(os.path.join(root, "album", name), os.path.join(unpacked, name),
                          shallow=False), f"{name} differs in the archive")
    head, _, body = curl_with_head(BASE + "/album/?zip").partition(b"\r\n\r\n")
    check(b'Content-Disposition: attachment; filename="album.zip"\r\n' in head + b"\r\n",
          "curl's archive is not named album.zip", show(head))
    with open(saved, "rb") as f:
        check(f.read() == body, "curl got another archive than the browser")


def navigate(browser, path):
    error = navigate_retrying(browser, BASE + path)
    check(not error, f"{path} did not load: {error}")


def run(args, work):
    root = os.path.join(work, "root")
    app = os.path.join(work, "app")
    os.makedirs(app)
    os.makedirs(root)
    for name in ("index.html", "addguest.html"):
        shutil.copy(os.path.join(args.site_dir, name), root)
    for name, text in PAGES.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)

    server = subprocess.Popen(
        [args.qv_serve, "--port", str(PORT), "--root", root, "--appdir", app,
         "--counter", "--guestbook", "--headers", "--listing", "--zip"],
        stdout=subprocess.PIPE,
        stderr=subprocess.STDOUT,
        preexec_fn=die_with_parent,
    )
    browser = None
    try:
        line = server.stdout.readline().decode()
        check(line.startswith(f"listening on {PORT}"), "qv-serve did not listen", line)

        # curl needs no special flag: a status line and headers come first.
        head = curl_with_head(BASE + "/utf8%20page.html").decode("utf-8", errors="replace")
        check(head.startswith("HTTP/1.1 200 OK\r\n"), "curl got no status line", head)
        check("Content-Type: text/html; charset=utf-8\r\n" in head, "no UTF-8 charset", head)
        check_http_edges(app, work)

        env = dict(os.environ)
        env.pop("DISPLAY", None)
        browser = open_browser(work, env)

        navigate(browser, "/")
        shown = browser.evaluate("document.body.innerText")
        check("visitor number" in shown, "the sample site's index shows no counter", shown)
        check("$ip" not in shown and "$counter" not in shown, "a placeholder was not filled", shown)

        navigate(browser, "/module.html")
        ran = wait_until(
            lambda: browser.evaluate("document.getElementById('out').textContent") == "module ran",
            10,
        )
        check(ran, "the module script did not run",
              browser.evaluate("document.getElementById('out').textContent"))

        navigate(browser, "/utf8%20page.html")
        text = browser.evaluate("document.getElementById('t').textContent")
        check(text == UTF8_TEXT, "the UTF-8 page shows other characters", repr(text))
        check(browser.evaluate("document.characterSet") == "UTF-8", "the page is not read as UTF-8")

        # A listing's link reaches its awkward name.
        navigate(browser, "/files/")
        browser.clear_events()
        browser.evaluate("document.querySelector('a[href^=\"a%20b\"]').click()")
        browser.wait_event("Page.loadEventFired", timeout=15)
        check(browser.evaluate("document.body.innerText.trim()") == "listed",
              "the listing's link did not reach its file")
        check_zip_download(browser, root, work)
        browser.close()
        browser = None
    finally:
        if browser:
            browser.close()
        if server.poll() is None:
            server.terminate()
            try:
                server.wait(timeout=10)
            except subprocess.TimeoutExpired:
                server.kill()
                server.wait(timeout=10)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--qv-serve", required=True)
    parser.add_argument("--site-dir", required=True)
    parser.add_argument("--keep", action="store_true", help="keep the temporary directory")
    args = parser.parse_args()
    args.qv_serve = os.path.abspath(args.qv_serve)
    args.site_dir = os.path.abspath(args.site_dir)
    # The script's one scenario, run as the others' are.
    args.scenario = "http-headers"
    enter_namespace()
    return run_in_work_dir(args, {args.scenario: run})


if __name__ == "__main__":
    sys.exit(main())
