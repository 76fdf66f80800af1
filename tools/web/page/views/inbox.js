// The inbox: the stored messages of both stores by conversation (by number), newest
// first, with the names of the phonebook; a conversation's messages with their parts,
// delivery and state; the stores' fill.
import { explain, get, post, run } from "../api.js";
import { button, el, empty, failure, fill, loading, netText, replace, when } from "../dom.js";
import * as contacts from "../contacts.js";

export const title = "Inbox";
const PAGE = 500;
let stop = [];

export function leave() { for (const f of stop) f(); stop = []; }

const received = (m) => m.tag === 1 || m.tag === 3;
const isUnread = (m) => m.tag === 1;

// Every stored message, newest first: the pages of the listing one after the other.
async function allMessages() {
  const first = await get(`/api/messages?limit=${PAGE}`);
  let list = first.messages;
  let complete = first.complete !== false;
  const pages = [];
  for (let off = PAGE; off < first.total; off += PAGE) pages.push(get(`/api/messages?limit=${PAGE}&offset=${off}`));
  for (const p of await Promise.all(pages)) {
    list = list.concat(p.messages);
    complete = complete && p.complete !== false;
  }
  return { list, complete, total: first.total };
}

// The delivery reports, each given to the newest message sent to its number before it.
function deliveries(messages, reports) {
  const out = new Map();
  const byNumber = new Map();
  for (const m of messages) {
    if (m.tag !== 2) continue;
    const k = contacts.key(m.number);
    if (!byNumber.has(k)) byNumber.set(k, []);
    byNumber.get(k).push(m);
  }
  for (const r of [...reports].sort((a, b) => String(a.time).localeCompare(String(b.time)))) {
    const sent = byNumber.get(contacts.key(r.number)) ?? [];
    const t = r.time ? Date.parse(r.time) : NaN;
    const m = sent.find((s) => !out.has(s.id) && (!s.time || Number.isNaN(t) || Date.parse(s.time) <= t + 1000))
      ?? sent.find((s) => !out.has(s.id));
    if (m) out.set(m.id, r);
  }
  return out;
}

function conversations(messages) {
  const map = new Map();
  for (const m of messages) {   // newest first
    if (!map.has(m.number)) map.set(m.number, { number: m.number, messages: [], unread: 0 });
    const c = map.get(m.number);
    c.messages.push(m);
    if (isUnread(m)) c.unread++;
  }
  return [...map.values()];
}

function preview(m) {
  if (m.coding === "data") return `data: ${m.data_hex ?? ""}`;
  return m.text.replace(/\s+/g, " ").slice(0, 120);
}

function partsNote(m) {
  if (m.parts <= 1) return null;
  if (m.complete) return el("span", { class: "tag" }, `${m.parts} parts`);
  if (!Array.isArray(m.parts_present)) {
    return el("span", { class: "tag warn" }, `incomplete: ${m.parts_received ?? "?"} of ${m.parts} parts received`);
  }
  const present = new Set(m.parts_present);
  const missing = [];
  for (let k = 1; k <= m.parts; k++) if (!present.has(k)) missing.push(k);
  const which = missing.length === 1 ? `part ${missing[0]}` : `parts ${missing.join(", ")}`;
  return el("span", { class: "tag warn" }, `incomplete: ${which} of ${m.parts} missing`);
}

function stateNote(m, report) {
  switch (m.tag) {
    case 1: return el("span", { class: "tag unread" }, "unread");
    case 2: return report
      ? el("span", { class: "tag ok" }, `delivered ${when(report.time)}`)
      : el("span", { class: "tag" }, "sent");
    case 4: return el("span", { class: "tag bad" }, "failed: not sent");
    case 5: return el("span", { class: "tag" }, "draft");
    case 3: return null;
    default: return el("span", { class: "tag" }, m.status);
  }
}

function storesBar(status) {
  const sms = status?.sms;
  if (!sms) return null;
  return el("div", { class: "stores" },
    fill("Device store", sms.device_store?.stored, sms.device_store?.capacity, " messages"),
    fill("SIM store", sms.sim_store?.stored, sms.sim_store?.capacity, " messages"));
}

// Draws again with the reader's focus kept where it was: on the heading, or on the link
// or button of the same address or words.
async function keepingFocus(draw) {
  const a = document.activeElement;
  const key = a && a !== document.body ? { tag: a.tagName, href: a.getAttribute("href"), text: a.textContent } : null;
  await draw();
  if (!key || document.activeElement !== document.body) return;
  const same = [...document.querySelectorAll(`main ${key.tag}`)].find((e) =>
    (key.href ? e.getAttribute("href") === key.href : e.textContent === key.text));
  if (same) {
    if (same.tagName === "H1") same.setAttribute("tabindex", "-1");
    same.focus({ preventScroll: true });
  }
}

