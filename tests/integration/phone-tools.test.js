// The phone simulator's set-up commands against the local emulators: verifying an address signed
// up elsewhere, creating projects for the account's desktop, and picking the model.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { execFile } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { sendEmailVerification } from 'firebase/auth';
import { Timestamp, doc, getDoc, setDoc } from 'firebase/firestore/lite';
import {
  addProject, connectPhone, disconnectPhone, removeModel, setModel, signUp, verifyEmail,
} from '../../tools/phone/phone.js';

const password = 'velmo-pass1';
let phone;
let email;

// Runs the command line without blocking this process, whose SDK clients keep their connections.
const cli = (...args) => new Promise((resolve) => {
  const env = { ...process.env, VELMO_PHONE_EMAIL: email, VELMO_PHONE_PASSWORD: password };
  execFile(process.execPath, ['tools/phone/cli.js', ...args], { encoding: 'utf8', env }, (error, stdout, stderr) => {
    resolve({ status: error ? error.code : 0, stdout, stderr });
  });
});

beforeAll(async () => {
  phone = connectPhone();
  email = `${randomUUID()}@example.com`;
  await signUp(phone, email, password);
});

afterAll(async () => {
  await disconnectPhone(phone);
});

describe('verify', () => {
  it('applies the code of the verification mail, without the account\'s password', async () => {
    await sendEmailVerification(phone.auth.currentUser);
    const verified = await cli('verify', email);
    expect(verified.stderr).toBe('');
    expect(verified.status).toBe(0);
    await phone.auth.currentUser.reload();
    expect(phone.auth.currentUser.emailVerified).toBe(true);
  });

  it('says what to do when no mail was sent to the address', async () => {
    await expect(verifyEmail(phone, `${randomUUID()}@example.com`)).rejects.toThrow(/sign up in the window first/);
  });
});

describe('add-project', () => {
  it('leaves a project for adoption while the account has no desktop, then names the desktop seen last', async () => {
    const orphan = await addProject(phone, 'Orphan', '/work/orphan');
    expect(orphan.desktopId).toBeNull();
    expect((await getDoc(doc(phone.db, 'projects', orphan.id))).data()).not.toHaveProperty('desktopId');

    const desktops = (id) => doc(phone.db, 'users', phone.auth.currentUser.uid, 'desktops', id);
    await setDoc(desktops('old-pc'), { name: 'old', lastSeen: new Timestamp(1000, 0) });
    await setDoc(desktops('new-pc'), { name: 'new', lastSeen: new Timestamp(2000, 0) });
    const added = await cli('add-project', 'Served', '/work/served');
    expect(added.status).toBe(0);
    const [id, desktopId] = added.stdout.trim().split('\t');
    expect(desktopId).toBe('new-pc');
    expect((await getDoc(doc(phone.db, 'projects', id))).data()).toMatchObject({
      userId: phone.auth.currentUser.uid, name: 'Served', path: '/work/served', desktopId: 'new-pc',
    });
  });
});

describe('the model in the user settings', () => {
  it('is set and removed while every other member stays', async () => {
    const settings = doc(phone.db, 'users', phone.auth.currentUser.uid, 'settings', 'desktop');
    await setDoc(settings, { claude: { maxTurns: 5 }, ui: { fontSize: 'large' } });
    await setModel(phone, 'claude-opus-4-6');
    expect((await getDoc(settings)).data()).toEqual({ claude: { maxTurns: 5, model: 'claude-opus-4-6' }, ui: { fontSize: 'large' } });
    await removeModel(phone);
    expect((await getDoc(settings)).data()).toEqual({ claude: { maxTurns: 5 }, ui: { fontSize: 'large' } });
    expect((await cli('set-model', 'claude-haiku-4-5')).status).toBe(0);
    expect((await getDoc(settings)).data().claude.model).toBe('claude-haiku-4-5');
    expect((await cli('remove-model')).status).toBe(0);
    expect((await getDoc(settings)).data().claude).toEqual({ maxTurns: 5 });
  });
});
