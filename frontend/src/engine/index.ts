import { getBridge } from "../bridge/shell";
import { createPreviewEngine } from "./preview";
import type { EngineService } from "./service";
import { createShellEngineService } from "./shellService";

/** The page's engine service, made once at page start: the shell's when present, else the preview engine. */
export function createEngineService(): EngineService {
  const bridge = getBridge();
  return bridge ? createShellEngineService(bridge) : createPreviewEngine();
}
