export interface TocItem {
  id: string;
  text: string;
  level: 2 | 3;
}

/** A copy of each item of the list. */
export function generateTOC(items: readonly TocItem[]): TocItem[] {
  return items.map((item) => ({ ...item }));
}

// The watched band is the single line 20 % below the top of the view.
export const TOC_ROOT_MARGIN = '-20% 0% -80% 0%';

/** The id that becomes current after one observer report: the last intersecting entry, else none. */
export function currentFromReport(entries: ReadonlyArray<{ isIntersecting: boolean; target: { id: string } }>): string | null {
  let current: string | null = null;
  for (const entry of entries) if (entry.isIntersecting) current = entry.target.id;
  return current;
}
