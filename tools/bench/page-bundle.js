// The Vite settings of a page-side benchmark: one classic script in build-bench/ that a window
// test injects into the running page.
import { fileURLToPath } from 'node:url';

export function pageBundleConfig(entryUrl, name, fileName) {
  return {
    logLevel: 'warn',
    build: {
      outDir: fileURLToPath(new URL('../../build-bench', import.meta.url)),
      emptyOutDir: false,
      minify: false,
      lib: { entry: fileURLToPath(entryUrl), formats: ['iife'], name, fileName: () => fileName },
    },
  };
}
