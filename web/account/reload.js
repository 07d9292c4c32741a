// Every successful set-up step starts the page again from the top, so that the
// start sequence runs with fresh state.
export function reloadPage() {
  window.location.reload();
}
