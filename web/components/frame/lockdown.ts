// Keys whose default action the desktop window cancels: the developer tools, reload and view
// source. Everything else, other reload shortcuts included, keeps working.
export interface KeyLike {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
}

export function isLockedKey(event: KeyLike): boolean {
  if (event.key === 'F12' || event.key === 'F5') return true;
  const command = event.ctrlKey || event.metaKey;
  if (command && event.shiftKey && (event.key === 'I' || event.key === 'J' || event.key === 'C')) return true;
  if (command && event.key === 'u') return true;
  return false;
}
