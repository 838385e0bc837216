import { useEffect, useRef, useState } from "preact/hooks";
import { useDismiss } from "../util/useDismiss";
import { useFocusTrap } from "../util/useFocusTrap";
import { authErrorText } from "./errors";
import type { AccountClient } from "./client";

export type SignInMode = "signup" | "login" | "forgot";

const HEADINGS: Record<SignInMode, string> = {
  signup: "Create your Velmorra account",
  login: "Welcome back",
  forgot: "Reset your password",
};
const SUBMIT: Record<SignInMode, [string, string]> = {
  signup: ["Create account", "Creating account…"],
  login: ["Log in", "Logging in…"],
  forgot: ["Send reset link", "Sending…"],
};

export function SignInDialog({
  client,
  initialMode,
  onClose,
  lastEmail,
  onEmailTyped,
}: {
  client: AccountClient;
  initialMode: "signup" | "login";
  onClose: () => void;
  /** The e-mail stays as last typed between openings: the page keeps it. */
  lastEmail: string;
  onEmailTyped: (email: string) => void;
}) {
  const [mode, setMode] = useState<SignInMode>(initialMode);
  const [email, setEmail] = useState(lastEmail);
  const [password, setPassword] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [resetSentTo, setResetSentTo] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const emailRef = useRef<HTMLInputElement>(null);
  const box = useRef<HTMLDivElement>(null);
  useFocusTrap(box);
  useDismiss(true, { onEscape: () => onClose() });

  // The address field takes the focus once the dialog has opened, unless the
  // user already put it in a field: on a busy machine this comes late, and
  // the keys typed next would land in the address.
  useEffect(() => {
    const t = setTimeout(() => {
      const active = document.activeElement;
      if (active === box.current || !box.current?.contains(active)) emailRef.current?.focus();
    }, 80);
    return () => clearTimeout(t);
  }, []);

  function switchMode(next: SignInMode) {
    setMode(next);
    setError(null);
    setResetSentTo(null);
  }

  async function submit(e: Event) {
    e.preventDefault();
    if (busy) return;
    const address = email.trim().toLowerCase();
    if (!address.includes("@")) {
      setError("Enter a valid email address.");
      return;
    }
    if (mode !== "forgot" && password.length < 8) {
      setError("Password must be at least 8 characters.");
      return;
    }
    setError(null);
    setBusy(true);
    try {
      if (mode === "forgot") {
        await client.requestPasswordReset(address);
        setResetSentTo(address);
      } else {
        await (mode === "signup" ? client.signUp(address, password) : client.signIn(address, password));
        onClose();
      }
    } catch (err) {
      setError(authErrorText(err));
    } finally {
      setBusy(false);
    }
  }

  const [idle, running] = SUBMIT[mode];
  return (
    <div class="qm-modal-backdrop" onClick={onClose}>
      <div
        ref={box}
        tabIndex={-1}
        class="qm-modal qm-signin"
        role="dialog"
        aria-modal="true"
        aria-label={HEADINGS[mode]}
        onClick={(e) => e.stopPropagation()}
      >
        <button type="button" class="qm-modal-close" aria-label="Close" onClick={onClose}>
          ×
        </button>
        <span class="qm-badge">Account</span>
        <h2 class="qm-modal-title">{HEADINGS[mode]}</h2>
        {mode === "forgot" && (
          <p class="qm-modal-sub">Enter the email on your account — we'll send you a link to set a new password.</p>
        )}
        {resetSentTo !== null ? (
          <div class="qm-signin-notice" role="status">
            <strong>Check your inbox.</strong>
            <p>
              If {resetSentTo} is on a Velmorra account, you'll receive a password-reset link in the next minute or two.
              The link opens our website where you can set a new password, then log in here.
            </p>
            <p>
              Didn't get the email? Check spam, then{" "}
              <button type="button" class="qm-link" onClick={() => setResetSentTo(null)}>
                try again
              </button>
              .
            </p>
            <button type="button" class="qm-btn qm-btn-ghost" onClick={() => switchMode("login")}>
              Back to log in
            </button>
          </div>
        ) : (
          <form class="qm-signin-form" onSubmit={submit} noValidate>
            {mode !== "forgot" && (
              <div class="qm-tabs" role="tablist">
                {(["signup", "login"] as const).map((m) => (
                  <button
                    key={m}
                    type="button"
                    role="tab"
                    aria-selected={mode === m}
                    class={`qm-tab${mode === m ? " is-current" : ""}`}
                    disabled={busy}
                    onClick={() => switchMode(m)}
                  >
                    {m === "signup" ? "Sign up" : "Log in"}
                  </button>
                ))}
              </div>
            )}
            <label class="qm-field">
              <span>Email</span>
              <input
                ref={emailRef}
                type="email"
                autocomplete="email"
                value={email}
                disabled={busy}
                onInput={(e) => {
                  const typed = (e.target as HTMLInputElement).value;
                  onEmailTyped(typed);
                  setEmail(typed);
                }}
              />
            </label>
            {mode !== "forgot" && (
              <label class="qm-field">
                <span>Password</span>
                <input
                  type="password"
                  value={password}
                  disabled={busy}
                  autocomplete={mode === "signup" ? "new-password" : "current-password"}
                  placeholder={mode === "signup" ? "At least 8 characters" : undefined}
                  onInput={(e) => setPassword((e.target as HTMLInputElement).value)}
                />
              </label>
            )}
            {error !== null && (
              <p class="qm-inline-error" role="alert">
                {error}
              </p>
            )}
            <button type="submit" class="qm-btn qm-btn-start qm-signin-submit" disabled={busy}>
              {busy ? running : idle}
            </button>
            {mode === "login" && (
              <button type="button" class="qm-link" disabled={busy} onClick={() => switchMode("forgot")}>
                Forgot password?
              </button>
            )}
            {mode === "forgot" && (
              <button type="button" class="qm-link" disabled={busy} onClick={() => switchMode("login")}>
                ← Back to log in
              </button>
            )}
          </form>
        )}
      </div>
    </div>
  );
}
