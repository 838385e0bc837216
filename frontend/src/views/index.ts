import type { ComponentType } from "preact";
import type { PageContext } from "../state/page";
import type { ViewId } from "../storage/keys";
import { ClipsView } from "./ClipsView";
import { ConsoleView } from "./ConsoleView";
import { SettingsView } from "./SettingsView";

/** One module per view; the header's navigation switches between them. */
export const VIEWS: Record<ViewId, ComponentType<{ ctx: PageContext }>> = {
  dashboard: ConsoleView,
  clips: ClipsView,
  settings: SettingsView,
};
