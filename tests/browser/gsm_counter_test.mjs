// The page's counter (tools/web/page/gsm.js) on the cases of gsm_cases.json: against the
// figures written there and, when the path of the tools' C++ table is given
// (gsm_cases.cpp), against what the C++ says of each case, so that the page counts and
// cuts exactly as the service does.
// node gsm_counter_test.mjs PAGE_DIR [CXX_DRIVER]
import { readFileSync } from "node:fs";
import { spawnSync } from "node:child_process";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const pageDir = resolve(process.argv[2] ?? join(here, "../../tools/web/page"));
const driver = process.argv[3];
const gsm = await import(pathToFileURL(join(pageDir, "gsm.js")).href);
const cases = JSON.parse(readFileSync(join(here, "gsm_cases.json"), "utf8"));

function textOf(c) {
  if (c.repeat) return c.repeat[0].repeat(c.repeat[1]);
  if (c.text_parts) return c.text_parts.map(([s, n]) => s.repeat(n)).join("");
  return c.text;
}
const show = (r) => `${r.coding} ${r.size} ${r.parts} ${r.ranges.map(([a, b]) => `${a}-${b}`).join(",")}`;

let failures = 0;
const fail = (msg) => { failures++; console.log(`FAIL ${msg}`); };
const texts = cases.map(textOf);
const js = texts.map((t) => gsm.measure(t));
cases.forEach((c, i) => {
  const m = js[i];
  for (const k of ["coding", "size", "parts"]) {
    if (m[k] !== c[k]) fail(`${c.why}: ${k} ${m[k]}, expected ${c[k]}`);
  }
  if (c.ranges && JSON.stringify(m.ranges) !== JSON.stringify(c.ranges)) {
    fail(`${c.why}: parts ${JSON.stringify(m.ranges)}, expected ${JSON.stringify(c.ranges)}`);
  }
  if ((m.parts > gsm.MAX_PARTS) !== Boolean(m.error)) fail(`${c.why}: the error "${m.error}" with ${m.parts} parts`);
  if (m.coding === "ucs2" && !m.forcing) fail(`${c.why}: UCS-2 without the character that forces it`);
});

if (driver) {
  const input = texts.map((t) => [...Array(t.length).keys()].map((k) => t.charCodeAt(k).toString(16).padStart(4, "0")).join(" ")).join("\n") + "\n";
  const r = spawnSync(driver, [], { input, encoding: "utf8" });
  if (r.status !== 0) fail(`the C++ driver ended with ${r.status}: ${r.stderr}`);
  const lines = r.stdout.trim().split("\n");
  if (lines.length !== cases.length) fail(`the C++ driver answered ${lines.length} of ${cases.length} cases`);
  cases.forEach((c, i) => {
    if (show(js[i]) !== lines[i]) fail(`${c.why}: the page says "${show(js[i])}", the tools' table "${lines[i]}"`);
  });
  console.log(`compared with the tools' C++ table: ${cases.length} cases`);
} else {
  console.log("the tools' C++ table (tools/common/gsm_alphabet.cpp) is not in this tree: checked against the written figures only");
}
console.log(failures ? `${failures} failures` : `all ${cases.length} cases agree`);
process.exit(failures ? 1 : 0);
