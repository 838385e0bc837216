import type { AccountClient } from "../account/client";
import { ACCOUNT_API_BASE } from "../config";

// The signed-in access token and the account service's address, as the voice
// downloads and the cloud clips need them.

export function accessToken(account: AccountClient): string | null {
  const token = account.store.get().record?.accessToken;
  return token ? token : null;
}

/** The build's account address, handed to native commands; the window global
 * VELMORRA_API_URL redirects only the page's own account client. */
export function accountApiBase(): string {
  return ACCOUNT_API_BASE;
}

/** Calls back whenever the access token changes (sign-in, refresh, sign-out); answers the stop function. */
export function onAccessTokenChange(account: AccountClient, callback: (token: string | null) => void): () => void {
  let last = accessToken(account);
  return account.store.subscribe(() => {
    const token = accessToken(account);
    if (token === last) return;
    last = token;
    callback(token);
  });
}
