// Page-side API of the desktop shell. The shell injects `window.__MORV_SHELL__` at document start:
//
//   invoke(cmd, args)        -> Promise of the command's result; rejects with the plain error text
//   listen(event, handler)   -> Promise of an unlisten function; handler receives { event, payload }
//   window.minimize() / toggleMaximize() / close() / startDragging()
//   window.isMaximized()     -> Promise<boolean>
//
// Window resize events arrive as the event "morv://window-resized". Elements carrying the
// attribute `data-morv-drag-region` are drag regions: the shell starts a window drag on a
// primary-button press there and toggles maximise on a double click, so the page only marks them.
// This module is loaded on demand, the first time a page needs the shell.

import { isDesktopShell, SHELL_OBJECT_NAME } from './desktop';

export { isDesktopShell };

export const DRAG_REGION_ATTRIBUTE = 'data-morv-drag-region';
export const WINDOW_RESIZED_EVENT = 'morv://window-resized';

export interface ShellEvent<T = unknown> {
  event: string;
  payload: T;
}

export interface ShellWindow {
  minimize(): Promise<void>;
  toggleMaximize(): Promise<void>;
  close(): Promise<void>;
  startDragging(): Promise<void>;
  isMaximized(): Promise<boolean>;
}

export interface MorvShell {
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  listen<T = unknown>(event: string, handler: (event: ShellEvent<T>) => void): Promise<() => void>;
  window: ShellWindow;
}

declare global {
  interface Window {
    __MORV_SHELL__?: MorvShell;
  }
}

function shell(): MorvShell {
  const object = (window as unknown as Record<string, MorvShell | undefined>)[SHELL_OBJECT_NAME];
  if (!object) throw new Error('The desktop shell is not available');
  return object;
}

export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return shell().invoke<T>(cmd, args);
}

export function listen<T = unknown>(event: string, handler: (event: ShellEvent<T>) => void): Promise<() => void> {
  return shell().listen<T>(event, handler);
}

/** The current window's operations. */
export const currentWindow = {
  minimize: () => shell().window.minimize(),
  toggleMaximize: () => shell().window.toggleMaximize(),
  close: () => shell().window.close(),
  startDragging: () => shell().window.startDragging(),
  isMaximized: () => shell().window.isMaximized(),
  onResized: (handler: () => void) => listen(WINDOW_RESIZED_EVENT, () => handler()),
};
