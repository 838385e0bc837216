import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import type { PageContext } from "../state/page";
import { EVENT_CLIP_DONE, EVENT_CLIP_FAILED, EVENT_CLIP_PROGRESS, listenEvent } from "../bridge/events";
import { loadDialog } from "../bridge/facilities";
import { CoverArt } from "../components/CoverArt";
import { rejectionText } from "../engine/failure";
import { accessToken, accountApiBase } from "../premium/access";
import { useStore } from "../util/store";
import { generateShortcutSign } from "../app/platform";
import { missingFromBuild, notInBuildText } from "../voices/availability";
import { isRunnable } from "../voices/known";
import { releaseClipAudio } from "./audio";
import { ClipList } from "./ClipList";
import { studioCommands } from "./commands";
import {
  barPercent,
  buildRequest,
  canGenerate,
  generateBlockedReason,
  CLOUD_FALLBACK_NOTICE,
  CLOUD_MODELS,
  CLOUD_NARRATORS,
  DONE_HOLD_MS,
  initialComposer,
  INSTRUCTION_LIMIT,
  isClipMeta,
  percentText,
  saveName,
  SCRIPT_LIMIT,
  signed,
  stageTexts,
  tuneLabel,
  withClipOnTop,
  type ClipMeta,
  type Composer,
  type TargetChoice,
  type TargetVoiceFolder,
  type TtsVoice,
} from "./model";
import { NarratorAvatar, NarratorDialog, TargetDialog } from "./Pickers";
import { ResultPlayer, useClipSources } from "./Player";
import "./studio.css";

interface Job {
  jobId: string;
  startedAt: number;
  stage: string;
  fraction: number;
  result: ClipMeta | null;
}

interface ProgressEvent {
  jobId: string;
  stage: string;
  fraction: number;
}
interface DoneEvent {
  jobId: string;
  meta: ClipMeta;
}
interface FailedEvent {
  jobId: string;
  errorCode: string;
  errorMessage: string;
}

const grouped = (n: number) => n.toLocaleString();

