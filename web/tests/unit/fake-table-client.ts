import { vi } from 'vitest';

export interface Answer {
  data?: unknown;
  error?: unknown;
  count?: number | null;
}

export interface Query {
  table: string;
  calls: Array<[string, ...unknown[]]>;
}

/**
 * A stand-in for the hosted-service client's table and auth calls. Every query records its
 * chained calls; `answer` decides what it resolves with (or `fail` what it rejects with).
 */
export function makeTableClient() {
  const queries: Query[] = [];
  const state = {
    userId: 'user-a' as string | null,
    answer: (_query: Query): Answer | Promise<Answer> => ({ data: [], error: null }),
  };
  const builder = (query: Query) => {
    const chain: Record<string, unknown> = {};
    for (const name of ['select', 'insert', 'update', 'delete', 'eq', 'order', 'range', 'single']) {
      chain[name] = (...args: unknown[]) => {
        query.calls.push([name, ...args]);
        return chain;
      };
    }
    chain.then = (resolve: (value: Answer) => unknown, reject: (error: unknown) => unknown) =>
      Promise.resolve()
        .then(() => state.answer(query))
        .then((answer) => ({ data: null, error: null, count: null, ...answer }))
        .then(resolve, reject);
    return chain;
  };
  const user = () => (state.userId ? { id: state.userId, email: `${state.userId}@example.com` } : null);
  const client = {
    from: vi.fn((table: string) => {
      const query: Query = { table, calls: [] };
      queries.push(query);
      return builder(query);
    }),
    auth: {
      getSession: vi.fn(async () => ({ data: { session: user() ? { user: user() } : null }, error: null })),
      getUser: vi.fn(async () => ({ data: { user: user() }, error: null })),
    },
  };
  return { client, queries, state };
}
