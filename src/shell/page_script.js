// Injected at document start into the main frame of app pages: the shell's page object, drag
// regions, and cookies for a scheme on which the web view keeps none. The key placeholders are
// replaced with the per-process keys (JSON strings) before injection.
//
// Page script runs after this and may replace any built-in, so the path that handles a key uses
// only what is captured here, before any page script ran: no lookup on the way can reach a
// function the page put there.
(() => {
  'use strict';
  if (window.top !== window || location.protocol !== 'morv:') return;

  const key = "@PROCESS_KEY@";
  const eventKey = "@EVENT_KEY@";
  const handler = window.webkit.messageHandlers.morv;
  const post = handler.postMessage.bind(handler);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const apply = Reflect.apply;
  const then = Promise.prototype.then;
  const slice = String.prototype.slice;
  const toText = String;
  const freeze = Object.freeze;
  const defineProperty = Object.defineProperty;
  const arrayFrom = Array.from;
  const listenerValues = Map.prototype.values;
  const logError = console.error;

  // One message per call: the header line (the JSON text [key, kind, name]), then the body. A
  // large body travels beside the header instead, as [header, body]: joining it to the header
  // would copy it once more, while a pair costs a small call more than one string does.
  const LARGE_BODY = 0x10000;
  // A reply is the result's JSON then "o", or the error text then "e".
  const unwrap = (reply) => {
    const end = reply.length - 1;
    if (reply[end] === 'o') return end > 0 ? parse(apply(slice, reply, [0, end])) : undefined;
    throw apply(slice, reply, [0, end]);
  };
  // The header is put together by hand: stringifying an array would look up the page's
  // Array.prototype.toJSON. The key (Z85) and the kinds need no escaping; the name is a
  // primitive string, which JSON.stringify serialises without any hook.
  const call = (kind, name, body) => {
    const header = '["' + key + '","' + kind + '",' + stringify(toText(name)) + ']';
    // Arguments JSON cannot express (a function) leave no text: the shell refuses that call.
    const text = toText(body);
    return apply(then, post(text.length < LARGE_BODY ? header + '\n' + text : [header, text]), [
      unwrap,
    ]);
  };
  const operation = (name, args) => call('shell', name, stringify(args === undefined ? null : args));

  const toBase64 = (view) => {
    const bytes = new Uint8Array(view.buffer || view, view.byteOffset || 0, view.byteLength);
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) {
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(text);
  };

  const listeners = new Map();
  let nextListener = 1;

  const shell = freeze({
    invoke(cmd, args) {
      if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
        return call('bytes', toText(cmd), toBase64(args));
      }
      return call('command', toText(cmd), stringify(args === undefined ? {} : args));
    },
    listen(event, callback) {
      const name = toText(event);
      return apply(then, operation('event.listen', { event: name }), [() => {
        const id = nextListener++;
        listeners.set(id, { name, callback });
        return () => {
          if (listeners.delete(id)) operation('event.unlisten', { event: name }).catch(() => {});
        };
      }]);
    },
    window: freeze({
      minimize: () => operation('window.minimize'),
      toggleMaximize: () => operation('window.toggle_maximize'),
      close: () => operation('window.close'),
      startDragging: () => operation('window.start_dragging'),
      isMaximized: () => operation('window.is_maximized'),
    }),
    operation,
  });
  defineProperty(window, '__MORV_SHELL__', { value: shell, enumerable: false });
  // The shell delivers events by calling this with the event key, the event name and its
  // payload. Page script can call it too, but without the key nothing is delivered.
  defineProperty(window, '__MORV_SHELL_EVENT__', {
    value: (presented, event, payload) => {
      if (presented !== eventKey) return;
      for (const { name, callback } of arrayFrom(apply(listenerValues, listeners, []))) {
        if (name === event) {
          try {
            callback({ event, payload });
          } catch (error) {
            apply(logError, console, [error]);
          }
        }
      }
    },
  });

  // Drag regions: a primary press on a marked element moves the window, a double click toggles
  // maximise. The element directly under the pointer must carry the mark.
  window.addEventListener('mousedown', (event) => {
    if (event.button !== 0 || !(event.target instanceof Element)) return;
    if (!event.target.hasAttribute('data-morv-drag-region')) return;
    event.preventDefault();
    operation(event.detail === 2 ? 'window.toggle_maximize_on_drag_region' : 'window.start_dragging')
      .catch(() => {});
  }, true);

  // Cookies. Persistent ones live in localStorage and survive a restart; session ones live in
  // sessionStorage and survive a reload only.
  const STORE = 'morv_shell_cookies';
  const stores = { persistent: window.localStorage, session: window.sessionStorage };
  const loadJar = (storage) => {
    try {
      const value = parse(storage.getItem(STORE) || '[]');
      return Array.isArray(value) ? value : [];
    } catch {
      return [];
    }
  };
  const jar = new Map();
  for (const cookie of [...loadJar(stores.persistent), ...loadJar(stores.session)]) {
    jar.set(cookie.n + ';' + cookie.p, cookie);
  }
  const save = () => {
    const persistent = [], session = [];
    for (const cookie of jar.values()) (cookie.e === null ? session : persistent).push(cookie);
    try {
      stores.persistent.setItem(STORE, stringify(persistent));
      stores.session.setItem(STORE, stringify(session));
    } catch (error) {
      console.error(error);
    }
  };
  const defaultPath = () => {
    const path = location.pathname;
    const last = path.lastIndexOf('/');
    return last <= 0 ? '/' : path.slice(0, last);
  };
  const pathMatches = (cookiePath, path) =>
    path === cookiePath ||
    (path.startsWith(cookiePath) && (cookiePath.endsWith('/') || path[cookiePath.length] === '/'));
  let creation = 0;

  const setCookie = (text) => {
    const parts = String(text).split(';');
    const pair = parts.shift();
    const eq = pair.indexOf('=');
    const name = (eq < 0 ? '' : pair.slice(0, eq)).trim();
    const value = (eq < 0 ? pair : pair.slice(eq + 1)).trim();
    let path = null, maxAge = null, expires = null;
    for (const part of parts) {
      const at = part.indexOf('=');
      const attribute = (at < 0 ? part : part.slice(0, at)).trim().toLowerCase();
      const argument = at < 0 ? '' : part.slice(at + 1).trim();
      if (attribute === 'path') path = argument.startsWith('/') ? argument : null;
      else if (attribute === 'max-age' && /^-?\d+$/.test(argument)) maxAge = Number(argument);
      else if (attribute === 'expires') {
        const time = Date.parse(argument);
        if (!Number.isNaN(time)) expires = time;
      }
    }
    const now = Date.now();
    const expiry = maxAge !== null ? now + maxAge * 1000 : expires;
    const cookie = { n: name, v: value, p: path || defaultPath(), e: expiry, c: 0 };
    const id = cookie.n + ';' + cookie.p;
    const previous = jar.get(id);
    if (expiry !== null && expiry <= now) {
      jar.delete(id);
    } else {
      cookie.c = previous ? previous.c : now * 1000 + (creation++ % 1000);
      jar.set(id, cookie);
    }
    save();
  };
  const readCookies = () => {
    const now = Date.now();
    const path = location.pathname;
    let expired = false;
    const visible = [];
    for (const [id, cookie] of jar) {
      if (cookie.e !== null && cookie.e <= now) {
        jar.delete(id);
        expired = true;
      } else if (pathMatches(cookie.p, path)) {
        visible.push(cookie);
      }
    }
    if (expired) save();
    visible.sort((a, b) => b.p.length - a.p.length || a.c - b.c);
    return visible.map((cookie) => (cookie.n === '' ? cookie.v : cookie.n + '=' + cookie.v)).join('; ');
  };
  Object.defineProperty(Document.prototype, 'cookie', {
    configurable: true,
    enumerable: true,
    get: readCookies,
    set: setCookie,
  });
})();
