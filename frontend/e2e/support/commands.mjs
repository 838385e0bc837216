import { readFileSync } from "node:fs";

/** The shared command list of the native router. */
export const COMMANDS = JSON.parse(
  readFileSync(new URL("../../../src/app/command_list.json", import.meta.url), "utf8"),
).commands;
