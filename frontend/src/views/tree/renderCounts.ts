/** Row render counts by tree key; read by the page tests to prove that one changed user redraws one row. */
export const renderCounts = new Map<string, number>();
export function countRender(key: string): void {
  renderCounts.set(key, (renderCounts.get(key) ?? 0) + 1);
}
declare global {
  interface Window {
    __vhRenderCounts?: Map<string, number>;
  }
}
if (typeof window !== 'undefined') window.__vhRenderCounts = renderCounts;
