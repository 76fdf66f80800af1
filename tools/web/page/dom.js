// Building the page's elements. Every text goes in as a text node (never as markup), and
// no attribute can carry a script: a text from the network (a message, a sender, a
// phonebook name, a USSD answer) is shown exactly as it arrived and runs nothing.

// el("li", {class: "row", "aria-label": "..."}, child, "text", ...): the element with its
// attributes and children; a string child becomes a text node, null and false are
// skipped, an array is taken child by child.
export function el(tag, attrs, ...children) {
  const e = document.createElement(tag);
  if (attrs) {
    for (const [k, v] of Object.entries(attrs)) {
      if (v === null || v === undefined || v === false) continue;
      if (k.startsWith("on")) throw new Error(`no event handler attributes: ${k}`);
      if (k === "dataset") Object.assign(e.dataset, v);
      else if (k === "text") e.textContent = String(v);
      else e.setAttribute(k, v === true ? "" : String(v));
    }
  }
  append(e, children);
  return e;
}

function append(parent, children) {
  for (const c of children) {
    if (c === null || c === undefined || c === false) continue;
    if (Array.isArray(c)) append(parent, c);
    else if (c instanceof Node) parent.appendChild(c);
    else parent.appendChild(document.createTextNode(String(c)));
  }
}

// A text from the network: shown in its own direction (a right-to-left text right to
// left), line feeds kept.
export function netText(text, tag = "span", cls = "") {
  return el(tag, { class: `net ${cls}`.trim(), dir: "auto" }, text ?? "");
}

export function clear(node) {
  while (node.firstChild) node.removeChild(node.firstChild);
  return node;
}

export function replace(node, ...children) {
  clear(node);
  append(node, children);
  return node;
}

// The three states every view has besides its content.
export function loading(what) {
  return el("p", { class: "state loading", role: "status" }, el("span", { class: "spinner", "aria-hidden": "true" }), `Loading ${what}…`);
}
export function empty(text) {
  return el("p", { class: "state empty" }, text);
}
export function failure(text, retry) {
  const p = el("div", { class: "state error", role: "alert" }, el("p", null, text));
  if (retry) {
    const b = el("button", { type: "button" }, "Try again");
    b.addEventListener("click", retry);
    p.appendChild(b);
  }
  return p;
}

// A store's fill as a bar with its figures: "12 of 1000".
export function fill(label, used, capacity, extra = "") {
  const known = Number.isInteger(used) && Number.isInteger(capacity) && capacity > 0;
  const id = `m${Math.random().toString(36).slice(2, 9)}`;
  const text = known ? `${used} of ${capacity}${extra}` : "unknown";
  return el("div", { class: "fill" },
    el("span", { id, class: "fill-label" }, label),
    known ? el("meter", { min: 0, max: capacity, value: used, low: capacity * 0.8, high: capacity * 0.95, optimum: 0, "aria-labelledby": id, "aria-valuetext": text }) : null,
    el("span", { class: "fill-figure" }, text));
}

export function button(text, onClick, attrs = {}) {
  const b = el("button", { type: "button", ...attrs }, text);
  b.addEventListener("click", onClick);
  return b;
}

// A labelled field: the label, the control and, when given, a hint tied to it.
export function field(label, control, hint) {
  const id = control.id || `f${Math.random().toString(36).slice(2, 9)}`;
  control.id = id;
  const parts = [el("label", { for: id }, label), control];
  if (hint) {
    hint.id = hint.id || `${id}-hint`;
    control.setAttribute("aria-describedby", hint.id);
    parts.push(hint);
  }
  return el("div", { class: "field" }, parts);
}

// "2026-12-24T09:47:32+01:00" as the reader's local date and time; null: "no time".
export function when(iso) {
  if (!iso) return "no time";
  const d = new Date(iso);
  if (Number.isNaN(d.getTime())) return iso;
  return d.toLocaleString(undefined, { dateStyle: "medium", timeStyle: "short" });
}
