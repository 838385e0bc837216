import { getBridge } from "../bridge/shell";
import { createPreviewEngine } from "./preview";
import type { EngineService } from "./service";
import { createShellEngineService } from "./shellService";

let service: EngineService | null = null;

/** The page's one engine service, chosen when first used: the shell's when present, else the preview engine. */
export function getEngineService(): EngineService {
  if (!service) {
    const bridge = getBridge();
    service = bridge ? createShellEngineService(bridge) : createPreviewEngine();
  }
  return service;
}
