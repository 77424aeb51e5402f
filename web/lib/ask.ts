// A yes/no question to the user. Inside the desktop window the page's confirm is the shell's
// native question, whose answer may arrive as a promise; a browser's answers at once. Both are
// awaited.
export async function ask(question: string): Promise<boolean> {
  return Boolean(await (window.confirm(question) as boolean | Promise<boolean>));
}
