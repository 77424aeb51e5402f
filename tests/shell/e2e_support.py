#!/usr/bin/env python3
"""What the window's end-to-end tests share: the build and its stored export, the WebDriver
client, the page's invoke and the headless driver's answer. Area modules (window_*.py beside
this file) import it and list their tests in WINDOW_TESTS."""
import base64
import hashlib
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import traceback
import urllib.error
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
EXPORT = open(os.path.join(BUILD, "embedded-export-dir.txt")).read().strip()
TEST_EXPORT = open(os.path.join(BUILD, "embedded-test-export-dir.txt")).read().strip()
WORK = tempfile.mkdtemp(prefix="morv-shell-e2e-")
EXIT_FILE = os.path.join(WORK, "exit-code")
OPENED_LOG = os.path.join(WORK, "opened-externally")


# ---- the stored export, read independently of the generator --------------------------------

def export_file(url_path):
    with open(os.path.join(EXPORT, url_path.lstrip("/")), "rb") as f:
        return f.read()


def title_of(url_path):
    match = re.search(rb"<title>(.*?)</title>", export_file(url_path), re.S)
    return match.group(1).decode() if match else ""


def inline_scripts(html):
    scripts = []
    for match in re.finditer(rb"<script\b([^>]*)>(.*?)</script", html, re.S | re.I):
        if not re.search(rb"(^|\s)src\s*=", match.group(1), re.I):
            scripts.append(match.group(2))
    return scripts


def hash_source(data):
    return "'sha256-" + base64.b64encode(hashlib.sha256(data).digest()).decode() + "'"


def export_paths():
    paths = []
    for folder, _, files in os.walk(EXPORT):
        for name in files:
            paths.append("/" + os.path.relpath(os.path.join(folder, name), EXPORT).replace(os.sep, "/"))
    return sorted(paths, key=lambda p: p.encode())


def nested_route():
    """A route below the root with a page of its own, preferring the sign-in page."""
    candidates = [p for p in export_paths() if p.endswith("/index.html") and p.count("/") == 2
                  and not p.startswith(("/404/", "/_"))]
    preferred = [p for p in candidates if p == "/login/index.html"]
    return (preferred or candidates)[0][: -len("index.html")]


# ---- WebDriver ------------------------------------------------------------------------------

class WebDriverError(Exception):
    pass


class Driver:
    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}"
        self.session = None

    def request(self, method, path, body=None):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=120) as response:
                return json.loads(response.read())["value"]
        except urllib.error.HTTPError as error:
            value = json.loads(error.read()).get("value", {})
            raise WebDriverError(f"{value.get('error')}: {value.get('message')}")

    def start(self, harness=False, binary=None, env=None):
        """A new window: the automation build, or with `harness` the harness build, which embeds
        the test export (web/out-test, its folder in TEST_EXPORT), or the build at `binary`;
        `env` holds variables to set for it."""
        for name in ("exit-code", "exit-code.pid"):
            if os.path.exists(os.path.join(WORK, name)):
                os.remove(os.path.join(WORK, name))
        args = [arg for name, value in (env or {}).items() for arg in ("--env", f"{name}={value}")]
        args += ["--binary", binary] if binary else ["--harness"] if harness else []
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {
            "binary": os.path.join(HERE, "record_exit.sh"), "args": args}}}}
        self.session = self.request("POST", "/session", caps)["sessionId"]
        self.request("POST", self.path("/timeouts"), {"script": 60000})

    def stop(self):
        if self.session:
            try:
                self.request("DELETE", f"/session/{self.session}")
            except (WebDriverError, OSError):
                pass
            self.session = None
        wait_for_exit_or_kill()

    def path(self, suffix):
        return f"/session/{self.session}{suffix}"

    def js(self, script, *args):
        return self.request("POST", self.path("/execute/sync"), {"script": script, "args": list(args)})

    def js_async(self, body, *args):
        """`body` ends the script by calling done(value)."""
        script = "const done = arguments[arguments.length - 1];\n" + body
        return self.request("POST", self.path("/execute/async"), {"script": script, "args": list(args)})

    def go(self, url):
        """Navigates and returns once the new document has loaded. The driver can answer while
        the old document is still the current one (seen with the app scheme), so the old one is
        marked first and the wait is for a loaded document without the mark."""
        try:
            self.js("window.__morvLeaving = true")
        except WebDriverError:
            pass
        self.request("POST", self.path("/url"), {"url": url})
        for _ in range(200):
            try:
                if self.js("return !window.__morvLeaving && document.readyState === 'complete'"):
                    return
            except WebDriverError:
                pass  # between documents
            time.sleep(0.05)


