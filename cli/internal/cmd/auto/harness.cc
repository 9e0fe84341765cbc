// The harness text of a local worker run, written to harness.mjs for node.
#include "cli/internal/cmd/auto/internal.h"

namespace vn::cmd::autocmd {

// Holds the JavaScript that plays the dispatcher for one local run. Fetch is replaced before the
// script is imported, so the script sees the guarded one. vn.secret returns a placeholder;
// guardedFetch checks scheme and host first, fills in values after, then compares origins, and
// leaves redirects unfollowed because their targets were not checked. Callbacks go out only after
// waitForCallback, and stop on an error, fail() or finish(). A thrown error outranks fail(), and
// finish() prevents the waiting outcome that open checks would cause. The text must not contain
// the raw string's closing delimiter.
const std::string_view kHarnessScript = R"js(// The stand-in for the service's automation dispatcher that a local worker
// run executes under node: it reads its configuration on standard input,
// hands the script a vn object with the dispatcher's operations, enforces the
// outbound fetch rules, plays the callbacks in order and reports the outcome
// through its exit status (0 succeeded, 3 waiting, 1 failed or errored).
import fs from "node:fs";
import path from "node:path";
import { pathToFileURL } from "node:url";

const say = (line) => process.stderr.write("[vn] " + line + "\n");
const config = JSON.parse(fs.readFileSync(0, "utf8"));
const secrets = config.secrets || [];
const reveal = config.reveal || [];
const network = config.network || [];
const secretValues = config.secretValues || {};
const PREFIX = "vn-local-secret:";
const PLACEHOLDER = /vn-local-secret:([A-Za-z_][A-Za-z0-9_]*)/g;
const CALLBACK_HOST = "callback.vn-local.invalid";

let waiting = false;
let finished = false;
let failure = null;
let state = null;
let checkCounter = 0;
const checks = new Map();

function openPlaceholders(text) {
  return text.replace(PLACEHOLDER, (_, name) => {
    if (!Object.prototype.hasOwnProperty.call(secretValues, name)) {
      throw new Error("secret " + name + " has no local value: pass --secret " + name + "=...");
    }
    return secretValues[name];
  });
}

function hostAllowed(host) {
  const h = host.toLowerCase();
  for (const entry of network) {
    const e = String(entry).toLowerCase();
    if (h === e) return true;
    if (e.startsWith("*.")) {
      const tail = e.slice(1);
      if (h.endsWith(tail) && h.length > tail.length) return true;
    }
  }
  return false;
}

const realFetch = globalThis.fetch;
async function guardedFetch(input, options = {}) {
  let address;
  if (typeof input === "string") address = input;
  else if (input instanceof URL) address = input.href;
  else address = input.url;
  if (address.trimStart().startsWith(PREFIX)) throw new TypeError(config.wholeUrlMessage);
  const shown = new URL(address);
  if (shown.protocol !== "https:") {
    throw new Error("automation scripts may only use https (" + shown.protocol + ")");
  }
  if (shown.username || shown.password) {
    throw new Error("automation scripts may not send URL credentials");
  }
  if (!hostAllowed(shown.hostname)) {
    throw new Error(shown.hostname + " is not in the automation's network");
  }
  const opened = new URL(openPlaceholders(address));
  if (opened.origin !== shown.origin) {
    throw new Error("secret placeholders may not change the request origin");
  }
  const headers = new Headers(options.headers || (typeof input === "object" && !(input instanceof URL) ? input.headers : undefined));
  const openedHeaders = new Headers();
  for (const [k, v] of headers) openedHeaders.set(k, openPlaceholders(v));
  let body = options.body;
  if (typeof body === "string") body = openPlaceholders(body);
  const method = options.method || "GET";
  say("fetch " + method + " " + shown.origin + shown.pathname);
  return realFetch(opened.href, { ...options, method, headers: openedHeaders, body, redirect: "manual" });
}
globalThis.fetch = guardedFetch;

// Paths of files: "/..." below the workspace root, anything else below the
// automation's folder; never leaving it, by ".." or by a link.
function confined(p) {
  const text = String(p);
  const base = text.startsWith("/") ? config.root : config.folderDir;
  const rel = text.startsWith("/") ? text.slice(1) : text;
  if (rel.split(/[\\/]+/).includes("..")) return null;
  const full = path.resolve(base, rel);
  let real;
  try {
    real = fs.realpathSync(full);
  } catch {
    return null;
  }
  const realBase = fs.realpathSync(base);
  if (real !== realBase && !real.startsWith(realBase + path.sep)) return null;
  return real;
}

function checkCopy(c) {
  const copy = { ...c };
  copy.update = (fields) => vn.checks.update(c.id, fields);
  return copy;
}

function printCheck(c) {
  let line = "check " + c.name + ": " + c.status;
  if (c.summary) line += " \u2014 " + c.summary;
  say(line);
}

const vn = {
  secret(name) {
    if (!secrets.includes(name)) throw new Error("secret " + name + " is not listed in the automation's secrets");
    return PREFIX + name;
  },
  async revealSecret(name) {
    if (!reveal.includes(name)) throw new Error("secret " + name + " is not in the automation's reveal");
    if (!Object.prototype.hasOwnProperty.call(secretValues, name)) {
      throw new Error("secret " + name + " has no local value: pass --secret " + name + "=...");
    }
    return secretValues[name];
  },
  async runToken() {
    if (!reveal.includes("RUN_TOKEN")) throw new Error("RUN_TOKEN is not in the automation's reveal");
    return "stub-job-ticket";
  },
  callbackUrl(data) {
    let u = "https://" + CALLBACK_HOST + "/cb/run_local";
    if (data) {
      const q = new URLSearchParams();
      for (const [k, v] of Object.entries(data)) q.append(k, String(v));
      u += "?" + q.toString();
    }
    return u;
  },
  idempotencyKey(label) {
    return "run_local:" + (label === undefined || label === null ? "" : String(label));
  },
  waitForCallback() { waiting = true; },
  finish() { finished = true; },
  fail(message) { failure = message === undefined || message === null ? "" : String(message); },
  async setDetailsUrl(url) {
    const u = new URL(url);
    if (u.protocol !== "https:") throw new Error("a details URL must use https");
    say("details: " + u.href);
  },
  async setOutput(key, value) {
    const k = String(key).trim();
    if (!/^[A-Za-z_][A-Za-z0-9_-]{0,63}$/.test(k)) throw new Error("invalid output key " + JSON.stringify(k));
    say("output " + k + "=" + (value === undefined || value === null ? "" : String(value)));
  },
  checks: {
    async create(fields) {
      checkCounter++;
      const c = { id: "check_local_" + checkCounter, status: "queued", ...fields };
      checks.set(c.id, c);
      say("check " + c.name + ": " + c.status);
      return checkCopy(c);
    },
    async update(id, fields) {
      const c = checks.get(id);
      if (!c) throw new Error("no check " + id);
      Object.assign(c, fields);
      printCheck(c);
      return checkCopy(c);
    },
  },
  files: {
    async read(p) {
      try {
        const real = confined(p);
        if (real === null) return null;
        return fs.readFileSync(real, "utf8");
      } catch {
        return null;
      }
    },
    async list(p) {
      try {
        const real = confined(p);
        if (real === null) return null;
        const shown = String(p).replace(/\/$/, "");
        const out = [];
        for (const name of fs.readdirSync(real)) {
          const st = fs.statSync(path.join(real, name));
          out.push({ name, path: shown + "/" + name, kind: st.isDirectory() ? "dir" : "file" });
        }
        return out;
      } catch {
        return null;
      }
    },
  },
  changeset: { async get() { return null; } },
  state: {
    async get() { return state; },
    async set(value) { state = value === undefined ? null : value; },
  },
};

function describe(err) {
  if (err instanceof Error) return err.stack || err.message;
  return String(err);
}

let outcome = "succeeded";
let error = "";
const mod = await import(pathToFileURL(config.script).href);
const script = mod.default || mod;
if (typeof script.onEvent !== "function") {
  outcome = "errored";
  error = "the script exports no onEvent";
} else {
  try {
    await script.onEvent(config.event, vn);
  } catch (err) {
    outcome = "errored";
    error = describe(err);
  }
}
const callbacks = config.callbacks || [];
for (let i = 0; i < callbacks.length; i++) {
  if (outcome !== "succeeded" || failure !== null || finished) break;
  if (!waiting) {
    say("onEvent did not call vn.waitForCallback(); the remaining callbacks are not sent");
    break;
  }
  if (typeof script.onCallback !== "function") {
    outcome = "errored";
    error = "the script exports no onCallback";
    break;
  }
  const body = callbacks[i];
  say("callback " + (i + 1) + ": POST " + body.length + " bytes");
  try {
    const request = new Request(vn.callbackUrl(), {
      method: "POST",
      headers: { "content-type": "application/json" },
      body,
    });
    const answer = await script.onCallback(request, vn);
    if (answer instanceof Response) say("callback " + (i + 1) + " answered " + answer.status);
  } catch (err) {
    outcome = "errored";
    error = describe(err);
  }
}
if (outcome === "succeeded" && failure !== null) {
  outcome = "failed";
  error = failure || "the script failed the run";
}
if (outcome === "succeeded" && !finished) {
  const open = [...checks.values()].some((c) => c.status === "queued" || c.status === "running");
  if (waiting || open) outcome = "waiting";
}
say("run " + outcome + (error ? ": " + error : ""));
process.exit(outcome === "succeeded" ? 0 : outcome === "waiting" ? 3 : 1);
)js";

}  // namespace vn::cmd::autocmd
