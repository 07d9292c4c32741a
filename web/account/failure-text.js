// The text that fills {error} or an error line: the message of an error
// object, or the plain text with which a native command fails.
export function failureText(error) {
  return error?.message ?? String(error);
}
