// Checks the ID tokens that the Authentication emulator issues. Its tokens are
// unsigned ("alg":"none"), so what can be checked is the shape, the project
// they were issued for and their lifetime.

function decodeSegment(segment) {
  return JSON.parse(Buffer.from(segment, 'base64url').toString('utf8'));
}

function decodeToken(token) {
  const parts = token.split('.');
  if (parts.length !== 3) return null;
  try {
    return { header: decodeSegment(parts[0]), claims: decodeSegment(parts[1]) };
  } catch {
    return null;
  }
}

// Returns { uid } for a token that the emulator issued for `projectId` and that
// has not expired, else { error } with the reason.
export function verifyIdToken(token, projectId, nowSeconds = Math.floor(Date.now() / 1000)) {
  const decoded = decodeToken(token);
  if (!decoded) return { error: 'malformed token' };
  const { header, claims } = decoded;
  if (header.alg !== 'none') return { error: 'not an emulator token' };
  if (claims.aud !== projectId) return { error: 'token issued for another project' };
  if (claims.iss !== `https://securetoken.google.com/${projectId}`) return { error: 'token from another issuer' };
  if (typeof claims.exp !== 'number' || claims.exp <= nowSeconds) return { error: 'token expired' };
  if (typeof claims.sub !== 'string' || claims.sub === '') return { error: 'token without a user' };
  return { uid: claims.sub };
}

// The credential of a request: "Authorization: Firebase <token>" (the web SDK's form)
// or "Bearer <token>". Returns { uid: null } for a request without one.
export function authenticate(authorizationHeader, projectId) {
  if (!authorizationHeader) return { uid: null };
  const match = /^(?:Firebase|Bearer)\s+(\S+)$/.exec(authorizationHeader);
  if (!match) return { error: 'unsupported authorization header' };
  return verifyIdToken(match[1], projectId);
}
