// The server's JSON API: every request with the session's cookie, every change with the
// session's CSRF token; a failure as an ApiError with the server's code and message.

let csrf = "";
let onLoggedOut = () => {};

export class ApiError extends Error {
  constructor(status, code, message, retryAfter) {
    super(message);
    this.status = status;
    this.code = code;
    this.retryAfter = retryAfter;
  }
}

export function setCsrf(token) { csrf = token || ""; }
export function whenLoggedOut(f) { onLoggedOut = f; }

export async function request(method, path, body, { raw = false, type } = {}) {
  const headers = { Accept: "application/json" };
  const init = { method, headers, credentials: "same-origin", cache: "no-store" };
  if (method !== "GET") headers["X-CSRF-Token"] = csrf;
  if (body !== undefined) {
    if (type) {
      headers["Content-Type"] = type;
      init.body = body;
    } else {
      headers["Content-Type"] = "application/json";
      init.body = JSON.stringify(body);
    }
  }
  let res;
  try {
    res = await fetch(path, init);
  } catch (e) {
    throw new ApiError(0, "network", "the server cannot be reached");
  }
  if (raw && res.ok) return res.text();
  let data = null;
  const text = await res.text();
  if (text) {
    try { data = JSON.parse(text); } catch { data = null; }
  }
  if (!res.ok) {
    const err = data && data.error ? data.error : { code: "failed", message: `${res.status} ${res.statusText}` };
    const e = new ApiError(res.status, err.code, err.message, Number(res.headers.get("Retry-After")) || 0);
    if (res.status === 401 && path !== "/api/login" && path !== "/api/session") onLoggedOut();
    throw e;
  }
  return data;
}

export const get = (path) => request("GET", path);
export const post = (path, body) => request("POST", path, body ?? {});
export const put = (path, body) => request("PUT", path, body);
export const del = (path) => request("DELETE", path);

// Operations: a command accepted with 202 is followed until it ends. `wake` is a promise
// factory resolved by the event stream's "operation" events, so the outcome shows at
// once; without events it is asked for at growing intervals.
const waiters = new Set();
export function operationEvent(op) {
  for (const w of waiters) w(op);
}

export async function follow(accepted, onProgress) {
  const id = accepted.operation;
  let pause = 150;
  for (;;) {
    const op = await get(`/api/operations/${encodeURIComponent(id)}`);
    if (onProgress) onProgress(op);
    if (op.state !== "in_progress") return op;
    await new Promise((resolve) => {
      const w = (o) => { if (o.operation === id) done(); };
      const t = setTimeout(() => done(), pause);
      function done() { clearTimeout(t); waiters.delete(w); resolve(); }
      waiters.add(w);
    });
    pause = Math.min(pause * 2, 2000);
  }
}

// Starts a command and follows it: the finished operation; a failed one throws.
export async function run(method, path, body, onProgress) {
  const accepted = await request(method, path, body);
  const op = await follow(accepted, onProgress);
  if (op.state === "failed") {
    const e = new ApiError(200, op.error?.code ?? "failed", op.error?.message ?? "the command failed");
    e.operation = op;
    throw e;
  }
  return op;
}

// A failure in words for the reader.
export function explain(e) {
  if (!(e instanceof ApiError)) return String(e?.message ?? e);
  switch (e.code) {
    case "network": return "The server cannot be reached. Is nuv-web running?";
    case "not_running": return `${e.message} (the service is not running).`;
    case "not_ready": return `${e.message} (not ready yet: try again in a moment).`;
    case "busy": return `${e.message}`;
    default: return e.message || e.code;
  }
}
