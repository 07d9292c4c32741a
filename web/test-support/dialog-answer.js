// Answers the page's one dialog the way a user does: waits until it is shown, reads what it shows,
// types `values` into its fields and confirms, or cancels when `values` is null.
export const dialogShown = () => document.getElementById('dialog-overlay').classList.contains('open');

export async function answerDialog(values, { timeoutMs = 15_000 } = {}) {
  const deadline = Date.now() + timeoutMs;
  while (!dialogShown()) {
    if (Date.now() > deadline) throw new Error('no dialog was shown');
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
  const inputs = [...document.querySelectorAll('#dialog-body input')];
  const shown = {
    title: document.getElementById('dialog-title').textContent,
    message: document.querySelector('#dialog-body .dialog-message')?.textContent ?? '',
    fields: inputs.map((input) => input.value),
    buttons: [...document.querySelectorAll('#dialog-actions button')].map((button) => button.textContent),
  };
  (values ?? []).forEach((value, index) => { inputs[index].value = value; });
  const [cancel, confirm] = document.querySelectorAll('#dialog-actions button');
  (values === null ? cancel : confirm).click();
  return shown;
}
