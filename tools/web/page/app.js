// The page: the login, the views behind it (one per address after "#/"), and the event
// stream that tells them what changed on the device.
import { ApiError, explain, get, operationEvent, post, request, setCsrf, whenLoggedOut } from "./api.js";
import { button, el, field, replace } from "./dom.js";
import * as inbox from "./views/inbox.js";
import * as compose from "./views/compose.js";
import * as phonebook from "./views/phonebook.js";
import * as ussd from "./views/ussd.js";
import * as settings from "./views/settings.js";
import * as status from "./views/status.js";

const views = { inbox, compose, phonebook, ussd, settings, status };
const main = document.getElementById("main");
const header = document.querySelector("header.top");
let current = null;   // {name, view}
let events = null;
const listeners = new Set();

// Other modules hear the device's events (new_message, status_report, operation, ...).
export function onEvent(f) { listeners.add(f); return () => listeners.delete(f); }

export function notice(text) {
  const n = document.getElementById("notice");
  n.textContent = text;
  n.classList.add("shown");
  clearTimeout(notice.timer);
  notice.timer = setTimeout(() => n.classList.remove("shown"), 6000);
}

function route() {
  const hash = location.hash.replace(/^#\/?/, "");
  const [name, ...rest] = hash.split("/");
  return { name: views[name] ? name : "inbox", args: rest.map(decodeURIComponent) };
}

async function show() {
  const { name, args } = route();
  if (current && current.view.leave) current.view.leave();
  for (const a of header.querySelectorAll("nav a")) {
    if (a.dataset.view === name) a.setAttribute("aria-current", "page");
    else a.removeAttribute("aria-current");
  }
  const section = el("section", { class: `view view-${name}`, "aria-labelledby": "view-title" });
  replace(main, section);
  current = { name, view: views[name] };
  document.title = `${views[name].title} – nuv-web`;
  await views[name].render(section, args, { onEvent, notice, refreshBadge });
  // The reader's place: the view's heading, unless the view put the focus elsewhere.
  if (!section.contains(document.activeElement)) {
    const h = section.querySelector("h1");
    if (h) { h.setAttribute("tabindex", "-1"); h.focus({ preventScroll: true }); }
  }
  // Marks for the benchmark (bench/web_inbox_bench.py) and the tests: the view is drawn.
  performance.mark(`view-${name}-rendered`);
  document.body.dataset.view = name;
}

function startEvents() {
  if (events) return;
  events = new EventSource("/api/events");
  const names = ["new_message", "status_report", "send_finished", "wap_push", "ready", "operation", "store_full"];
  for (const n of names) {
    events.addEventListener(n, (ev) => {
      let data = null;
      try { data = JSON.parse(ev.data); } catch { data = null; }
      if (n === "operation" && data) operationEvent(data);
      for (const f of listeners) f(n, data);
    });
  }
  events.addEventListener("open", () => { document.body.dataset.events = "open"; });
  events.addEventListener("error", async () => {
    document.body.dataset.events = "error";
    if (events && events.readyState === EventSource.CLOSED) {
      events = null;
      // Closed for good: the session may have ended.
      try {
        await get("/api/session");
        setTimeout(startEvents, 2000);
      } catch (e) {
        if (e instanceof ApiError && e.status === 401) loggedOut();
      }
    }
  });
}

function stopEvents() {
  if (events) events.close();
  events = null;
}

// The unread count in the navigation.
async function refreshBadge() {
  try {
    const s = await get("/api/status");
    const n = (s.sms?.device_store?.unread ?? 0) + (s.sms?.sim_store?.unread ?? 0);
    const b = document.getElementById("unread-badge");
    b.textContent = String(n);
    b.hidden = n === 0;
    b.setAttribute("aria-label", `${n} unread`);
  } catch { /* the views tell */ }
}

function loggedIn(session) {
  setCsrf(session.csrf);
  header.hidden = false;
  startEvents();
  refreshBadge();
  show();
}

function loggedOut() {
  stopEvents();
  setCsrf("");
  header.hidden = true;
  if (current && current.view.leave) current.view.leave();
  current = null;
  loginView();
}

function loginView(message) {
  document.title = "Log in – nuv-web";
  const password = el("input", { type: "password", name: "password", autocomplete: "current-password", required: true });
  const out = el("p", { class: "form-error", role: "alert" });
  if (message) out.textContent = message;
  const submit = el("button", { type: "submit" }, "Log in");
  // The one account's name, for password managers (the server asks for none).
  const user = el("input", { type: "text", name: "username", autocomplete: "username", value: "admin", hidden: true, "aria-hidden": "true", tabindex: "-1" });
  const form = el("form", { class: "login", novalidate: true },
    el("h1", { id: "view-title" }, "Log in"), user,
    el("p", null, "The device's messages, phonebook and USSD. The administrator's password was set with nuv-web --set-password."),
    field("Password", password), out, submit);
  form.addEventListener("submit", async (ev) => {
    ev.preventDefault();
    out.textContent = "";
    if (!password.value) { out.textContent = "Enter the password."; password.focus(); return; }
    submit.disabled = true;
    try {
      const s = await request("POST", "/api/login", { password: password.value });
      password.value = "";
      loggedIn(s);
    } catch (e) {
      out.textContent = e instanceof ApiError && e.status === 401 ? "Wrong password." : explain(e);
      if (e.retryAfter) out.textContent += ` Try again in ${e.retryAfter} s.`;
      password.select();
      password.focus();
    } finally {
      submit.disabled = false;
    }
  });
  replace(main, el("section", { class: "view view-login", "aria-labelledby": "view-title" }, form));
  document.body.dataset.view = "login";
  password.focus();
}

async function start() {
  whenLoggedOut(loggedOut);
  document.getElementById("logout").addEventListener("click", async () => {
    try { await post("/api/logout"); } catch { /* logged out anyway */ }
    loggedOut();
  });
  window.addEventListener("hashchange", () => { if (current) show(); });
  // A page left (or kept in the back-forward cache) lets its event stream go: the
  // browser's few connections to the server are not held by streams nobody reads.
  window.addEventListener("pagehide", stopEvents);
  window.addEventListener("pageshow", (ev) => { if (ev.persisted && current) startEvents(); });
  onEvent((name) => { if (name === "new_message" || name === "ready") refreshBadge(); });
  onEvent((name, data) => {
    if (name === "new_message") notice("A new message arrived.");
    if (name === "store_full") notice(`The ${data?.store === "sim" ? "SIM" : "device"} message store is full.`);
  });
  try {
    loggedIn(await get("/api/session"));
  } catch (e) {
    if (e instanceof ApiError && e.status === 401) loginView();
    else replace(main, el("section", { class: "view" }, el("div", { class: "state error", role: "alert" },
      el("p", null, explain(e)), button("Try again", () => start()))));
  }
}

export { refreshBadge };
start();
