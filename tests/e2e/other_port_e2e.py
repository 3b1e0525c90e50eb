#!/usr/bin/env python3
"""The desktop program on port 8080 of a private network namespace, in headless Chromium: the
settings file names the port after "ActivateOnStart", the sample site's pages and the guestbook's
own links are followed by clicks, the form is submitted by a click, and every page answers 200
with every link keeping the port.

    other_port_e2e.py --app-dir DIR --data-dir DIR browser-8080

Inside the namespace the machine's address (`$ip`) is 127.0.0.1, so the pages name
127.0.0.1:8080.
"""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import quorvane_e2e  # noqa: E402
from quorvane_e2e import App, check, curl_with_head, navigate_retrying, open_browser  # noqa: E402
from quorvane_e2e import port_open, show  # noqa: E402

PORT = 8080
HOST = "127.0.0.1"
BASE = f"http://{HOST}:{PORT}"

# The settings as the program writes them back: the port after the nine lines, so the line that
# starts the server comes before it.
SETTINGS_8080 = quorvane_e2e.SETTINGS.replace(
    "ActivateOnStart=1\r\n\r\n", "ActivateOnStart=1\r\nPort=8080\r\n\r\n"
)


def page_state(browser):
    """The page's address, its answer's status and every link's resolved target."""
    return browser.evaluate(
        "[location.href,"
        " performance.getEntriesByType('navigation')[0].responseStatus,"
        " Array.from(document.links, a => a.href)]"
    )


def expect_page(browser, path, visited):
    """The page now shown is PATH, answered 200, with every web link on port 8080 (an entry's
    e-mail link is no web link)."""
    url, status, links = page_state(browser)
    visited.append((url, status))
    check(url == BASE + path, f"the browser shows {url}, not {BASE}{path}")
    check(status == 200, f"{url} answered {status}")
    for link in links:
        if link.startswith("http"):
            check(link.startswith(BASE + "/"), f"{url} links to {link}, leaving port {PORT}")
    return links


def click_and_wait(browser, selector):
    browser.clear_events()
    browser.click(selector)
    browser.wait_event("Page.loadEventFired", timeout=20)


def scenario_browser_8080(args, work):
    app = App(args.app_dir, work)
    app.settings_text = SETTINGS_8080.format(root=app.dir).encode()
    app.write("Quorvane.ini", app.settings_text)
    env = app.environment()
    browser = None
    try:
        check(not port_open(PORT), f"something already listens on port {PORT} in the namespace")
        server = app.start_serving(PORT)
        check(not port_open(80), "the program listens on port 80 too")

        answer = curl_with_head(BASE + "/")
        check(answer.startswith(b"HTTP/1.1 200 OK\r\n"), "no status line off port 80", show(answer))
        check(f"http://{HOST}:{PORT}/".encode() in answer, "$ip lacks the port", show(answer))

        browser = open_browser(work, env)
        error = navigate_retrying(browser, BASE + "/")
        check(not error, f"the index page did not load: {error}")

        visited = []
        expect_page(browser, "/", visited)
        shown = browser.evaluate("document.body.innerText")
        check(f"http://{HOST}:{PORT}/" in shown and "$ip" not in shown, "$ip on the index", shown)

        click_and_wait(browser, "a[href='guestbook.html']")
        links = expect_page(browser, "/guestbook.html", visited)
        # The guestbook page's built-in links, filled from $ip.
        for page in ("index.html", "addguest.html"):
            check(f"{BASE}/{page}" in links, f"the guestbook page has no link to {page}", links)

        click_and_wait(browser, f"a[href='{BASE}/addguest.html']")
        expect_page(browser, "/addguest.html", visited)
        name, comment = "Port Visitor", "Came by on 8080."
        browser.type_into("#name", name)
        browser.type_into("#e-mail", "visitor(at)example.org")
        browser.type_into("#comment", comment)
        click_and_wait(browser, "input[name=send]")
        expect_page(browser, "/GUESTBOOK.CGI", visited)
        shown = browser.evaluate("document.body.innerText").replace("\u00a0", " ")
        check(name in shown and comment in shown, "the answer to the form shows the entry", shown)
        stored = app.read("guestbook.ini")
        check(stored.count(b"\r\n") == 1 and name.encode() in stored,
              "the clicked form was stored once", show(stored))

        click_and_wait(browser, f"a[href='{BASE}/index.html']")
        expect_page(browser, "/index.html", visited)
        browser.close()
        browser = None

        status = app.stop(server)
        check(status == 0, f"SIGTERM ended the program with {status}", app.output(server))
        # The program's headers off port 80 leave the owner's settings as they were.
        check(app.read("Quorvane.ini") == app.settings_text, "the saved settings file",
              show(app.read("Quorvane.ini")))
        targets = quorvane_e2e.log_targets(app)
        for target in ("/", "/guestbook.html", "/addguest.html", "/GUESTBOOK.CGI", "/index.html"):
            check(target in targets, f"Log.log lacks {target}", str(targets))
    finally:
        if browser:
            browser.close()
        app.stop_all()


SCENARIOS = {"browser-8080": scenario_browser_8080}


def main():
    args = quorvane_e2e.scenario_arguments(SCENARIOS)
    quorvane_e2e.enter_namespace()
    return quorvane_e2e.run_in_work_dir(args, SCENARIOS)


if __name__ == "__main__":
    sys.exit(main())
