#!/usr/bin/env python3
"""The page's inbox with 1000 stored messages, in a real browser (Debian's Chromium,
headless): the time from the page's request to the inbox drawn, median of several loads,
with the assets' size and nuv-web's memory. Writes its section of bench/RESULTS.md
(between the web-inbox markers, after the notes that scripts/bench-table.sh keeps).

  python3 bench/web_inbox_bench.py --build build [--runs 9] [--messages 1000] [--write]
"""

import argparse
import concurrent.futures
import gzip
import os
import platform
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SRC = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(SRC, "tests", "browser"))
import harness  # noqa: E402

BEGIN, END = "<!-- web-inbox -->", "<!-- /web-inbox -->"


def fill(device, n):
    """n received messages through the simulator (as the network delivers them): 100
    senders, every tenth a message of three parts."""
    def one(k):
        text = f"Message {k}: " + ("a longer text cut by the network into parts, " * 9 if k % 10 == 0 else "hello")
        device.inject(text[:440], sender=f"+49170{k % 100:07d}")
    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        list(pool.map(one, range(n)))


def rss_kib(pid):
    vals = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            k, _, v = line.partition(":")
            if k in ("VmRSS", "VmHWM"):
                vals[k] = int(v.split()[0])
    return vals


def assets(page_dir):
    total = gz = 0
    files = []
    for root, _, names in os.walk(page_dir):
        for name in sorted(names):
            p = os.path.join(root, name)
            data = open(p, "rb").read()
            total += len(data)
            gz += len(gzip.compress(data, 9))
            files.append(os.path.relpath(p, page_dir))
    return total, gz, len(files)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default=os.path.join(SRC, "build"))
    ap.add_argument("--runs", type=int, default=9)
    ap.add_argument("--messages", type=int, default=1000)
    ap.add_argument("--write", action="store_true", help="write the section into bench/RESULTS.md")
    a = ap.parse_args()
    why = harness.missing_browser()
    if why:
        print(f"skipped: {why}")
        return 77
    os.environ.setdefault("NUVWMS_SIMD", os.path.join(a.build, "tools", "nuv-simd"))
    os.environ.setdefault("NUVWMS_WEB", os.path.join(a.build, "tools", "web", "nuv-web"))
    page_dir = os.environ.setdefault("NUVWMS_PAGE_DIR", os.path.join(SRC, "tools", "web", "page"))

    device = harness.Device()
    driver = None
    try:
        start = time.monotonic()
        fill(device, a.messages)
        print(f"stored {a.messages} messages in {time.monotonic() - start:.1f} s")
        # The simulator's last writes (flags, the store's fill) settle before the loads.
        db = os.path.join(device.root, "nuv/nuvconf/sms/sms_db/sms.db")
        end = time.monotonic() + 60
        while time.monotonic() < end and time.time() - os.path.getmtime(db) < 2:
            time.sleep(0.2)
        driver = harness.browser()
        driver.get(device.url)
        # Logged in once; each load below is a fresh navigation with the session's cookie.
        driver.execute_async_script("""const done = arguments[1];
            fetch('/api/login', {method: 'POST', headers: {'Content-Type': 'application/json'},
                                 body: JSON.stringify({password: arguments[0]})}).then(r => done(r.status))""",
                                    device.PASSWORD)
        times, rows, api = [], 0, []
        for run in range(a.runs + 1):
            driver.get("about:blank")
            settle(device.port)
            driver.get(device.url + "#/inbox")
            try:
                t = wait_drawn(driver)
            except Exception:
                print("run", run); subprocess.run(f"ss -tan | grep :{device.port} | sort | uniq -c | head -40", shell=True); print(driver.find_element("css selector", "body").text[:2000])
                print(driver.execute_script("return performance.getEntriesByType('resource').map(e => e.name.replace(/.*\\//,'') + ' ' + Math.round(e.startTime) + '+' + Math.round(e.duration)).join(', ')"))
                print("\n".join(str(x) for x in driver.get_log("browser")))
                raise
            if run == 0:
                continue  # the first load warms the browser's and the system's caches
            times.append(t[0])
            rows = t[1]
            api.extend(t[2])
        mem = rss_kib(device.procs[1].pid)
    finally:
        if driver:
            harness.quit_browser(driver)
        device.stop()
    return report(a, page_dir, times, rows, api, mem)


