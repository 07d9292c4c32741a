// Builds the page-side benchmark into build-bench/render-benchmark.js (one classic script).
import { pageBundleConfig } from '../page-bundle.js';

export default pageBundleConfig(new URL('page-entry.js', import.meta.url), 'velmoRenderBenchmark', 'render-benchmark.js');
