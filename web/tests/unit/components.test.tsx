import { describe, expect, it } from 'vitest';
import { render, screen } from '@testing-library/react';
import { createRef } from 'react';
import { Button as ConsoleButton } from '@/components/ui/button';
import { Badge } from '@/components/ui/badge';
import { Card, CardTitle } from '@/components/ui/card';
import { SettingsCard, FieldRow } from '@/components/ui/settings-card';
import { Button as PublicButton } from '@/components/public/Button';
import { Input } from '@/components/public/Input';
import { FieldGroup } from '@/components/public/FieldGroup';
import { Stack } from '@/components/public/Stack';
import { Heading } from '@/components/public/Heading';
import { Text } from '@/components/public/Text';

const classes = (el: Element) => el.className.split(/\s+/).filter(Boolean);

describe('console primitives', () => {
  it('builds the button class string in order and lets size utilities win', () => {
    render(
      <ConsoleButton variant="secondary" size="lg" className="px-9">
        Go
      </ConsoleButton>,
    );
    const button = screen.getByRole('button', { name: 'Go' });
    expect(classes(button).slice(0, 2)).toEqual(['btn', 'inline-flex']);
    expect(classes(button)).toContain('btn-secondary');
    expect(classes(button)).toContain('py-2.5');
    expect(classes(button)).toContain('px-9');
    expect(classes(button)).not.toContain('px-5');
  });

  it('is disabled with a spinner while loading, even when not disabled', () => {
    const ref = createRef<HTMLButtonElement>();
    render(
      <ConsoleButton ref={ref} isLoading disabled={false}>
        Save
      </ConsoleButton>,
    );
    expect(ref.current).toBeInstanceOf(HTMLButtonElement);
    expect(ref.current!.disabled).toBe(true);
    expect(screen.getByTestId('spinner')).toBeTruthy();
  });

  it.each([
    [undefined, ['badge', 'badge-muted'], false],
    ['online', ['badge', 'badge-online'], true],
    ['error', ['badge', 'badge-error'], false],
    ['unknown', ['badge'], false],
  ])('badge variant %s has %j; dot %s', (variant, expected, dot) => {
    const { container } = render(<Badge variant={variant as never}>x</Badge>);
    const badge = container.firstElementChild!;
    expect(classes(badge)).toEqual(expected);
    expect(badge.querySelector('.w-1.h-1.bg-current') !== null).toBe(dot);
  });

  it.each([
    ['default', 'card'],
    ['glow', 'card card-glow'],
    ['flat', 'p-5 bg-[#0a0a0a] border border-white/[0.12]'],
  ])('card variant %s', (variant, expected) => {
    const { container } = render(<Card variant={variant as never} />);
    expect(container.firstElementChild!.className).toBe(expected);
  });

  it('merges a card part class last', () => {
    render(<CardTitle className="text-sm">T</CardTitle>);
    expect(screen.getByRole('heading', { name: 'T' }).className).toBe('font-semibold text-white text-sm');
  });

  it('renders a settings card with or without footer, crimson when dangerous', () => {
    const { container, rerender } = render(<SettingsCard title="Plain">body</SettingsCard>);
    expect(container.querySelector('.border-t')).toBeNull();
    rerender(
      <SettingsCard title="Danger" danger footer={<button>Delete</button>}>
        <FieldRow label="Label" description="Desc">
          <input />
        </FieldRow>
      </SettingsCard>,
    );
    const outer = container.firstElementChild!;
    expect(classes(outer)).toEqual(expect.arrayContaining(['border-crimson-500/20', 'bg-crimson-500/[0.03]']));
    expect(classes(screen.getByRole('heading', { name: 'Danger' }))).toContain('text-crimson-400');
    expect(classes(container.querySelector('.border-t')!)).toContain('border-crimson-500/20');
    expect(screen.getByText('Label').tagName).toBe('LABEL');
  });
});

