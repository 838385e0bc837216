/*
 * Holds the page's side of the bridge as one JavaScript text and fills in the values that differ
 * by run or build. In the page, calls are wrapped as "invoke", "emit" or "facility" messages and
 * go through one send function, which adds the key and turns the reply into a resolved or rejected
 * promise. Events come the other way: the delivery function parses a batch and hands each payload
 * to the listeners registered under its name. The message kinds, field names and size limit must
 * stay in step with read_bridge_message.
 */
#include "shell/bridge_script.hpp"

#include "shell/app_config.hpp"
#include "shell/bridge_message.hpp"

namespace quorvane::shell {

namespace {

// Stands inside a quoted JavaScript string, so the key put there may hold no quote, backslash or
// line break; hex digits meet this.
constexpr std::string_view kKeyMark = "@BRIDGE_KEY@";
// Stands unquoted in the script, as does the updates mark, so the replacement must itself be a
// JavaScript literal.
constexpr std::string_view kMaxBytesMark = "@BRIDGE_MAX_BYTES@";
// Build facts the page reads from the bridge.
constexpr std::string_view kUpdatesConfiguredMark = "@UPDATES_CONFIGURED@";

// The script ends early when the handler is missing or the bridge already exists, so a second run
// changes nothing. JSON.stringify and JSON.parse are kept at the start, so later changes to them
// by the page do not affect the bridge. The length test counts UTF-16 units, which are never more
// than the UTF-8 bytes: a text refused here would be refused natively too, while one that passes
// may still be too large there. Delivery walks a copy of the listener set, so a listener may
// remove itself, and one that throws does not stop the rest.
constexpr std::string_view kScript = R"JS((() => {
  "use strict";
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.velmorra;
  if (!handler || window.__VELMORRA_BRIDGE__) return;
  // Every message starts with this document's key, which only this script
  // holds; the native side answers nothing else. A frame never runs this
  // script, so its handler sends without the key. This document's own handler
  // adds the key too, for any script of the page that posts to it directly.
  const key = "@BRIDGE_KEY@";
  const postRaw = handler.postMessage.bind(handler);
  const post = (text) => postRaw(key + String(text));
  try {
    Object.defineProperty(handler, "postMessage", { value: post, writable: false, configurable: false, enumerable: false });
  } catch (err) {
    console.error("[quorvane] the message handler keeps its own postMessage:", err);
  }
  const stringify = JSON.stringify, parse = JSON.parse;

  // The native side refuses longer messages; refused here, one is not copied
  // over to be refused there.
  const maxBytes = @BRIDGE_MAX_BYTES@;
  const encoder = new TextEncoder();
  function send(message) {
    let text;
    try {
      text = stringify(message);
    } catch (err) {
      return Promise.reject(String(err));
    }
    if (text.length > maxBytes) {
      return Promise.reject("bridge message too large: " + encoder.encode(text).length + " bytes (at most " + maxBytes + ")");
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
      configured: @UPDATES_CONFIGURED@,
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

}  // namespace

// The marks are replaced in a fresh copy, so the constant can serve again with another key.
// Renaming a mark means changing both its constant and the script: replace() throws
// std::out_of_range when find() gives npos.
std::string bridge_script(std::string_view key) {
  std::string script(kScript);
  // Replaces the first occurrence, so a mark must appear once in the script; a mention of it in a
  // script comment further up would be filled in instead. The key is hex digits and cannot form
  // one of the marks searched for next.
  script.replace(script.find(kKeyMark), kKeyMark.size(), key);
  // Written from the same constant that read_bridge_message checks, as 1048576, so both sides
  // share one limit.
  script.replace(script.find(kMaxBytesMark), kMaxBytesMark.size(), std::to_string(kMaxBridgeMessageBytes));
  // Becomes the bare word true or false, which the page reads as updater.configured without a call
  // to the native side.
  script.replace(script.find(kUpdatesConfiguredMark), kUpdatesConfiguredMark.size(),
                 config::kUpdatesConfigured ? "true" : "false");
  return script;
}

}  // namespace quorvane::shell
