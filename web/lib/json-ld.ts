/** JSON for a <script type="application/ld+json"> element: "<" is escaped so no text can close it. */
export function jsonLdText(data: unknown): string {
  return JSON.stringify(data).replace(/</g, '\\u003c');
}
