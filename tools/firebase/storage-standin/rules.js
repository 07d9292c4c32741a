// The owner rules of storage.rules: an object is readable and writable only by
// the account whose uid is the second segment of its path under one of these
// top-level folders. Keep this list equal to the match blocks of storage.rules.
export const OWNER_ROOTS = ['users', 'builds'];

export function mayAccess(objectPath, uid) {
  if (!uid) return false;
  const [root, owner] = objectPath.split('/');
  return OWNER_ROOTS.includes(root) && owner === uid;
}
