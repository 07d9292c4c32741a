// Fails the run at once, with the way out, when the local Firebase environment is not up.
const SERVICES = [
  ['Authentication', 'http://127.0.0.1:9099/'],
  ['Cloud Firestore', 'http://127.0.0.1:8080/'],
  ['Storage stand-in', 'http://127.0.0.1:9199/'],
];

async function answers(url) {
  try {
    await fetch(url, { signal: AbortSignal.timeout(2000) });
    return true;
  } catch {
    return false;
  }
}

export default async function requireEmulators() {
  const down = [];
  for (const [name, url] of SERVICES) if (!(await answers(url))) down.push(`${name} (${url})`);
  if (down.length > 0) {
    throw new Error(`not running: ${down.join(', ')}. Run the tests through tools/firebase/with-emulators.sh, ` +
      'or start the emulators with tools/firebase/emulators.sh start');
  }
}
