// Serves the built page to MiniBrowser for the benchmarks that run it beside the program.
import { readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import path from 'node:path';

// The built page over loopback HTTP: its paths are absolute, so from a file: address MiniBrowser
// would find neither the script nor the style sheet.
export async function servePage(dist) {
  const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml', '.png': 'image/png' };
  const server = createServer((request, response) => {
    const route = new URL(request.url, 'http://localhost').pathname;
    const file = path.join(dist, route === '/' ? 'index.html' : path.normalize(route));
    if (!file.startsWith(dist + path.sep)) { response.writeHead(404).end(); return; }
    try {
      const body = readFileSync(file);
      response.writeHead(200, { 'Content-Type': types[path.extname(file)] ?? 'application/octet-stream' }).end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { url: `http://127.0.0.1:${server.address().port}/`, close: () => server.close() };
}
