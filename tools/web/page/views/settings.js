// The message settings: the service centre, the validity of a sent message, the
// status-report switch.
import { explain, get, run } from "../api.js";
import { el, failure, field, loading, replace } from "../dom.js";

export const title = "Settings";
const PERIODS = [["1h", "1 hour"], ["6h", "6 hours"], ["12h", "12 hours"], ["1d", "1 day"], ["2d", "2 days"],
  ["3d", "3 days"], ["1w", "1 week"], ["4w", "4 weeks"]];

export async function render(section, args, ctx) {
  const body = el("div", { class: "view-body" }, loading("the settings"));
  section.append(el("h1", { id: "view-title" }, "Settings"), body);
  async function load() {
    let s;
    try { s = await get("/api/settings"); } catch (e) {
      replace(body, failure(`The settings cannot be read: ${explain(e)}`, load));
      return;
    }
    const sca = el("input", { type: "tel", value: s.sca ?? "", autocomplete: "off", maxlength: 31 });
    const validity = el("select", null,
      el("option", { value: "", selected: true }, `keep: ${s.validity_text ?? s.validity}`),
      PERIODS.map(([v, t]) => el("option", { value: v }, t)));
    const reports = el("input", { type: "checkbox", checked: s.status_reports ? true : null });
    const out = el("div", { role: "status", "aria-live": "polite" });
    const save = el("button", { type: "submit" }, "Save");
    const form = el("form", { novalidate: true },
      field("Service centre", sca, el("p", { class: "hint" }, "The number of the network's SMS centre: an optional + and digits.")),
      field("Validity of a sent message", validity, el("p", { class: "hint" }, "How long the network tries to deliver it.")),
      el("div", { class: "field check" }, reports, el("label", { for: "st-reports" }, "Ask for a delivery report of every message sent")),
      save, out);
    reports.id = "st-reports";
    form.addEventListener("submit", async (ev) => {
      ev.preventDefault();
      const change = {};
      if (sca.value.trim() !== (s.sca ?? "")) change.sca = sca.value.trim();
      if (validity.value) change.validity = validity.value;
      if (reports.checked !== Boolean(s.status_reports)) change.status_reports = reports.checked;
      if (Object.keys(change).length === 0) { replace(out, el("p", null, "Nothing changed.")); return; }
      if (change.sca !== undefined && !/^\+?[0-9]{1,30}$/.test(change.sca)) {
        replace(out, el("p", { class: "form-error", role: "alert" }, "The service centre is an optional + and digits."));
        sca.focus();
        return;
      }
      save.disabled = true;
      replace(out, el("p", { class: "state loading" }, "Saving…"));
      try {
        await run("PUT", "/api/settings", change);
        ctx.notice("The settings were saved.");
        await load();
      } catch (e) {
        replace(out, el("p", { class: "form-error", role: "alert" }, `Not saved: ${explain(e)}`));
        save.disabled = false;
      }
    });
    replace(body, el("p", null, `Now: validity ${s.validity_text ?? s.validity}, delivery reports ${s.status_reports ? "on" : "off"}.`), form);
  }
  await load();
}
