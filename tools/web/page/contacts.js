// The phonebooks, read once and kept until a change: names for the numbers of the inbox,
// receivers for the composer.
import { get } from "./api.js";

let cache = null;

export function forget() { cache = null; }

export function entries() {
  if (!cache) {
    cache = get("/api/phonebook").then((r) => r.entries ?? []).catch((e) => { cache = null; throw e; });
  }
  return cache;
}

// A number as the phonebook and the network may write it.
// Only the blanks, dashes, dots and brackets of a written number are left out: a number
// with anything else in it (a letter, a line feed) is its own and gets no name.
export function key(number) {
  return String(number ?? "").replace(/[ ().-]/g, "");
}

// number -> name of the entries (the device's first, then the SIM's).
export async function names() {
  const map = new Map();
  let list = [];
  try { list = await entries(); } catch { return map; }
  for (const e of list) {
    if (!e.number) continue;
    for (const n of [e.number, ...(e.additional_numbers ?? [])]) {
      const k = key(n);
      if (k && !map.has(k)) map.set(k, e.name);
    }
  }
  return map;
}