describe('public primitives', () => {
  it('loading public button is busy, disabled and shows no icons', () => {
    const { rerender } = render(
      <PublicButton leftIcon={<i data-testid="left" />} rightIcon={<i data-testid="right" />}>
        Send
      </PublicButton>,
    );
    expect(screen.getByTestId('left')).toBeTruthy();
    expect(screen.getByRole('button').getAttribute('aria-busy')).toBe('false');
    rerender(
      <PublicButton isLoading leftIcon={<i data-testid="left" />} rightIcon={<i data-testid="right" />}>
        Send
      </PublicButton>,
    );
    const button = screen.getByRole('button');
    expect(button.getAttribute('aria-busy')).toBe('true');
    expect((button as HTMLButtonElement).disabled).toBe(true);
    expect(screen.queryByTestId('left')).toBeNull();
    expect(screen.queryByTestId('right')).toBeNull();
  });

  it.each([
    ['primary', 'md', false, ['bg-gradient-to-br', 'h-10', 'rounded-[14px]']],
    ['link', 'xl', true, ['text-accent-400', 'h-14', 'w-full']],
    ['destructive', 'xs', false, ['bg-crimson-500', 'h-7']],
  ])('public button %s %s fullWidth=%s', (variant, size, fullWidth, expected) => {
    render(<PublicButton variant={variant as never} size={size as never} fullWidth={fullWidth}>b</PublicButton>);
    expect(classes(screen.getByRole('button'))).toEqual(expect.arrayContaining(expected as string[]));
  });

  it('wires an input with an error to its message and shows the error icon', () => {
    render(<Input id="mail" error="Bad" aria-describedby="hint" success />);
    const input = screen.getByRole('textbox');
    expect(input.getAttribute('aria-invalid')).toBe('true');
    expect(input.getAttribute('aria-describedby')).toBe('hint mail-error');
    expect(screen.getByTestId('input-error-icon')).toBeTruthy();
    expect(screen.queryByTestId('input-success-icon')).toBeNull();
    expect(classes(input)).toContain('border-crimson-500');
  });

  it('shows the check icon on success without error and generates an id', () => {
    render(<Input success />);
    const input = screen.getByRole('textbox');
    expect(input.id).not.toBe('');
    expect(input.getAttribute('aria-invalid')).toBeNull();
    expect(input.getAttribute('aria-describedby')).toBeNull();
    expect(screen.getByTestId('input-success-icon')).toBeTruthy();
  });

  it('field group shows the error over the hint and wires the control', () => {
    render(
      <FieldGroup label="Email" id="f" required error="Required" helperText="Hint">
        <Input />
      </FieldGroup>,
    );
    const input = screen.getByRole('textbox', { name: /Email/ });
    expect(input.id).toBe('f');
    expect(input.getAttribute('aria-describedby')).toBe('f-error');
    expect(screen.getByRole('alert').textContent).toBe('Required');
    expect(screen.queryByText('Hint')).toBeNull();
    expect(screen.getByLabelText('required').textContent).toBe('*');
  });

  it('field group passes a text child through unchanged', () => {
    render(<FieldGroup label="Plain" helperText="Hint">just text</FieldGroup>);
    expect(screen.getByText('just text')).toBeTruthy();
    expect(screen.getByText('Hint').id).toMatch(/-helper$/);
  });

  it.each([
    [4, 'start', false, 'flex flex-col space-y-4 items-start'],
    [7, 'stretch', false, 'flex flex-col items-stretch'],
    [10, 'center', true, 'flex flex-col space-y-10 items-center divide-y divide-white/5'],
  ])('stack spacing %d align %s divider %s', (spacing, align, divider, expected) => {
    const { container } = render(<Stack spacing={spacing} align={align as never} divider={divider} />);
    expect(container.firstElementChild!.className).toBe(expected);
  });

  it.each([
    ['h3', undefined, false, false, 'text-xl', true],
    ['h5', undefined, false, false, 'text-lg', true],
    ['h1', 'display-xl', false, false, 'text-6xl', true],
    ['h2', undefined, true, true, 'text-2xl', false],
  ])('heading as %s size %s', (as, size, gradient, accent, sizeClass, white) => {
    const { container } = render(
      <Heading as={as} size={size} gradient={gradient} accentGradient={accent}>
        H
      </Heading>,
    );
    const el = container.firstElementChild!;
    expect(el.tagName).toBe(as.toUpperCase());
    expect(classes(el)[0]).toBe('font-display');
    expect(classes(el)).toContain(sizeClass);
    expect(classes(el).includes('text-white')).toBe(white);
    if (!white) expect(classes(el)).toContain('text-transparent');
  });

  it('text joins size, weight, variant, font and alignment', () => {
    const { container } = render(
      <Text as="span" size="label-sm" weight="bold" variant="error" font="mono" align="center" truncate>
        t
      </Text>,
    );
    expect(container.firstElementChild!.className).toBe(
      'text-[10px] tracking-wider uppercase font-bold text-crimson-400 font-mono text-center truncate',
    );
  });
});
