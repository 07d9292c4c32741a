// What firebase-tools deploys to a real project: firebase.json must pass
// firebase-tools' own schema check, and every composite query of the page
// must have its index in firestore.indexes.json.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';

const require = createRequire(import.meta.url);
const firebaseDir = 'tools/firebase';
const firebaseJson = JSON.parse(readFileSync(path.join(firebaseDir, 'firebase.json'), 'utf8'));
const indexes = JSON.parse(readFileSync(path.join(firebaseDir, 'firestore.indexes.json'), 'utf8')).indexes;

// The page's queries that need a composite index: the file that makes the
// query, the collection it reads, and its constraints in the code's order.
const compositeQueries = [
  { file: 'web/account/projects-listener.js', collection: 'projects', constraints: ['userId ==', 'desktopId ==', 'createdAt desc'] },
  { file: 'web/schedules/schedules.js', collection: 'schedules', constraints: ['status ==', 'scheduledAt <='] },
];

// Every `query(...)` call in the page's sources, with its where/orderBy constraints.
function pageQueries() {
  const files = readdirSync('web', { recursive: true })
    .filter((name) => name.endsWith('.js') && !name.endsWith('.test.js'))
    .map((name) => path.join('web', name));
  return files.flatMap((file) => queryCalls(readFileSync(file, 'utf8')).map((constraints) => ({ file, constraints })));
}

function queryCalls(source) {
  const calls = [];
  for (let start = source.indexOf('query('); start !== -1; start = source.indexOf('query(', start + 1)) {
    if (/[\w$.]/.test(source[start - 1] ?? '')) continue;
    let depth = 0;
    let end = start + 'query'.length;
    for (; end < source.length; end += 1) {
      if (source[end] === '(') depth += 1;
      if (source[end] === ')' && --depth === 0) break;
    }
    const call = source.slice(start, end);
    const constraints = [...call.matchAll(/\b(where|orderBy)\(\s*['"]([^'"]+)['"]\s*(?:,\s*['"]([^'"]+)['"])?/g)]
      .map(([, kind, field, second]) => `${field} ${kind === 'where' ? second : (second ?? 'asc')}`);
    calls.push(constraints);
  }
  return calls;
}

// Firestore serves equality filters alone from its single-field indexes; an
// order or a range next to another field needs a composite index.
function needsCompositeIndex(constraints) {
  const fields = new Set(constraints.map((c) => c.split(' ')[0]));
  return fields.size > 1 && constraints.some((c) => !c.endsWith(' =='));
}

// An index serves a query when it starts with the query's equality fields, in
// any order, and goes on with its ordered or ranged fields in the query's order.
function servesQuery(index, constraints) {
  const equalities = constraints.filter((c) => c.endsWith(' ==')).map((c) => `${c.split(' ')[0]} ASCENDING`);
  const ordered = constraints.filter((c) => !c.endsWith(' =='))
    .map((c) => `${c.split(' ')[0]} ${c.endsWith('desc') ? 'DESCENDING' : 'ASCENDING'}`);
  const fields = index.fields.map((f) => `${f.fieldPath} ${f.order}`);
  const head = fields.slice(0, equalities.length);
  return fields.length === equalities.length + ordered.length &&
    equalities.every((field) => head.includes(field)) &&
    JSON.stringify(fields.slice(equalities.length)) === JSON.stringify(ordered);
}

test('firebase.json passes the schema check of firebase-tools', () => {
  const { getValidator, getErrorMessage } = require('firebase-tools/lib/firebaseConfigValidate.js');
  const validate = getValidator();
  const valid = validate(firebaseJson);
  assert.ok(valid, (validate.errors ?? []).map(getErrorMessage).join('\n'));
});

test('firebase.json deploys the rules and indexes of this folder', () => {
  assert.equal(firebaseJson.firestore.rules, 'firestore.rules');
  assert.equal(firebaseJson.firestore.indexes, 'firestore.indexes.json');
  assert.equal(firebaseJson.storage.rules, 'storage.rules');
  for (const file of ['firestore.rules', 'storage.rules']) {
    assert.match(readFileSync(path.join(firebaseDir, file), 'utf8'), /^rules_version = '2';/m, file);
  }
});

test('every composite query of the page is in the table of composite queries', () => {
  const found = pageQueries().filter(({ constraints }) => needsCompositeIndex(constraints));
  for (const query of found) {
    const listed = compositeQueries.some((row) => row.file === query.file &&
      JSON.stringify(row.constraints) === JSON.stringify(query.constraints));
    assert.ok(listed, `${query.file}: query on ${query.constraints.join(', ')} is not in the table`);
  }
  for (const row of compositeQueries) {
    const inCode = found.some((query) => query.file === row.file &&
      JSON.stringify(row.constraints) === JSON.stringify(query.constraints));
    assert.ok(inCode, `${row.file} no longer makes the query on ${row.constraints.join(', ')}`);
  }
});

test('every composite query has its index in firestore.indexes.json', () => {
  for (const row of compositeQueries) {
    const present = indexes.some((index) => index.collectionGroup === row.collection &&
      index.queryScope === 'COLLECTION' && servesQuery(index, row.constraints));
    assert.ok(present, `no index on ${row.collection} for ${row.constraints.join(', ')}`);
  }
});
