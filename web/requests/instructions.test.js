// The instruction texts, word for word, and the system prompt built from them.
import { describe, it, expect, beforeEach, vi } from 'vitest';
import expectedTexts from '../../tests/fixtures/instruction-texts.json';
import { loadRequests } from './test-fixture.js';

vi.mock('firebase/firestore', async () => (await import('./test-fixture.js')).firestoreMocks().module);
vi.mock('../foundation/firebase.js', () => ({ db: { path: '' }, storage: {}, auth: {} }));

let view;
let texts;

beforeEach(async () => {
  view = await loadRequests();
  texts = view.requests.instructions;
});

describe('the nine instruction texts', () => {
  it('are exactly the agreed lines, joined with single line feeds and no final one', () => {
    const names = Object.keys(expectedTexts);
    expect(names).toHaveLength(9);
    for (const name of names) {
      expect(texts[name].split('\n'), name).toEqual(expectedTexts[name]);
      expect(texts[name]).toBe(expectedTexts[name].join('\n'));
    }
    expect(Object.keys(texts).sort()).toEqual(names.sort());
  });
});

describe('buildSystemPrompt', () => {
  const base = () => [
    texts.pinMarkerPrompt, texts.historyMarkerPrompt, texts.emailMarkerPrompt, texts.calendarMarkerPrompt,
    texts.finalReviewPrompt, texts.noDisclosurePrompt,
  ];
  const pins = [
    { type: 'LINK', content: 'https://a.example', description: 'Site' },
    { type: 'CRED', content: 'xq-1', description: '' },
  ];
  const pinsBlock = [
    'Current pins for this project:',
    '- [LINK] https://a.example — Site',
    '- [CRED] xq-1',
    '',
    'You can manage pins with these commands:',
    '- <!-- PIN_DELETE_ALL:TYPE --> — Delete all pins of that type (e.g. <!-- PIN_DELETE_ALL:NOTE -->)',
    '- <!-- PIN_DELETE:content --> — Delete a specific pin by its content',
  ].join('\n');

  const cases = [
    { source: 'desktop', pins: [], user: '', pieces: () => base() },
    { source: 'schedule', pins: [], user: '', pieces: () => base() },
    { source: 'mobile', pins: [], user: '', pieces: () => [...base(), texts.mobileCommandPrompt] },
    { source: 'desktop', pins, user: 'Be brief.', pieces: () => [...base(), pinsBlock, 'Be brief.'] },
    { source: 'mobile', pins, user: 'Be brief.', pieces: () => [...base(), pinsBlock, texts.mobileCommandPrompt, 'Be brief.'] },
    { source: 'schedule', pins, user: '   ', pieces: () => [...base(), pinsBlock, '   '] },
  ];
  for (const row of cases) {
    it(`source ${row.source}, ${row.pins.length} pins, user prompt ${JSON.stringify(row.user)}`, () => {
      view.state.ensureTabState('P').pins = row.pins;
      view.requests.settings.currentSettings.claude.systemPrompt = row.user;
      expect(view.requests.systemPrompt.buildSystemPrompt('P', row.source)).toBe(row.pieces().join('\n\n'));
    });
  }

  it('lists the 50 newest of 60 pins, oldest first', () => {
    view.state.ensureTabState('P').pins = Array.from({ length: 60 }, (_, n) => ({ type: 'NOTE', content: `n${n}`, description: '' }));
    view.requests.settings.currentSettings.claude.systemPrompt = '';
    const lines = view.requests.systemPrompt.buildSystemPrompt('P', 'desktop').split('\n').filter((line) => line.startsWith('- [NOTE]'));
    expect(lines).toEqual(Array.from({ length: 50 }, (_, n) => `- [NOTE] n${n + 10}`));
  });
});
