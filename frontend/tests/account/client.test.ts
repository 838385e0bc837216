import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createAccountClient, isSafeAddress, VERIFY_INTERVAL_MS, type Fetch } from "../../src/account/client";
import { AuthError, authErrorText } from "../../src/account/errors";
import { claimsOf, parseRecord, type SignInRecord } from "../../src/account/record";
import { createRecordStorage, PROTECTED_PREFIX, type Protection } from "../../src/account/storage";

const utf8 = (text: string) => String.fromCharCode(...new TextEncoder().encode(text));
const b64url = (o: unknown) =>
  btoa(utf8(JSON.stringify(o)))
    .replace(/\+/g, "-")
    .replace(/\//g, "_")
    .replace(/=+$/, "");
const token = (claims: Record<string, unknown>) => `h.${b64url(claims)}.sig`;

type Reply = { status: number; body?: unknown } | "offline";

/** A scripted account service: answers by path, in order, and records every request. */
function service(script: Record<string, Reply[]>) {
  const requests: Array<{ url: string; method: string; auth: string | null; body: unknown }> = [];
  const fetchFn: Fetch = async (url, init) => {
    const headers = (init.headers ?? {}) as Record<string, string>;
    requests.push({
      url,
      method: init.method ?? "GET",
      auth: headers.Authorization ?? null,
      body: init.body ? JSON.parse(init.body as string) : null,
    });
    const path = new URL(url).pathname;
    const reply = script[path]?.shift();
    if (!reply) throw new Error(`unexpected ${path}`);
    if (reply === "offline") throw new TypeError("Failed to fetch");
    return new Response(reply.body === undefined ? "" : JSON.stringify(reply.body), { status: reply.status });
  };
  return { requests, fetchFn };
}

function memoryStorage(initial: SignInRecord | null = null) {
  let stored = initial;
  const saves: SignInRecord[] = [];
  return {
    saves,
    current: () => stored,
    storage: {
      load: async () => stored,
      save: async (r: SignInRecord) => {
        stored = r;
        saves.push(r);
      },
      remove: () => (stored = null),
    },
  };
}

const answer = (email: string, refresh?: string) => ({
  access_token: token({ email, sub: "u1" }),
  ...(refresh ? { refresh_token: refresh } : {}),
  expires_at: 1900000000,
  claims: { email },
});
const BASE = "https://api.example.test";
const stored: SignInRecord = { accessToken: "old.a.t", refreshToken: "r1", expiresAt: 1, claims: { email: "jo@x.io" } };

beforeEach(() => localStorage.clear());
afterEach(() => vi.useRealTimers());

describe("sign-in record and claims", () => {
  it("read a record only with both tokens, claims and a numeric expiry", () => {
    expect(parseRecord(stored)).toEqual(stored);
    const { refreshToken: _r, ...noRefresh } = stored;
    expect(parseRecord(noRefresh)).toBeNull();
    expect(parseRecord({ ...stored, expiresAt: "1" })).toBeNull();
    expect(parseRecord({ ...stored, claims: null })).toBeNull();
  });

  it("decode the token payload, else fall back to the service's claims", () => {
    expect(claimsOf(token({ email: "a@b.c", n: "é" }), {}, 5)).toEqual({ email: "a@b.c", n: "é" });
    for (const t of ["a.b", "a..c", "a.%%%.c"])
      expect(claimsOf(t, { email: "s@x.io" }, 77)).toEqual({ email: "s@x.io", iat: 0, exp: 77, kid: "unknown" });
  });

  it("send tokens only to https or loopback addresses", () => {
    expect(isSafeAddress("https://api.example.test/verify")).toBe(true);
    expect(isSafeAddress("http://127.0.0.1:9000/verify")).toBe(true);
    expect(isSafeAddress("http://localhost/verify")).toBe(true);
    expect(isSafeAddress("http://[::1]:8/verify")).toBe(true);
    expect(isSafeAddress("http://api.example.test/verify")).toBe(false);
    expect(isSafeAddress("ftp://x/verify")).toBe(false);
  });
});

describe("account client", () => {
  it("a 401 on verify refreshes once, verifies again with the new token and stores both records", async () => {
    const s = service({
      "/verify": [
        { status: 401, body: { error: "expired" } },
        { status: 200, body: answer("jo@x.io") },
      ],
      "/auth/refresh": [{ status: 200, body: answer("jo@x.io", "r2") }],
    });
    const mem = memoryStorage(stored);
    const c = createAccountClient(BASE, mem.storage, s.fetchFn);
    await c.init();
    expect(s.requests.map((r) => [new URL(r.url).pathname, r.auth])).toEqual([
      ["/verify", "Bearer old.a.t"],
      ["/auth/refresh", "Bearer old.a.t"],
      ["/verify", `Bearer ${answer("jo@x.io").access_token}`],
    ]);
    expect(s.requests[1].body).toEqual({ refresh_token: "r1" });
    expect(mem.saves.map((r) => r.refreshToken)).toEqual(["r2", "r2"]);
    expect(c.store.get()).toMatchObject({
      loading: false,
      record: { refreshToken: "r2", claims: { email: "jo@x.io" } },
    });
    c.dispose();
  });

  it("a failing refresh signs out; a 401 on the refresh itself is not refreshed again", async () => {
    const s = service({ "/verify": [{ status: 401 }], "/auth/refresh": [{ status: 401, body: { error: "bad" } }] });
    const mem = memoryStorage(stored);
    const c = createAccountClient(BASE, mem.storage, s.fetchFn);
    await c.init();
    expect(s.requests.map((r) => new URL(r.url).pathname)).toEqual(["/verify", "/auth/refresh"]);
    expect(c.store.get()).toEqual({ record: null, loading: false });
    expect(mem.current()).toBeNull();
  });

  it("other verification failures keep the stored session and log no token", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const s = service({ "/verify": ["offline"] });
    const c = createAccountClient(BASE, memoryStorage(stored).storage, s.fetchFn);
    await c.init();
    expect(c.store.get().record).toEqual(stored);
    expect(warn.mock.calls[0][0]).toBe("[quorvane] initial verify failed, using cached session:");
    expect(JSON.stringify(warn.mock.calls)).not.toMatch(/old\.a\.t|r1/);
    c.dispose();
  });

  it("sign-in stores the record and the signed-in-before mark; errors carry the service's code", async () => {
    const s = service({
      "/auth/login": [
        { status: 200, body: answer("jo@x.io", "r9") },
        { status: 403, body: { error: "invalid_credentials" } },
        { status: 500, body: "nope" },
      ],
    });
    const mem = memoryStorage();
    const c = createAccountClient(BASE, mem.storage, s.fetchFn);
    await c.init();
    await c.signIn("jo@x.io", "password1");
    expect(s.requests[0]).toMatchObject({
      method: "POST",
      auth: null,
      body: { email: "jo@x.io", password: "password1" },
    });
    expect(mem.current()?.refreshToken).toBe("r9");
    expect(localStorage.getItem("velmorra.auth.hasSignedInBefore.v1")).toBe("1");
    c.signOut();
    await expect(c.signIn("jo@x.io", "password1")).rejects.toMatchObject({
      code: "invalid_credentials",
      message: "HTTP 403",
    });
    await expect(c.signIn("jo@x.io", "password1")).rejects.toMatchObject({ code: "unknown" });
    c.dispose();
  });

  it("refuses to send anything to a plain-http outside address", async () => {
    const s = service({});
    const c = createAccountClient("http://api.example.test", memoryStorage().storage, s.fetchFn);
    await expect(c.signIn("jo@x.io", "password1")).rejects.toMatchObject({ code: "network" });
    expect(s.requests).toEqual([]);
  });

  it("verifies again every 23 hours; an invalid refresh token then signs out", async () => {
    vi.useFakeTimers();
    const s = service({
      "/verify": [{ status: 200, body: answer("jo@x.io") }, { status: 200, body: answer("jo@x.io") }, { status: 401 }],
      "/auth/refresh": [{ status: 401, body: { error: "invalid_refresh_token" } }],
    });
    const c = createAccountClient(BASE, memoryStorage(stored).storage, s.fetchFn);
    await c.init();
    expect(s.requests.length).toBe(1);
    await vi.advanceTimersByTimeAsync(VERIFY_INTERVAL_MS - 1000);
    expect(s.requests.length).toBe(1);
    await vi.advanceTimersByTimeAsync(1000);
    expect(s.requests.length).toBe(2);
    await vi.advanceTimersByTimeAsync(VERIFY_INTERVAL_MS);
    expect(s.requests.map((r) => new URL(r.url).pathname)).toEqual(["/verify", "/verify", "/verify", "/auth/refresh"]);
    expect(c.store.get().record).toBeNull();
    await vi.advanceTimersByTimeAsync(VERIFY_INTERVAL_MS * 2);
    expect(s.requests.length).toBe(4); // signed out: the timer stopped
  });

  it("turns error codes into the dialog's texts", () => {
    expect(authErrorText(new AuthError("email_taken"))).toBe(
      "An account already exists for that email — try logging in.",
    );
    expect(authErrorText(new AuthError("network"))).toBe(
      "Couldn't reach the Velmorra server. Check your internet and try again.",
    );
    expect(authErrorText(new AuthError("unknown"))).toBe("Something unexpected happened. Try again in a moment.");
    expect(authErrorText(new Error("x"))).toBe("Something unexpected happened. Try again in a moment.");
  });
});

describe("stored sign-in record", () => {
  const protection: Protection = {
    protect: async (t) => PROTECTED_PREFIX + btoa(t),
    unprotect: async (s) => {
      if (!s.startsWith(PROTECTED_PREFIX)) throw new Error("unmarked");
      return atob(s.slice(PROTECTED_PREFIX.length));
    },
  };

  it("is written only protected, and a legacy clear record is stored again protected", async () => {
    localStorage.setItem("velmorra.auth.v1", JSON.stringify(stored));
    const st = createRecordStorage(protection);
    expect(await st.load()).toEqual(stored);
    expect(localStorage.getItem("velmorra.auth.v1")!.startsWith(PROTECTED_PREFIX)).toBe(true);
    expect(await st.load()).toEqual(stored);
  });

  it("without protection is never written", async () => {
    const st = createRecordStorage(null);
    await st.save(stored);
    expect(localStorage.getItem("velmorra.auth.v1")).toBeNull();
  });

  it("a damaged protected record reads as signed out", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    localStorage.setItem("velmorra.auth.v1", `${PROTECTED_PREFIX}%%%`);
    expect(await createRecordStorage(protection).load()).toBeNull();
  });
});
