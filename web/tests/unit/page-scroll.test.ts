import { afterEach, describe, expect, it } from 'vitest';
import { lockPageScroll, pageScrollOffset, resetPageScroll } from '@/components/frame/page-scroll';

function pageContainer(scrollTop: number): HTMLElement {
  const main = document.createElement('div');
  main.id = 'main-content';
  document.body.appendChild(main);
  main.scrollTop = scrollTop;
  return main;
}

afterEach(() => {
  document.body.innerHTML = '';
  document.body.style.overflow = '';
  window.history.replaceState(null, '', '/');
});

describe('page scroll container', () => {
  it.each([
    ['the container', 0, 140, 140],
    ['the window', 90, 0, 90],
  ])('reads the offset of whichever scrolls, here %s', (_, windowOffset, containerOffset, expected) => {
    Object.defineProperty(window, 'scrollY', { configurable: true, value: windowOffset });
    pageContainer(containerOffset);
    expect(pageScrollOffset()).toBe(expected);
    Object.defineProperty(window, 'scrollY', { configurable: true, value: 0 });
  });

  it.each([
    ['', 0],
    ['#process', 300],
  ])('a visited page with hash "%s" starts at offset %d', (hash, expected) => {
    window.history.replaceState(null, '', `/${hash}`);
    const main = pageContainer(300);
    resetPageScroll();
    expect(main.scrollTop).toBe(expected);
  });

  it('locks the container and the body together, and lets both go again', () => {
    const main = pageContainer(0);
    lockPageScroll(true);
    expect([document.body.style.overflow, main.style.overflowY]).toEqual(['hidden', 'hidden']);
    lockPageScroll(false);
    expect([document.body.style.overflow, main.style.overflowY]).toEqual(['', '']);
  });
});