/** Vodizi Zaduv: a script spoken by a narrator, converted into one of the user's voices and kept as a clip. */
export function StudioView({ ctx }: { ctx: PageContext }) {
  const ui = useStore(ctx.ui);
  // the script is the user's work: it outlives the view, the other composer values do not
  const [composer, setComposer] = useState<Composer>(() => ({ ...initialComposer(), text: ctx.ui.get().clipsScript }));
  const script = useRef(composer.text);
  script.current = composer.text;
  useEffect(() => () => ctx.ui.set({ clipsScript: script.current }), [ctx]);
  const [ttsVoices, setTtsVoices] = useState<TtsVoice[]>([]);
  const [folders, setFolders] = useState<TargetVoiceFolder[]>([]);
  const [clips, setClips] = useState<ClipMeta[]>([]);
  const [targetId, setTargetId] = useState<string | null>(null);
  const [current, setCurrent] = useState<ClipMeta | null>(null);
  const [job, setJob] = useState<Job | null>(null);
  // the error strip: one text, and for a failure this build cannot avoid the technical text behind it
  const [strip, setStrip] = useState<{ text: string; detail: string | null } | null>(null);
  const [showDetail, setShowDetail] = useState(false);
  const setError = (text: string | null, detail: string | null = null) => {
    setShowDetail(false);
    setStrip(text === null ? null : { text, detail });
  };
  const [tuneOpen, setTuneOpen] = useState(false);
  const [sheet, setSheet] = useState<"target" | "narrator" | null>(null);
  // counts the jobs started here: a finished job's delayed clearing must not clear a newer one
  const jobCount = useRef(0);

  const change = (patch: Partial<Composer>) => setComposer((c) => ({ ...c, ...patch }));
  const fail = (err: unknown) => setError(rejectionText(err));

  // The three lists, once per mount; a failure leaves its list empty.
  useEffect(() => {
    let live = true;
    const take = <T,>(what: string, load: () => Promise<T[]>, set: (v: T[]) => void) =>
      load().then(
        (v) => live && set(v),
        (err) => console.warn(`[velmorra] Vodizi Zaduv: ${what} unavailable:`, err),
      );
    void take("narrators", studioCommands.listTtsVoices, setTtsVoices);
    void take("target voices", studioCommands.listTargetVoices, setFolders);
    void take("clips", studioCommands.listClips, setClips);
    return () => {
      live = false;
    };
  }, []);

  // The running job's events.
  useEffect(() => {
    let clearTimer: ReturnType<typeof setTimeout> | null = null;
    const stops: (() => void)[] = [];
    let closed = false;
    const hear = <T,>(name: string, handler: (p: T) => void) =>
      void listenEvent<T>(name, handler)
        .then((stop) => (closed ? stop() : stops.push(stop)))
        .catch((err) => console.warn(`[velmorra] cannot listen for ${name}:`, err));
    hear<ProgressEvent>(EVENT_CLIP_PROGRESS, (p) => {
      setJob((j) =>
        j && !j.result && p && p.jobId === j.jobId
          ? { ...j, stage: String(p.stage), fraction: clampFraction(p.fraction) }
          : j,
      );
    });
    hear<DoneEvent>(EVENT_CLIP_DONE, (p) => {
      if (!p || !isClipMeta(p.meta)) return;
      const meta = p.meta;
      setJob((j) => (j && j.jobId === p.jobId ? { ...j, result: meta, fraction: 1 } : j));
      setClips((list) => withClipOnTop(list, meta));
      setCurrent(meta);
      if (clearTimer !== null) clearTimeout(clearTimer);
      const shownJob = jobCount.current;
      clearTimer = setTimeout(() => {
        clearTimer = null;
        if (jobCount.current === shownJob) setJob(null);
      }, DONE_HOLD_MS);
    });
    hear<FailedEvent>(EVENT_CLIP_FAILED, (p) => {
      setJob(null);
      setError(`${p?.errorCode ?? "internal"}: ${p?.errorMessage ?? ""}`);
    });
    return () => {
      closed = true;
      if (clearTimer !== null) clearTimeout(clearTimer);
      for (const stop of stops) stop();
    };
  }, []);

  const targets: TargetChoice[] = useMemo(() => {
    const byId = new Map(folders.map((f) => [f.id, f]));
    return [...ui.library, ...ui.premiumVoices]
      .filter((v) => byId.has(v.id))
      .map((v) => {
        const f = byId.get(v.id)!;
        return {
          id: v.id,
          name: v.name,
          voicemodPath: f.voicemodPath,
          indexPath: f.indexPath ?? null,
          // as the Library says: a voice this build cannot run is not offered
          runnable: isRunnable(ui.runnableIds, v.id) && !missingFromBuild(v, ui.engineInfo.voiceConversion),
        };
      });
  }, [folders, ui.library, ui.premiumVoices, ui.runnableIds, ui.engineInfo.voiceConversion]);

  // the first runnable target, until the user picks one; a target that can no
  // longer run (the build's abilities arrive after the voice lists) is let go
  useEffect(() => {
    if (targets.some((t) => t.id === targetId && t.runnable)) return;
    setTargetId(targets.find((t) => t.runnable)?.id ?? null);
  }, [targets]);

  const target = targets.find((t) => t.id === targetId) ?? null;
  const jobRunning = job !== null && job.result === null;
  const blocked = generateBlockedReason({
    text: composer.text,
    targets,
    target,
    voiceConversion: ui.engineInfo.voiceConversion,
  });
  const allowed = blocked === null && canGenerate(composer.text, target?.runnable === true, jobRunning);

  async function generate() {
    if (!allowed || !target) return;
    if (composer.text.trim() === "") return;
    setError(null);
    setCurrent(null);
    setTuneOpen(false);
    const { input, fellBack } = buildRequest(composer, target, {
      token: accessToken(ctx.account),
      baseUrl: accountApiBase(),
    });
    if (fellBack) setError(CLOUD_FALLBACK_NOTICE);
    try {
      const jobId = await studioCommands.synthClip(input);
      jobCount.current++;
      setJob({ jobId: String(jobId), startedAt: Date.now(), stage: "resolving_voice", fraction: 0, result: null });
    } catch (err) {
      // without the voice-conversion program no clip can be made: say so plainly
      if (ui.engineInfo.voiceConversion === false) setError(notInBuildText(target.name), rejectionText(err));
      else fail(err);
    }
  }

  async function rename(clip: ClipMeta) {
    const answer = window.prompt("Rename clip:", clip.title);
    if (answer === null || answer === "") return;
    const title = answer.trim();
    if (title === "" || title === clip.title) return;
    try {
      const meta = await studioCommands.renameClip(clip.id, title);
      if (!isClipMeta(meta)) return;
      setClips((list) => list.map((c) => (c.id === meta.id ? meta : c)));
      setCurrent((c) => (c && c.id === meta.id ? meta : c));
    } catch (err) {
      fail(err);
    }
  }

  async function remove(clip: ClipMeta) {
    try {
      await studioCommands.deleteClip(clip.id);
    } catch (err) {
      fail(err);
      return;
    }
    releaseClipAudio(clip.id);
    setClips((list) => list.filter((c) => c.id !== clip.id));
    setCurrent((c) => (c && c.id === clip.id ? null : c));
  }

  async function save(clip: ClipMeta) {
    try {
      const { saveFile } = await loadDialog();
      const path = await saveFile({
        defaultPath: saveName(clip.title),
        filters: [{ name: "WAV audio", extensions: ["wav"] }],
      });
      if (path === null) return;
      await studioCommands.exportClip(clip.id, path);
    } catch (err) {
      fail(err);
    }
  }

  // Escape closes the innermost open thing; read through a ref so that quick
  // presses see what the last one closed, and attached in a layout effect so
  // it is in place before the first paint
  const open = useRef({ sheet, tuneOpen });
  open.current = { sheet, tuneOpen };
  useLayoutEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      if (open.current.sheet !== null) {
        open.current = { ...open.current, sheet: null };
        setSheet(null);
      } else if (open.current.tuneOpen) {
        open.current = { ...open.current, tuneOpen: false };
        setTuneOpen(false);
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const sources = useClipSources(current, fail);
  const cloud = composer.engine === "openai";
  const narratorId = cloud ? composer.cloudNarrator : composer.localNarrator;
  const narratorName = cloud
    ? (CLOUD_NARRATORS.find((n) => n.id === narratorId)?.name ?? narratorId)
    : (ttsVoices.find((v) => v.id === narratorId)?.displayName ?? narratorId);
  const over = composer.text.length > SCRIPT_LIMIT;

  return (
    <div class="qm-view qm-clips qm-studio" data-view="clips">
      <div class="qm-studio-head">
        <h1 class="qm-page-title">Vodizi Zaduv</h1>
        <span class="qm-studio-badge">TTS · RVC</span>
      </div>

      <div class="qm-script">
        <textarea
          class="qm-script-box"
          placeholder="Type or paste your script here…"
          spellcheck
          aria-label="Script"
          value={composer.text}
          onInput={(e) => change({ text: (e.target as HTMLTextAreaElement).value })}
          onKeyDown={(e) => {
            if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
              e.preventDefault();
              void generate();
            }
          }}
        />
        <div class="qm-script-foot">
          <span class="qm-script-hint">Press Ctrl+Enter to generate</span>
          <span
            class={`qm-script-count${over ? " is-over" : ""}`}
          >{`${grouped(composer.text.length)} / ${grouped(SCRIPT_LIMIT)}`}</span>
        </div>
      </div>

      {current && sources && (
        <ResultPlayer
          clip={current}
          sources={sources}
          onRename={() => void rename(current)}
          onSave={() => void save(current)}
          onDelete={() => void remove(current)}
        />
      )}

      {strip !== null && (
        <div class="qm-studio-error" role="alert">
          <span class="qm-studio-error-text">
            {strip.text}
            {strip.detail !== null && (
              <>
                <button
                  type="button"
                  class="qm-link qm-studio-error-more"
                  aria-expanded={showDetail}
                  onClick={() => setShowDetail((d) => !d)}
                >
                  {showDetail ? "Hide technical details" : "Show technical details"}
                </button>
                {showDetail && <code class="qm-studio-error-detail">{strip.detail}</code>}
              </>
            )}
          </span>
          <button type="button" class="qm-studio-error-close" aria-label="Dismiss" onClick={() => setError(null)}>
            ×
          </button>
        </div>
      )}

      <ClipList clips={clips} currentId={current?.id ?? null} onPick={setCurrent} onDelete={(c) => void remove(c)} />

      <div class="qm-composer">
        {tuneOpen && (
          <div class="qm-tune-panel" role="group" aria-label="Tuning">
            <div class="qm-tune-row">
              <span class="qm-tune-label">TTS engine</span>
              <span class="qm-tune-value">{cloud ? "Cloud" : "Local"}</span>
            </div>
            <div class="qm-tune-options" role="radiogroup" aria-label="TTS engine">
              <button
                type="button"
                role="radio"
                aria-checked={!cloud}
                class={`qm-tune-option${!cloud ? " is-on" : ""}`}
                onClick={() => change({ engine: "kokoro" })}
              >
                <span>Local · Kokoro</span>
                <span class="qm-tune-hint">Free · fast · good</span>
              </button>
              <button
                type="button"
                role="radio"
                aria-checked={cloud}
                class={`qm-tune-option${cloud ? " is-on" : ""}`}
                onClick={() => change({ engine: "openai" })}
              >
                <span>Cloud · OpenAI</span>
              </button>
            </div>
            <label class="qm-tune-slider">
              <span class="qm-tune-row">
                <span class="qm-tune-label">Pitch shift</span>
                <span class="qm-tune-value">{`${signed(composer.pitchSt)} st`}</span>
              </span>
              <input
                type="range"
                min={-12}
                max={12}
                step={1}
                value={composer.pitchSt}
                aria-label="Pitch shift"
                onInput={(e) => change({ pitchSt: Number((e.target as HTMLInputElement).value) })}
              />
            </label>
            <label class="qm-tune-slider">
              <span class="qm-tune-row">
                <span class="qm-tune-label">Speaking rate</span>
                <span class="qm-tune-value">{`${composer.speakingRate.toFixed(2)}×`}</span>
              </span>
              <input
                type="range"
                min={0.5}
                max={1.5}
                step={0.05}
                value={composer.speakingRate}
                aria-label="Speaking rate"
                onInput={(e) =>
                  change({ speakingRate: Math.round(Number((e.target as HTMLInputElement).value) * 20) / 20 })
                }
              />
            </label>
            {cloud && (
              <>
                <div class="qm-tune-row">
                  <span class="qm-tune-label">OpenAI model</span>
                  <span class="qm-tune-value">{composer.model}</span>
                </div>
                <div class="qm-tune-options" role="radiogroup" aria-label="OpenAI model">
                  {CLOUD_MODELS.map((m) => (
                    <button
                      key={m.id}
                      type="button"
                      role="radio"
                      aria-checked={composer.model === m.id}
                      class={`qm-tune-option${composer.model === m.id ? " is-on" : ""}`}
                      onClick={() => change({ model: m.id })}
                    >
                      <span>{m.label}</span>
                      <span class="qm-tune-hint">{m.hint}</span>
                    </button>
                  ))}
                </div>
                {composer.model === "gpt-4o-mini-tts" && (
                  <label class="qm-tune-instruction">
                    <span class="qm-tune-row">
                      <span class="qm-tune-label">Style instruction</span>
                      <span class="qm-tune-value">{`${composer.instruction.length} / ${INSTRUCTION_LIMIT}`}</span>
                    </span>
                    <textarea
                      rows={2}
                      maxLength={INSTRUCTION_LIMIT}
                      aria-label="Style instruction"
                      placeholder="e.g. Deliver like a movie trailer voiceover with dramatic pauses."
                      value={composer.instruction}
                      onInput={(e) => {
                        const el = e.target as HTMLTextAreaElement;
                        const text = el.value.slice(0, INSTRUCTION_LIMIT);
                        if (text !== el.value) el.value = text;
                        change({ instruction: text });
                      }}
                    />
                  </label>
                )}
              </>
            )}
          </div>
        )}

        <div class="qm-composer-bar">
          <button
            type="button"
            class="qm-composer-chip qm-chip-target"
            title="Choose target voice"
            disabled={targets.length === 0}
            onClick={() => setSheet("target")}
          >
            {target ? (
              <CoverArt voiceId={target.id} size={32} />
            ) : (
              <span class="qm-chip-unknown" aria-hidden="true">
                ?
              </span>
            )}
            <span class="qm-chip-text">
              <span class="qm-chip-label">Target voice</span>
              <span class="qm-chip-value">{target ? target.name : "Pick a voice"}</span>
            </span>
          </button>
          <button
            type="button"
            class="qm-composer-chip qm-chip-narrator"
            title={cloud ? "Choose OpenAI narrator" : "Choose narrator (source TTS voice)"}
            onClick={() => setSheet("narrator")}
          >
            <NarratorAvatar id={narratorId} name={narratorName} engine={composer.engine} />
            <span class="qm-chip-text">
              <span class="qm-chip-label">{cloud ? "Narrator · Cloud" : "Narrator"}</span>
              <span class="qm-chip-value">{narratorName}</span>
            </span>
          </button>
          <button
            type="button"
            class={`qm-composer-chip qm-chip-tune${tuneOpen ? " is-open" : ""}`}
            title="Pitch + speed controls"
            aria-expanded={tuneOpen}
            onClick={() => setTuneOpen((o) => !o)}
          >
            <span class="qm-chip-value">{tuneLabel(composer.pitchSt, composer.speakingRate)}</span>
          </button>
          <div class="qm-composer-go">
            {job ? (
              <div class="qm-job" role="status" aria-label="Clip progress">
                <div class="qm-job-words">
                  <span class="qm-job-word">{stageTexts(job.stage).word}</span>
                  <span class="qm-job-text">{stageTexts(job.stage).text}</span>
                  <span class="qm-job-percent">{percentText(job.fraction)}</span>
                </div>
                <div class="qm-job-bar">
                  <span style={{ width: `${barPercent(job.fraction)}%` }} />
                </div>
              </div>
            ) : (
              <>
                {blocked !== null && (
                  <span id="qm-generate-reason" class="qm-generate-reason">
                    {blocked}
                  </span>
                )}
                <button
                  type="button"
                  class="qm-btn qm-btn-start qm-generate"
                  disabled={!allowed}
                  title={blocked ?? undefined}
                  aria-describedby={blocked !== null ? "qm-generate-reason" : undefined}
                  onClick={() => void generate()}
                >
                  Generate Clip <kbd class="qm-kbd">{generateShortcutSign()}</kbd>
                </button>
              </>
            )}
          </div>
        </div>
      </div>

      {sheet === "target" && (
        <TargetDialog
          targets={targets}
          chosenId={targetId}
          onClose={() => setSheet(null)}
          onPick={(id) => {
            setTargetId(id);
            setSheet(null);
          }}
        />
      )}
      {sheet === "narrator" && (
        <NarratorDialog
          engine={composer.engine}
          model={composer.model}
          localVoices={ttsVoices}
          chosenId={narratorId}
          onClose={() => setSheet(null)}
          onPick={(id) => {
            change(cloud ? { cloudNarrator: id } : { localNarrator: id });
            setSheet(null);
          }}
        />
      )}
    </div>
  );
}

function clampFraction(f: unknown): number {
  const n = typeof f === "number" && Number.isFinite(f) ? f : 0;
  return Math.min(1, Math.max(0, n));
}
