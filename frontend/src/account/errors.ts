/** A failure of the account client: a code the dialog turns into text, and a message. */
export class AuthError extends Error {
  readonly code: string;

  constructor(code: string, message?: string) {
    super(message && message.length > 0 ? message : code);
    this.name = "AuthError";
    this.code = code;
  }
}

const TEXTS: Record<string, string> = {
  invalid_credentials: "Email or password is incorrect.",
  email_taken: "An account already exists for that email — try logging in.",
  signup_failed: "Something went wrong creating your account. Try again in a moment.",
  login_failed: "Login failed. Try again in a moment.",
  network: "Couldn't reach the Velmorra server. Check your internet and try again.",
};

export const UNEXPECTED_TEXT = "Something unexpected happened. Try again in a moment.";

export function authErrorText(err: unknown): string {
  if (!(err instanceof AuthError)) return UNEXPECTED_TEXT;
  return TEXTS[err.code] ?? UNEXPECTED_TEXT;
}
