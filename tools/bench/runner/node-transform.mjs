// The runner's line-to-event transformation done the obvious way in Node:
// read lines, JSON.parse, build the events, JSON.stringify them.
//   node node-transform.mjs <stream-file>
import fs from 'node:fs';
import readline from 'node:readline';

const TOOL_FIELDS = ['file_path', 'command', 'content', 'old_string', 'new_string', 'pattern', 'query'];
const count = (v) => (Number.isInteger(v) && v >= 0 ? v : 0);
const text = (v) => (typeof v === 'string' ? v : undefined);
let finalText = '';
let sentBytes = 0;
const send = (event) => { sentBytes += JSON.stringify(event).length; };

function handle(line) {
  const trimmed = line.trim();
  if (!trimmed) return;
  let value;
  try { value = JSON.parse(trimmed); } catch { return; }
  if (!value || typeof value !== 'object' || Array.isArray(value)) return;
  if (value.type === 'system') {
    if (value.subtype === 'compact_boundary') send({ type: 'compact' });
    else send({ model: text(value.model) ?? 'unknown', session_id: text(value.session_id) ?? '', type: 'init' });
  } else if (value.type === 'assistant' && value.message) {
    const { usage, content } = value.message;
    if (usage) {
      const input = count(usage.input_tokens);
      const output = count(usage.output_tokens);
      if (input || output) send({ input_tokens: input, output_tokens: output, type: 'usage' });
    }
    for (const block of Array.isArray(content) ? content : []) {
      if (block.type === 'tool_use') {
        const event = { input: block.input ?? null, tool: text(block.name) ?? 'unknown', type: 'tool_use' };
        for (const f of TOOL_FIELDS) if (typeof block.input?.[f] === 'string') event[f] = block.input[f];
        send(event);
      } else if (block.type === 'text' && typeof block.text === 'string') {
        send({ content: block.text, type: 'text' });
      }
    }
  } else if (value.type === 'result') {
    if (typeof value.result === 'string') finalText = value.result;
    const u = value.usage ?? {};
    const input = count(u.input_tokens) + count(u.cache_read_input_tokens) + count(u.cache_creation_input_tokens);
    if (input || count(u.output_tokens)) send({ input_tokens: input, output_tokens: count(u.output_tokens), type: 'usage' });
    send({ cost_usd: Number(value.total_cost_usd ?? 0), is_error: value.is_error === true, text: finalText, turns: count(value.num_turns), type: 'result' });
  }
}

const lines = readline.createInterface({ input: fs.createReadStream(process.argv[2]), crlfDelay: Infinity });
lines.on('line', handle);
lines.on('close', () => process.stdout.write(`${sentBytes}\n`));
