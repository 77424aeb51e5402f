// The matcher's dedicated worker: one reply per request, matched by the request's id. The
// matcher modules are fetched with the first request, not when the worker starts.
/// <reference lib="webworker" />
import type { OptimizedMatchResult } from './client-semantic/fast-matcher';

export interface DiscrepancyRequest {
  id: number;
  input: {
    sourceEmbeddings: ArrayBuffer[];
    targetEmbeddings: ArrayBuffer[];
    dim: number;
    threshold: number;
    useLSH?: boolean;
  };
}

export type DiscrepancyResponse =
  | { type: 'ready' }
  | { id: number; type: 'result'; data: OptimizedMatchResult }
  | { id: number; type: 'error'; error: string };

const scope = self as unknown as DedicatedWorkerGlobalScope;

function reply(message: DiscrepancyResponse): void {
  scope.postMessage(message);
}

async function handle(request: DiscrepancyRequest): Promise<OptimizedMatchResult> {
  const { input } = request;
  const sources = input.sourceEmbeddings.map((buffer) => new Float32Array(buffer));
  const targets = input.targetEmbeddings.map((buffer) => new Float32Array(buffer));
  const matcher = await import('./client-semantic/fast-matcher');
  const { HNSWIndex } = await import('./client-semantic/hnsw');
  // Build the index only when the matcher will search it: a side of 100 items or fewer, or a
  // cleared flag, means an exhaustive scan, and a large index would be built for nothing.
  let index: InstanceType<typeof HNSWIndex> | undefined;
  if (matcher.usesApproximatePath(sources.length, targets.length, input.useLSH)) {
    index = new HNSWIndex({ M: 16, efConstruction: 100, efSearch: 50 });
    index.buildFromEmbeddings(targets);
  }
  return matcher.findMatchesOptimized(sources, targets, input.threshold, input.useLSH, undefined, index);
}

scope.onmessage = (event: MessageEvent) => {
  const request = event.data as DiscrepancyRequest;
  // A message without a request record has no id to answer to.
  if (request === null || typeof request !== 'object') return;
  handle(request).then(
    (data) => reply({ id: request.id, type: 'result', data }),
    (error: unknown) =>
      reply({ id: request.id, type: 'error', error: error instanceof Error ? error.message : String(error) }),
  );
};

reply({ type: 'ready' });
