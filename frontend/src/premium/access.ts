import { getAccountClient } from "../account";
import { ACCOUNT_API_BASE } from "../config";

// The signed-in access token and the account service's address, as the voice
// downloads and the cloud clips need them. One place reads the account client.

export function accessToken(): string | null {
  const token = getAccountClient().store.get().record?.accessToken;
  return token ? token : null;
}

/** The build's account address, handed to native commands; the window global
 * VELMORRA_API_URL redirects only the page's own account client. */
export function accountApiBase(): string {
  return ACCOUNT_API_BASE;
}

/** Calls back whenever the access token changes (sign-in, refresh, sign-out); answers the stop function. */
export function onAccessTokenChange(callback: (token: string | null) => void): () => void {
  let last = accessToken();
  return getAccountClient().store.subscribe(() => {
    const token = accessToken();
    if (token === last) return;
    last = token;
    callback(token);
  });
}