export async function render(section, args, ctx) {
  const number = args.length ? args.join("/") : null;
  const head = el("div", { class: "view-head" });
  const body = el("div", { class: "view-body" }, loading(number === null ? "the messages" : "the conversation"));
  section.append(head, body);
  let busy = false, again = false;

  async function load() {
    if (busy) { again = true; return; }
    busy = true;
    try {
      // The phonebook is slow to read (its lists take the library half a second each):
      // the messages show at once, the names as soon as they are there.
      let names = null;
      const namesReady = contacts.names().then((n) => { names = n; return n; });
      // The stores' fill does not hold up the list either.
      const statusReady = number === null ? get("/api/status").catch(() => null) : null;
      const [msgs, reports] = await Promise.all([
        allMessages(),
        number === null ? [] : get("/api/reports").then((r) => r.reports ?? []).catch(() => []),
      ]);
      const draw = (n) => keepingFocus(() => (number === null ? drawList(msgs, n, statusReady) : drawThread(msgs, n, reports, names !== null)));
      const drawnWithNames = names !== null;
      await draw(names ?? new Map());
      if (!drawnWithNames) {
        namesReady.then((n) => { if (n.size && section.isConnected && !busy) draw(n); });
      }
    } catch (e) {
      replace(body, failure(`The messages cannot be read: ${explain(e)}`, load));
    } finally {
      busy = false;
      if (again) { again = false; load(); }
    }
  }

  function drawList(msgs, names, statusReady) {
    const stores = el("div", { class: "stores-slot" });
    statusReady.then((status) => { const bar = storesBar(status); if (bar) replace(stores, bar); });
    replace(head, el("h1", { id: "view-title" }, "Inbox"), stores,
      el("p", { class: "actions" }, el("a", { href: "#/compose", class: "button" }, "New message")));
    const convs = conversations(msgs.list);
    if (!msgs.complete) head.append(el("p", { class: "state error", role: "alert" }, "The store could not be read whole: some messages are not shown."));
    if (convs.length === 0) { replace(body, empty("No messages yet. Messages that arrive show here at once.")); return; }
    const ul = el("ul", { class: "conversations", "aria-label": `${convs.length} conversations` });
    const frag = document.createDocumentFragment();
    for (const c of convs) {
      const last = c.messages[0];
      const name = names.get(contacts.key(c.number));
      const label = `${name ?? c.number}${c.unread ? `, ${c.unread} unread` : ""}, ${c.messages.length} message${c.messages.length === 1 ? "" : "s"}`;
      frag.appendChild(el("li", { class: c.unread ? "conv unread" : "conv" },
        el("a", { href: `#/inbox/${encodeURIComponent(c.number)}`, "aria-label": label },
          el("span", { class: "who" },
            name ? [netText(name, "span", "name"), " ", netText(c.number, "span", "number small")] : netText(c.number, "span", "name number")),
          c.unread ? el("span", { class: "badge", "aria-hidden": "true" }, String(c.unread)) : null,
          el("span", { class: "when" }, when(last.time)),
          el("span", { class: "preview", dir: "auto" }, received(last) ? "" : "You: ", preview(last)))));
    }
    ul.appendChild(frag);
    replace(body, ul);
  }

  async function drawThread(msgs, names, reports, redraw = false) {
    const mine = msgs.list.filter((m) => m.number === number);
    const name = names.get(contacts.key(number));
    replace(head,
      el("p", { class: "back" }, el("a", { href: "#/inbox" }, "← All conversations")),
      el("h1", { id: "view-title" }, name ? [netText(name), " ", netText(number, "span", "number small")] : netText(number, "span", "number")),
      el("p", { class: "actions" },
        el("a", { href: `#/compose/${encodeURIComponent(number)}`, class: "button" }, "Write to this number"),
        mine.length ? button("Delete the conversation", () => remove(mine.map((m) => m.id), "the conversation"), { class: "danger" }) : null));
    if (mine.length === 0) { replace(body, empty("No messages with this number.")); return; }
    const delivered = deliveries(msgs.list, reports);
    const ol = el("ol", { class: "thread", "aria-label": `${mine.length} messages, oldest first` });
    for (const m of [...mine].reverse()) {
      const text = m.coding === "data"
        ? el("p", { class: "text data" }, `data: ${m.data_hex ?? ""}`)
        : netText(m.text, "p", "text");
      ol.appendChild(el("li", { class: `msg ${received(m) ? "in" : "out"}${isUnread(m) ? " unread" : ""}`, dataset: { id: m.id } },
        el("div", { class: "meta" },
          el("span", null, received(m) ? "Received" : m.tag === 5 ? "Draft" : "Sent"), " · ",
          el("time", m.time ? { datetime: m.time } : null, when(m.time)),
          m.store === "sim" ? el("span", { class: "tag" }, "SIM") : null,
          m.flash ? el("span", { class: "tag" }, "flash") : null,
          // How a received message travelled (a sent copy keeps the library's coding of
          // the command, not the network's).
          received(m) && m.coding === "ucs2" ? el("span", { class: "tag" }, "UCS-2") : null,
          partsNote(m), stateNote(m, delivered.get(m.id))),
        text,
        el("div", { class: "msg-actions" }, button("Delete", () => remove([m.id], "the message"), { class: "link", "aria-label": `Delete the message of ${when(m.time)}` }))));
    }
    replace(body, ol);
    if (redraw) return;
    // Read now: the unread ones are marked read (the marks stay until the next view).
    const unread = mine.filter(isUnread);
    for (const m of unread) {
      try { await post(`/api/messages/${m.id}/read`); } catch { /* stays unread */ }
    }
    if (unread.length) ctx.refreshBadge();
  }

  async function remove(ids, what) {
    if (!window.confirm(`Delete ${what}? This cannot be undone.`)) return;
    try {
      await run("POST", "/api/messages/delete", { ids });
      ctx.notice(ids.length === 1 ? "The message was deleted." : `${ids.length} messages were deleted.`);
      if (number !== null && ids.length > 1) location.hash = "#/inbox";
      else load();
    } catch (e) {
      ctx.notice(`Not deleted: ${explain(e)}`);
    }
  }

  stop.push(ctx.onEvent((name) => {
    if (name === "new_message" || name === "status_report" || name === "send_finished") load();
  }));
  await load();
}
