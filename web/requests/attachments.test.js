import { describe, it, expect, vi } from 'vitest';
import { temporaryFileName, attachmentPrompt } from './attachments.js';

vi.mock('../foundation/firebase.js', () => ({ db: {}, storage: {}, auth: {} }));

describe('temporary file names of attachments', () => {
  const names = [
    ['photo.jpg', 'velmo-img-1700000000000.jpg'],
    ['archive.tar.gz', 'velmo-img-1700000000000.gz'],
    ['photo', 'velmo-img-1700000000000.photo'],
    ['photo.', 'velmo-img-1700000000000.png'],
    ['file', 'velmo-img-1700000000000.file'],
  ];
  for (const [name, expected] of names) {
    it(`${name} -> ${expected}`, () => {
      expect(temporaryFileName(name, 1700000000000)).toBe(expected);
    });
  }
});

describe('the prompt of an attachment', () => {
  it('names the local file, then the user\'s text after a blank line when there is one', () => {
    expect(attachmentPrompt('/tmp/velmo-img-1.jpg', '')).toBe('사용자가 파일을 첨부했습니다: /tmp/velmo-img-1.jpg');
    expect(attachmentPrompt('/tmp/velmo-img-1.jpg', 'what is it?')).toBe('사용자가 파일을 첨부했습니다: /tmp/velmo-img-1.jpg\n\nwhat is it?');
  });
});
