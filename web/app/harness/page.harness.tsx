// Index of the test export's harness routes; each sits in a folder of its own beside this file.
export default function HarnessIndex() {
  return <main data-testid="harness-index">Test export</main>;
}
