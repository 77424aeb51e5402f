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
      worker.addEventListener('error', (event) => reject(new Error(event.message || 'worker failed to start')), {
        once: true,
      });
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
    for (const waiting of this.pending.values()) waiting.reject(new Error('matcher worker terminated'));
    this.pending.clear();
  }
}
