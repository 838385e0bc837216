import { accountBaseUrl, getAccountClient } from "../account";

// The signed-in access token and the account service's address, as the voice
// downloads and the cloud clips need them. One place reads the account client.

export function accessToken(): string | null {
  const token = getAccountClient().store.get().record?.accessToken;
  return token ? token : null;
}

export function accountApiBase(): string {
  return accountBaseUrl();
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
