// What a user leaves in the local Firebase environment, and a look at what of
// it is there: an account, a project with a message, a Storage object.
//
//   node tests/environment/local-state.mjs write <email>     prints the record of what it wrote
//   node tests/environment/local-state.mjs read '<record>'   prints what of it the environment holds
//
// The look goes around the owner rules (the Firestore emulator's owner token,
// the object's download URL), so it sees the data even when the account is gone.
import { getDownloadURL, ref, uploadBytes } from 'firebase/storage';
import { setLogLevel } from 'firebase/firestore/lite';
import {
  EMULATOR_PROJECT_ID, addProject, connectPhone, disconnectPhone, readMessages, sendMessage, signIn, signUp,
} from '../../tools/phone/phone.js';

const PASSWORD = 'password-123';
const FIRESTORE = 'http://127.0.0.1:8080';

async function write(email) {
  const phone = connectPhone();
  const user = await signUp(phone, email, PASSWORD);
  const { id: projectId } = await addProject(phone, 'kept', '/tmp');
  await sendMessage(phone, projectId, 'still here?');
  const object = ref(phone.storage, `users/${user.uid}/attachments/${projectId}/note.txt`);
  await uploadBytes(object, new TextEncoder().encode('kept bytes'), { contentType: 'text/plain' });
  const record = { email, projectId, downloadURL: await getDownloadURL(object) };
  await disconnectPhone(phone);
  return record;
}

async function signInOutcome(email) {
  const phone = connectPhone();
  try {
    await signIn(phone, email, PASSWORD);
    return 'signed in';
  } catch (error) {
    return error.code ?? error.message;
  } finally {
    await disconnectPhone(phone);
  }
}

async function messageTexts(email, projectId) {
  const phone = connectPhone();
  try {
    await signIn(phone, email, PASSWORD);
    return (await readMessages(phone, projectId)).map((message) => message.text);
  } catch {
    return null;
  } finally {
    await disconnectPhone(phone);
  }
}

async function read({ email, projectId, downloadURL }) {
  const project = await fetch(
    `${FIRESTORE}/v1/projects/${EMULATOR_PROJECT_ID}/databases/(default)/documents/projects/${projectId}`,
    { headers: { Authorization: 'Bearer owner' } },
  );
  const object = await fetch(downloadURL);
  return {
    signIn: await signInOutcome(email),
    projectName: project.ok ? (await project.json()).fields.name.stringValue : null,
    messages: await messageTexts(email, projectId),
    object: object.ok ? await object.text() : null,
  };
}

setLogLevel('silent');
const [mode, argument] = process.argv.slice(2);
const result = mode === 'write' ? await write(argument) : await read(JSON.parse(argument));
console.log(JSON.stringify(result));
process.exit(0);
