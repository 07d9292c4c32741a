// Tool calls drawn inside an assistant container: a collapsible block per tool, or a question
// card for a question tool that carries its questions.
import { el } from '../foundation/dom.js';
import { storedWords } from '../foundation/stored-values.js';
import { translate } from '../i18n/index.js';
import { languageForPath } from './code-highlight.js';
import { MOST_PARSED_LENGTH, MOST_PARSED_LINES } from './markdown.js';
import { drawnWithinBudget, runWithinBudget } from './markup-budget.js';
import { appendInPieces } from './plain-pieces.js';
import { scrollToBottom } from './render.js';

function textField(event, name) {
  const value = event[name];
  return typeof value === 'string' ? value : '';
}

function toolDetail(event) {
  return ['file_path', 'command', 'pattern', 'query'].map((name) => textField(event, name)).find(Boolean) ?? '';
}

function isWithinParseBounds(text) {
  if (text.length > MOST_PARSED_LENGTH) return false;
  let lines = 0;
  for (let at = text.indexOf('\n'); at >= 0; at = text.indexOf('\n', at + 1)) lines += 1;
  return lines < MOST_PARSED_LINES;
}

function plainCode(codeEl, code) {
  codeEl.replaceChildren();
  codeEl.classList.add('plain-text');
  appendInPieces(codeEl, code, 0);
}

// The code is shown as plain text in pieces, and coloured (highlight.js output: the code escaped,
// within its own spans, never outside markup) when colouring and putting the colours in stay
// within the block's budget (markup-budget.js) and the code within the bounds of what is parsed.
function codeBox(code, language) {
  const codeEl = el('code', { className: 'hljs' });
  plainCode(codeEl, code);
  if (isWithinParseBounds(code)) {
    runWithinBudget({ kind: 'code', code, language }, ({ html, plain }) => {
      if (plain) return;
      const within = drawnWithinBudget(code.length, () => {
        codeEl.classList.remove('plain-text');
        codeEl.innerHTML = html;
      });
      if (!within) plainCode(codeEl, code);
    });
  }
  return el('pre', { className: 'code-box' }, [codeEl]);
}

function pathLine(path) {
  return el('div', { className: 'tool-path', text: path });
}

function diffLines(text, prefix, className) {
  if (!text) return [];
  return text.split(/\r?\n/).map((line) => ({ className, text: prefix + line }));
}

// One element per line, as far as the bounds of what is parsed; past them the lines are plain text.
function diffBox(oldText, newText) {
  const lines = [...diffLines(oldText, '- ', 'diff-old'), ...diffLines(newText, '+ ', 'diff-new')];
  if (lines.length === 0) return el('pre', { className: 'code-box diff-box', text: translate('no_diff_data') });
  if (lines.length <= MOST_PARSED_LINES) {
    return el('pre', { className: 'code-box diff-box' }, lines.map((line) => el('div', line)));
  }
  const box = el('pre', { className: 'code-box diff-box plain-text' });
  appendInPieces(box, lines.map((line) => line.text).join('\n'), 0);
  return box;
}

function editBody(event) {
  const box = diffBox(textField(event, 'old_string'), textField(event, 'new_string'));
  return [pathLine(textField(event, 'file_path')), box];
}

function genericBody(event) {
  const input = event.input;
  if (input === null || typeof input !== 'object') return [];
  return [codeBox(JSON.stringify(input, null, 2), 'json')];
}

function toolBody(name, event) {
  const path = textField(event, 'file_path');
  switch (name) {
    case 'Write': {
      const content = textField(event, 'content');
      if (!content) return genericBody(event);
      return [pathLine(path), codeBox(content, languageForPath(path))];
    }
    case 'Edit':
    case 'MultiEdit':
      return editBody(event);
    case 'Bash':
      return [el('div', { className: 'tool-cmd', text: textField(event, 'command') })];
    case 'Read':
    case 'Glob':
    case 'Grep':
      return [pathLine(path || textField(event, 'pattern') || textField(event, 'query'))];
    case 'AskUserQuestion':
      return [];
    default:
      return genericBody(event);
  }
}

function drawToolBlock(container, event, projectId) {
  const name = textField(event, 'tool') || 'unknown';
  const expanded = window.velmoSettings?.toolBlocksExpanded === true;
  const block = el('div', { className: expanded ? 'tool-block open' : 'tool-block' });
  const header = el('div', {
    className: 'tool-header',
    on: {
      click: () => {
        block.classList.toggle('open');
        scrollToBottom(projectId);
      },
    },
  }, [
    el('span', { className: 'tool-chevron', text: '▶' }),
    el('span', { className: 'tool-name', text: name }),
    el('span', { className: 'tool-detail', text: toolDetail(event) }),
  ]);
  block.append(header, el('div', { className: 'tool-body' }, toolBody(name, event)));
  container.append(block);
  scrollToBottom(projectId);
}

// A question's texts come from Claude's tool input: anything but text or a number is drawn empty.
const optionLabel = (option) => storedWords(option?.label) ?? '';

function optionRow(option, number) {
  const description = typeof option?.description === 'string' ? option.description : '';
  return el('div', { className: 'question-option' }, [
    el('span', { className: 'option-number', text: number }),
    el('div', { className: 'option-text' }, [
      el('div', { className: 'option-label', text: optionLabel(option) }),
      description ? el('div', { className: 'option-description', text: description }) : null,
    ]),
  ]);
}

// Option numbers run on across the questions of one card, matching the positions of the labels
// that a typed reply number refers to.
function drawQuestionCard(container, questions, projectId) {
  const labels = [];
  const blocks = questions.map((question) => {
    const options = Array.isArray(question?.options) ? question.options : [];
    const rows = options.map((option) => {
      labels.push(optionLabel(option));
      return optionRow(option, labels.length);
    });
    return el('div', { className: 'question-block' }, [
      el('div', { className: 'question-header', text: `❓ ${storedWords(question?.question) ?? ''}` }),
      rows.length > 0 ? el('div', { className: 'question-options' }, rows) : null,
    ]);
  });
  window._lastQuestionOptions = labels;
  container.append(el('div', { className: 'question-card' }, blocks));
  scrollToBottom(projectId);
}

export function renderToolBlock(container, event, projectId) {
  const toolEvent = event ?? {};
  const questions = toolEvent.input?.questions;
  if (toolEvent.tool === 'AskUserQuestion' && Array.isArray(questions)) {
    drawQuestionCard(container, questions, projectId);
  } else {
    drawToolBlock(container, toolEvent, projectId);
  }
}
