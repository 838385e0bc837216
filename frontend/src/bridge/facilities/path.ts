import { getBridge } from "../shell";

/** The application's log directory, or null outside the shell. */
export async function appLogDir(): Promise<string | null> {
  const bridge = getBridge();
  return bridge ? bridge.path.appLogDir() : null;
}
