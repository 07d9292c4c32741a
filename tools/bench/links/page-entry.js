// Bundled into one script that is injected into the running page; it exposes the benchmark.
import { runLinkTextBenchmark, formatLinkTextFigures } from './link-text-benchmark.js';

Object.assign(window, { runLinkTextBenchmark, formatLinkTextFigures });
