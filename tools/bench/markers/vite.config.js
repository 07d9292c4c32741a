// Builds the page-side benchmark into build-bench/markers-benchmark.js (one classic script).
import { pageBundleConfig } from '../page-bundle.js';

export default pageBundleConfig(new URL('page-entry.js', import.meta.url), 'velmoMarkerBenchmark', 'markers-benchmark.js');
