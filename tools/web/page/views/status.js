// The services' status: whether each runs and is ready, the stores' fill, the own
// number, the modem and the indications.
import { explain, get } from "../api.js";
import { button, el, failure, fill, loading, netText, replace } from "../dom.js";

export const title = "Status";
let stop = [];
export function leave() { for (const f of stop) f(); stop = []; }

const words = { listening: "running", busy: "running (busy)", not_running: "not running", unusable: "unusable" };

function service(name, s, extra) {
  const ok = s?.listening && s?.ready !== false;
  return el("section", { class: "card", "aria-labelledby": `st-${name}` },
    el("h2", { id: `st-${name}` }, name, " ", el("span", { class: ok ? "tag ok" : "tag bad" },
      !s ? "unknown" : `${words[s.state] ?? s.state}${s.listening && "ready" in s ? (s.ready === true ? ", ready" : s.ready === false ? ", not ready" : ", readiness unknown") : ""}`)),
    s?.detail ? el("p", null, s.detail) : null, extra);
}

const events = { none: "none", new_message: "a new message", status_report: "a status report", send_finished: "a send finished", wap_push: "a WAP push" };
function indications(i) {
  if (!i.answering) return "The IPC server of the indications does not answer: the page learns of changes when it asks.";
  return `The IPC server answers: services ${i.ready ? "ready" : "not ready"}, last event ${events[i.event] ?? i.event}, ${i.unread} unread in the device store.`;
}

export async function render(section, args, ctx) {
  const body = el("div", { class: "view-body" }, loading("the status"));
  section.append(el("h1", { id: "view-title" }, "Status"), el("p", { class: "actions" }, button("Refresh", () => load())), body);
  async function load() {
    let s;
    try { s = await get("/api/status"); } catch (e) {
      replace(body, failure(`The status cannot be read: ${explain(e)}`, load));
      return;
    }
    const sms = s.sms ?? {}, pbm = s.phonebook ?? {};
    const st = sms.settings;
    replace(body,
      service("Messages (SMS)", sms, [
        fill("Device store", sms.device_store?.stored, sms.device_store?.capacity, ` messages, ${sms.device_store?.unread ?? "?"} unread`),
        fill("SIM store", sms.sim_store?.stored, sms.sim_store?.capacity, ` messages, ${sms.sim_store?.unread ?? "?"} unread`),
        sms.database === "busy" ? el("p", null, "The message database is busy: the counts are unknown.") : null,
        st && st.sca !== undefined ? el("p", null, `Service centre ${st.sca || "not set"} · validity ${st.validity_text ?? st.validity} · delivery reports ${st.status_reports ? "on" : "off"}`) : null]),
      service("Phonebook", pbm, [
        el("p", null, "Own number: ", netText(pbm.own_number ?? s.modem?.own_number ?? "unknown", "span", "number")),
        fill("Device phonebook", pbm.device_phonebook?.stored, pbm.device_phonebook?.capacity, " entries"),
        pbm.sim_phonebook ? fill("SIM phonebook", pbm.sim_phonebook.stored, pbm.sim_phonebook.capacity, " entries") : null]),
      service("USSD", s.ussd),
      s.modem ? el("section", { class: "card", "aria-labelledby": "st-modem" },
        el("h2", { id: "st-modem" }, s.modem.network === "simulated" ? "Network: simulated" : "Modem"),
        el("dl", null, [["Operator", s.modem.operator], ["Registration", s.modem.registration], ["Signal", s.modem.signal_percent == null ? null : `${s.modem.signal_percent} %`],
          ["SIM", s.modem.sim], ["Model", [s.modem.manufacturer, s.modem.model].filter(Boolean).join(" ") || null], ["Firmware", s.modem.firmware], ["IMEI", s.modem.imei]]
          .filter(([, v]) => v != null).map(([k, v]) => [el("dt", null, k), el("dd", null, netText(String(v)))]))) : null,
      s.indications ? el("section", { class: "card", "aria-labelledby": "st-ind" }, el("h2", { id: "st-ind" }, "Indications"),
        el("p", null, indications(s.indications))) : null,
      el("p", { class: "small" }, "Device root: ", netText(s.root ?? "")));
  }
  stop.push(ctx.onEvent((n) => { if (n === "ready" || n === "new_message" || n === "store_full") load(); }));
  await load();
}
