// The text that fills {error} or an error line: the message of an error
// object, or the plain text with which a native command fails. Always text,
// as it may be stored in a message.
export function failureText(error) {
  if (error && typeof error === 'object' && error.message != null) return String(error.message);
  return String(error);
}
