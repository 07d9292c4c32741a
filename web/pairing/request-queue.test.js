// The pairing requests waiting to be handled: a bounded number at a time, each with its newest data.
import { describe, expect, it } from 'vitest';
import { pairingRequestQueue } from './request-queue.js';

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
const request = (id, data) => ({ id, data: () => data });

// A queue whose handler holds every request until the test finishes it.
function heldQueue(limit) {
  const started = [];
  const finishers = new Map();
  const queue = pairingRequestQueue((doc) => {
    started.push(`${doc.id}:${doc.data()}`);
    return new Promise((finish) => finishers.set(doc.id, finish));
  }, limit);
  const finish = async (id) => {
    finishers.get(id)();
    await flush();
  };
  return { queue, started, finish };
}

describe('the pairing request queue', () => {
  it('handles a thousand requests a few at a time, the next as soon as one is done', async () => {
    const { queue, started, finish } = heldQueue(4);
    for (let i = 0; i < 1000; i += 1) queue.put(request(`r${i}`, 'new'));
    await flush();
    expect(started).toEqual(['r0:new', 'r1:new', 'r2:new', 'r3:new']);
    await finish('r2');
    expect(started.slice(4)).toEqual(['r4:new']);
  });

  it('handles a waiting request once, with its newest data, in the place of its first arrival', async () => {
    const { queue, started, finish } = heldQueue(1);
    queue.put(request('busy', 'new'));
    queue.put(request('a', 'new'));
    queue.put(request('b', 'new'));
    queue.put(request('a', 'code entered'));
    await flush();
    await finish('busy');
    await finish('a');
    expect(started).toEqual(['busy:new', 'a:code entered', 'b:new']);
  });

  it('never handles one request twice at once: a change that comes meanwhile waits for the first', async () => {
    const { queue, started, finish } = heldQueue(4);
    queue.put(request('a', 'new'));
    await flush();
    queue.put(request('a', 'code entered'));
    await flush();
    expect(started).toEqual(['a:new']);
    await finish('a');
    expect(started).toEqual(['a:new', 'a:code entered']);
  });

  it.each([
    ['a deleted request', (queue) => queue.drop('b'), ['a:new', 'c:new']],
    ['everything after the listener is closed', (queue) => queue.close(), ['a:new']],
  ])('forgets %s', async (_, forget, handled) => {
    const { queue, started, finish } = heldQueue(1);
    for (const id of ['a', 'b', 'c']) queue.put(request(id, 'new'));
    forget(queue);
    await flush();
    await finish('a');
    if (handled.includes('c:new')) await finish('c');
    expect(started).toEqual(handled);
  });
});
