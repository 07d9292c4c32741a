// How project names mark copies: "App (2)" is a copy of "App" in the same folder.
//
// The names come from the store (the phone writes them too), so they are taken apart by hand
// rather than by patterns that backtrack over long runs of blanks.

// The name's closing "(digits)": the text before it and the number; null when it has none.
function copyNumberOf(name) {
  if (!name.endsWith(')')) return null;
  const open = name.lastIndexOf('(');
  const digits = name.slice(open + 1, -1);
  if (open < 0 || !/^\d+$/.test(digits)) return null;
  return { before: name.slice(0, open), number: Number(digits) };
}

// True when the name ends in "(digits)", with or without a blank before it.
export function hasCopyNumber(name) {
  return copyNumberOf(name ?? '') !== null;
}

// The name without its final blanks and "(digits)".
export function baseName(name) {
  const numbered = copyNumberOf(name ?? '');
  return numbered ? numbered.before.trimEnd() : name ?? '';
}

// A numbered name has text before its number; "(3)" alone is not one.
function numberedName(name) {
  const numbered = copyNumberOf(name ?? '');
  return numbered && numbered.before !== '' ? numbered : null;
}

// The name of a new copy of `source`: its base and one more than the highest number that a
// project of the same folder (compared exactly) with the same base carries.
export function cloneName(source, projects) {
  const base = baseName(source.name);
  let highest = 0;
  for (const project of projects) {
    if (project.path !== source.path) continue;
    const numbered = numberedName(project.name);
    if (numbered && numbered.before.trim() === base.trim()) highest = Math.max(highest, numbered.number);
  }
  return `${base} (${highest + 1})`;
}
