import { describe, expect, it } from 'vitest';
import { cn } from '@/lib/utils';

describe('cn', () => {
  it.each([
    [['px-2 py-1', 'px-4'], 'py-1 px-4'],
    [['a', false, null, ['b'], ['c'], { d: true, e: false }], 'a b c d'],
    [['btn', 'badge', 'card'], 'btn badge card'],
    [[undefined, 0, '', 'x', 1], 'x 1'],
    [['text-white', 'text-white/60'], 'text-white/60'],
    [['btn-primary px-3.5', 'px-5'], 'btn-primary px-5'],
    [[[['nested', ['deep']]]], 'nested deep'],
  ])('cn(%j) = %s', (inputs, expected) => {
    expect(cn(...(inputs as Parameters<typeof cn>))).toBe(expected);
  });
});
