// Tool calls drawn inside an assistant container: a collapsible block per tool, or a question
// card for a question tool that carries its questions.
import { el } from '../foundation/dom.js';
import { storedWords } from '../foundation/stored-values.js';
import { translate } from '../i18n/index.js';
import { highlightCode, languageForPath } from './code-highlight.js';
import { scrollToBottom } from './render.js';

function textField(event, name) {
  const value = event[name];
  return typeof value === 'string' ? value : '';
}

function toolDetail(event) {
  return ['file_path', 'command', 'pattern', 'query'].map((name) => textField(event, name)).find(Boolean) ?? '';
}

// The code is highlight.js output or escaped text, never outside markup.
function codeBox(code, language) {
  const codeEl = el('code', { className: 'hljs' });
  codeEl.innerHTML = highlightCode(code, language);
  return el('pre', { className: 'code-box' }, [codeEl]);
}

function pathLine(path) {
  return el('div', { className: 'tool-path', text: path });
}

function diffLines(text, prefix, className) {
  if (!text) return [];
  return text.split(/\r?\n/).map((line) => el('div', { className, text: prefix + line }));
}

function editBody(event) {
  const oldText = textField(event, 'old_string');
  const newText = textField(event, 'new_string');
  const lines = [...diffLines(oldText, '- ', 'diff-old'), ...diffLines(newText, '+ ', 'diff-new')];
  const box = lines.length > 0
    ? el('pre', { className: 'code-box diff-box' }, lines)
    : el('pre', { className: 'code-box diff-box', text: translate('no_diff_data') });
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
