"""The storage connectors in the window: the harness build's test export reaches loopback
stand-ins of both services on the test export's fixed origins, under the shell's own page
policy (the window cannot reroute requests, so the origins are those of web/test-export.env)."""
import fcntl
import hashlib
import http.client
import json
import os
import subprocess
import time
import urllib.parse
import urllib.request

from e2e_support import APP, HERE

ROOT = os.path.dirname(os.path.dirname(HERE))
STAND_INS = os.path.join(ROOT, "web", "tests", "stand-ins", "storage-services.mjs")
REDIRECT = "http://127.0.0.1:9/callback"
BOX_API = "http://127.0.0.1:31331"


def file_bytes(size, seed):
    """The stand-ins' bytes of a file (web/tests/stand-ins/storage-services.mjs)."""
    return bytes((i * 7 + seed * 31) & 0xFF for i in range(size))


class StandIns:
    def __enter__(self):
        # The ports are fixed: take turns with the Chromium suite (tests/suites/web-connectors.sh).
        self.lock = open("/tmp/morv-storage-stand-ins.lock", "w")
        fcntl.flock(self.lock, fcntl.LOCK_EX)
        self.process = subprocess.Popen(["node", STAND_INS], stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        if "ready" not in line:
            self.process.kill()
            raise AssertionError(f"the stand-ins did not start: {line!r} {self.process.stderr.read()[-800:]}")
        return self

    def __exit__(self, *exc):
        self.process.terminate()
        self.process.wait(timeout=10)
        self.lock.close()

    def requests(self, role):
        with urllib.request.urlopen(f"{BOX_API}/__requests") as answer:
            return [r for r in json.loads(answer.read()) if r["role"] == role]


def authorize(url, account="alice"):
    """Follows the authorize address as the service's page would; returns (code, state)."""
    parts = urllib.parse.urlsplit(url)
    query = parts.query + "&" + urllib.parse.urlencode({"login_hint": account})
    connection = http.client.HTTPConnection(parts.hostname, parts.port, timeout=10)
    connection.request("GET", f"{parts.path}?{query}")
    answer = connection.getresponse()
    assert answer.status == 302, answer.read()
    back = urllib.parse.parse_qs(urllib.parse.urlsplit(answer.getheader("Location")).query)
    return back["code"][0], back["state"][0]


def page_call(d, body, *args):
    """Runs `body` (async, with `lib`, `c` for window.__c and `args`) and returns its value or error."""
    script = (
        "const lib = window.morvConnectors; const c = window.__c ??= {};\n"
        f"(async () => {{ {body} }})(...arguments)"
        ".then((value) => done({ value }), (error) => done({ error: `${error?.name}: ${error?.message}` }));"
    )
    return d.js_async(script, *args)


def sign_in(d, kind, name, account="alice"):
    url = page_call(
        d,
        f"c['{name}'] = new lib.{kind}(); return c['{name}'].getAuthUrl('state-{name}', '{REDIRECT}');",
    )["value"]
    code, state = authorize(url, account)
    answer = page_call(
        d,
        f"c['{name}Conn'] = await c['{name}'].exchangeCode(arguments[0], '{REDIRECT}', arguments[1]);"
        f" return c['{name}Conn'];",
        code,
        state,
    )
    assert "value" in answer, answer
    return answer["value"]


STREAM_DIGEST = """
  const [name, id] = arguments;
  const parts = [];
  const progress = [];
  for await (const chunk of c[name].streamFileContent(c[name + 'Conn'], id, { onProgress: (n, t) => progress.push([n, t]) })) parts.push(chunk);
  const all = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) { all.set(p, at); at += p.length; }
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', all));
  return { progress, sha: Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('') };
"""


def open_harness(d):
    d.stop()
    d.start(harness=True)
    d.go(f"{APP}/harness/connectors/")
    for _ in range(100):
        if d.js("return typeof window.morvConnectors?.BoxConnector") == "function":
            return
        time.sleep(0.1)
    raise AssertionError("the connectors harness did not load")


def test_box_connector_in_the_window(d):
    with StandIns() as stand_ins:
        open_harness(d)
        connection = sign_in(d, "BoxConnector", "box")
        assert connection["userId"] == "1001" and connection["email"] == "alice@example.test", connection
        forged = page_call(d, f"return c.box.exchangeCode('stolen', '{REDIRECT}', 'forged');")
        assert forged["error"] == "Error: OAuth state unknown or expired: start the sign-in again", forged

        # In the window /api/ paths answer the landing page: the relay fails, the service refreshes.
        refreshed = page_call(d, "const next = await c.box.refreshToken(c.boxConn); return next.accessToken !== c.boxConn.accessToken;")
        assert refreshed == {"value": True}, refreshed

        listed = page_call(d, "const r = await c.box.listFiles(c.boxConn, { recursive: true, maxFiles: 2 }); return r.files.length;")
        assert listed == {"value": 7}, listed

        text = page_call(d, "return c.box.getFileTextContent(c.boxConn, 'doc-ready-1');")
        assert text == {"value": "extracted text of doc-ready-1"}, text

        streamed = page_call(d, STREAM_DIGEST, "box", "ok-2500000-w")
        assert streamed["value"]["sha"] == hashlib.sha256(file_bytes(2_500_000, 1)).hexdigest(), streamed
        assert streamed["value"]["progress"][-1] == [2_500_000, 2_500_000]
        ranges = [r["headers"].get("range") for r in stand_ins.requests("box-download") if "ok-2500000-w" in r["path"] and r["method"] == "GET"]
        assert ranges == ["bytes=0-1048575", "bytes=1048576-2097151", "bytes=2097152-2499999"], ranges
        lookups = [r for r in stand_ins.requests("box-api") if r["path"] == "/2.0/files/ok-2500000-w/content" and r["method"] == "GET"]
        assert len(lookups) == 2, "one lookup, one read through the API address; the rest go direct"

        # Stream positions past 2^53 keep their digits (a JS number would give ...290800).
        cursor = page_call(d, "return c.box.getDeltaCursor(c.boxConn);")
        assert cursor == {"value": "1152922976252290886"}, cursor
        delta = page_call(d, "const r = await c.box.listFilesDelta(c.boxConn, '1152922976252290886'); return r.newCursor;")
        assert delta == {"value": "1152922976252290887"}, delta

        # One instance, two accounts, one file id: each its own bytes. Prefetching on a fresh
        # instance looks up once; where that shows the redirect hidden, it stays quiet.
        assert sign_in(d, "BoxConnector", "bob", "bob")["userId"] == "1002"
        before = len(stand_ins.requests("box-api"))
        shared = page_call(d, """
          const shared = new lib.BoxConnector();
          const warned = [];
          const warn = console.warn;
          console.warn = (...a) => { warned.push(String(a[0])); warn(...a); };
          try {
            const ids = Array.from({ length: 30 }, (_, i) => `ok-100-p${i}`);
            await shared.prefetchDirectUrls(c.boxConn, ids);
            await shared.prefetchDirectUrls(c.boxConn, ids);
            const first = async (conn) => Array.from(await shared.getFirstBytes(conn, 'ok-100-same', 8));
            return { alice: await first(c.boxConn), bob: await first(c.bobConn), warned: warned.filter((w) => w.startsWith('[Box] Could not capture')).length };
          } finally {
            console.warn = warn;
          }""")
        assert shared["value"]["alice"] == list(file_bytes(100, 1)[:8]), shared
        assert shared["value"]["bob"] == list(file_bytes(100, 2)[:8]), shared
        prefetched = [r for r in stand_ins.requests("box-api")[before:] if "ok-100-p" in r["path"] and r["method"] == "GET"]
        assert (len(prefetched), shared["value"]["warned"]) == (1, 1), (len(prefetched), shared)

        short = page_call(d, STREAM_DIGEST, "box", "short-3000000-w")
        assert short["error"] == "Error: Failed to stream Box file: expected 1048576 bytes at offset 1048576, received 1048575", short

        blocked = page_call(d, STREAM_DIGEST, "box", "outside-100-w")
        assert "error" in blocked, blocked
        assert stand_ins.requests("blocked") == [], "the window reached a download host outside its policy"
    d.stop()


def test_dropbox_connector_in_the_window(d):
    with StandIns() as stand_ins:
        open_harness(d)
        assert sign_in(d, "DropboxConnector", "alice")["userId"] == "dbid:alice"
        assert sign_in(d, "DropboxConnector", "bob", "bob")["userId"] == "dbid:bob"

        size = 10 * 1_048_576
        streamed = page_call(d, STREAM_DIGEST, "alice", "/Deals/ok-10485760.pdf")
        assert streamed["value"]["sha"] == hashlib.sha256(file_bytes(size, 1)).hexdigest(), streamed
        assert streamed["value"]["progress"] == [[4_194_304, size], [8_388_608, size], [size, size]]

        a = page_call(d, STREAM_DIGEST, "alice", "/Shared/ok-5000.pdf")
        b = page_call(d, STREAM_DIGEST, "bob", "/Shared/ok-5000.pdf")
        assert a["value"]["sha"] == hashlib.sha256(file_bytes(5000, 1)).hexdigest(), a
        assert b["value"]["sha"] == hashlib.sha256(file_bytes(5000, 2)).hexdigest(), b

        slow = page_call(
            d,
            "const quick = new lib.DropboxConnector({ headTimeoutMs: 400 });"
            " return (await quick.getFirstBytes(c.aliceConn, '/Deals/slow-300.pdf', 10)).length;",
        )
        assert slow == {"value": 10}, slow
        assert len([r for r in stand_ins.requests("dropbox-link") if "slow-300" in r["path"] and r["method"] == "GET"]) == 2

        blocked = page_call(d, "return (await c.alice.getFirstBytes(c.aliceConn, '/Deals/outside-100.pdf')).length;")
        assert "error" in blocked, blocked
        assert stand_ins.requests("blocked") == []
    d.stop()


WINDOW_TESTS = [test_box_connector_in_the_window, test_dropbox_connector_in_the_window]
