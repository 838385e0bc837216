// The words for the virtual cable. On Windows it is VB-Audio's driver, set up
// by its installer; on Linux it is a cable of our own, made on the user's
// audio server (its two devices carry the same names, which other apps and
// the probe look for).
import { runningPlatform, type Platform } from "../app/platform";
import type { VbCableStatus } from "./vbcable";

export interface CableRowText {
  status: string;
  text: string;
  button: string;
}

export interface CableTexts {
  /** The Console banner's line under its title. */
  banner: string;
  /** Settings' virtual audio device row, for each probe answer. */
  row: Record<VbCableStatus["status"], CableRowText>;
  /** Whether the cable comes from its maker here, so Settings links to the maker's page. */
  fromMaker: boolean;
}

const WINDOWS: CableTexts = {
  banner:
    "Velmorra needs VB-Cable (by VB-Audio Software) to route transformed audio into Discord, Steam, and OBS. One click installs it.",
  row: {
    ready: {
      status: "Ready",
      text: "VB-Cable is installed and routing audio correctly. You can reinstall the driver below if it ever stops working.",
      button: "Reinstall virtual audio device",
    },
    needs_reboot: {
      status: "Needs reboot",
      text: "VB-Cable driver is installed but Windows hasn’t finished registering the audio endpoint. A restart fixes this.",
      button: "Reinstall (or restart Windows)",
    },
    not_installed: {
      status: "Not installed",
      text: "Velmorra routes audio through VB-Cable (by VB-Audio Software). Install it to send your transformed voice to Discord, Steam, and OBS.",
      button: "Install virtual audio device",
    },
  },
  fromMaker: true,
};

const LINUX: CableTexts = {
  banner:
    "Velmorra routes transformed audio into Discord, Steam, and OBS through a virtual cable of its own, made on your audio server. One click sets it up.",
  row: {
    ready: {
      status: "Ready",
      text: "Velmorra’s virtual cable is on your audio server and routing audio correctly. You can set it up again below if it ever stops working.",
      button: "Reinstall virtual audio device",
    },
    // Linux has no driver waiting for a restart; kept for a complete table.
    needs_reboot: {
      status: "Needs reboot",
      text: "The virtual cable is set up but your audio server does not show it yet. Restarting the audio server fixes this.",
      button: "Reinstall virtual audio device",
    },
    not_installed: {
      status: "Not installed",
      text: "Velmorra routes audio through a virtual cable of its own, made on your audio server. Install it to send your transformed voice to Discord, Steam, and OBS.",
      button: "Install virtual audio device",
    },
  },
  fromMaker: false,
};

export const cableTexts = (platform: Platform = runningPlatform()): CableTexts =>
  platform === "linux" ? LINUX : WINDOWS;

/** The banner's title once an Install found the cable. */
export const CABLE_INSTALLED_TITLE = "Virtual audio device installed";

/** The banner's line once an Install found the cable, for the probe's answer then. */
export function cableInstalledText(status: VbCableStatus["status"], platform: Platform = runningPlatform()): string {
  if (status === "needs_reboot") return cableTexts(platform).row.needs_reboot.text;
  return "Discord, Steam, and OBS can now use “CABLE Output (VB-Audio Virtual Cable)” as their microphone.";
}

/** Said of a cable that the audio server loses at its next start. */
export const CABLE_UNTIL_RESTART_TEXT =
  "Your audio server does not load your own settings, so the cable lasts until it restarts: install it again then.";
