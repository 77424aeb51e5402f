import type { Metadata } from 'next';
import { DocsPage } from '@/components/docs/DocsPage';
import { CodeBlock } from '@/components/docs/CodeBlock';
import { Callout, DocsSection, InlineCode } from '@/components/docs/Prose';
import { generateTOC } from '@/components/docs/toc';

export const metadata: Metadata = {
  title: 'API Reference',
  description: 'The client engine API of MORV: initialise the semantic engine and match texts in the browser.',
};

const TOC = generateTOC([
  { id: 'overview', text: 'Overview', level: 2 },
  { id: 'client-engine', text: 'Client Engine API', level: 2 },
  { id: 'initialize', text: 'Initialize', level: 3 },
  { id: 'match', text: 'Match', level: 3 },
  { id: 'types', text: 'Types', level: 2 },
]);

const INITIALIZE = `
import { createClientSemanticEngine } from '@/lib/client-semantic';

const engine = createClientSemanticEngine();

// Downloads the model once and reports progress in percent.
await engine.initialize((percent) => console.log(\`Loading model: \${percent}%\`));

console.log(engine.getBackend()); // 'webgpu' or 'wasm'
`;

const MATCH = `
const result = await engine.match(sourceTexts, targetTexts, 0.7, (completed, total) => {
  console.log(\`\${completed} / \${total}\`);
});

for (const m of result.matches) {
  console.log(m.source_text, '↔', m.target_text, m.similarity);
}
`;

const INPUT_TYPE = `
interface MatchingInput {
  sourceTexts: string[];
  targetTexts: string[];
  threshold?: number; // default 0.7
}
`;

const OUTPUT_TYPE = `
interface MatchingOutput {
  matches: Array<{
    source_index: number;
    target_index: number;
    source_text: string;
    target_text: string;
    similarity: number;
  }>;
  processingTimeMs: number;
  auditRecord: unknown;
}
`;

const PROGRESS_TYPE = `
interface Progress {
  completed: number;
  total: number;
  percent: number;
}
`;

export default function ApiPage() {
  return (
    <DocsPage
      breadcrumb="API Reference"
      badge="Reference"
      badgeVariant="info"
      title="API Reference"
      displayFont
      intro="The programming interface of the in-browser matching engine."
      toc={TOC}
    >
      <DocsSection id="overview" title="Overview">
        <p>The matching engine runs entirely in the browser, on WebGPU or WebAssembly, and sends nothing to a server.</p>
        <Callout type="note">It uses Hugging Face Transformers.js with the all-MiniLM-L6-v2 model.</Callout>
      </DocsSection>
      <DocsSection id="client-engine" title="Client Engine API">
        <p>
          The engine is created by <InlineCode>createClientSemanticEngine</InlineCode> from the client-semantic module.
        </p>
        <h3 id="initialize" className="text-lg font-semibold text-white mt-8 mb-2 scroll-mt-24">
          Initialize
        </h3>
        <CodeBlock language="typescript" filename="initialize.ts">
          {INITIALIZE}
        </CodeBlock>
        <h3 id="match" className="text-lg font-semibold text-white mt-8 mb-2 scroll-mt-24">
          Match
        </h3>
        <p>
          <InlineCode>match</InlineCode> takes the source texts, the target texts, a threshold and a progress callback.
        </p>
        <CodeBlock language="typescript" filename="match.ts">
          {MATCH}
        </CodeBlock>
      </DocsSection>
      <DocsSection id="types" title="Types">
        <CodeBlock language="typescript" filename="types.ts">
          {INPUT_TYPE}
        </CodeBlock>
        <CodeBlock language="typescript" filename="types.ts">
          {OUTPUT_TYPE}
        </CodeBlock>
        <CodeBlock language="typescript" filename="types.ts">
          {PROGRESS_TYPE}
        </CodeBlock>
      </DocsSection>
    </DocsPage>
  );
}
