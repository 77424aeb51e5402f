"""The page bridge under hostile page script: built-ins replaced before a call, frames, and page
script calling the event entry point."""
import hashlib
import os
import tempfile

from e2e_support import APP, RECONCILE_ARGS, WORK


def fresh_page(d):
    d.go(f"{APP}/index.html")


def test_replaced_builtins_never_see_the_key(d):
    fresh_page(d)
    folder = tempfile.mkdtemp(dir=WORK)
    path = os.path.join(folder, "doc.txt")
    with open(path, "wb") as f:
        f.write(b"hostile page")
    got = d.js_async("""
        const original = JSON.stringify;
        const seen = [];     // everything the hooks see while the page runs
        const inCall = [];   // what they see while the page object makes the call
        let calling = false;
        let inside = false;
        const note = (where, value) => {
          if (inside) return;
          inside = true;
          let text;
          try { text = where + ' ' + (typeof value === 'string' ? value : original(value)); }
          catch (e) { text = where + ' ?'; }
          finally { inside = false; }
          seen.push(text);
          if (calling) inCall.push(text);
        };
        Array.prototype.toJSON = function () { note('Array.prototype.toJSON', Array.from(this)); return Array.from(this); };
        Object.prototype.toJSON = function () { note('Object.prototype.toJSON', this); return this; };
        JSON.stringify = function (...args) { note('JSON.stringify', args[0]); return original(...args); };
        const slice = String.prototype.slice;
        String.prototype.slice = function (...args) { note('String.prototype.slice', String(this)); return slice.apply(this, args); };
        const then = Promise.prototype.then;
        Promise.prototype.then = function (...args) { note('Promise.prototype.then', 'then'); return then.apply(this, args); };
        const restore = () => {
          delete Array.prototype.toJSON; delete Object.prototype.toJSON;
          JSON.stringify = original; String.prototype.slice = slice; Promise.prototype.then = then;
        };
        // The message is made before invoke returns: no other script runs in between.
        calling = true;
        const reply = window.__MORV_SHELL__.invoke('hash_file', {path: arguments[0]});
        calling = false;
        reply.then(
          r => { restore(); done({ok: r, seen, inCall}); },
          e => { restore(); done({error: e, seen, inCall}); });""", path)
    assert got.get("ok", {}).get("sha256") == hashlib.sha256(b"hostile page").hexdigest(), got
    # The page's own arguments may meet its own toJSON; nothing else may meet a hook.
    assert got["inCall"] == ['Object.prototype.toJSON {"path":"%s"}' % path], got["inCall"]
    # Every header holds the call's kind and name beside the key; no hook ever saw one.
    leaks = [s for s in got["seen"] if '"command"' in s or '"shell"' in s or "hash_file" in s]
    assert leaks == [], leaks


def test_calls_without_the_key_are_refused(d):
    fresh_page(d)
    # What a frame, or a page that guessed the message format, could post itself.
    got = d.js_async("""
        const post = (m) => window.webkit.messageHandlers.morv.postMessage(m);
        Promise.all([
          post('["guess","command","hash_file"]\\n{"path":"/etc/hostname"}'),
          post('["","shell","window.minimize"]\\nnull'),
        ]).then(done, e => done(['rejected', String(e)]));""")
    assert got == ["the shell refused a call without the process key" + "e"] * 2, got


def test_no_frame_is_loaded(d):
    fresh_page(d)
    got = d.js_async("""
        const violations = [];
        document.addEventListener('securitypolicyviolation', e => violations.push(e.violatedDirective));
        const frames = [];
        for (const sandbox of [null, 'allow-scripts']) {
          const frame = document.createElement('iframe');
          if (sandbox) frame.setAttribute('sandbox', sandbox);
          frame.src = '/index.html';
          document.body.appendChild(frame);
          frames.push(frame);
        }
        setTimeout(() => {
          let open = null;
          try { open = frames[0].contentWindow.location.href; } catch (e) { open = 'inaccessible'; }
          const shellInFrame = (() => {
            try { return typeof frames[0].contentWindow.__MORV_SHELL__; } catch (e) { return 'inaccessible'; }
          })();
          for (const frame of frames) frame.remove();
          done({violations, open, shellInFrame});
        }, 1500);""")
    assert got["violations"].count("frame-src") == 2, got
    assert got["open"] != f"{APP}/index.html", got
    assert got["shellInFrame"] in ("undefined", "inaccessible"), got


def test_page_script_cannot_fake_events(d):
    fresh_page(d)
    got = d.js_async("""
        const events = [];
        const shell = window.__MORV_SHELL__;
        shell.listen('morv://reconcile-progress', e => events.push(e.payload)).then(stop => {
          const entry = window.__MORV_SHELL_EVENT__;
          const fake = {filesProcessed: 9, phase: 'FAKE', totalFiles: 9};
          const tries = [
            () => entry('morv://reconcile-progress', fake),
            () => entry('', 'morv://reconcile-progress', fake),
            () => entry(undefined, 'morv://reconcile-progress', fake),
            () => { window.__MORV_SHELL_EVENT__ = () => {}; },
          ];
          for (const attempt of tries) { try { attempt(); } catch (e) {} }
          const replaced = window.__MORV_SHELL_EVENT__ !== entry;
          shell.invoke('native_reconcile', arguments[0]).then(() => {
            const finish = () => events.length >= 2 ? (stop(), done({events, replaced}))
                                                    : setTimeout(finish, 10);
            finish();
          }, e => done({error: e}));
        });""", RECONCILE_ARGS)
    assert got.get("replaced") is False, got
    phases = [e["phase"] for e in got["events"]]
    assert "FAKE" not in phases, got
    assert len(phases) == 2, got


WINDOW_TESTS = [
    test_replaced_builtins_never_see_the_key,
    test_calls_without_the_key_are_refused,
    test_no_frame_is_loaded,
    test_page_script_cannot_fake_events,
]
