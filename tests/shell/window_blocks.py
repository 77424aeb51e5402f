"""The data-room building blocks of the shipped export in the window: the workspace creates the
two encrypted stores and one connector per storage service when it loads, they work with the
key material the build generated, and the matcher worker starts from its own bundle through the
page's own factory (no page starts it; the test does)."""
import time

from e2e_support import APP

# The workspace's services off the React tree: the hook state that holds the matcher factory.
FIND_SERVICES = """
const key = Object.keys(document).find((name) => name.startsWith('__reactContainer$'));
const stack = key ? [document[key].stateNode.current] : [];
while (stack.length) {
  const fiber = stack.pop();
  for (let hook = fiber.memoizedState; hook && typeof hook === 'object' && 'next' in hook; hook = hook.next) {
    const value = hook.memoizedState;
    if (value && typeof value === 'object' && typeof value.createMatcherWorker === 'function') {
      window.__services = value;
      return true;
    }
  }
  if (fiber.sibling) stack.push(fiber.sibling);
  if (fiber.child) stack.push(fiber.child);
}
return false;
"""

CHECK_SERVICES = """
const s = window.__services;
const out = {
  namespaces: [s.secure.namespace, s.vdr.namespace],
  connectors: [s.box.type, s.dropbox.type, s.box.displayName, s.dropbox.displayName],
};
await s.vdr.setItem('probe', { room: 'A-7' });
const stored = localStorage.getItem('morv_vdr:probe');
out.sealed = typeof stored === 'string' && !stored.includes('A-7');
out.read = await s.vdr.getItem('probe');
s.vdr.removeItem('probe');
return out;
"""

START_WORKER = """
const Real = window.Worker;
let scriptUrl = null;
window.Worker = function (url, options) {
  scriptUrl = String(url);
  return new Real(url, options);
};
let worker;
try {
  worker = window.__services.createMatcherWorker();
} finally {
  window.Worker = Real;
}
const messages = [];
const replied = new Promise((resolve, reject) => {
  worker.onerror = (event) => reject(new Error(`worker error: ${event.message}`));
  worker.onmessage = (event) => {
    messages.push(event.data);
    if (event.data.type === 'ready') {
      const a = Float32Array.of(1, 0).buffer;
      const b = Float32Array.of(1, 0).buffer;
      worker.postMessage({ id: 1, input: { sourceEmbeddings: [a], targetEmbeddings: [b], dim: 2, threshold: 0.5 } }, [a, b]);
    } else {
      resolve();
    }
  };
});
const timeout = new Promise((_, reject) => setTimeout(() => reject(new Error('no reply within 20 s')), 20000));
try {
  await Promise.race([replied, timeout]);
} finally {
  worker.terminate();
}
return { messages, scriptUrl };
"""


def page_call(d, body):
    script = f"(async () => {{ {body} }})().then((value) => done({{ value }}), (error) => done({{ error: String(error && error.stack || error) }}));"
    return d.js_async(script)


def test_shipped_workspace_creates_the_data_room_blocks(d):
    d.stop()
    d.start()
    d.go(f"{APP}/app/activity/")
    deadline = time.monotonic() + 20
    while not d.js(FIND_SERVICES):
        assert time.monotonic() < deadline, d.js("return [location.href, document.body.textContent.slice(0, 300)]")
        time.sleep(0.1)
    got = page_call(d, CHECK_SERVICES)
    assert got == {"value": {"namespaces": ["morv_secure", "morv_vdr"],
                             "connectors": ["box", "dropbox", "Box", "Dropbox"],
                             "sealed": True, "read": {"room": "A-7"}}}, got

    started = page_call(d, START_WORKER)
    assert "value" in started, started
    messages = started["value"]["messages"]
    assert messages[0] == {"type": "ready"}, messages
    assert messages[1]["id"] == 1 and messages[1]["type"] == "result", messages
    assert [(m["source_index"], m["target_index"]) for m in messages[1]["data"]["matches"]] == [(0, 0)], messages
    # The generated start-up script, from the application's own origin; it imports the bundle's
    # scripts from that origin only.
    script = started["value"]["scriptUrl"]
    assert script.startswith(f"{APP}/_next/static/chunks/turbopack-worker-"), script
    d.stop()


WINDOW_TESTS = [test_shipped_workspace_creates_the_data_room_blocks]
