// The page's two guards in the real window: the content security policy blocks sources it does
// not list (a loopback server of the test, which answers any client that reaches it), and the
// permission set refuses plug-in commands it does not grant.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import http from 'node:http';
import { WindowSession } from './harness.js';

// A 1 x 1 PNG, for the data: image.
const PIXEL = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=';

describe('page guards', () => {
  const session = new WindowSession();
  const requests = [];
  let server;
  let origin;

  beforeAll(async () => {
    server = http.createServer((request, response) => {
      requests.push(request.url);
      response.writeHead(200, { 'Access-Control-Allow-Origin': '*', 'Content-Type': 'image/png' });
      response.end(Buffer.from(PIXEL, 'base64'));
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    origin = `http://127.0.0.1:${server.address().port}`;
    await session.start();
  });
  afterAll(async () => {
    await session.stop();
    server.close();
  });

  it('the test server answers any client that reaches it', async () => {
    expect((await fetch(`${origin}/probe`)).status).toBe(200);
    requests.length = 0;
  });

  it('blocks a fetch and an image from a source the policy does not list', async () => {
    const result = await session.evaluate(`
      const violations = [];
      document.addEventListener('securitypolicyviolation', (event) => {
        if (event.blockedURI.startsWith(arguments[0])) violations.push(event.effectiveDirective);
      });
      const fetched = await fetch(arguments[0] + '/fetch').then(() => 'loaded', () => 'failed');
      const image = await new Promise((resolve) => {
        const img = new Image();
        img.onload = () => resolve('loaded');
        img.onerror = () => resolve('failed');
        img.src = arguments[0] + '/image.png';
      });
      // The reports are queued as tasks of their own; they may come after the failures.
      for (let waited = 0; violations.length < 2 && waited < 3000; waited += 50) await new Promise((r) => setTimeout(r, 50));
      return { fetched, image, violations: violations.sort() };`, origin);
    expect(result).toEqual({ ok: true, value: { fetched: 'failed', image: 'failed', violations: ['connect-src', 'img-src'] } });
    expect(requests).toEqual([]);
  });

  it('shows a data: image and applies a style attribute', async () => {
    const result = await session.evaluate(`
      const shown = await new Promise((resolve) => {
        const img = new Image();
        img.onload = () => resolve(img.naturalWidth);
        img.onerror = () => resolve(0);
        img.src = 'data:image/png;base64,' + arguments[0];
      });
      const box = document.createElement('div');
      box.setAttribute('style', 'color: rgb(1, 2, 3)');
      document.body.append(box);
      const color = getComputedStyle(box).color;
      box.remove();
      return { shown, color };`, PIXEL);
    expect(result).toEqual({ ok: true, value: { shown: 1, color: 'rgb(1, 2, 3)' } });
  });

  it.each([
    ['plugin:dialog|confirm', { message: 'x' }],
    ['plugin:dialog|message', { message: 'x' }],
    ['plugin:window|set_size', { label: 'main', value: { Logical: { width: 10, height: 10 } } }],
  ])('refuses %s with the permission text', async (command, args) => {
    const refused = await session.evaluate('return await window.velmoHost.core.invoke(arguments[0], arguments[1])', command, args);
    expect(refused).toEqual({ ok: false, error: `Command ${command} not allowed by ACL` });
    expect(await session.execute('return [window.innerWidth, window.innerHeight]')).toEqual([1100, 700]);
  });
});
