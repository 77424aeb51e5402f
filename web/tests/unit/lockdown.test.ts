import { describe, expect, it } from 'vitest';
import { isLockedKey } from '@/components/frame/lockdown';

const key = (k: string, mods: Partial<{ ctrlKey: boolean; metaKey: boolean; shiftKey: boolean }> = {}) => ({
  key: k,
  ctrlKey: false,
  metaKey: false,
  shiftKey: false,
  ...mods,
});

describe('desktop lockdown keys', () => {
  it.each([
    [key('F12'), true],
    [key('F5'), true],
    [key('I', { ctrlKey: true, shiftKey: true }), true],
    [key('J', { ctrlKey: true, shiftKey: true }), true],
    [key('C', { ctrlKey: true, shiftKey: true }), true],
    [key('C', { metaKey: true, shiftKey: true }), true],
    [key('I', { metaKey: true, shiftKey: true }), true],
    [key('u', { ctrlKey: true }), true],
    [key('u', { metaKey: true }), true],
    [key('r', { ctrlKey: true }), false],
    [key('U', { ctrlKey: true, shiftKey: true }), false],
    [key('i', { ctrlKey: true }), false],
    [key('I', { shiftKey: true }), false],
    [key('c', { ctrlKey: true }), false],
    [key('u'), false],
    [key('F11'), false],
    [key('Enter'), false],
  ])('%j locked: %s', (event, locked) => expect(isLockedKey(event)).toBe(locked));
});
