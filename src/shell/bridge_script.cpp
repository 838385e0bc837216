#include "shell/bridge_script.hpp"

namespace quorvane::shell {

std::string_view bridge_script() {
  return R"JS((() => {
  "use strict";
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.velmorra;
  if (!handler || window.__VELMORRA_BRIDGE__) return;
  const post = handler.postMessage.bind(handler);
  const stringify = JSON.stringify, parse = JSON.parse;

  function send(message) {
    let text;
    try {
      text = stringify(message);
    } catch (err) {
      return Promise.reject(String(err));
    }
    return Promise.resolve(post(text)).then(
      (reply) => {
        const answer = parse(reply);
        if (answer && Object.prototype.hasOwnProperty.call(answer, "err")) throw answer.err;
        return answer ? answer.ok : null;
      },
      (err) => { throw String(err && err.message ? err.message : err); });
  }
  const facility = (call, args) => send({ kind: "facility", call, args: args === undefined ? {} : args });

  const listeners = new Map();
  function listen(event, handler) {
    if (typeof handler !== "function") return Promise.reject("listen needs a handler function");
    const name = String(event);
    let set = listeners.get(name);
    if (!set) { set = new Set(); listeners.set(name, set); }
    const entry = (payload) => handler(payload);
    set.add(entry);
    return Promise.resolve(() => { set.delete(entry); });
  }
  function deliver(batch) {
    for (const [event, payload] of parse(batch)) {
      const set = listeners.get(event);
      if (!set) continue;
      for (const entry of Array.from(set)) {
        try { entry(payload); } catch (err) { console.error("[quorvane] event listener failed:", err); }
      }
    }
  }
  Object.defineProperty(window, "__velmorraDeliver", { value: deliver, writable: false, configurable: false, enumerable: false });

  const shortcutHandlers = new Map();
  const bridge = {
    invoke: (cmd, args) => {
      let text;
      try { text = stringify(args === undefined ? {} : args); } catch (err) { return Promise.reject(String(err)); }
      return send({ kind: "invoke", cmd: String(cmd), args: text === undefined ? "null" : text });
    },
    listen,
    emit: (event, payload) => send({ kind: "emit", event: String(event), payload: payload === undefined ? null : payload }),
    dialog: {
      open: (options) => facility("dialog.open", options || {}),
      save: (options) => facility("dialog.save", options || {}),
      message: (text, options) => facility("dialog.message", Object.assign({}, options || {}, { text: String(text) })),
    },
    globalShortcut: {
      register: (accelerator, handler) => facility("globalShortcut.register", { accelerator: String(accelerator) })
        .then(() => { shortcutHandlers.set(String(accelerator), handler); }),
      unregister: (accelerator) => facility("globalShortcut.unregister", { accelerator: String(accelerator) })
        .then(() => { shortcutHandlers.delete(String(accelerator)); }),
      unregisterAll: () => facility("globalShortcut.unregisterAll").then(() => { shortcutHandlers.clear(); }),
      isRegistered: (accelerator) => facility("globalShortcut.isRegistered", { accelerator: String(accelerator) }),
    },
    opener: { openUrl: (url) => facility("opener.openUrl", { url: String(url) }) },
    process: {
      relaunch: () => facility("process.relaunch"),
      exit: (code) => facility("process.exit", { code: Number(code) }),
    },
    path: { appLogDir: () => facility("path.appLogDir") },
    updater: {
      check: () => facility("updater.check"),
      downloadAndInstall: (onEvent) => {
        let stop = null;
        return listen("updater://download", (event) => { if (typeof onEvent === "function") onEvent(event); })
          .then((unlisten) => { stop = unlisten; return facility("updater.downloadAndInstall"); })
          .finally(() => { if (stop) stop(); });
      },
    },
    clipboard: { writeText: (text) => facility("clipboard.writeText", { text: String(text) }) },
    protection: {
      protect: (text) => facility("protection.protect", { text: String(text) }),
      unprotect: (stored) => facility("protection.unprotect", { stored: String(stored) }),
    },
  };
  listen("globalShortcut://event", (event) => {
    const handler = event && shortcutHandlers.get(event.shortcut);
    if (handler) handler(event.state);
  });
  for (const part of [bridge.dialog, bridge.globalShortcut, bridge.opener, bridge.process, bridge.path, bridge.updater, bridge.clipboard, bridge.protection])
    Object.freeze(part);
  Object.defineProperty(window, "__VELMORRA_BRIDGE__", { value: Object.freeze(bridge), writable: false, configurable: false, enumerable: false });
})();
)JS";
}

}  // namespace quorvane::shell
