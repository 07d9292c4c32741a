// Which staged files count as images, and the name a staged path shows.
import { describe, expect, it } from 'vitest';
import { isImageFileName, stagedFileFromPath } from './attachments.js';

describe('isImageFileName', () => {
  it.each([
    ['photo.JPG', true],
    ['scan.Jpeg', true],
    ['shot.PNG', true],
    ['anim.gif', true],
    ['pic.webp', true],
    ['old.BMP', true],
    ['phone.HEIC', true],
    ['phone.heif', true],
    ['logo.svg', true],
    ['report.pdf', false],
    ['photo.jpg.txt', false],
    ['archive.tar.gz', false],
    ['README', false],
    ['', false],
  ])('%s -> %s', (name, image) => {
    expect(isImageFileName(name)).toBe(image);
  });
});

describe('stagedFileFromPath', () => {
  it.each([
    ['C:\\Users\\me\\Desktop\\plan.docx', 'plan.docx'],
    ['/home/me/notes/todo.md', 'todo.md'],
    ['C:/Users/me\\mixed\\a b.txt', 'a b.txt'],
    ['alone.txt', 'alone.txt'],
  ])('%s is named %s', (path, name) => {
    expect(stagedFileFromPath(path)).toEqual({ name, path });
  });
});
