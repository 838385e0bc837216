import { markSignedInBefore } from "../storage/keys";
import { isPlainObject, isString } from "../storage/storage";
import { Store, type StoreLike } from "../util/store";
import { AuthError } from "./errors";
import { claimsOf, type SignInRecord } from "./record";
import type { RecordStorage } from "./storage";

export const VERIFY_INTERVAL_MS = 23 * 60 * 60 * 1000;

export interface AccountState {
  record: SignInRecord | null;
  /** True while the start-up verification runs. */
  loading: boolean;
}

export type Fetch = (url: string, init: RequestInit) => Promise<Response>;

/** Tokens and passwords travel only over https; a loopback address is allowed for local services. */
export function isSafeAddress(url: string): boolean {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return false;
  }
  if (parsed.protocol === "https:") return true;
  if (parsed.protocol !== "http:") return false;
  const host = parsed.hostname;
  return host === "localhost" || host === "[::1]" || /^127(\.\d{1,3}){3}$/.test(host);
}

interface RequestOptions {
  method?: string;
  body?: unknown;
  /** A token given for the retry after a refresh. */
  token?: string;
  allowRefresh: boolean;
}

export interface AccountClient {
  readonly store: StoreLike<AccountState>;
  /** The page-load work: read the stored record, then verify it. */
  init(): Promise<void>;
  signUp(email: string, password: string): Promise<void>;
  signIn(email: string, password: string): Promise<void>;
  refresh(refreshToken: string): Promise<SignInRecord>;
  verify(): Promise<SignInRecord | null>;
  requestPasswordReset(email: string): Promise<void>;
  signOut(): void;
  dispose(): void;
}

/**
 * The account client: sign-up, sign-in, refresh, verification at load and every
 * 23 hours, and the password-reset request. No token or password is ever logged.
 */
export const initialAccountState = (): AccountState => ({ record: null, loading: true });

/** `store`: the page store's account slice; a store of its own when not given. */
export function createAccountClient(
  baseUrl: string,
  storage: RecordStorage,
  fetchFn: Fetch,
  store: StoreLike<AccountState> = new Store(initialAccountState()),
): AccountClient {
  let timer: ReturnType<typeof setInterval> | null = null;
  let timedRefreshToken: string | null = null;

  function setRecord(record: SignInRecord | null) {
    store.set({ record });
    const token = record?.refreshToken ?? null;
    if (token === timedRefreshToken) return;
    timedRefreshToken = token;
    if (timer !== null) clearInterval(timer);
    timer = null;
    if (token !== null) timer = setInterval(() => void periodicVerify(), VERIFY_INTERVAL_MS);
  }

  async function keep(record: SignInRecord) {
    setRecord(record);
    await storage.save(record);
  }

  function signOut() {
    storage.remove();
    setRecord(null);
  }

  function recordFrom(answer: Record<string, unknown>, refreshToken: string): SignInRecord {
    const accessToken = isString(answer.access_token) ? answer.access_token : "";
    const expiresAt = typeof answer.expires_at === "number" ? answer.expires_at : 0;
    return { accessToken, refreshToken, expiresAt, claims: claimsOf(accessToken, answer.claims, answer.expires_at) };
  }

  async function request(path: string, opts: RequestOptions): Promise<Record<string, unknown>> {
    const url = baseUrl + path;
    if (!isSafeAddress(url)) throw new AuthError("network", "the account service address is not https");
    const headers: Record<string, string> = {};
    const token = opts.token ?? store.get().record?.accessToken;
    if (token) headers.Authorization = `Bearer ${token}`;
    if (opts.body !== undefined) headers["Content-Type"] = "application/json";
    const method = opts.method ?? (opts.body !== undefined ? "POST" : "GET");
    let response: Response;
    try {
      response = await fetchFn(url, {
        method,
        headers,
        body: opts.body !== undefined ? JSON.stringify(opts.body) : undefined,
      });
    } catch (err) {
      throw new AuthError("network", err instanceof Error && err.message ? err.message : "network error");
    }
    const stored = store.get().record;
    if (response.status === 401 && opts.allowRefresh && stored?.refreshToken) {
      let renewed: SignInRecord;
      try {
        renewed = await refresh(stored.refreshToken);
      } catch {
        signOut();
        throw new AuthError("invalid_refresh_token");
      }
      return request(path, { ...opts, token: renewed.accessToken, allowRefresh: false });
    }
    let body: unknown;
    try {
      body = await response.json();
    } catch {
      body = null;
    }
    if (!response.ok) {
      const code = isPlainObject(body) && isString(body.error) && body.error !== "" ? body.error : "unknown";
      throw new AuthError(code, `HTTP ${response.status}`);
    }
    if (!isPlainObject(body))
      throw new AuthError("unknown", `HTTP ${response.status}: the answer is not a JSON object`);
    return body;
  }

  async function refresh(refreshToken: string): Promise<SignInRecord> {
    const answer = await request("/auth/refresh", { body: { refresh_token: refreshToken }, allowRefresh: false });
    const record = recordFrom(answer, isString(answer.refresh_token) ? answer.refresh_token : refreshToken);
    await keep(record);
    return record;
  }

  async function enter(path: string, email: string, password: string) {
    const answer = await request(path, { body: { email, password }, allowRefresh: true });
    await keep(recordFrom(answer, isString(answer.refresh_token) ? answer.refresh_token : ""));
    markSignedInBefore();
  }

  async function verify(): Promise<SignInRecord | null> {
    const stored = store.get().record;
    if (!stored) return null;
    const answer = await request("/verify", { method: "GET", allowRefresh: true });
    // a refresh during the request may have replaced the refresh token
    const refreshToken = store.get().record?.refreshToken ?? stored.refreshToken;
    const record = recordFrom(answer, refreshToken);
    await keep(record);
    return record;
  }

  async function periodicVerify() {
    try {
      await verify();
    } catch (err) {
      if (err instanceof AuthError && err.code === "invalid_refresh_token") signOut();
    }
  }

  return {
    store,
    async init() {
      const stored = await storage.load();
      if (store.get().record !== null) {
        // signed in while the stored record was being read: the newer record wins
        store.set({ loading: false });
        return;
      }
      if (!stored) {
        store.set({ record: null, loading: false });
        return;
      }
      setRecord(stored);
      try {
        await verify();
      } catch (err) {
        if (err instanceof AuthError && err.code === "invalid_refresh_token") signOut();
        else console.warn("[quorvane] initial verify failed, using cached session:", describe(err));
      } finally {
        store.set({ loading: false });
      }
    },
    signUp: (email, password) => enter("/auth/signup", email, password),
    signIn: (email, password) => enter("/auth/login", email, password),
    refresh,
    verify,
    async requestPasswordReset(email) {
      await request("/auth/request-password-reset", { body: { email }, allowRefresh: false });
    },
    signOut,
    dispose() {
      if (timer !== null) clearInterval(timer);
      timer = null;
    },
  };
}

/** An error for the log: its code and message only, never a request or its headers. */
export function describe(err: unknown): string {
  if (err instanceof AuthError) return `${err.code} (${err.message})`;
  return err instanceof Error ? err.name : "unknown failure";
}
