// Builds the page-side benchmark into build-bench/render-benchmark.js (one classic script).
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
      name: 'velmoRenderBenchmark',
      fileName: () => 'render-benchmark.js',
    },
  },
};
