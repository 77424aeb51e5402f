// The single test for running inside the desktop window: the shell injects its internal page
// object at document start, so its presence is known from the first script on.

export const SHELL_OBJECT_NAME = '__MORV_SHELL__';

export function isDesktopShell(): boolean {
  return typeof window !== 'undefined' && (window as unknown as Record<string, unknown>)[SHELL_OBJECT_NAME] != null;
}
