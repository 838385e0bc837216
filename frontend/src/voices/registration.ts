import type { PageEngine } from "../engine/pageEngine";
import type { StoreLike } from "../util/store";
import { needsVoiceConversion } from "./availability";
import type { VoiceRecord } from "./library";

/** Where the page keeps whether start-up registration has run (whatever its outcome); it enables the heal check. */
export type RegistrationMark = StoreLike<{ startupRegistered: boolean }>;

/** Settles when start-up registration has run, the stored voice re-selected in the engine. */
export function startupRegistrationDone(mark: RegistrationMark): Promise<void> {
  if (mark.get().startupRegistered) return Promise.resolve();
  return new Promise((resolve) => {
    const stop = mark.subscribe((s) => {
      if (!s.startupRegistered) return;
      stop();
      resolve();
    });
  });
}

/**
 * Start-up registration, once per page load: sends the built-in effects'
 * volumes, re-imports the user's imported voices and registers the built-in voice-conversion voices, one after the
 * other, then refreshes the runnable set and re-selects the stored voice when
 * the engine can run it, unless the engine already runs it (`runningVoice`, a
 * page loaded while the engine runs: selecting it again would restart the
 * run). Straight to the engine service: not busy, no lastError.
 */
export async function registerVoicesAtStartup(
  engine: PageEngine,
  library: readonly VoiceRecord[],
  refreshRunnable: () => Promise<string[]>,
  mark: RegistrationMark,
  runningVoice: string | null = null,
): Promise<void> {
  try {
    await registerAndReselect(engine, library, refreshRunnable, runningVoice);
  } finally {
    mark.set({ startupRegistered: true });
  }
}

async function registerAndReselect(
  engine: PageEngine,
  library: readonly VoiceRecord[],
  refreshRunnable: () => Promise<string[]>,
  runningVoice: string | null,
): Promise<void> {
  const service = engine.service;
  // The built-in effects are never registered: the engine keeps each one's
  // volume as the page sends it, so it hears them all before any start.
  const effects = library.filter((v) => !v.id.startsWith("vm_") && !needsVoiceConversion(v));
  await Promise.all(
    effects.map((v) =>
      service
        .updateVoiceModSettings(v.id, { pitchSemitones: null, indexRate: null, outputVolumeDb: v.outputVolumeDb })
        .catch((err) => console.warn(`[quorvane] volume of ${v.id} not sent:`, err)),
    ),
  );
  const imported = library.filter((v) => v.id.startsWith("vm_") && v.modelPath !== "");
  const builtInRvc = library.filter((v) => v.bundled && v.modelType !== "DSP");
  if (imported.length === 0 && builtInRvc.length === 0) return;

  for (const v of imported) {
    try {
      await service.importVoiceModel({
        voiceModId: v.id,
        name: v.name,
        modelType: v.modelType,
        modelPath: v.modelPath,
        indexPath: v.indexPath,
        pitchSemitones: v.pitchSemitones,
        indexRate: v.indexRate,
        outputVolumeDb: v.outputVolumeDb,
      });
    } catch (err) {
      console.warn(`[quorvane] re-import of ${v.id} failed:`, err);
    }
  }
  for (const v of builtInRvc) {
    try {
      await service.registerLocalVoicemod(v.id, v.pitchSemitones, v.indexRate, v.outputVolumeDb);
    } catch (err) {
      // not downloaded yet: the starter set-up fetches it
      console.warn(`[quorvane] register ${v.id} skipped:`, err);
    }
  }

  const runnable = await refreshRunnable();
  const selected = engine.store.get().selectedModId;
  if (selected !== null && selected !== runningVoice && runnable.includes(selected)) {
    try {
      await service.setVoiceMod(selected);
    } catch (err) {
      console.warn("[quorvane] re-selection failed:", err);
    }
  }
}
