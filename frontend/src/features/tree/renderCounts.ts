/**
 * Row render counts by tree key, read by the page tests to prove that one
 * changed user redraws one row. Only the page tests' build has them: in the
 * product build the flag is false and the bundler drops all of it.
 */
const renderCounts = new Map<string, number>();
export function countRender(key: string): void {
  if (__VH_TEST_HOOKS__) renderCounts.set(key, (renderCounts.get(key) ?? 0) + 1);
}
declare global {
  interface Window {
    __vhRenderCounts?: Map<string, number>;
  }
}
if (__VH_TEST_HOOKS__ && typeof window !== 'undefined') window.__vhRenderCounts = renderCounts;
