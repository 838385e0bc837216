import type { PageEngine } from "../engine/pageEngine";
import type { AudioDeviceInfo, DeviceDirection } from "../engine/types";
import { readInputDeviceId, readOutputDeviceId, writeInputDeviceId, writeOutputDeviceId } from "../storage/keys";
import { Store, type StoreLike } from "../util/store";

export interface DevicesState {
  devices: AudioDeviceInfo[];
  /** Counts every device listing. */
  version: number;
  /**
   * The chosen devices: as stored (may name devices that are not listed), or
   * with nothing stored, the first-run devices (an output that is no cable is
   * only used, not stored).
   */
  inputId: string;
  outputId: string;
}

export const devicesOf = (devices: readonly AudioDeviceInfo[], direction: DeviceDirection) =>
  devices.filter((d) => d.direction === direction);

/**
 * The virtual cable to play into, as the engine recommends it: the first
 * VB-Cable playback device, else the first other recognised virtual cable.
 */
export function recommendedOutput(outputs: readonly AudioDeviceInfo[]): AudioDeviceInfo | null {
  const sinks = outputs.filter((d) => d.direction === "output" && d.origin === "virtual_sink");
  return sinks.find((d) => d.family === "vb-cable") ?? sinks[0] ?? null;
}

/**
 * The device chosen when nothing was stored yet: the system's default
 * microphone, and the recommended cable (a first output that is not a cable
 * could be the microphone's own feed).
 */
export function firstRunDevice(list: readonly AudioDeviceInfo[], direction: DeviceDirection): AudioDeviceInfo | null {
  if (direction === "input") return list.find((d) => d.isDefault) ?? list[0] ?? null;
  return recommendedOutput(list) ?? list[0] ?? null;
}

/** The stored device when listed, else the first of its direction, else none. */
export function effectiveDeviceId(list: readonly AudioDeviceInfo[], storedId: string): string | null {
  if (list.some((d) => d.id === storedId)) return storedId;
  return list[0]?.id ?? null;
}

export interface Devices {
  readonly store: StoreLike<DevicesState>;
  /** Mount work: the routing status and one device listing, side by side. */
  init(): Promise<void>;
  list(): Promise<void>;
  /** Enumerates the devices again (the engine keeps the list it found at start), e.g. once a cable appears. */
  refresh(): Promise<void>;
  refreshRoutingStatus(): Promise<void>;
  chooseInput(id: string): void;
  chooseOutput(id: string): void;
  effectiveIds(): { inputId: string | null; outputId: string | null };
}

/**
 * Device lists, the stored choices and the routing plan that carries the
 * effective choice to the engine. A plan is sent only when its input or
 * output differs from the last plan attempted since the page loaded.
 */
/** No device listed yet; the stored choices as they are. */
export function initialDevicesState(): DevicesState {
  return { devices: [], version: 0, inputId: readInputDeviceId(), outputId: readOutputDeviceId() };
}

/** `store`: the page store's devices slice; a store of its own when not given. */
export function createDevices(
  engine: PageEngine,
  store: StoreLike<DevicesState> = new Store(initialDevicesState()),
): Devices {
  const service = engine.service;
  let lastPlan: { inputDeviceId: string | null; outputDeviceId: string | null } | null = null;

  async function refreshRoutingStatus() {
    try {
      const routingStatus = await service.getRoutingStatus();
      engine.store.set({ routingStatus });
    } catch {
      // keep the last status
    }
  }

  function effectiveIds() {
    const { devices, inputId, outputId } = store.get();
    return {
      inputId: effectiveDeviceId(devicesOf(devices, "input"), inputId),
      outputId: effectiveDeviceId(devicesOf(devices, "output"), outputId),
    };
  }

  async function applyPlanIfChanged() {
    if (store.get().devices.length === 0) return;
    const { inputId, outputId } = effectiveIds();
    if (inputId === null && outputId === null) return;
    if (lastPlan && lastPlan.inputDeviceId === inputId && lastPlan.outputDeviceId === outputId) return;
    lastPlan = { inputDeviceId: inputId, outputDeviceId: outputId };
    try {
      await service.applyRoutingPlan({ inputDeviceId: inputId, outputDeviceId: outputId, monitoringDeviceId: null });
    } catch (err) {
      console.warn("[quorvane] routing plan not applied:", err);
    }
    await refreshRoutingStatus();
  }

  store.subscribe(() => void applyPlanIfChanged());

  // Set while the output in use is one taken for want of a stored choice and
  // of a cable: it is not stored, so a cable that appears later (installed
  // from the banner) still becomes the output.
  let outputUnstored = false;

  /** A stored choice that is listed stays; none stored gets the first-run device; one gone, the first listed. */
  function corrected(
    list: readonly AudioDeviceInfo[],
    direction: DeviceDirection,
    stored: string,
    write: (id: string) => void,
  ): string {
    if (list.length === 0 || list.some((d) => d.id === stored)) return stored;
    const choice = stored === "" ? firstRunDevice(list, direction)! : list[0];
    if (direction === "output") {
      outputUnstored = stored === "" && recommendedOutput(list) === null;
      if (outputUnstored) return choice.id;
    }
    write(choice.id);
    return choice.id;
  }

  /** Takes a listing; a failed one keeps the devices listed before (none before the first). */
  async function take(listing: () => Promise<AudioDeviceInfo[]>) {
    let devices: AudioDeviceInfo[] | null = null;
    try {
      const answer = await listing();
      devices = Array.isArray(answer) ? answer : [];
    } catch (err) {
      console.warn("[quorvane] device listing failed:", err);
    }
    const s = store.get();
    devices ??= s.devices;
    const inputId = corrected(devicesOf(devices, "input"), "input", s.inputId, writeInputDeviceId);
    const outputId = corrected(
      devicesOf(devices, "output"),
      "output",
      outputUnstored ? "" : s.outputId,
      writeOutputDeviceId,
    );
    store.set({ devices, version: s.version + 1, inputId, outputId });
    await refreshRoutingStatus();
  }

  const list = () => take(() => service.listAudioDevices());

  return {
    store,
    init: async () => {
      await Promise.all([refreshRoutingStatus(), list()]);
    },
    list,
    refresh: () => take(() => service.refreshAudioDevices()),
    refreshRoutingStatus,
    chooseInput(id) {
      writeInputDeviceId(id);
      store.set({ inputId: id });
    },
    chooseOutput(id) {
      outputUnstored = false;
      writeOutputDeviceId(id);
      store.set({ outputId: id });
    },
    effectiveIds,
  };
}
