// The account the page serves: set by the start sequence only, null while
// nobody is signed in or the address is not verified yet.
export let currentUser = null;

export function setCurrentUser(account) {
  currentUser = account ?? null;
}
