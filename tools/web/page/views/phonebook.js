// The phonebooks of the device and the SIM: entries listed, added, edited and deleted;
// the SIM's limits explained as an entry is typed.
import { explain, get, run } from "../api.js";
import { button, el, empty, failure, field, fill, loading, netText, replace } from "../dom.js";
import * as contacts from "../contacts.js";
import { septets } from "../gsm.js";

export const title = "Phonebook";

// A name's size on the SIM: one byte per character when every character is in the GSM
// alphabet (one of the extension table takes two), else two bytes per UTF-16 unit.
export function simNameSize(name) {
  let narrow = 0, wide = null;
  for (let i = 0; i < name.length; i++) {
    const s = septets(name.charCodeAt(i));
    if (s === 0 && wide === null) wide = String.fromCodePoint(name.codePointAt(i));
    narrow += s;
  }
  return wide === null ? { bytes: narrow, ucs2: false, wide } : { bytes: 2 * name.length, ucs2: true, wide };
}

export async function render(section, args, ctx) {
  let store = args[0] === "sim" ? "sim" : "device";
  let limits = null;
  const tabs = el("div", { class: "tabs", role: "group", "aria-label": "Phonebook" });
  const bar = el("div", { class: "stores" });
  const list = el("div", { class: "view-body" }, loading("the phonebook"));
  const formBox = el("div", { class: "entry-form" });
  section.append(el("h1", { id: "view-title" }, "Phonebook"), tabs, bar, list, formBox);

  const tabButtons = ["device", "sim"].map((s) => button(s === "sim" ? "SIM card" : "Device", () => {
    store = s;
    history.replaceState(null, "", `#/phonebook/${s}`);
    drawTabs();
    edit(null);
    load();
  }, { dataset: { store: s } }));
  tabs.append(...tabButtons);
  function drawTabs() {
    for (const b of tabButtons) b.setAttribute("aria-pressed", String(b.dataset.store === store));
  }

  async function load() {
    replace(list, loading("the phonebook"));
    replace(bar);
    try {
      const [r, lim] = await Promise.all([get(`/api/phonebook?store=${store}`), limits ?? get("/api/phonebook/limits").catch(() => null)]);
      limits = lim;
      const entries = r.entries.filter((e) => e.store === store).sort((a, b) => a.index - b.index);
      const capacity = store === "sim" ? limits?.sim?.capacity : limits?.device?.capacity;
      replace(bar, fill(store === "sim" ? "SIM phonebook" : "Device phonebook", entries.length, capacity, " entries"));
      if (entries.length === 0) {
        replace(list, empty(store === "sim" ? "No entries on the SIM card." : "No entries in the device's phonebook."));
        return;
      }
      const table = el("table", { class: "entries" },
        el("caption", { class: "sr-only" }, `${entries.length} entries`),
        el("thead", null, el("tr", null, el("th", { scope: "col" }, "Name"), el("th", { scope: "col" }, "Number"),
          store === "device" ? el("th", { scope: "col" }, "E-mail") : null, el("th", { scope: "col" }, el("span", { class: "sr-only" }, "Actions")))),
        el("tbody", null, entries.map((e) => el("tr", { dataset: { index: e.index } },
          el("td", null, netText(e.name)),
          el("td", null, netText(e.number, "span", "number"), (e.additional_numbers ?? []).filter(Boolean).map((n) => [el("br"), netText(n, "span", "number")])),
          store === "device" ? el("td", null, netText(e.email ?? "")) : null,
          el("td", { class: "row-actions" },
            button("Edit", () => edit(e), { "aria-label": `Edit ${e.name}` }),
            el("a", { class: "button", href: `#/compose/${encodeURIComponent(e.number)}`, "aria-label": `Write to ${e.name}` }, "Write"),
            button("Delete", () => remove(e), { class: "danger", "aria-label": `Delete ${e.name}` }))))));
      replace(list, table);
    } catch (e) {
      replace(list, failure(`The phonebook cannot be read: ${explain(e)}`, load));
    }
  }

  async function remove(e) {
    if (!window.confirm(`Delete ${e.name} from the ${store === "sim" ? "SIM card" : "device"}?`)) return;
    try {
      await run("DELETE", `/api/phonebook/${e.store}/${e.index}`);
      contacts.forget();
      ctx.notice(`${e.name} was deleted.`);
      load();
    } catch (err) {
      ctx.notice(`Not deleted: ${explain(err)}`);
    }
  }

  // The form: a new entry (null) or the given one.
  function edit(entry) {
    const sim = store === "sim";
    const name = el("input", { type: "text", dir: "auto", autocomplete: "off", value: entry?.name ?? "", required: true });
    const number = el("input", { type: "tel", autocomplete: "off", value: entry?.number ?? "", required: true });
    const email = sim ? null : el("input", { type: "email", autocomplete: "off", value: entry?.email ?? "" });
    const nameHint = el("p", { class: "hint" });
    const numberHint = el("p", { class: "hint" });
    const out = el("div", { class: "form-error", role: "alert" });
    const save = el("button", { type: "submit" }, entry ? "Save" : "Add");
    const form = el("form", { novalidate: true },
      el("h2", { id: "entry-title" }, entry ? "Edit the entry" : sim ? "New entry on the SIM card" : "New entry in the device"),
      sim ? el("p", { class: "limits" }, simLimits()) : null,
      field("Name", name, nameHint), field("Number", number, numberHint),
      email ? field("E-mail", email) : null,
      out,
      el("p", { class: "actions" }, save, entry ? button("Cancel", () => edit(null)) : null));
    form.setAttribute("aria-labelledby", "entry-title");
    replace(formBox, form);

    function check() {
      const problems = [];
      if (sim && limits?.sim) {
        const max = limits.sim.name_length, s = simNameSize(name.value);
        nameHint.textContent = s.ucs2
          ? `${s.bytes} of ${max} bytes: “${s.wide}” is not in the GSM alphabet, so the SIM keeps the name in UCS-2, two bytes a character`
          : `${s.bytes} of ${max} bytes, one a character (an extension character such as € takes two)`;
        if (max > 0 && s.bytes > max) {
          problems.push(s.ucs2
            ? `The name is too long for the SIM: it takes ${s.bytes} bytes, at most ${max}. In UCS-2 at most ${Math.floor(max / 2)} characters fit; without “${s.wide}” (and other characters outside the GSM alphabet) ${max} fit.`
            : `The name is too long for the SIM: it takes ${s.bytes} bytes, at most ${max}.`);
        }
        const nmax = limits.sim.number_length;
        numberHint.textContent = `${number.value.length} of ${nmax} digits`;
        if (nmax > 0 && number.value.length > nmax) problems.push(`The number is too long for the SIM: ${number.value.length} digits, at most ${nmax}.`);
      }
      nameHint.classList.toggle("over", problems.some((p) => p.startsWith("The name")));
      numberHint.classList.toggle("over", problems.some((p) => p.startsWith("The number")));
      return problems;
    }
    name.addEventListener("input", () => { replace(out, check().map((p) => el("p", null, p))); });
    number.addEventListener("input", () => { replace(out, check().map((p) => el("p", null, p))); });
    check();

    form.addEventListener("submit", async (ev) => {
      ev.preventDefault();
      const problems = check();
      if (!name.value.trim()) problems.push("Give a name.");
      if (!number.value.trim()) problems.push("Give a number.");
      replace(out, problems.map((p) => el("p", null, p)));
      if (problems.length) { (problems[0].includes("number") || problems[0].includes("Number") ? number : name).focus(); return; }
      const body = { store, name: name.value, number: number.value.trim() };
      if (email) body.email = email.value.trim();
      if (entry) { body.additional_numbers = entry.additional_numbers ?? []; body.second_name = entry.second_name; body.groups = entry.groups; body.type = entry.type; }
      save.disabled = true;
      replace(out, el("p", { class: "state loading", role: "status" }, "Saving…"));
      try {
        await run(entry ? "PUT" : "POST", entry ? `/api/phonebook/${store}/${entry.index}` : "/api/phonebook", body);
        contacts.forget();
        ctx.notice(entry ? `${body.name} was saved.` : `${body.name} was added.`);
        edit(null);
        await load();
      } catch (e) {
        replace(out, el("p", null, `Not saved: ${explain(e)}`));
        save.disabled = false;
        name.focus();
      }
    });
    if (entry) name.focus();
  }

  function simLimits() {
    const l = limits?.sim;
    if (!l) return "The SIM's limits are not known yet.";
    return `The SIM card keeps at most ${l.capacity} entries, each a name and one number: names of at most ${l.name_length} bytes ` +
      `(one a character when every character is in the GSM alphabet, else two a character), numbers of at most ${l.number_length} digits.`;
  }

  drawTabs();
  try { limits = await get("/api/phonebook/limits"); } catch { limits = null; }
  edit(null);
  await load();
}
