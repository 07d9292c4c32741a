// The program's window as a window manager sees it, through the small X tool
// in tools/x_window.c: its map and focus state, and a close request.
import { spawnSync } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

export const TITLE = 'velmo Desktop';

export function buildWindowTool() {
  const source = new URL('./tools/x_window.c', import.meta.url).pathname;
  const tool = path.join(mkdtempSync(path.join(tmpdir(), 'velmo-xtool-')), 'x_window');
  const built = spawnSync('cc', ['-o', tool, source, '-lX11'], { encoding: 'utf8' });
  if (built.status !== 0) throw new Error(`building x_window failed: ${built.stderr}`);
  return tool;
}

export function windowState(session, tool) {
  const result = spawnSync(tool, ['state', TITLE], { env: session.env, encoding: 'utf8' });
  if (result.status !== 0) throw new Error(`x_window state: ${result.stderr}`);
  return result.stdout.trim();
}

export function requestClose(session, tool) {
  const result = spawnSync(tool, ['close', TITLE], { env: session.env, encoding: 'utf8' });
  if (result.status !== 0) throw new Error(`x_window close: ${result.stderr}`);
}

// Sends a close request and tells whether the window then asked the window manager to minimize it.
export function requestCloseWatchingMinimize(session, tool) {
  const result = spawnSync(tool, ['close-watch', TITLE], { env: session.env, encoding: 'utf8' });
  if (result.status !== 0) throw new Error(`x_window close-watch: ${result.stderr}`);
  return result.stdout.trim() === 'minimize requested';
}
