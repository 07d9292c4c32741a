// A local update feed for a build's update test variant: publishes its 1.0.64
// program, signed with the build's test key, as the offer of
// https://127.0.0.1:<port>/updates/latest.json, and serves it.
//
//   node tools/updates/local-feed.mjs [build folder] [--tampered]
//
// Then start a copy of <build>/native/shell/velmo_update_test_1_0_63 (it is
// replaced in place), for instance with tools/run/run-local.sh, and use
// "Check for updates" in the settings or an update request from the phone.
// --tampered flips one byte of the package after signing: every install refuses it.
import { spawn, execFileSync } from 'node:child_process';
import { copyFileSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const PACKAGE_VERSION = '1.0.64';

export function feedSettings(build) {
  const material = path.join(build, 'update-test');
  return {
    material,
    port: Number(readFileSync(path.join(material, 'port'), 'utf8').trim()),
    running: path.join(build, 'native/shell/velmo_update_test_1_0_63'),
    package: path.join(build, 'native/shell/velmo_update_test_1_0_64'),
  };
}

// Writes the signed package and latest.json into `folder`; returns the package's path there.
export function publishUpdate(build, folder, { tampered = false } = {}) {
  const settings = feedSettings(build);
  const name = `velmo-${PACKAGE_VERSION}`;
  const file = path.join(folder, name);
  copyFileSync(settings.package, file);
  execFileSync('minisign', ['-S', '-s', path.join(settings.material, 'feed.key'), '-m', file,
    '-t', `velmo version:${PACKAGE_VERSION}`], { stdio: 'ignore' });
  if (tampered) {
    const bytes = readFileSync(file);
    bytes[bytes.length - 100] ^= 0x01;
    writeFileSync(file, bytes);
  }
  const signature = readFileSync(`${file}.minisig`).toString('base64');
  const manifest = { version: PACKAGE_VERSION, url: `https://127.0.0.1:${settings.port}/files/${name}`, signature };
  writeFileSync(path.join(folder, 'latest.json'), JSON.stringify(manifest));
  return file;
}

// Starts the HTTPS feed on the build's port; resolves with the server process once it listens.
export function serveFeed(build, folder) {
  const { material, port } = feedSettings(build);
  const server = spawn('node', [path.join(root, 'tests/fixtures/update-feed.mjs'), path.join(material, 'server.pem'),
    path.join(material, 'server.key'), folder, '127.0.0.1', String(port)], { stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    server.once('exit', (code) => reject(new Error(`update feed ended with ${code}`)));
    server.stdout.once('data', () => resolve(server));
  });
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const args = process.argv.slice(2);
  const build = path.resolve(args.find((arg) => !arg.startsWith('--')) ?? path.join(root, 'build'));
  const folder = mkdtempSync(path.join(tmpdir(), 'velmo-feed-'));
  publishUpdate(build, folder, { tampered: args.includes('--tampered') });
  await serveFeed(build, folder);
  const { port } = feedSettings(build);
  console.log(`update feed: https://127.0.0.1:${port}/updates/latest.json offers ${PACKAGE_VERSION} (folder ${folder})`);
}
