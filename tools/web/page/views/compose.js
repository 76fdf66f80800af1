// Compose: up to five receivers, from the phonebook or typed; the text with a counter of
// what it takes on the network (characters, coding, parts, exactly as the service cuts
// it); the send's progress and its outcome for each receiver.
import { explain, run } from "../api.js";
import { button, el, field, netText, replace } from "../dom.js";
import * as contacts from "../contacts.js";
import { codeName, measure, MAX_PARTS } from "../gsm.js";

export const title = "Compose";
const MAX_RECEIVERS = 5;
const NUMBER = /^\+?[0-9*#]{1,40}$/;

const plural = (n, one, many) => `${n} ${n === 1 ? one : many}`;

// The counter's words for a text.
export function describe(m) {
  const lines = [];
  const chars = plural(m.characters, "character", "characters");
  if (m.coding === "gsm7") {
    let s = `${chars} · GSM 7-bit · ${plural(m.size, "septet", "septets")}`;
    if (m.extension) s += ` (${plural(m.extension, "extension character counts", "extension characters count")} twice)`;
    lines.push(s);
  } else {
    lines.push(`${chars} · UCS-2 · ${plural(m.size, "unit", "units")}`);
    const f = m.forcing;
    lines.push(`UCS-2 because of “${f.char}” (${codeName(f.code)}), which the GSM alphabet does not have`);
  }
  lines.push(`${plural(m.parts, "part", "parts")}${m.parts <= MAX_PARTS ? ` · ${m.coding === "gsm7" ? plural(m.room, "septet", "septets") : plural(m.room, "unit", "units")} left in the last part` : ""}`);
  return lines;
}

export async function render(section, args, ctx) {
  const receivers = [];
  const to = el("input", { type: "text", inputmode: "tel", autocomplete: "off", list: "compose-contacts", placeholder: "+4917012345678 or a name", "aria-describedby": "to-hint to-error" });
  const datalist = el("datalist", { id: "compose-contacts" });
  const chips = el("ul", { class: "chips", "aria-label": "Receivers", "aria-live": "polite" });
  const toError = el("p", { class: "form-error", role: "alert", id: "to-error" });
  const text = el("textarea", { rows: 4, dir: "auto", name: "text" });
  const counter = el("div", { class: "counter", id: "counter", "aria-live": "polite" });
  const textError = el("p", { class: "form-error", role: "alert" });
  const send = el("button", { type: "submit" }, "Send");
  const draft = button("Save as draft", () => submit(true));
  const progress = el("div", { class: "outcome", "aria-live": "polite" });
  const byLabel = new Map();

  const add = button("Add", () => addTyped());
  section.append(
    el("h1", { id: "view-title" }, "New message"),
    el("form", { class: "compose", novalidate: true },
      el("div", { class: "field-row" }, field("To", to), add),
      el("p", { class: "hint", id: "to-hint" }, `A number, or a name of the phonebook; at most ${MAX_RECEIVERS} receivers. Enter or “Add” takes it.`),
      datalist, toError, chips,
      field("Message", text, counter), textError,
      el("p", { class: "actions" }, send, draft)),
    progress);
  const form = section.querySelector("form");

  contacts.entries().then((list) => {
    for (const e of list) {
      for (const n of [e.number, ...(e.additional_numbers ?? [])]) {
        if (!n) continue;
        const label = `${e.name} (${n})`;
        byLabel.set(label, n);
        datalist.appendChild(el("option", { value: label }));
      }
    }
  }).catch(() => {});

  function drawChips() {
    replace(chips, receivers.map((r) => {
      const remove = button("×", () => {
        receivers.splice(receivers.indexOf(r), 1);
        drawChips();
        to.focus();
      }, { class: "chip-remove", "aria-label": `Remove ${r.label}` });
      return el("li", { class: "chip" }, netText(r.label), remove);
    }));
  }

  function addTyped() {
    toError.textContent = "";
    const typed = to.value.trim();
    if (!typed) return true;
    for (const part of typed.split(/[;,]/).map((s) => s.trim()).filter(Boolean)) {
      let number = byLabel.get(part) ?? part.replace(/[ ().-]/g, "");
      if (!NUMBER.test(number)) {
        // A name of the phonebook typed without its number.
        const hits = [...byLabel.entries()].filter(([l]) => l.toLowerCase().startsWith(part.toLowerCase() + " ("));
        if (hits.length === 1) number = hits[0][1];
        else { toError.textContent = `“${part}” is no number: an optional + and digits.`; return false; }
      }
      if (receivers.some((r) => r.number === number)) continue;
      if (receivers.length >= MAX_RECEIVERS) { toError.textContent = `At most ${MAX_RECEIVERS} receivers.`; return false; }
      const label = [...byLabel.entries()].find(([, n]) => n === number)?.[0] ?? number;
      receivers.push({ number, label });
    }
    to.value = "";
    drawChips();
    return true;
  }

  function count() {
    const m = measure(text.value);
    replace(counter, describe(m).map((l) => el("span", { class: "line" }, l)));
    counter.classList.toggle("over", Boolean(m.error));
    textError.textContent = m.error ? `The text is ${m.error}.` : "";
    send.disabled = Boolean(m.error);
    return m;
  }

  to.addEventListener("keydown", (ev) => {
    if (ev.key === "Enter") { ev.preventDefault(); addTyped(); }
  });
  to.addEventListener("change", () => { if (byLabel.has(to.value)) addTyped(); });
  text.addEventListener("input", count);
  form.addEventListener("submit", (ev) => { ev.preventDefault(); submit(false); });

  async function submit(save) {
    if (!addTyped()) { to.focus(); return; }
    if (!save && receivers.length === 0) { toError.textContent = "Add a receiver."; to.focus(); return; }
    const m = count();
    if (m.error) { text.focus(); return; }
    send.disabled = draft.disabled = true;
    const list = receivers.map((r) => r.number);
    replace(progress, el("p", { class: "state loading", role: "status" },
      el("span", { class: "spinner", "aria-hidden": "true" }),
      save ? "Saving the draft…" : `Sending to ${plural(list.length, "receiver", "receivers")}…`),
      el("progress", { "aria-label": save ? "Saving" : "Sending" }));
    try {
      const op = await run("POST", save ? "/api/messages/draft" : "/api/messages/send", { to: list, text: text.value });
      replace(progress, outcome(op, save, list));
      if (!save && op.failure === 0) { text.value = ""; receivers.length = 0; drawChips(); count(); }
    } catch (e) {
      replace(progress, el("div", { class: "state error", role: "alert" },
        el("p", null, `${save ? "Not saved" : "Not sent"}: ${explain(e)}`),
        e.operation ? outcome(e.operation, save, list) : null));
    } finally {
      send.disabled = Boolean(measure(text.value).error);
      draft.disabled = false;
    }
  }

  if (args.length) { to.value = args.join("/"); addTyped(); }
  drawChips();
  count();
  (args.length ? text : to).focus();
}

function outcome(op, save, list) {
  if (save) return el("p", { class: "state ok", role: "status" }, "Saved as a draft.");
  // A send that reached nobody fails as a whole, without counts.
  const ok = op.success ?? 0, bad = op.failure ?? (op.state === "failed" ? list.length - ok : 0);
  const words = { sent: "sent", failed: "not sent", unknown: "sent or not: the service tells only how many", in_progress: "in progress" };
  return el("div", { class: bad ? "state error" : "state ok", role: "status" },
    el("p", null, bad === 0 ? `Sent to ${plural(ok, "receiver", "receivers")}.` : ok === 0 ? "Sent to no receiver." : `Sent to ${ok} of ${ok + bad} receivers.`),
    el("ul", { class: "receivers" }, (op.receivers ?? list.map((n) => ({ number: n, state: "unknown" }))).map((r) =>
      el("li", { class: `r-${r.state}` }, netText(r.number), `: ${words[r.state] ?? r.state}`))));
}
