import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen, within } from '@testing-library/react';

vi.setConfig({ testTimeout: 30000 });
vi.mock('next/navigation', () => ({ usePathname: () => '/demo/', useRouter: () => ({}) }));
vi.mock('@/lib/supabase/client', () => ({
  createClient: () => ({ auth: { getUser: async () => ({ data: { user: null }, error: null }) } }),
}));

import { DemoPage } from '@/components/demo/DemoPage';
import { DemoErrorBoundary } from '@/components/demo/DemoErrorBoundary';
import { CodeBlock } from '@/components/docs/CodeBlock';
import { DocsTOC } from '@/components/docs/DocsTOC';
import DocsOverview from '@/app/docs/page';
import { DEFAULT_OPEN_GRAPH } from '@/lib/site-metadata';
import { metadata as demoMetadata } from '@/app/demo/layout';

const lines = () => screen.queryAllByTestId('demo-line');
const advance = (ms: number) => act(async () => vi.advanceTimersByTime(ms));

describe('demonstration page', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('appends a line every 600 ms, shows the figures with the 20th and ends one tick later', async () => {
    render(<DemoPage />);
    fireEvent.click(screen.getByRole('button', { name: 'Start Audit Simulation' }));
    await advance(599);
    expect(lines()).toHaveLength(0);
    await advance(1);
    expect(lines()).toHaveLength(1);
    expect(lines()[0].textContent).toContain('00:00:00');
    await advance(12_000 - 600 - 1);
    expect(lines()).toHaveLength(19);
    expect(screen.getByTestId('demo-tile-Matches').textContent).toContain('...');
    await advance(1);
    expect(lines()).toHaveLength(20);
    expect(screen.getByTestId('demo-tile-Matches').textContent).toContain('117');
    expect(screen.getByTestId('demo-success')).toBeTruthy();
    expect(screen.getByText('Live Processing')).toBeTruthy();
    expect((screen.getByRole('button', { name: 'Pause' }) as HTMLButtonElement).disabled).toBe(true);
    await advance(600);
    expect(screen.getByText('Idle')).toBeTruthy();
  });

  it('pauses on a line with details, ignores one without, and resets to new ids', async () => {
    render(<DemoPage />);
    fireEvent.click(screen.getByRole('button', { name: 'Start Audit Simulation' }));
    await advance(1800);
    expect(lines()).toHaveLength(3);
    fireEvent.click(lines()[2]); // no details
    await advance(600);
    expect(lines()).toHaveLength(4);
    const firstId = lines()[0].dataset.lineId;
    fireEvent.click(lines()[1]);
    expect(screen.getByText('Step Analysis')).toBeTruthy();
    expect(screen.getByText('VDR Connection')).toBeTruthy();
    await advance(3000);
    expect(lines()).toHaveLength(4);
    fireEvent.click(screen.getByRole('button', { name: 'Resume' }));
    await advance(600);
    expect(lines()).toHaveLength(5);
    expect(screen.getByText('Step Analysis')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Reset Simulation' }));
    expect(screen.getByText('Ready to Run')).toBeTruthy();
    await advance(1200);
    fireEvent.click(screen.getByRole('button', { name: 'Start Audit Simulation' }));
    await advance(600);
    expect(lines()).toHaveLength(1);
    expect(lines()[0].dataset.lineId).not.toBe(firstId);
  });

  it('runs hidden before the start when Resume is pressed, and shows it all on start', async () => {
    render(<DemoPage />);
    fireEvent.click(screen.getByRole('button', { name: 'Resume' }));
    await advance(1800);
    expect(screen.getByText('Ready to Run')).toBeTruthy();
    expect(screen.getByText('Live Processing')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Start Audit Simulation' }));
    expect(lines()).toHaveLength(3);
  });

  it('replaces a crashed panel and keeps the run for "Reload Simulation"', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    let crash = true;
    function Bomb() {
      if (crash) throw new Error('bad state');
      return <p>panel back</p>;
    }
    render(
      <DemoErrorBoundary>
        <Bomb />
      </DemoErrorBoundary>,
    );
    expect(screen.getByText('Demo Temporarily Unavailable')).toBeTruthy();
    expect(console.error).toHaveBeenCalledWith('Demo Crash:', expect.any(Error), expect.any(String));
    crash = false;
    fireEvent.click(screen.getByRole('button', { name: 'Reload Simulation' }));
    expect(screen.getByText('panel back')).toBeTruthy();
  });
});

describe('calls to action', () => {
  it.each([
    ['the demonstration', () => <DemoPage />, [['Get Started', '/login?mode=signup'], ['Access Dashboard', '/login']]],
    ['the documentation overview', () => <DocsOverview />, [['Get Started', '/docs/quickstart']]],
  ] as const)('on %s are links drawn as buttons, never a button inside a link', (_, page, links) => {
    const view = render(page());
    expect(view.container.querySelectorAll('a button, button a')).toHaveLength(0);
    // The demonstration's navigation bar has a "Get Started" of its own.
    const actions = within((view.container.querySelector('[data-testid="demo-cta"]') ?? view.container) as HTMLElement);
    for (const [name, href] of links) {
      const link = actions.getByRole('link', { name });
      expect(link.getAttribute('href')).toBe(href);
      expect(link.className).toContain('btn');
    }
  });
});

