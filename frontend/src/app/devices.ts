import type { PageEngine } from "../engine/pageEngine";
import { rejectionText } from "../engine/failure";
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
  /** Why the last device choice did not reach the engine (it kept the device it had); null once one did. */
  changeError: string | null;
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
  /** Enumerates the devices again, e.g. once a cable appears. */
  refresh(): Promise<void>;
  /**
   * Takes the list the engine sends after the devices changed. A chosen device
   * that left stays chosen (it is used again when it comes back); the engine
   * keeps it too until another is picked.
   */
  follow(devices: AudioDeviceInfo[]): Promise<void>;
  refreshRoutingStatus(): Promise<void>;
  chooseInput(id: string): void;
  chooseOutput(id: string): void;
  effectiveIds(): { inputId: string | null; outputId: string | null };
  /** A device as listed at any time since the page loaded (a device that left keeps its name). */
  known(id: string): AudioDeviceInfo | null;
}

/** No device listed yet; the stored choices as they are. */
export function initialDevicesState(): DevicesState {
  return {
    devices: [],
    version: 0,
    inputId: readInputDeviceId(),
    outputId: readOutputDeviceId(),
    changeError: null,
  };
}

const DIRECTIONS = ["input", "output"] as const;

/**
 * Device lists, the stored choices, and the engine's devices kept in step with
 * them: a chosen device that is listed is sent to the engine (alone, so the
 * engine keeps its other choices, Listen In's included) when it differs from
 * the last one the engine took. One the engine refuses is taken back: the
 * choice returns to the device the engine kept, and the refusal is shown.
 *
 * `store`: the page store's devices slice; a store of its own when not given.
 */
export function createDevices(
  engine: PageEngine,
  store: StoreLike<DevicesState> = new Store(initialDevicesState()),
): Devices {
  const service = engine.service;
  const seen = new Map<string, AudioDeviceInfo>();
  // Per direction: the device last sent (a refused one is not sent again until
  // another is chosen), and the last one the engine took.
  const sent: Record<DeviceDirection, string | null> = { input: null, output: null };
  const taken: Record<DeviceDirection, string | null> = { input: null, output: null };
  let sending: Promise<void> = Promise.resolve();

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

  /** The chosen device of a direction, when it is listed. */
  function chosenListed(direction: DeviceDirection): string | null {
    const s = store.get();
    const id = direction === "input" ? s.inputId : s.outputId;
    return devicesOf(s.devices, direction).some((d) => d.id === id) ? id : null;
  }

  async function sendChoices() {
    let any = false;
    for (const direction of DIRECTIONS) {
      const id = chosenListed(direction);
      if (id === null || id === sent[direction]) continue;
      sent[direction] = id;
      any = true;
      try {
        await (direction === "input" ? service.setInputDevice(id) : service.setOutputDevice(id));
        taken[direction] = id;
        if (store.get().changeError !== null) store.set({ changeError: null });
      } catch (err) {
        console.warn(`[quorvane] ${direction} device not taken:`, err);
        const patch: Partial<DevicesState> = { changeError: rejectionText(err) };
        // The engine kept the device it had: the choice goes back to it.
        const kept = taken[direction];
        const current = direction === "input" ? store.get().inputId : store.get().outputId;
        if (kept !== null && current === id) {
          sent[direction] = kept;
          (direction === "input" ? writeInputDeviceId : writeOutputDeviceId)(kept);
          patch[direction === "input" ? "inputId" : "outputId"] = kept;
        }
        store.set(patch);
      }
    }
    if (any) await refreshRoutingStatus();
  }

  store.subscribe(() => {
    sending = sending.then(sendChoices);
  });

  // Set while the output in use is one taken for want of a stored choice and
  // of a cable: it is not stored, so a cable that appears later (installed
  // from the banner) still becomes the output.
  let outputUnstored = false;

  /**
   * The listed device the engine holds for a direction. With nothing stored
   * (settings reset while the engine runs), the page takes the engine's
   * devices rather than moving a running voice to the first-run ones.
   */
  function engineDevice(list: readonly AudioDeviceInfo[], direction: DeviceDirection): AudioDeviceInfo | null {
    const status = engine.store.get().routingStatus;
    const id = direction === "input" ? status?.inputDeviceId : status?.outputDeviceId;
    return list.find((d) => d.id === id) ?? null;
  }

  /**
   * A stored choice that is listed stays; none stored gets the engine's
   * device, else the first-run
   * device; one gone, the first listed, except where a device that left is to
   * keep its place.
   */
  function corrected(
    list: readonly AudioDeviceInfo[],
    direction: DeviceDirection,
    stored: string,
    write: (id: string) => void,
    keepGone: boolean,
  ): string {
    if (list.length === 0 || list.some((d) => d.id === stored)) return stored;
    if (keepGone && stored !== "") return stored;
    // (an output only used for want of a cable is no choice to keep)
    const held = direction === "output" && outputUnstored ? null : engineDevice(list, direction);
    const choice = stored === "" ? (held ?? firstRunDevice(list, direction)!) : list[0];
    if (direction === "output") {
      outputUnstored = stored === "" && recommendedOutput(list) === null;
      if (outputUnstored) return choice.id;
    }
    write(choice.id);
    return choice.id;
  }

  function takeList(devices: AudioDeviceInfo[], keepGone: boolean) {
    for (const d of devices) seen.set(d.id, d);
    const s = store.get();
    const inputId = corrected(devicesOf(devices, "input"), "input", s.inputId, writeInputDeviceId, keepGone);
    const outputId = corrected(
      devicesOf(devices, "output"),
      "output",
      outputUnstored ? "" : s.outputId,
      writeOutputDeviceId,
      keepGone,
    );
    store.set({ devices, version: s.version + 1, inputId, outputId });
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
    takeList(devices ?? store.get().devices, false);
    await refreshRoutingStatus();
  }

  const list = () => take(() => service.listAudioDevices());

  return {
    store,
    init: async () => {
      // The engine's selection first: a page loaded with nothing stored keeps it.
      await refreshRoutingStatus();
      await list();
    },
    list,
    refresh: () => take(() => service.refreshAudioDevices()),
    follow: async (devices) => {
      takeList(Array.isArray(devices) ? devices : [], true);
      await refreshRoutingStatus();
    },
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
    known: (id) => store.get().devices.find((d) => d.id === id) ?? seen.get(id) ?? null,
  };
}
