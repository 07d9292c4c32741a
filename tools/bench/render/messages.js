// Deterministic, realistic conversation content: prompts, and answers that mix long paragraphs,
// code blocks in several languages, tables and lists, as Claude Code's answers do.

const PARAGRAPH = 'The listener keeps the newest fifty messages of the project and hands every user message '
  + 'that arrived after the last one it handled to the request queue. Messages that this desktop wrote '
  + 'itself are recognised by their text for thirty seconds, so they are not run twice. When the '
  + 'connection drops, every listener is started again once the heartbeat sees the network come back, '
  + 'and the history is drawn again from the stored messages.';

const CODE_SAMPLES = [
  ['javascript', `export async function loadProjects(db, userId) {
  const snapshot = await getDocs(query(collection(db, 'projects'), where('userId', '==', userId)));
  return snapshot.docs.map((doc) => ({ id: doc.id, ...doc.data() }))
    .filter((project) => project.path && !project.archived)
    .sort((a, b) => a.name.localeCompare(b.name));
}`],
  ['python', `def summarise(rows: list[dict]) -> dict:
    totals = {}
    for row in rows:
        key = row.get("kind", "other")
        totals[key] = totals.get(key, 0) + int(row["size"])
    return dict(sorted(totals.items(), key=lambda item: -item[1]))`],
  ['bash', `set -euo pipefail
for file in build/*.log; do
  grep -E "error|warning" "$file" | sort | uniq -c | sort -rn | head -n 5
done`],
  ['json', `{
  "name": "velmo-desktop",
  "scripts": { "build": "vite build", "test": "vitest run" },
  "dependencies": { "marked": "^18.4.2", "dompurify": "^3.5.1" }
}`],
];

const TABLE = `| file | change | lines |
|---|---|---|
| web/conversation/render.js | new primitive for log lines | 42 |
| web/conversation/tabs.js | folder grouping of tabs | 118 |
| web/styles/conversation.css | palette of the tool blocks | 76 |
| native/runner/stream.cpp | parse compaction events | 23 |`;

const LIST = `1. **Read** the failing test and the module it covers.
2. Reproduce the failure with \`npx vitest run web/conversation\`.
3. Fix the cause, not the symptom:
   - keep the public names as they are,
   - add a case to the table of tests.
- [x] tests pass
- [ ] benchmark figures updated`;

function codeBlock(index) {
  const [language, code] = CODE_SAMPLES[index % CODE_SAMPLES.length];
  return `\`\`\`${language}\n${code}\n\`\`\``;
}

export function answerSection(index) {
  const parts = [`## Step ${index + 1}: ${['Findings', 'Changes', 'Verification', 'Next steps'][index % 4]}`, PARAGRAPH];
  if (index % 2 === 0) parts.push(codeBlock(index));
  if (index % 3 === 0) parts.push(TABLE);
  if (index % 4 === 1) parts.push(LIST);
  parts.push(`${PARAGRAPH.slice(0, 180)} See \`web/conversation/state.js\` and https://example.invalid/docs/${index}.`);
  return parts.join('\n\n');
}

// An answer of at least the given number of UTF-16 code units, cut to exactly that length.
export function answerOfLength(length) {
  let text = '';
  for (let index = 0; text.length < length; index += 1) text += `${answerSection(index)}\n\n`;
  return text.slice(0, length);
}

export function conversationHistory(messageCount) {
  const messages = [];
  for (let index = 0; index < messageCount; index += 1) {
    if (index % 2 === 0) {
      messages.push({ role: 'user', text: `Please look at step ${index / 2 + 1} of the refactoring and tell me what changed.` });
    } else {
      const sections = [0, 1, 2].map((offset) => answerSection(index + offset));
      messages.push({ role: 'assistant', text: sections.join('\n\n') });
    }
  }
  return messages;
}
