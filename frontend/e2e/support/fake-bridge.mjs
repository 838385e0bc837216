// A stand-in for the desktop shell's page bridge, installed before the page
// loads. It records every command with its arguments and every emitted event,
// answers from a script, and checks each command against the shared command
// list (name, declared payload keys, value kinds).

/** Runs inside the page (serialised by addInitScript): keep it self-contained. */
function installFakeBridge(config) {
  const { commands, answers, seed } = config;
  const facilities = config.facilities ?? {};
  if (seed && !sessionStorage.getItem("__fakeBridgeSeeded")) {
    localStorage.clear();
    for (const [key, value] of Object.entries(seed)) localStorage.setItem(key, value);
    sessionStorage.setItem("__fakeBridgeSeeded", "1");
  }
  const table = new Map(commands.map((c) => [c.name, c]));
  const isInt = (v, max) => Number.isInteger(v) && v >= 0 && v <= max;
  const kindOk = {
    string: (v) => typeof v === "string",
    optional_string: (v) => v === null || typeof v === "string",
    bool: (v) => typeof v === "boolean",
    u8: (v) => isInt(v, 255),
    u32: (v) => isInt(v, 4294967295),
    f32: (v) => typeof v === "number",
    optional_f32: (v) => v === null || typeof v === "number",
    f32_or_null: (v) => v === null || typeof v === "number",
    record: (v) => typeof v === "object" && v !== null && !Array.isArray(v),
  };

  function problems(spec, payload) {
    const out = [];
    if (typeof payload !== "object" || payload === null || Array.isArray(payload)) return ["payload is not an object"];
    const declared = new Map(spec.args.map((a) => [a.key, a]));
    for (const key of Object.keys(payload)) {
      const arg = declared.get(key);
      if (!arg) out.push(`undeclared key ${key}`);
      else if (arg.kind === "injected") out.push(`injected key ${key} sent`);
      else if (!kindOk[arg.kind](payload[key]))
        out.push(`key ${key}: ${JSON.stringify(payload[key])} is not ${arg.kind}`);
    }
    for (const arg of spec.args) {
      const optional = arg.kind === "injected" || arg.kind.startsWith("optional_");
      if (!optional && !(arg.key in payload)) out.push(`missing key ${arg.key}`);
    }
    return out;
  }

  const state = {
    seq: 0,
    calls: [],
    emits: [],
    facilityCalls: [],
    violations: [],
    answers: answers ?? {},
    held: {},
    listeners: {},
    engineRunning: config.engineRunning ?? false,
  };

  function nextAnswer(cmd) {
    const a = state.answers[cmd];
    if (Array.isArray(a)) return a.length > 1 ? a.shift() : a[0];
    return a ?? { value: null };
  }

  function settle(answer, resolve, reject) {
    if (answer && "error" in answer) reject(answer.error);
    else resolve(answer && "value" in answer ? JSON.parse(JSON.stringify(answer.value ?? null)) : null);
  }

  const facility =
    (name, result = null) =>
    (...args) => {
      state.facilityCalls.push({
        seq: ++state.seq,
        name,
        args: JSON.parse(JSON.stringify(args.filter((a) => typeof a !== "function"))),
      });
      return Promise.resolve(result);
    };

  // Shortcut handlers by accelerator; a test presses them through window.__fakeBridge.
  const shortcuts = new Map();
  const record = (name, args) =>
    state.facilityCalls.push({ seq: ++state.seq, name, args: JSON.parse(JSON.stringify(args)) });
  const scripted = (answer, fallback) => {
    const a = answer ?? fallback;
    return a && "error" in a ? Promise.reject(a.error) : Promise.resolve(a ? (a.value ?? null) : null);
  };
  const encode = (text) => btoa(String.fromCharCode(...new TextEncoder().encode(text)));
  const decode = (b64) => new TextDecoder().decode(Uint8Array.from(atob(b64), (c) => c.charCodeAt(0)));
  state.clipboard = null;

  const bridge = {
    invoke(cmd, args) {
      // the shell carries arguments as JSON: what JSON cannot hold does not arrive
      const payload = args === undefined ? {} : JSON.parse(JSON.stringify(args));
      state.calls.push({ seq: ++state.seq, cmd, args: payload, at: performance.now() });
      const spec = table.get(cmd);
      if (!spec) {
        state.violations.push(`unknown command ${cmd}`);
        return Promise.reject(`Command ${cmd} not found`);
      }
      for (const p of problems(spec, payload)) state.violations.push(`${cmd}: ${p}`);
      // The engine stands stopped until the page starts it (or a test says it
      // runs from the start): its state reads stopped until then, whatever the
      // test scripted for the running engine.
      if (cmd === "get_runtime_state" && !state.engineRunning) return Promise.resolve({ kind: "stopped" });
      const answer = nextAnswer(cmd);
      return new Promise((resolve, reject) => {
        if (answer && answer.hold) (state.held[cmd] ??= []).push({ resolve, reject });
        else settle(answer, resolve, reject);
      }).then((value) => {
        if (cmd === "start_engine") state.engineRunning = true;
        else if (cmd === "stop_engine") state.engineRunning = false;
        return value;
      });
    },
    listen(event, handler) {
      (state.listeners[event] ??= []).push(handler);
      return Promise.resolve(() => {
        state.listeners[event] = state.listeners[event].filter((h) => h !== handler);
      });
    },
    emit(event, payload) {
      const root = document.getElementById("root");
      state.emits.push({
        seq: ++state.seq,
        event,
        payload: payload ?? null,
        rootChildren: root ? root.childElementCount : -1,
      });
      return Promise.resolve();
    },
    dialog: {
      open: facility("dialog.open"),
      // answers from state.saveAnswers in turn ({value: path} or {value: null} for a cancel), else cancelled
      save(options) {
        record("dialog.save", [options]);
        return scripted((state.saveAnswers ?? []).shift(), { value: null });
      },
      message: facility("dialog.message"),
    },
    globalShortcut: {
      register(accelerator, handler) {
        record("globalShortcut.register", [accelerator]);
        if ((facilities.heldShortcuts ?? []).includes(accelerator))
          return Promise.reject(`${accelerator} is already registered by another application`);
        shortcuts.set(accelerator, handler);
        return Promise.resolve();
      },
      unregister(accelerator) {
        record("globalShortcut.unregister", [accelerator]);
        shortcuts.delete(accelerator);
        return Promise.resolve();
      },
      unregisterAll() {
        record("globalShortcut.unregisterAll", []);
        shortcuts.clear();
        return Promise.resolve();
      },
      isRegistered: (accelerator) => Promise.resolve(shortcuts.has(accelerator)),
    },
    opener: { openUrl: facility("opener.openUrl") },
    process: { relaunch: facility("process.relaunch"), exit: facility("process.exit") },
    path: { appLogDir: facility("path.appLogDir", "/tmp/velmorra-logs") },
    updater: {
      // as the shell says it: false for a build without an update endpoint or key
      configured: facilities.updaterConfigured ?? true,
      check() {
        record("updater.check", []);
        const a = Array.isArray(facilities.updaterCheck) ? facilities.updaterCheck.shift() : facilities.updaterCheck;
        if (a && a.hold) return new Promise((resolve, reject) => (state.heldCheck = { resolve, reject }));
        return scripted(a, { value: null });
      },
      downloadAndInstall(onEvent) {
        record("updater.downloadAndInstall", []);
        // the test drives the download: window.__fakeBridge.updateEvent(...) and finishUpdate(...)
        return new Promise((resolve, reject) => (state.download = { onEvent, resolve, reject }));
      },
    },
    clipboard: {
      writeText(text) {
        record("clipboard.writeText", [text]);
        if (facilities.clipboardFails) return Promise.reject("clipboard refused");
        state.clipboard = text;
        return Promise.resolve();
      },
    },
    protection: {
      protect(text) {
        record("protection.protect", []);
        return Promise.resolve(`vmprot1:${encode(text)}`);
      },
      unprotect(stored) {
        record("protection.unprotect", []);
        if (!stored.startsWith("vmprot1:")) return Promise.reject("not a protected record");
        try {
          return Promise.resolve(decode(stored.slice(8)));
        } catch {
          return Promise.reject("protected record damaged");
        }
      },
    },
  };

  window.__VELMORRA_BRIDGE__ = bridge;
  window.__fakeBridge = {
    state,
    heldCount: (cmd) => (state.held[cmd] ?? []).length,
    release(cmd, answer) {
      const waiter = (state.held[cmd] ?? []).shift();
      if (!waiter) throw new Error(`no held call of ${cmd}`);
      settle(answer ?? { value: null }, waiter.resolve, waiter.reject);
    },
    fire(event, payload) {
      for (const handler of state.listeners[event] ?? []) handler(payload);
    },
    registeredShortcuts: () => [...shortcuts.keys()],
    pressShortcut(accelerator, keyState) {
      const handler = shortcuts.get(accelerator);
      if (!handler) throw new Error(`${accelerator} is not registered`);
      handler(keyState);
    },
    updateEvent(event) {
      state.download.onEvent(event);
    },
    finishUpdate(error) {
      if (error === undefined) state.download.resolve();
      else state.download.reject(error);
    },
    answerCheck(answer) {
      const held = state.heldCheck;
      state.heldCheck = null;
      if (answer && "error" in answer) held.reject(answer.error);
      else held.resolve(answer ? (answer.value ?? null) : null);
    },
  };
}

/**
 * Answers every test starts from: the starter catalog never answers unless a
 * test gives one, so the set-up dialog (and the welcome tour after it) stays shut.
 */
const DEFAULT_ANSWERS = { fetch_voice_catalog: { hold: true } };

/** The init script entry for openPage; `engineRunning`: the engine already runs as the page loads. */
export function fakeBridgeScript({ commands, answers = {}, seed = null, facilities = {}, engineRunning = false }) {
  return {
    fn: installFakeBridge,
    arg: { commands, answers: { ...DEFAULT_ANSWERS, ...answers }, seed, facilities, engineRunning },
  };
}

/** Seeds local storage once per tab (a reload keeps what the page wrote). */
function seedStorage(seed) {
  if (!sessionStorage.getItem("__seeded")) {
    localStorage.clear();
    for (const [key, value] of Object.entries(seed)) localStorage.setItem(key, value);
    sessionStorage.setItem("__seeded", "1");
  }
}

export function seedScript(seed) {
  return { fn: seedStorage, arg: seed };
}

export async function bridgeState(page) {
  return page.evaluate(() => JSON.parse(JSON.stringify(window.__fakeBridge.state)));
}
