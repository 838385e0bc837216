import { getBridge, type OpenDialogOptions, type SaveDialogOptions } from "../shell";

/** The chosen path(s), or null when cancelled or outside the shell. */
export async function openFile(options: OpenDialogOptions): Promise<string | string[] | null> {
  const bridge = getBridge();
  return bridge ? bridge.dialog.open(options) : null;
}

export async function saveFile(options: SaveDialogOptions): Promise<string | null> {
  const bridge = getBridge();
  return bridge ? bridge.dialog.save(options) : null;
}
