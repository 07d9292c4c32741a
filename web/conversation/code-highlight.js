// Code colouring for tool blocks and Markdown code blocks. Only the grammars below are known to
// the page, under exactly these names: each grammar's own aliases are dropped so that neither an
// explicit language nor automatic detection can reach anything else.
import hljs from 'highlight.js/lib/core';
import javascript from 'highlight.js/lib/languages/javascript';
import typescript from 'highlight.js/lib/languages/typescript';
import python from 'highlight.js/lib/languages/python';
import rust from 'highlight.js/lib/languages/rust';
import bash from 'highlight.js/lib/languages/bash';
import json from 'highlight.js/lib/languages/json';
import css from 'highlight.js/lib/languages/css';
import xml from 'highlight.js/lib/languages/xml';
import yaml from 'highlight.js/lib/languages/yaml';
import sql from 'highlight.js/lib/languages/sql';
import dart from 'highlight.js/lib/languages/dart';
import markdown from 'highlight.js/lib/languages/markdown';
import diff from 'highlight.js/lib/languages/diff';

const GRAMMARS = [
  { names: ['javascript', 'js'], grammar: javascript },
  { names: ['typescript', 'ts'], grammar: typescript },
  { names: ['python', 'py'], grammar: python },
  { names: ['rust'], grammar: rust },
  { names: ['bash', 'sh', 'shell'], grammar: bash },
  { names: ['json'], grammar: json },
  { names: ['css'], grammar: css },
  { names: ['html', 'xml'], grammar: xml },
  { names: ['yaml', 'yml'], grammar: yaml },
  { names: ['sql'], grammar: sql },
  { names: ['dart'], grammar: dart },
  { names: ['markdown', 'md'], grammar: markdown },
  { names: ['diff'], grammar: diff },
];

const EXTENSION_LANGUAGES = {
  '.js': 'javascript', '.mjs': 'javascript', '.cjs': 'javascript', '.jsx': 'javascript',
  '.ts': 'typescript', '.tsx': 'typescript',
  '.py': 'python',
  '.rs': 'rust',
  '.sh': 'bash', '.bash': 'bash', '.zsh': 'bash',
  '.json': 'json', '.jsonl': 'json',
  '.css': 'css', '.scss': 'css',
  '.html': 'html', '.htm': 'html', '.vue': 'html', '.svelte': 'html',
  '.xml': 'xml', '.svg': 'xml',
  '.yaml': 'yaml', '.yml': 'yaml', '.toml': 'yaml',
  '.sql': 'sql',
  '.dart': 'dart',
  '.md': 'markdown',
};

function withoutOwnAliases(grammar) {
  return (api) => {
    const definition = grammar(api);
    delete definition.aliases;
    return definition;
  };
}

for (const { names: [name, ...aliases], grammar } of GRAMMARS) {
  hljs.registerLanguage(name, withoutOwnAliases(grammar));
  if (aliases.length > 0) hljs.registerAliases(aliases, { languageName: name });
}

export { hljs };

function isRegisteredLanguage(language) {
  return Boolean(language) && hljs.getLanguage(language) !== undefined;
}

export function escapeHtml(text) {
  return String(text).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

// highlight.js swallows grammar errors in its safe mode and reports them on the result;
// either way a failed grammar must leave the caller's fallback in charge.
function highlightOrNull(code, language) {
  try {
    const result = hljs.highlight(code, { language, ignoreIllegals: true });
    return result.errorRaised ? null : result.value;
  } catch {
    return null;
  }
}

export function highlightCode(code, language) {
  const text = String(code ?? '');
  if (!isRegisteredLanguage(language)) return escapeHtml(text);
  return highlightOrNull(text, language) ?? escapeHtml(text);
}

// Markdown code blocks: the fence's language, else detection among the registered grammars,
// else plain escaped text.
export function highlightFencedCode(code, language) {
  const fromFence = isRegisteredLanguage(language) ? highlightOrNull(code, language) : null;
  if (fromFence !== null) return fromFence;
  try {
    const detected = hljs.highlightAuto(code);
    return detected.errorRaised ? escapeHtml(code) : detected.value;
  } catch {
    return escapeHtml(code);
  }
}

export function languageForPath(path) {
  const text = String(path ?? '');
  const dot = text.lastIndexOf('.');
  if (dot < 0) return '';
  return EXTENSION_LANGUAGES[text.slice(dot).toLowerCase()] ?? '';
}
