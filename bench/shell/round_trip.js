// Round trips of a small and of a 10 MB JSON call through `call` (payload -> Promise). The page's
// own start-up work is left to finish first, so that both programs are timed on a settled page.
(async (call) => {
  await new Promise((resolve) => setTimeout(resolve, 1000));
  const small = {};
  for (let i = 0; i < 200; i++) await call(small);
  const n = 2000;
  let start = performance.now();
  for (let i = 0; i < n; i++) await call(small);
  const smallMs = (performance.now() - start) / n;
  const big = { data: 'x'.repeat(10 * 1024 * 1024 - 11) };
  await call(big);
  start = performance.now();
  for (let i = 0; i < 5; i++) await call(big);
  return { smallMs, bigMs: (performance.now() - start) / 5 };
})
