// Installed before any page script: a stand-in of the desktop shell's internal page object with
// the same surface, recording every call, plus the shell's drag-region behaviour (a primary
// press on a marked element starts a drag, a double click toggles maximise and reports a resize).
// Commands are recorded with their arguments in `__shellInvocations`; a test sets
// `__shellAnswers[cmd]` to { result } or { error } (a plain text, as the shell rejects with), and
// an unanswered command is rejected as the shell rejects an unknown one.
(() => {
  const calls = [];
  const invocations = [];
  const answers = {};
  const listeners = new Map();
  let maximized = false;
  const emit = (event, payload) => {
    for (const handler of listeners.get(event) ?? []) handler({ event, payload });
  };
  const op = (name, effect) => async () => {
    calls.push(name);
    if (effect) effect();
  };
  const toggle = () => {
    maximized = !maximized;
    setTimeout(() => emit('morv://window-resized', { maximized }), 0);
  };
  window.__MORV_SHELL__ = {
    invoke: async (cmd, args) => {
      calls.push(`invoke:${cmd}`);
      invocations.push({ cmd, args: JSON.parse(JSON.stringify(args ?? null)) });
      const answer = answers[cmd];
      if (answer && 'result' in answer) return answer.result;
      throw answer && 'error' in answer ? answer.error : `Command ${cmd} not found`;
    },
    listen: async (event, handler) => {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(handler);
      return () => listeners.get(event).delete(handler);
    },
    window: {
      minimize: op('minimize'),
      toggleMaximize: op('toggleMaximize', toggle),
      close: op('close'),
      startDragging: op('startDragging'),
      isMaximized: async () => maximized,
    },
  };
  window.__shellCalls = calls;
  window.__shellInvocations = invocations;
  window.__shellAnswers = answers;
  window.__shellEmit = emit;
  const inDragRegion = (event) => event.target instanceof Element && event.target.hasAttribute('data-morv-drag-region');
  document.addEventListener('mousedown', (event) => {
    if (event.button === 0 && event.detail === 1 && inDragRegion(event)) void window.__MORV_SHELL__.window.startDragging();
  });
  document.addEventListener('dblclick', (event) => {
    if (inDragRegion(event)) void window.__MORV_SHELL__.window.toggleMaximize();
  });
})();
