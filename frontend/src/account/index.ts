import { ACCOUNT_API_BASE } from "../config";
import type { StoreLike } from "../util/store";
import { createAccountClient, type AccountClient, type AccountState } from "./client";
import { createRecordStorage, shellProtection } from "./storage";

declare global {
  interface Window {
    VELMORRA_API_URL?: string;
  }
}

/** The account client's base URL: the window global when set, else the build setting; one trailing "/" cut. */
export function accountBaseUrl(): string {
  const override = typeof window !== "undefined" ? window.VELMORRA_API_URL : undefined;
  const base = typeof override === "string" && override !== "" ? override : ACCOUNT_API_BASE;
  return base.endsWith("/") ? base.slice(0, -1) : base;
}

/** The page's account client: the build's (or the window's) address, the protected record storage, fetch. */
export function createPageAccountClient(store: StoreLike<AccountState>): AccountClient {
  return createAccountClient(
    accountBaseUrl(),
    createRecordStorage(shellProtection()),
    (url, init) => fetch(url, init),
    store,
  );
}
