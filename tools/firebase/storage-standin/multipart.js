// Splits the multipart/related body of a simple upload: a JSON metadata part
// followed by the file's bytes.

function boundaryOf(contentType) {
  const match = /boundary="?([^";]+)"?/i.exec(contentType || '');
  return match ? match[1] : null;
}

function partBody(body, start, end) {
  const headerEnd = body.indexOf('\r\n\r\n', start);
  if (headerEnd < 0 || headerEnd > end) return null;
  return { headers: body.subarray(start, headerEnd).toString('latin1'), content: body.subarray(headerEnd + 4, end) };
}

// Returns { metadata, data, contentType } or null when the body is not a
// metadata part followed by a media part.
export function parseMultipartUpload(body, contentTypeHeader) {
  const boundary = boundaryOf(contentTypeHeader);
  if (!boundary) return null;
  const opening = `--${boundary}\r\n`;
  const separator = `\r\n--${boundary}\r\n`;
  const closing = `\r\n--${boundary}--`;
  if (body.indexOf(opening) !== 0) return null;
  const metaEnd = body.indexOf(separator, opening.length);
  // The file may contain anything, so its end is the last closing delimiter.
  const dataEnd = body.lastIndexOf(closing);
  if (metaEnd < 0 || dataEnd < metaEnd) return null;
  const metaPart = partBody(body, opening.length, metaEnd);
  const dataPart = partBody(body, metaEnd + separator.length, dataEnd);
  if (!metaPart || !dataPart) return null;
  let metadata;
  try {
    metadata = JSON.parse(metaPart.content.toString('utf8'));
  } catch {
    return null;
  }
  const typeMatch = /^content-type:\s*(.+)$/im.exec(dataPart.headers);
  // The file's bytes stay where they are in the body, which is hardly larger.
  return { metadata, data: dataPart.content, contentType: typeMatch ? typeMatch[1].trim() : null };
}
