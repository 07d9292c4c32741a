import { describe, it, expect, beforeEach } from 'vitest';
import { loadPageMarkup } from '../test-support/page-markup.js';
import { baseName, cloneName, hasCopyNumber } from './project-names.js';
import { projectListOrder, renderProjectListWith } from './project-list.js';
import { projectRegistry } from '../conversation/state.js';
import { setLanguage } from '../i18n/index.js';

const registryOf = (projects) => new Map(projects.map(([id, name, path]) => [id, { name, path, sessionId: null }]));
const entry = (name, path) => ({ name, path, sessionId: null });

describe('copy names', () => {
  it.each([
    ['App', [], 'App (1)'],
    ['App', [['App (1)', '/w/app']], 'App (2)'],
    ['App (1)', [['App (1)', '/w/app']], 'App (2)'],
    ['App (2)', [['App (1)', '/w/app'], ['App (3)', '/w/app']], 'App (4)'],
    ['App (2)', [['App (1)', '/w/app'], ['App (3)', '/w/other']], 'App (3)'],
    // The folder is compared exactly: a trailing slash is another folder here.
    ['App', [['App (5)', '/w/app/']], 'App (1)'],
    // Blanks around the base do not count; a different base does.
    ['App', [[' App(4)', '/w/app'], ['Apps (9)', '/w/app']], 'App (5)'],
    ['App(2)', [['App(2)', '/w/app']], 'App (3)'],
    ['(3)', [['(3)', '/w/app']], ' (1)'],
    ['App (x)', [['App (x)', '/w/app']], 'App (x) (1)'],
  ])('cloning %j beside %j gives %j', (name, others, expected) => {
    const projects = [entry(name, '/w/app'), ...others.map(([other, path]) => entry(other, path))];
    expect(cloneName(entry(name, '/w/app'), projects)).toBe(expected);
  });

  it('takes names with long runs of blanks apart without backtracking', () => {
    const blanks = ' '.repeat(200_000);
    const name = `a${blanks}b`;
    expect(hasCopyNumber(name)).toBe(false);
    expect(baseName(`${name}${blanks}(7)`)).toBe(name);
    expect(cloneName(entry(`${name} (2)`, '/w'), [entry(`${name}${blanks}(7)`, '/w')])).toBe(`${name} (8)`);
  });
});

describe('list order', () => {
  const order = (projects) => projectListOrder(registryOf(projects)).map(({ projectId, copy }) => (copy ? `${projectId}*` : projectId));

  it.each([
    ['a copy with a trailing-slash folder sits under its project',
      [['a', 'App', 'C:/w/app/'], ['x', 'Other', '/x'], ['b', 'App (1)', 'C:/w/app']], ['a', 'b*', 'x']],
    ['numbered names alone in a folder are main entries',
      [['a', 'App (1)', '/w'], ['b', 'App (2)', '/w']], ['a', 'b']],
    ['a numbered name alone is a main entry', [['a', 'Tool (3)', '/t']], ['a']],
    ['copies follow the first main entry of their group, in registry order',
      [['c1', 'App (2)', '/w'], ['m1', 'App', '/w'], ['o', 'Other', '/o'], ['m2', 'Lib', '/w/'], ['c2', 'Lib(1)', '/w']],
      ['m1', 'c1*', 'c2*', 'o', 'm2']],
    ['projects without a folder group together', [['a', 'Note', ''], ['b', 'Note (1)', undefined]], ['a', 'b*']],
  ])('%s', (_case, projects, expected) => {
    expect(order(projects)).toEqual(expected);
  });
});

describe('rendering the list', () => {
  const clicks = [];
  const actions = {
    cloneProject: (...args) => clicks.push(['clone', ...args]),
    editProject: (...args) => clicks.push(['edit', ...args]),
    deleteProject: (...args) => clicks.push(['delete', ...args]),
  };

  beforeEach(() => {
    loadPageMarkup();
    projectRegistry.clear();
    clicks.length = 0;
  });

  it('shows names and folders as text, copies with the prefix and without a folder', () => {
    for (const [id, name, path] of [['m', '<img src=x onerror=alert(1)>', '/w/<b>app</b>'], ['c', '<img src=x onerror=alert(1)> (1)', '/w/<b>app</b>/'], ['n', '', '']]) {
      projectRegistry.set(id, entry(name, path));
    }
    renderProjectListWith(actions);
    const list = document.getElementById('settings-project-list');
    expect(list.querySelector('img, b')).toBeNull();
    const items = [...list.querySelectorAll('.settings-project-item')].map((item) => ({
      className: item.className,
      name: item.querySelector('.settings-project-name').textContent,
      path: item.querySelector('.settings-project-path')?.textContent ?? null,
      buttons: [...item.querySelectorAll('button')].map((button) => `${button.textContent} ${button.title}`),
    }));
    const buttons = ['⧉ Clone', '✎ Edit', '✕ Delete'];
    expect(items).toEqual([
      { className: 'settings-project-item', name: '<img src=x onerror=alert(1)>', path: '/w/<b>app</b>', buttons },
      { className: 'settings-project-item settings-project-clone', name: 'ㄴ<img src=x onerror=alert(1)> (1)', path: null, buttons },
      { className: 'settings-project-item', name: 'n', path: 'No path set', buttons },
    ]);
    setLanguage('zh');
    expect([...list.querySelectorAll('.settings-project-path')].map((line) => line.textContent))
      .toEqual(['/w/<b>app</b>', '未设置路径']);
    setLanguage('en');
  });

  it('binds each button to its project, and is rebuilt from the registry each time', () => {
    projectRegistry.set('p1', entry('App', '/w/app'));
    projectRegistry.set('p2', entry(undefined, '/w/lib'));
    renderProjectListWith(actions);
    const [first, second] = document.querySelectorAll('.settings-project-item');
    first.querySelectorAll('button').forEach((button) => button.click());
    second.querySelector('button:last-child').click();
    expect(clicks).toEqual([
      ['clone', 'p1', projectRegistry.get('p1')],
      ['edit', 'p1', projectRegistry.get('p1')],
      ['delete', 'p1', 'App'],
      ['delete', 'p2', 'p2'],
    ]);
    projectRegistry.delete('p1');
    renderProjectListWith(actions);
    expect(document.querySelectorAll('.settings-project-item')).toHaveLength(1);
  });
});