def wait_for_exit_or_kill():
    pid_file = EXIT_FILE + ".pid"
    if not os.path.exists(pid_file):
        return
    pid = int(open(pid_file).read().strip() or 0)
    for _ in range(100):
        if os.path.exists(EXIT_FILE):
            return
        time.sleep(0.1)
    try:
        os.kill(pid, 15)
    except (ProcessLookupError, PermissionError):
        pass


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def invoke(driver, cmd, args):
    """The page's invoke: {"ok": result} or {"error": text, "type": typeof the rejection}."""
    return driver.js_async(
        "window.__MORV_SHELL__.invoke(arguments[0], arguments[1])"
        ".then(r => done({ok: r}), e => done({error: e, type: typeof e}));", cmd, args)


def headless_answer(call):
    """What the headless driver answers for one call: the same dispatcher, no window."""
    out = subprocess.run([os.path.join(BUILD, "morv-invoke")], input=json.dumps(call) + "\n",
                         capture_output=True, text=True, check=True).stdout
    return [json.loads(line) for line in out.splitlines()]


# ---- tests ------------------------------------------------------------------------------------

APP = "morv://localhost"
RECONCILE_ARGS = {
    "sourceFiles": [
        {"id": "a", "name": "Q3 Financial Statements v2.pdf", "path": "a", "size": 120000, "hash": "aa"},
        {"id": "b", "name": "Board Minutes.docx", "path": "b", "size": 5000, "hash": "bb"}],
    "targetFiles": [
        {"id": "x", "name": "Q3_financial_statements_V2.pdf", "path": "x", "size": 121000, "hash": "cc"}],
}


# The sign-in context's value off the React tree, to sign out as the page's own button does,
# once the context knows its session: "out", "none" without a user, false while it is loading.
SIGN_OUT = """
const key = Object.keys(document).find((name) => name.startsWith('__reactContainer$'));
const stack = key ? [document[key].stateNode.current] : [];
while (stack.length) {
  const fiber = stack.pop();
  const value = fiber.memoizedProps && fiber.memoizedProps.value;
  if (value && typeof value.logout === 'function') {
    if (value.isLoading) return false;
    if (!value.user) return 'none';
    value.logout();
    return 'out';
  }
  if (fiber.sibling) stack.push(fiber.sibling);
  if (fiber.child) stack.push(fiber.child);
}
return false;
"""


def sign_out_earlier_session(d, tries=200):
    """The window's storage outlives a window: signs out a session an earlier test left, as the
    page's own button does, and waits until the page has taken it in."""
    d.go(f"{APP}/docs/")
    for _ in range(tries):
        state = d.js(SIGN_OUT)
        if state:
            break
        time.sleep(0.1)
    else:
        raise AssertionError("the sign-in context never knew its session")
    if state == "out":
        for _ in range(tries):
            try:
                if d.js("return location.pathname.startsWith('/login')"):
                    return
            except WebDriverError:
                pass  # between documents: the driver cannot read a result then
            time.sleep(0.1)
        raise AssertionError("signing out did not reach the sign-in page")


def open_harness(d, path, ready, what, tries=200):
    """The test export's harness page at `path` in a window started afresh with the harness
    build, once the script `ready` answers true; the caller stops that window when done."""
    d.stop()
    d.start(harness=True)
    d.go(f"{APP}{path}")
    for _ in range(tries):
        if d.js(ready):
            return
        time.sleep(0.1)
    raise AssertionError(f"{what} did not load")


def without_duration(value):
    """The report without what the clock decides."""
    if isinstance(value, dict):
        return {k: without_duration(v) for k, v in value.items()
                if k not in ("durationMs", "discoveredAt")}
    if isinstance(value, list):
        return [without_duration(v) for v in value]
    return value