describe('demonstration log', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('makes a line with details a native button and a line without none', async () => {
    render(<DemoPage />);
    fireEvent.click(screen.getByRole('button', { name: 'Start Audit Simulation' }));
    await advance(1800);
    expect(lines().map((line) => line.tagName)).toEqual(['BUTTON', 'BUTTON', 'DIV']);
    expect(lines()[1].getAttribute('aria-pressed')).toBe('false');
    fireEvent.click(lines()[1]);
    expect(lines()[1].getAttribute('aria-pressed')).toBe('true');
  });
});

describe('demonstration metadata', () => {
  it("overrides only the title and description of the root's Open Graph entry", () => {
    const root = DEFAULT_OPEN_GRAPH as Record<string, unknown>;
    const demo = demoMetadata.openGraph as Record<string, unknown>;
    const { title, description, ...rest } = demo;
    expect([title, description]).toEqual([
      'MORV Live Demo — Try the Reconciliation Engine',
      'Interactive sandbox: upload sample data, watch the 5-pass assay, and explore audit-ready results.',
    ]);
    const { title: _t, description: _d, ...rootRest } = root;
    expect(rest).toEqual(rootRest);
    expect(Object.keys(rest).sort()).toEqual(['images', 'locale', 'siteName', 'type', 'url']);
  });
});

describe('code block', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('copies the trimmed code and says "Copied" for 2,000 ms; a refused write keeps "Copy"', async () => {
    const writeText = vi.fn(async (_: string) => {});
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    render(<CodeBlock language="bash">{'\n  npm ci\n'}</CodeBlock>);
    expect(screen.getByTestId('code-label').textContent).toBe('BASH');
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Copy' })));
    expect(writeText).toHaveBeenCalledWith('npm ci');
    expect(screen.getByRole('button', { name: 'Copied' })).toBeTruthy();
    await advance(1999);
    expect(screen.getByRole('button', { name: 'Copied' })).toBeTruthy();
    await advance(1);
    expect(screen.getByRole('button', { name: 'Copy' })).toBeTruthy();

    writeText.mockRejectedValueOnce(new Error('denied'));
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Copy' })));
    expect(screen.getByRole('button', { name: 'Copy' })).toBeTruthy();
  });
});

describe('table of contents', () => {
  it('watches the headings on the line 20 % down; the last intersecting one of a report wins and stays', () => {
    const observers: Array<{ callback: IntersectionObserverCallback; options?: IntersectionObserverInit; observed: Element[] }> = [];
    class FakeObserver {
      observed: Element[] = [];
      constructor(public callback: IntersectionObserverCallback, public options?: IntersectionObserverInit) {
        observers.push(this);
      }
      observe(element: Element) {
        this.observed.push(element);
      }
      disconnect = vi.fn();
      unobserve() {}
      takeRecords() {
        return [];
      }
    }
    vi.stubGlobal('IntersectionObserver', FakeObserver);
    document.body.insertAdjacentHTML('beforeend', '<h2 id="initialize">I</h2><h3 id="match">M</h3>');
    const items = [
      { id: 'initialize', text: 'Initialize', level: 3 as const },
      { id: 'match', text: 'Match', level: 3 as const },
      { id: 'missing', text: 'Missing', level: 2 as const },
    ];
    const view = render(<DocsTOC items={items} />);
    expect(observers).toHaveLength(1);
    expect(observers[0].options?.rootMargin).toBe('-20% 0% -80% 0%');
    expect(observers[0].observed.map((element) => element.id)).toEqual(['initialize', 'match']);
    const report = (entries: Array<[string, boolean]>) =>
      act(() =>
        observers[0].callback(
          entries.map(([id, isIntersecting]) => ({ isIntersecting, target: document.getElementById(id)! }) as IntersectionObserverEntry),
          observers[0] as unknown as IntersectionObserver,
        ),
      );
    const active = () => view.container.querySelector('[data-active="true"]')?.textContent ?? null;
    expect(active()).toBeNull();
    report([['initialize', true], ['match', true]]);
    expect(active()).toBe('Match');
    report([['match', false]]);
    expect(active()).toBe('Match');
    report([['initialize', true]]);
    expect(active()).toBe('Initialize');
    view.unmount();
    expect((observers[0] as unknown as FakeObserver).disconnect).toHaveBeenCalled();
  });

  it('renders nothing for an empty list', () => {
    const view = render(<DocsTOC items={[]} />);
    expect(view.container.innerHTML).toBe('');
  });
});
