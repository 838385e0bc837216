import { ACCOUNT_API_BASE } from "../config";
import { createAccountClient, type AccountClient } from "./client";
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

let client: AccountClient | null = null;

export function getAccountClient(): AccountClient {
  if (!client) {
    client = createAccountClient(accountBaseUrl(), createRecordStorage(shellProtection()), (url, init) => fetch(url, init));
  }
  return client;
}
