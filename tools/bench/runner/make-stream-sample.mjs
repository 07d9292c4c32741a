// Writes a sample of Claude Code stream-json output with the mix of lines a
// real coding session produces: one init line, assistant text and tool
// calls, tool results carrying file contents, and a result line.
//   node make-stream-sample.mjs <out-file>
import fs from 'node:fs';

const session = '0b6c2f7e-3f55-4b8e-9a51-7d0c8a1e2b44';
const words = 'the runner reads each line parses it and sends events to the page while the child keeps working on the project'.split(' ');
const prose = (n, seed) => Array.from({ length: n }, (_, i) => words[(i * 7 + seed) % words.length]).join(' ');
const code = (lines, seed) =>
  Array.from({ length: lines }, (_, i) => `  const value${i} = compute(${(i + seed) % 97}, "${prose(4, i + seed)}");`).join('\n');
const usage = (i) => ({ input_tokens: 3 + (i % 5), output_tokens: 40 + i, cache_read_input_tokens: 12000 + i, cache_creation_input_tokens: 300 });

const lines = [];
lines.push({
  type: 'system', subtype: 'init', cwd: '/home/user/projects/app', session_id: session, model: 'claude-sonnet-4-5',
  tools: ['Task', 'Bash', 'Glob', 'Grep', 'Read', 'Edit', 'Write', 'NotebookEdit', 'WebFetch', 'TodoWrite', 'WebSearch'],
  mcp_servers: [], permissionMode: 'bypassPermissions', slash_commands: ['compact', 'clear', 'review', 'init'],
  apiKeySource: 'none', claude_code_version: '2.1.0', output_style: 'default',
});
for (let i = 0; i < 24; i += 1) {
  const id = `toolu_${String(i).padStart(4, '0')}`;
  lines.push({ type: 'assistant', message: { id: `msg_${i}`, type: 'message', role: 'assistant', model: 'claude-sonnet-4-5',
    content: [{ type: 'text', text: prose(60 + (i % 5) * 20, i) }], stop_reason: null, usage: usage(i) }, parent_tool_use_id: null, session_id: session });
  const tool = i % 3 === 0
    ? { type: 'tool_use', id, name: 'Read', input: { file_path: `/home/user/projects/app/src/module${i}.js` } }
    : i % 3 === 1
      ? { type: 'tool_use', id, name: 'Edit', input: { file_path: `/home/user/projects/app/src/module${i}.js`, old_string: code(3, i), new_string: code(4, i + 1) } }
      : { type: 'tool_use', id, name: 'Bash', input: { command: `npm test -- --grep "module ${i}"`, description: 'Run the module tests' } };
  lines.push({ type: 'assistant', message: { id: `msg_${i}b`, type: 'message', role: 'assistant', model: 'claude-sonnet-4-5',
    content: [tool], stop_reason: 'tool_use', usage: usage(i) }, parent_tool_use_id: null, session_id: session });
  lines.push({ type: 'user', message: { role: 'user', content: [{ tool_use_id: id, type: 'tool_result', content: code(40 + (i % 4) * 20, i) }] },
    parent_tool_use_id: null, session_id: session });
}
lines.push({ type: 'result', subtype: 'success', is_error: false, duration_ms: 91234, duration_api_ms: 80211, num_turns: 25,
  result: prose(120, 3), session_id: session, total_cost_usd: 0.4213, usage: usage(99) });

fs.writeFileSync(process.argv[2], lines.map((l) => JSON.stringify(l)).join('\n') + '\n');
