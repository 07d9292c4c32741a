// The same benchmark outside the window, on a simulated DOM, for quick comparisons between
// changes: `node tools/bench/render/run-node.mjs [chunk count, default 100]`. jsdom rather than
// happy-dom because DOMPurify cannot walk happy-dom's nodes. jsdom parses and sanitises markup
// about a hundred times slower than the web view and has no layout or paint, so it streams fewer
// chunks by default; the window's figures are the ones that count.
import { JSDOM } from 'jsdom';

const chunkCount = Number(process.argv[2] ?? 100);
const dom = new JSDOM('<!DOCTYPE html><html><body></body></html>', { pretendToBeVisual: true });
for (const name of ['window', 'document', 'Node', 'Element', 'HTMLElement', 'DOMParser', 'NodeFilter',
  'requestAnimationFrame', 'cancelAnimationFrame', 'getComputedStyle']) {
  globalThis[name] = name === 'window' ? dom.window : dom.window[name];
}

const { runRenderBenchmark, formatRenderFigures } = await import('./render-benchmark.js');
console.log(`simulated DOM (jsdom), ${chunkCount} chunks per streamed answer`);
console.log(formatRenderFigures(await runRenderBenchmark({ chunkCount })));
dom.window.close();
