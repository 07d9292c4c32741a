// Builds the page-side benchmark into build-bench/render-benchmark.js (one classic script); its
// worker is the page's own embedded one.
import { pageBundleConfig } from '../page-bundle.js';
import { workerBuild } from '../../../config/worker-build.js';

const config = pageBundleConfig(new URL('page-entry.js', import.meta.url), 'velmoRenderBenchmark', 'render-benchmark.js');

// The injected script has no module address: the worker's is taken from the page's.
export default {
  ...config,
  build: { ...config.build, minify: true },
  define: { 'import.meta.url': 'location.href' },
  worker: workerBuild,
};
