// How Vite builds the page's worker (web/conversation/markup-worker.js): one module of its own
// beside the page's script. The rendering benchmark builds it the same way, so that its copy
// finds the page's embedded file under the same name.
export const workerBuild = {
  format: 'es',
  rolldownOptions: { output: { codeSplitting: false, entryFileNames: 'assets/markup-worker-[hash].js' } },
};