def settle(port, limit=30):
    """Waits until nuv-web has let go of the connections of the page before: its event
    stream notices a browser that left only at its next write (a comment every 15 s), and
    a page loaded while the old streams still count against the connections a client
    address may hold would measure that, not the inbox."""
    end = time.monotonic() + limit
    while time.monotonic() < end:
        out = subprocess.run(["ss", "-tanH", "state", "close-wait", f"( sport = :{port} )"],
                             capture_output=True, text=True).stdout
        if not out.strip():
            return
        time.sleep(0.2)


def wait_drawn(driver, limit=30):
    """The inbox's mark (its time counts from the navigation's start, whenever it is
    read), the conversations drawn and the times of the message requests."""
    end = time.monotonic() + limit
    while time.monotonic() < end:
        t = driver.execute_script("""const m = performance.getEntriesByName('view-inbox-rendered')[0];
            return m ? [m.startTime, document.querySelectorAll('.conv').length,
                        performance.getEntriesByType('resource').filter(e => e.name.includes('/api/messages'))
                          .map(e => e.responseEnd - e.startTime)] : null;""")
        if t:
            return t
        time.sleep(0.05)
    raise TimeoutError("the inbox was not drawn")


def report(a, page_dir, times, rows, api, mem):
    total, gz, nfiles = assets(page_dir)
    med = statistics.median(times)
    cpu = platform.processor() or platform.machine()
    chromium = subprocess.run([os.environ.get("NUVWMS_CHROMIUM") or "chromium", "--version"],
                              capture_output=True, text=True).stdout.strip()
    section = "\n".join([
        BEGIN,
        "## The page: the inbox with 1000 messages in a browser",
        "",
        "`python3 bench/web_inbox_bench.py --build build --write` (RelWithDebInfo build). The device",
        f"store holds {a.messages} received messages from 100 senders (every tenth in three parts),",
        "stored by the simulator; the page is loaded logged in, in headless Chromium on the same",
        "machine, and the time is the page's `view-inbox-rendered` mark: from the start of the",
        "navigation (the page's request) to the conversation list drawn, which includes reading",
        f"every message through the API (two pages of 500). Median of {a.runs} loads after one warm-up.",
        "",
        "| what | figure |",
        "|---|---:|",
        f"| inbox drawn, median | **{med:.0f} ms** |",
        f"| fastest, slowest | {min(times):.0f} ms, {max(times):.0f} ms |",
        f"| one `GET /api/messages?limit=500`, median | {statistics.median(api):.0f} ms |",
        f"| conversations drawn | {rows} |",
        f"| nuv-web's memory after the loads (VmRSS, peak VmHWM) | {mem.get('VmRSS', 0) // 1024} MiB, {mem.get('VmHWM', 0) // 1024} MiB |",
        f"| the page's files ({nfiles}: HTML, CSS, JavaScript modules) | {total / 1024:.1f} KiB, {gz / 1024:.1f} KiB gzipped |",
        "",
        f"Goal: within 300 ms. Machine: {os.cpu_count()} cores ({cpu}), {chromium}; measured "
        f"{time.strftime('%Y-%m-%d')}.",
        "The names of the phonebook are drawn when the phonebook's list arrives",
        "(the library reads each phonebook in about half a second), after the list: the messages do not wait for it.",
        "Before each load the benchmark waits until nuv-web has closed the event stream of the page before",
        "(it notices a browser that left at its next write, a comment every 15 s; until then the stream",
        "counts against the 12 connections a client address may hold, and a few quick reloads in a row",
        "find the server refusing the page's requests).",
        END,
    ])
    print(section)
    if a.write:
        path = os.path.join(HERE, "RESULTS.md")
        old = open(path).read()
        if BEGIN in old and END in old:
            new = old[:old.index(BEGIN)] + section + old[old.index(END) + len(END):]
        else:
            if "<!-- notes -->" not in old:
                old += "\n<!-- notes -->\n"
            new = old.rstrip("\n") + "\n\n" + section + "\n"
        open(path, "w").write(new)
        print("written:", path)
    return 0


if __name__ == "__main__":
    sys.exit(main())
