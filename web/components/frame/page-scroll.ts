// The page's scroll container. In the desktop window the page area does not scroll, so the
// content element (`#main-content`) is the one scroller of every page there; in an ordinary
// browser the window scrolls. Pages that fill the screen (the workspace) take the available
// height, `var(--available-height)` (utilities `h-available`, `min-h-available`): the viewport
// in a browser, the page area below the title bar in the window.
export const PAGE_SCROLL_ID = 'main-content';

function container(): HTMLElement | null {
  return typeof document === 'undefined' ? null : document.getElementById(PAGE_SCROLL_ID);
}

/** How far the page has scrolled, whichever of the window and the container scrolls it. */
export function pageScrollOffset(): number {
  return Math.max(window.scrollY || 0, container()?.scrollTop ?? 0);
}

/** Calls `listener` after every scroll of the page; returns the function that stops it. */
export function subscribePageScroll(listener: () => void): () => void {
  // Scroll events of elements do not bubble; a capturing listener on the document sees the
  // container's even when the container is replaced (the frame re-renders it after mount).
  const options = { capture: true, passive: true } as const;
  document.addEventListener('scroll', listener, options);
  window.addEventListener('scroll', listener, { passive: true });
  return () => {
    document.removeEventListener('scroll', listener, options);
    window.removeEventListener('scroll', listener);
  };
}

/** Stops (or lets again) the page behind an overlay from scrolling. */
export function lockPageScroll(locked: boolean): void {
  const value = locked ? 'hidden' : '';
  document.body.style.overflow = value;
  const scroller = container();
  if (scroller) scroller.style.overflowY = value;
}
