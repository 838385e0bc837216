import { isPlainObject, isString } from "../storage/storage";

/** The sign-in record: kept in memory in clear, stored only protected. */
export interface SignInRecord {
  accessToken: string;
  refreshToken: string;
  expiresAt: number;
  claims: Record<string, unknown>;
}

/** A record counts only with both tokens, its claims and a numeric expiry. */
export function parseRecord(value: unknown): SignInRecord | null {
  if (!isPlainObject(value)) return null;
  const { accessToken, refreshToken, expiresAt, claims } = value;
  if (!isString(accessToken) || !isString(refreshToken) || !isPlainObject(claims)) return null;
  if (typeof expiresAt !== "number") return null;
  return { accessToken, refreshToken, expiresAt, claims };
}

export function emailOf(record: SignInRecord | null): string | null {
  if (!record) return null;
  return isString(record.claims.email) ? record.claims.email : "";
}

function base64UrlDecode(text: string): string {
  let b64 = text.replace(/-/g, "+").replace(/_/g, "/");
  while (b64.length % 4 !== 0) b64 += "=";
  const binary = atob(b64);
  const bytes = Uint8Array.from(binary, (c) => c.charCodeAt(0));
  return new TextDecoder().decode(bytes);
}

/**
 * The access token's payload; when it cannot be read, the service's own claims
 * with iat 0, exp = the answer's expiry and kid "unknown".
 */
export function claimsOf(accessToken: string, serviceClaims: unknown, expiresAt: unknown): Record<string, unknown> {
  const parts = accessToken.split(".");
  if (parts.length === 3 && parts[1] !== "") {
    try {
      const payload = JSON.parse(base64UrlDecode(parts[1])) as unknown;
      if (isPlainObject(payload)) return payload;
    } catch {
      // fall back to the service's claims
    }
  }
  const base = isPlainObject(serviceClaims) ? serviceClaims : {};
  return { ...base, iat: 0, exp: expiresAt, kid: "unknown" };
}
