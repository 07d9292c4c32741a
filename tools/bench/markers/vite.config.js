// Builds the page-side benchmark into build-bench/markers-benchmark.js (one classic script).
import { fileURLToPath } from 'node:url';

const here = (path) => fileURLToPath(new URL(path, import.meta.url));

export default {
  logLevel: 'warn',
  build: {
    outDir: here('../../../build-bench'),
    emptyOutDir: false,
    minify: false,
    lib: {
      entry: here('page-entry.js'),
      formats: ['iife'],
      name: 'velmoMarkerBenchmark',
      fileName: () => 'markers-benchmark.js',
    },
  },
};
