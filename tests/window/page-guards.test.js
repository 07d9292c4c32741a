// The page's guards in the real window: the content security policy blocks sources it does not
// list (a loopback server of the test, which answers any client that reaches it), the permission
// set refuses plug-in commands it does not grant, and the window shows the app and nothing else.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import http from 'node:http';
import { WindowSession } from './harness.js';
import { addRecordingBrowser, openedAddresses, scratchFolder, startOutsideSite } from './desktop-support.js';

const APP_PAGE = 'velmo://localhost/index.html';
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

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

describe('the window shows the app and nothing else', () => {
  const session = new WindowSession();
  const home = scratchFolder('velmo-navigation-');
  const opened = addRecordingBrowser(home);
  let site;
  let origin;

  beforeAll(async () => {
    site = await startOutsideSite();
    origin = site.origin;
    await session.start({ home });
    await session.execute('window.stillTheSamePage = true');
  });
  afterAll(async () => {
    await session.stop();
    site.close();
  });

  // The page as it was: the same document (a navigation would have replaced its globals) at the
  // app's address.
  const samePage = () => session.execute('return [location.href, window.stillTheSamePage === true]');

  it('refuses a form\'s submission and a base address by the policy', async () => {
    const result = await session.evaluate(`
      const violations = [];
      document.addEventListener('securitypolicyviolation', (event) => {
        if (event.blockedURI.startsWith(arguments[0])) violations.push(event.effectiveDirective);
      });
      const base = document.createElement('base');
      base.href = arguments[0] + '/';
      document.head.append(base);
      const baseURI = document.baseURI;
      base.remove();
      const form = document.createElement('form');
      form.method = 'get';
      form.action = arguments[0] + '/phish';
      form.append(Object.assign(document.createElement('input'), { name: 'password', value: 'secret' }));
      document.body.append(form);
      form.submit();
      form.remove();
      for (let waited = 0; violations.length < 2 && waited < 3000; waited += 50) await new Promise((r) => setTimeout(r, 50));
      return { baseURI, violations: violations.sort() };`, origin);
    expect(result).toEqual({ ok: true, value: { baseURI: APP_PAGE, violations: ['base-uri', 'form-action'] } });
    expect(await samePage()).toEqual([APP_PAGE, true]);
    expect(site.requests).toEqual([]);
  });

  // A refused navigation leaves no trace in the page, so each is given time to happen.
  it.each([
    ['a change of address by script', 'location.assign(arguments[0] + "/assign")'],
    ['a new window', 'window.open(arguments[0] + "/open")'],
    ['a refresh to another address', `document.head.append(Object.assign(document.createElement('meta'),
      { httpEquiv: 'refresh', content: '0;url=' + arguments[0] + '/refresh' }))`],
    ['an image map\'s area clicked by script', `const map = document.createElement('map');
      map.innerHTML = '<area shape="default" href="' + arguments[0] + '/area">';
      document.body.append(map);
      map.firstChild.click();
      map.remove();`],
    ['the app origin in a new window', 'window.open("velmo://localhost/index.html")'],
  ])('refuses %s', async (_, script) => {
    await session.execute(script, origin);
    await sleep(1000);
    expect(await samePage()).toEqual([APP_PAGE, true]);
    expect(site.requests).toEqual([]);
    expect(openedAddresses(opened)).toEqual([]);
  });

  // The page's own link handler sees only a[href]; the area of an image map is a link it does not
  // see. The web view opens no address on its own, so a user's click on it opens nothing, while a
  // click on a link of the page afterwards reaches the desktop browser.
  it('opens nothing for a clicked link the page does not handle', async () => {
    await session.execute(`
      const map = Object.assign(document.createElement('map'), { name: 'guard-map' });
      map.innerHTML = '<area shape="default" href="' + arguments[0] + '/area-clicked">';
      const image = Object.assign(document.createElement('img'),
        { id: 'guard-image', src: 'data:image/png;base64,' + arguments[1], width: 120, height: 60, useMap: '#guard-map' });
      const link = Object.assign(document.createElement('a'),
        { id: 'guard-link', href: arguments[0] + '/link-clicked', textContent: 'a link' });
      document.body.prepend(map, image, link);`, origin, PIXEL);
    await session.click(await session.find('#guard-image'));
    await session.click(await session.find('#guard-link'));
    await session.waitFor(() => openedAddresses(opened).length > 0);
    expect(openedAddresses(opened)).toEqual([`${origin}/link-clicked`]);
    expect(await samePage()).toEqual([APP_PAGE, true]);
    expect(site.requests).toEqual([]);
  });

  it('still reloads the app itself', async () => {
    await session.execute('location.reload()');
    await session.waitFor(async () => (await samePage())[1] === false);
    await session.waitFor(() => session.execute('return document.readyState === "complete" && !!window.velmoHost'));
    expect(await session.execute('return location.href')).toBe(APP_PAGE);
  });
});
