// Page side of the matcher worker: starts it from the export's own worker chunk, waits for its
// ready message, numbers the requests, transfers the embedding buffers and pairs each reply
// with its request.
import type { OptimizedMatchResult } from './client-semantic/fast-matcher';
import type { DiscrepancyResponse } from './discrepancy.worker';

export interface MatchRequest {
  sources: Float32Array[];
  targets: Float32Array[];
  threshold: number;
  useLSH?: boolean;
}

export function createDiscrepancyWorker(): Worker {
  return new Worker(new URL('./discrepancy.worker.ts', import.meta.url), { type: 'module' });
}

export class DiscrepancyClient {
  readonly ready: Promise<void>;
  private readonly worker: Worker;
  private nextId = 1;
  private readonly pending = new Map<number, { resolve: (r: OptimizedMatchResult) => void; reject: (e: Error) => void }>();

  constructor(worker: Worker = createDiscrepancyWorker()) {
    this.worker = worker;
    this.ready = new Promise<void>((resolve, reject) => {
      // A failure inside the worker, or a reply that cannot be read, leaves no id to answer:
      // every request still waiting fails with it rather than waiting for ever.
      const failAll = (error: Error) => {
        reject(error);
        this.rejectPending(error);
      };
      worker.addEventListener('error', (event) => failAll(new Error(`matcher worker failed: ${event.message || 'it did not start'}`)));
      worker.addEventListener('messageerror', () => failAll(new Error('matcher worker sent a reply that could not be read')));
      worker.addEventListener('message', (event: MessageEvent<DiscrepancyResponse>) => {
        const message = event.data;
        if (message.type === 'ready') {
          resolve();
          return;
        }
        const waiting = this.pending.get(message.id);
        if (!waiting) return;
        this.pending.delete(message.id);
        if (message.type === 'result') waiting.resolve(message.data);
        else waiting.reject(new Error(message.error));
      });
    });
    this.ready.catch(() => {}); // seen by match(); not an unhandled rejection before the first call
  }

  private rejectPending(error: Error): void {
    for (const waiting of this.pending.values()) waiting.reject(error);
    this.pending.clear();
  }

  async match(request: MatchRequest): Promise<OptimizedMatchResult> {
    await this.ready;
    const id = this.nextId++;
    // Copies, so that transferring leaves the caller's arrays intact.
    const sourceEmbeddings = request.sources.map((v) => Float32Array.from(v).buffer);
    const targetEmbeddings = request.targets.map((v) => Float32Array.from(v).buffer);
    const dim = request.sources[0]?.length ?? request.targets[0]?.length ?? 0;
    return new Promise<OptimizedMatchResult>((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      this.worker.postMessage(
        { id, input: { sourceEmbeddings, targetEmbeddings, dim, threshold: request.threshold, useLSH: request.useLSH } },
        [...sourceEmbeddings, ...targetEmbeddings],
      );
    });
  }

  terminate(): void {
    this.worker.terminate();
    this.rejectPending(new Error('matcher worker terminated'));
  }
}
