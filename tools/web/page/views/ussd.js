// USSD as a dialogue: a code dialled, the network's answers (menus) one after the other,
// an answer typed while the network waits for one, cancel.
import { explain, get, run } from "../api.js";
import { button, el, field, netText, replace } from "../dom.js";

export const title = "USSD";
// The dialogue stays while the page is open.
const log = [];
let waiting = false;

export async function render(section) {
  const history = el("ol", { class: "dialogue", "aria-label": "The dialogue", "aria-live": "polite" });
  const input = el("input", { type: "text", dir: "auto", autocomplete: "off", maxlength: 183 });
  const send = el("button", { type: "submit" });
  const cancel = button("Cancel the dialogue", () => act("cancel"), { class: "danger" });
  const out = el("div", { class: "form-error", role: "alert" });
  const form = el("form", { novalidate: true }, el("div", { class: "field-row" }, field("", input), send), cancel, out);
  const label = form.querySelector("label");
  section.append(el("h1", { id: "view-title" }, "USSD"),
    el("p", { class: "hint" }, "Dial a code such as *100# (balance) or *123# (a menu); answer the menus as they come."),
    history, form);

  function draw() {
    replace(history, log.length === 0
      ? el("li", { class: "state empty" }, "No dialogue yet.")
      : log.map((x) => el("li", { class: `turn ${x.who}` },
        el("span", { class: "who" }, x.who === "me" ? "You" : x.who === "net" ? "Network" : "Note"),
        netText(x.text, "p", "text"))));
    label.textContent = waiting ? "Your answer" : "Code to dial";
    input.placeholder = waiting ? "1" : "*100#";
    send.textContent = waiting ? "Answer" : "Dial";
    cancel.hidden = !waiting;
  }

  async function act(kind, text) {
    out.textContent = "";
    send.disabled = cancel.disabled = true;
    if (kind !== "cancel") log.push({ who: "me", text });
    const pending = el("li", { class: "state loading", role: "status" }, "Waiting for the network…");
    draw();
    history.appendChild(pending);
    try {
      const path = `/api/ussd/${kind}`;
      const body = kind === "dial" ? { code: text } : kind === "answer" ? { text } : {};
      const op = await run("POST", path, body);
      const u = op.ussd ?? {};
      waiting = Boolean(u.waits_for_answer);
      if (kind === "cancel") log.push({ who: "note", text: "Cancelled." });
      else log.push({ who: "net", text: u.text ?? "" });
      if (!waiting && kind !== "cancel") log.push({ who: "note", text: "The dialogue ended." });
    } catch (e) {
      waiting = false;
      log.push({ who: "note", text: `Failed: ${explain(e)}` });
    } finally {
      send.disabled = cancel.disabled = false;
      draw();
      input.value = "";
      input.focus();
    }
  }

  form.addEventListener("submit", (ev) => {
    ev.preventDefault();
    const text = input.value.trim();
    if (!text) { out.textContent = waiting ? "Type an answer." : "Type a code, such as *100#."; input.focus(); return; }
    act(waiting ? "answer" : "dial", text);
  });

  // A dialogue still open on the device (from another client, or before a reload).
  try {
    const u = await get("/api/ussd");
    if (u.state === "waiting_for_answer" && !waiting) {
      waiting = true;
      log.push({ who: "net", text: u.text });
    }
  } catch { /* the first command tells */ }
  draw();
  input.focus();
}
