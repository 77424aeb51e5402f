import { DEMO_SCRIPT, randomId, type DemoLogEntry } from './script';

export interface LoggedEntry extends DemoLogEntry {
  id: string;
}

export interface DemoState {
  started: boolean;
  running: boolean;
  step: number;
  log: LoggedEntry[];
  selectedId: string | null;
  scrolledAway: boolean;
}

export type DemoAction =
  | { type: 'start' }
  | { type: 'toggle' }
  | { type: 'tick' }
  | { type: 'select'; id: string }
  | { type: 'close' }
  | { type: 'reset' }
  | { type: 'scrolled'; away: boolean };

export const INITIAL_DEMO: DemoState = {
  started: false,
  running: false,
  step: 0,
  log: [],
  selectedId: null,
  scrolledAway: false,
};

export function isDone(state: DemoState): boolean {
  return state.step === DEMO_SCRIPT.length;
}

export function demoReducer(state: DemoState, action: DemoAction): DemoState {
  switch (action.type) {
    case 'start':
      return { ...state, started: true, running: true };
    case 'toggle':
      return isDone(state) ? state : { ...state, running: !state.running };
    case 'tick': {
      if (!state.running) return state;
      // The tick after the last line is the one that ends the run.
      if (isDone(state)) return { ...state, running: false };
      const line = DEMO_SCRIPT[state.step];
      return { ...state, step: state.step + 1, log: [...state.log, { ...line, id: randomId() }] };
    }
    case 'select': {
      const entry = state.log.find((item) => item.id === action.id);
      if (!entry?.details) return state;
      return { ...state, running: false, selectedId: action.id };
    }
    case 'close':
      return { ...state, selectedId: null };
    case 'reset':
      return INITIAL_DEMO;
    case 'scrolled':
      return state.scrolledAway === action.away ? state : { ...state, scrolledAway: action.away };
  }
}
