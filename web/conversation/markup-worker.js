// The thread apart from the window's on which answers are parsed and code is coloured.
import { runMarkupJob } from './markup.js';

self.onmessage = ({ data: { id, job } }) => {
  self.postMessage({ id, result: runMarkupJob(job) });
};

self.postMessage('ready');
