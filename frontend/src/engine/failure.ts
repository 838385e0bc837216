/** Code of a failure whose text is the rejection of a native command. Nothing branches on it. */
export const NATIVE_COMMAND_FAILED = "native_command_failed";

/** Every failure of an engine operation, as the views see it. */
export class EngineFailure extends Error {
  readonly code: string;

  constructor(message: string, code: string = NATIVE_COMMAND_FAILED) {
    super(message);
    this.name = "EngineFailure";
    this.code = code;
  }
}

/** A rejection as text: a text unchanged, an error's message, anything else converted. */
export function rejectionText(rejection: unknown): string {
  if (typeof rejection === "string") return rejection;
  if (rejection instanceof Error) return rejection.message;
  if (rejection && typeof rejection === "object" && typeof (rejection as { message?: unknown }).message === "string") {
    return (rejection as { message: string }).message;
  }
  try {
    const json = JSON.stringify(rejection);
    if (json !== undefined) return json;
  } catch {
    // fall through to the plain conversion
  }
  return String(rejection);
}

export function toEngineFailure(rejection: unknown): EngineFailure {
  return rejection instanceof EngineFailure ? rejection : new EngineFailure(rejectionText(rejection));
}
