// The GSM 7-bit default alphabet and its extension table (GSM 03.38), and how a text is
// cut into short messages, as the service cuts it: 7-bit coding when every character is
// in the alphabet (an extension character takes two septets), else UCS-2; one part of up
// to 160 septets or 70 UTF-16 units, else parts of up to 153 septets or 67 units; an
// escape pair or a surrogate pair is never cut between two parts; at most five parts.
// tests/browser/gsm_counter_test.mjs checks this against the tools' C++ table.

const DEFAULT = [
  0x0040, 0x00A3, 0x0024, 0x00A5, 0x00E8, 0x00E9, 0x00F9, 0x00EC,
  0x00F2, 0x00C7, 0x000A, 0x00D8, 0x00F8, 0x000D, 0x00C5, 0x00E5,
  0x0394, 0x005F, 0x03A6, 0x0393, 0x039B, 0x03A9, 0x03A0, 0x03A8,
  0x03A3, 0x0398, 0x039E, 0xFFFF, 0x00C6, 0x00E6, 0x00DF, 0x00C9,
  0x0020, 0x0021, 0x0022, 0x0023, 0x00A4, 0x0025, 0x0026, 0x0027,
  0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
  0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
  0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
  0x00A1, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
  0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
  0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,
  0x0058, 0x0059, 0x005A, 0x00C4, 0x00D6, 0x00D1, 0x00DC, 0x00A7,
  0x00BF, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,
  0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
  0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
  0x0078, 0x0079, 0x007A, 0x00E4, 0x00F6, 0x00F1, 0x00FC, 0x00E0,
];
// Form feed ^ { } \ [ ~ ] | €: two septets each (the escape and the code).
const EXTENSION = [0x000C, 0x005E, 0x007B, 0x007D, 0x005C, 0x005B, 0x007E, 0x005D, 0x007C, 0x20AC];

const SEPTETS = new Map();
DEFAULT.forEach((c) => { if (c !== 0xFFFF) SEPTETS.set(c, 1); });
EXTENSION.forEach((c) => SEPTETS.set(c, 2));

export const SINGLE_SEPTETS = 160, PART_SEPTETS = 153;
export const SINGLE_UNITS = 70, PART_UNITS = 67;
export const MAX_PARTS = 5;
// The library takes a text with a character beyond ASCII as at most 400 UTF-16 units.
export const LIBRARY_MAX_UNITS = 400;

// Septets the UTF-16 unit `u` takes: 1, 2 (extension table) or 0 (not in the alphabet).
export function septets(u) { return SEPTETS.get(u) ?? 0; }

const high = (u) => u >= 0xD800 && u <= 0xDBFF;
const low = (u) => u >= 0xDC00 && u <= 0xDFFF;

function units(text) {
  const u = new Array(text.length);
  for (let i = 0; i < text.length; i++) u[i] = text.charCodeAt(i);
  return u;
}

// The characters as [from, to) unit ranges with their size in the coding's measure.
function pieces(u, sevenBit) {
  const out = [];
  for (let i = 0; i < u.length;) {
    if (!sevenBit && high(u[i]) && i + 1 < u.length && low(u[i + 1])) {
      out.push([i, i + 2, 2]);
      i += 2;
    } else {
      out.push([i, i + 1, sevenBit ? Math.max(septets(u[i]), 1) : 1]);
      i += 1;
    }
  }
  return out;
}

function pack(ps, room) {
  const parts = [];
  let used = room;
  for (const [from, to, size] of ps) {
    if (parts.length === 0 || used + size > room) {
      parts.push([from, from]);
      used = 0;
    }
    parts[parts.length - 1][1] = to;
    used += size;
  }
  return parts;
}

// The parts as [first unit, end unit) ranges.
export function cut(text, sevenBit, room = 0) {
  const u = units(text);
  const ps = pieces(u, sevenBit);
  const total = ps.reduce((s, p) => s + p[2], 0);
  if (room === 0) {
    if (total <= (sevenBit ? SINGLE_SEPTETS : SINGLE_UNITS)) return [[0, u.length]];
    room = sevenBit ? PART_SEPTETS : PART_UNITS;
  }
  return pack(ps, room);
}

// What a text takes: {coding: "gsm7" | "ucs2", size (septets or units), parts, ranges,
// characters, extension (characters that count twice), forcing (the first character
// that needs UCS-2: {char, code, index}), room (left in the last part), error (why the
// text cannot be sent, or "")}.
export function measure(text) {
  const u = units(text);
  let forcing = null;
  for (let i = 0; i < u.length && !forcing; i++) {
    if (septets(u[i]) === 0) {
      const cp = text.codePointAt(i);
      forcing = { char: String.fromCodePoint(cp), code: cp, index: i };
    }
  }
  const sevenBit = forcing === null;
  const ps = pieces(u, sevenBit);
  const size = ps.reduce((s, p) => s + p[2], 0);
  const ranges = cut(text, sevenBit);
  const parts = ranges.length;
  let extension = 0;
  if (sevenBit) for (const x of u) if (septets(x) === 2) extension++;
  let characters = 0;
  for (const _ of text) characters++;
  const single = sevenBit ? SINGLE_SEPTETS : SINGLE_UNITS;
  const each = sevenBit ? PART_SEPTETS : PART_UNITS;
  let room;
  if (parts === 1) room = single - size;
  else {
    const [from, to] = ranges[parts - 1];
    const last = ps.filter((p) => p[0] >= from && p[1] <= to).reduce((s, p) => s + p[2], 0);
    room = each - last;
  }
  let error = "";
  const ascii = u.every((x) => x < 0x80);
  if (parts > MAX_PARTS) {
    error = sevenBit
      ? `too long: ${size} septets take ${parts} parts, at most ${MAX_PARTS} (${MAX_PARTS * PART_SEPTETS} septets)`
      : `too long: ${size} UCS-2 units take ${parts} parts, at most ${MAX_PARTS} (${MAX_PARTS * PART_UNITS} units)`;
  } else if (!ascii && u.length > LIBRARY_MAX_UNITS) {
    error = `too long for the library: a text with a character beyond ASCII takes at most ${LIBRARY_MAX_UNITS} UTF-16 units, this one has ${u.length}`;
  }
  return { coding: sevenBit ? "gsm7" : "ucs2", size, parts, ranges, characters, extension, forcing, room, error };
}

// "U+00E9" for a code point.
export function codeName(cp) {
  return `U+${cp.toString(16).toUpperCase().padStart(4, "0")}`;
}
