import { getBridge } from "../bridge/shell";
import { KEYS, readRaw, removeKey, writeRaw } from "../storage/storage";
import { parseRecord, type SignInRecord } from "./record";

/** The shell's protect answers start with this mark; a record without it was stored in clear. */
export const PROTECTED_PREFIX = "vmprot1:";

export interface Protection {
  protect(text: string): Promise<string>;
  unprotect(stored: string): Promise<string>;
}

/** Where the sign-in record lives between page loads. */
export interface RecordStorage {
  load(): Promise<SignInRecord | null>;
  save(record: SignInRecord): Promise<void>;
  remove(): void;
}

function parseText(text: string): SignInRecord | null {
  try {
    return parseRecord(JSON.parse(text) as unknown);
  } catch {
    return null;
  }
}

/**
 * The record in local storage, protected by the shell. Without protection
 * (outside the shell) the record is never written: it lives in memory only.
 * A record an earlier version stored in clear is read and stored again protected.
 * Storage failures are ignored; the record in memory stays current.
 */
export function createRecordStorage(protection: Protection | null): RecordStorage {
  async function save(record: SignInRecord) {
    if (!protection) return;
    try {
      const stored = await protection.protect(JSON.stringify(record));
      if (!stored.startsWith(PROTECTED_PREFIX)) throw new Error("protection answered an unmarked record");
      writeRaw(KEYS.auth, stored);
    } catch (err) {
      console.warn("[quorvane] sign-in record not stored:", err instanceof Error ? err.message : "protection failed");
    }
  }

  return {
    async load() {
      const raw = readRaw(KEYS.auth);
      if (raw === null) return null;
      if (raw.startsWith(PROTECTED_PREFIX)) {
        if (!protection) return null;
        try {
          return parseText(await protection.unprotect(raw));
        } catch (err) {
          console.warn(
            "[quorvane] stored sign-in record unreadable:",
            err instanceof Error ? err.message : "unprotect failed",
          );
          return null;
        }
      }
      const legacy = parseText(raw);
      if (legacy && protection) await save(legacy);
      return legacy;
    },
    save,
    remove: () => removeKey(KEYS.auth),
  };
}

/** The shell's protection facility, when the shell offers one. */
export function shellProtection(): Protection | null {
  const bridge = getBridge();
  const p = bridge?.protection;
  return p && typeof p.protect === "function" && typeof p.unprotect === "function" ? p : null;
}
