// The bare page of the video benchmark: N canvases of the given size
// (?n=4&w=..&h=..&url=ws://...) handed to the bare worker; its reports
// collect in window.__vhBare.
const q = new URLSearchParams(location.search);
const n = Number(q.get('n'));
const w = Number(q.get('w'));
const h = Number(q.get('h'));
document.body.style.cssText = 'margin:0;background:#111;display:flex;flex-wrap:wrap;gap:4px';
const canvases: { id: number; canvas: OffscreenCanvas }[] = [];
for (let i = 0; i < n; i++) {
  const c = document.createElement('canvas');
  c.width = w;
  c.height = h;
  c.style.cssText = `width:${w}px;height:${h}px`;
  document.body.append(c);
  canvases.push({ id: 11 + i, canvas: c.transferControlToOffscreen() });
}
const reports: unknown[] = [];
(window as unknown as { __vhBare: unknown[] }).__vhBare = reports;
const worker = new Worker('bare_worker.js');
worker.onmessage = (e) => reports.push(e.data);
worker.postMessage({ url: q.get('url'), canvases }, canvases.map((c) => c.canvas));
