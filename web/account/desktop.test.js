import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest';
import { installFakeBridge } from '../test-support/fake-bridge.js';
import { loadAccountModules } from './test-support.js';
import { unusableTexts } from '../test-support/stored-values.js';

// The user's DesktopDoc as another client left it (null: none), and the writes of the page.
const desktopDoc = vi.hoisted(() => ({ stored: null, writes: [] }));
vi.mock('firebase/firestore', async (original) => ({
  ...(await original()),
  doc: (...parts) => ({ path: parts.slice(1).join('/') }),
  getDoc: async () => ({ exists: () => desktopDoc.stored !== null, data: () => desktopDoc.stored }),
  updateDoc: async (reference, fields) => { desktopDoc.writes.push(['update', reference.path, fields]); },
  setDoc: async (reference, fields) => { desktopDoc.writes.push(['set', reference.path, fields]); },
}));

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

let page;
let bridge;
let idFile;

beforeEach(async () => {
  localStorage.clear();
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

afterEach(() => {
  bridge.uninstall();
  vi.restoreAllMocks();
});

// idFile: the id in the desktop id file, null when there is none, or 'unwritable'.
async function start({ stored, file }) {
  if (stored !== undefined) localStorage.setItem('velmo_desktop_id', stored);
  idFile = file;
  bridge = installFakeBridge({
    commands: {
      get_system_info: () => ({ os: 'linux', hostname: 'test-host' }),
      get_or_create_desktop_id: ({ fallbackId }) => {
        if (idFile === 'unwritable') throw 'write file: Permission denied';
        idFile ??= fallbackId;
        return idFile;
      },
    },
  });
  page = await loadAccountModules({ desktop: './desktop.js' });
  page.desktop.loadStoredDesktopId();
  await page.desktop.ensureDesktopId();
  return page.desktop.localDesktopId;
}

describe('ensureDesktopId', () => {
  it('makes a UUID on a new PC and keeps it in the id file and local storage', async () => {
    const id = await start({ file: null });
    expect(id).toMatch(UUID);
    expect(idFile).toBe(id);
    expect(localStorage.getItem('velmo_desktop_id')).toBe(id);
  });

  it.each([
    ['the id file wins over local storage', { stored: 'stored-id', file: 'file-id' }, 'file-id'],
    ['wiped storage gets the old id back from the file', { file: 'file-id' }, 'file-id'],
    ['a missing file takes the stored id', { stored: 'stored-id', file: null }, 'stored-id'],
    ['an unusable file keeps the stored id for this run', { stored: 'stored-id', file: 'unwritable' }, 'stored-id'],
  ])('%s', async (_, situation, expected) => {
    expect(await start(situation)).toBe(expected);
    expect(localStorage.getItem('velmo_desktop_id')).toBe(expected);
  });

  it('makes a new id when neither the file nor local storage has one, and warns', async () => {
    const id = await start({ file: 'unwritable' });
    expect(id).toMatch(UUID);
    expect(localStorage.getItem('velmo_desktop_id')).toBe(id);
    expect(console.warn).toHaveBeenCalledWith(expect.stringContaining('[desktop]'), 'write file: Permission denied');
  });

  it('takes an empty stored value for none', async () => {
    expect(await start({ stored: '', file: null })).toMatch(UUID);
  });
});

describe('registerDesktop', () => {
  it.each(unusableTexts)('a stored name that is %s counts as none: registration completes and shows the host name', async (_, name) => {
    await start({ file: 'desk-1' });
    desktopDoc.stored = { name, os: 'linux' };
    desktopDoc.writes.length = 0;
    await page.desktop.registerDesktop('u1');
    expect(desktopDoc.writes).toEqual([['update', 'users/u1/desktops/desk-1', { os: 'linux', lastSeen: expect.anything() }]]);
    expect(document.getElementById('settings-desktop-name').value).toBe('test-host');
  });
});
