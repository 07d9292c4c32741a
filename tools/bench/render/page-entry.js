// Bundled into one script that the window test injects into the running page; it exposes
// window.runRenderBenchmark() and window.formatRenderFigures().
import { livePageMirrors } from './page-globals.js';
import { runRenderBenchmark, formatRenderFigures } from './render-benchmark.js';

Object.assign(window, livePageMirrors);
window.runRenderBenchmark = runRenderBenchmark;
window.formatRenderFigures = formatRenderFigures;
