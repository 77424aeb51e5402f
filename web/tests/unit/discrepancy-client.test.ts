// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { DiscrepancyClient } from '@/lib/discrepancy-client';

/** A stand-in worker: it records what the page posts and lets the test fire the worker's events. */
class FakeWorker extends EventTarget {
  posted: unknown[] = [];
  postMessage(message: unknown) {
    this.posted.push(message);
  }
  terminate() {}
  fire(type: string, init: Record<string, unknown> = {}) {
    this.dispatchEvent(Object.assign(new Event(type), init));
  }
}

const request = { sources: [Float32Array.of(1, 0)], targets: [Float32Array.of(1, 0)], threshold: 0.5 };

describe('matcher worker client', () => {
  it.each([
    ['error', { message: 'boom' }, 'matcher worker failed: boom'],
    ['messageerror', {}, 'matcher worker sent a reply that could not be read'],
  ])('settles every pending request when the worker sends %s', async (type, init, message) => {
    const worker = new FakeWorker();
    const client = new DiscrepancyClient(worker as unknown as Worker);
    worker.fire('message', { data: { type: 'ready' } });
    const first = client.match(request);
    const second = client.match(request);
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(worker.posted).toHaveLength(2);
    worker.fire(type, init);
    await expect(first).rejects.toThrow(message);
    await expect(second).rejects.toThrow(message);
  });

  it('a worker that fails before it is ready fails the request instead of leaving it waiting', async () => {
    const worker = new FakeWorker();
    const client = new DiscrepancyClient(worker as unknown as Worker);
    const pending = client.match(request);
    worker.fire('error', { message: 'script did not load' });
    await expect(pending).rejects.toThrow('matcher worker failed: script did not load');
    expect(worker.posted).toHaveLength(0);
  });
});
