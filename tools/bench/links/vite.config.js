// Builds the page-side benchmark into build-bench/link-text-benchmark.js (one classic script).
import { pageBundleConfig } from '../page-bundle.js';

export default pageBundleConfig(new URL('page-entry.js', import.meta.url), 'velmoLinkTextBenchmark', 'link-text-benchmark.js');
