// Bundled into one script that is injected into the running page; it exposes the benchmark.
import { runMarkerBenchmark, runPackageReadBenchmark, formatMarkerFigures } from './markers-benchmark.js';

Object.assign(window, { runMarkerBenchmark, runPackageReadBenchmark, formatMarkerFigures });
