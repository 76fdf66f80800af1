"""The browser tests' device: the simulator and nuv-web in a fresh root, and Debian's
Chromium driven by its chromedriver through Selenium (no browser is downloaded).

Settings (the CMake registration passes them): NUVWMS_SIMD, NUVWMS_WEB (the programs),
NUVWMS_PAGE_DIR (the page's files), NUVWMS_ARTIFACTS (where the screenshots go),
NUVWMS_CHROMIUM and NUVWMS_CHROMEDRIVER (else `chromium` and `chromedriver` on PATH)."""

import json
import os
import shutil
import socket
import sqlite3
import subprocess
import tempfile
import time
import unittest

SKIP = 77  # ctest's SKIP_RETURN_CODE for a machine without the browser packages


def missing_browser():
    """Why the browser tests cannot run here, or None."""
    try:
        import selenium  # noqa: F401
    except ImportError:
        return "python3-selenium is not installed"
    if not (os.environ.get("NUVWMS_CHROMIUM") or shutil.which("chromium")):
        return "chromium is not installed"
    if not (os.environ.get("NUVWMS_CHROMEDRIVER") or shutil.which("chromedriver")):
        return "chromium-driver is not installed"
    return None


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_line(path, text, proc, limit=20.0):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        try:
            with open(path, encoding="utf-8", errors="replace") as f:
                if text in f.read():
                    return
        except FileNotFoundError:
            pass
        if proc.poll() is not None:
            break
        time.sleep(0.02)
    with open(path, encoding="utf-8", errors="replace") as f:
        raise RuntimeError(f"no '{text}' in {path}:\n{f.read()}")


class Device:
    """nuv-simd and nuv-web on a fresh device root, with a known password."""

    PASSWORD = "correct horse battery"

    def __init__(self, simd_args=()):
        self.simd = os.environ["NUVWMS_SIMD"]
        self.web = os.environ["NUVWMS_WEB"]
        self.root = tempfile.mkdtemp(prefix="nuvwms-browser.")
        self.procs = []
        log = os.path.join(self.root, "simd.log")
        with open(log, "w") as out:
            p = subprocess.Popen([self.simd, "--root", self.root, "--latency-ms", "20", *simd_args],
                                 stdout=out, stderr=subprocess.STDOUT)
        self.procs.append(p)
        wait_for_line(log, "listening on", p)
        subprocess.run([self.web, "--root", self.root, "--set-password"], input=self.PASSWORD + "\n",
                       text=True, check=True, capture_output=True)
        for attempt in range(3):
            self.port = free_port()
            weblog = os.path.join(self.root, f"web{attempt}.log")
            args = [self.web, "--root", self.root, "--listen", f"127.0.0.1:{self.port}"]
            if os.environ.get("NUVWMS_PAGE_DIR"):
                args += ["--page-dir", os.environ["NUVWMS_PAGE_DIR"]]
            with open(weblog, "w") as out:
                w = subprocess.Popen(args, stdout=out, stderr=subprocess.STDOUT)
            try:
                wait_for_line(weblog, "listening on", w, 10)
                self.procs.append(w)
                break
            except RuntimeError:
                w.kill()
                w.wait()
                if attempt == 2:
                    raise
        self.url = f"http://127.0.0.1:{self.port}/"

    def inject(self, text, sender="+4917099999", store=None):
        args = [self.simd, "--root", self.root, "inject", "sms", "--from", sender, "--text", text]
        if store:
            args += ["--store", store]
        subprocess.run(args, check=True, capture_output=True, text=True)

    def insert(self, number, parts, total=None, tag=1):
        """A received message as another writer stores it: `parts` the texts of its parts
        (None: a part that never came), joined in Content as they are present."""
        def hexed(s):
            return "".join(f"{u:04X}" for u in _utf16(s))
        total = total or len(parts)
        cols = ["Mem_Store", "Tag", "New_Msg", "Number", "Cc_Ref", "Cc_Total", "Cc_Seq", "Dcs", "Msg_Ref",
                "Year", "Month", "Day", "Hour", "Minute", "Second", "TimeZone", "Content"]
        vals = [3, tag, 0, number, 9, total, 1, 8, 0, "2027", "01", "04", "06", "00", "00", "+00",
                hexed("".join(p for p in parts if p is not None))]
        if total > 1:
            for k, p in enumerate(parts):
                if p is not None:
                    cols.append(f"Content{k + 1}")
                    vals.append(hexed(p))
        db = sqlite3.connect(os.path.join(self.root, "nuv/nuvconf/sms/sms_db/sms.db"), timeout=5)
        with db:
            db.execute(f"INSERT INTO sms ({', '.join(cols)}) VALUES ({', '.join('?' * len(vals))})", vals)
        db.close()

    def stop(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        shutil.rmtree(self.root, ignore_errors=True)


def _utf16(s):
    b = s.encode("utf-16-be")
    return [int.from_bytes(b[i:i + 2], "big") for i in range(0, len(b), 2)]


def browser(width=1200, height=900):
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    opts = webdriver.ChromeOptions()
    opts.binary_location = os.environ.get("NUVWMS_CHROMIUM") or shutil.which("chromium")
    profile = tempfile.mkdtemp(prefix="nuvwms-chromium.")
    for a in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
              "--disable-component-update", "--disable-sync", f"--user-data-dir={profile}",
              f"--window-size={width},{height}", "--lang=en-GB"]:
        opts.add_argument(a)
    if os.geteuid() == 0:
        opts.add_argument("--no-sandbox")
    opts.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    service = Service(executable_path=os.environ.get("NUVWMS_CHROMEDRIVER") or shutil.which("chromedriver"))
    driver = webdriver.Chrome(service=service, options=opts)
    driver._nuvwms_profile = profile
    return driver


def quit_browser(driver):
    profile = getattr(driver, "_nuvwms_profile", None)
    driver.quit()
    if profile:
        shutil.rmtree(profile, ignore_errors=True)


class PageTest(unittest.TestCase):
    """One device, one server and one browser for each test."""

    simd_args = ()

    @classmethod
    def setUpClass(cls):
        why = missing_browser()
        if why:
            raise unittest.SkipTest(why)

    def setUp(self):
        self.device = Device(self.simd_args)
        self.addCleanup(self.device.stop)
        self.driver = browser()
        self.addCleanup(quit_browser, self.driver)
        self.artifacts = os.environ.get("NUVWMS_ARTIFACTS") or os.path.join(tempfile.gettempdir(), "nuvwms-browser-artifacts")
        os.makedirs(self.artifacts, exist_ok=True)

    # ---- waiting, finding ----
    def wait(self, condition, limit=15, what="the page"):
        from selenium.webdriver.support.ui import WebDriverWait
        try:
            return WebDriverWait(self.driver, limit, poll_frequency=0.05).until(lambda d: condition(d))
        except Exception:
            self.shot(f"failed-{self.id().split('.')[-1]}")
            raise AssertionError(f"waited {limit} s for {what}; page:\n{self.text()}\nconsole:\n{self.console()}")

    def css(self, selector, root=None):
        from selenium.webdriver.common.by import By
        return (root or self.driver).find_elements(By.CSS_SELECTOR, selector)

    def one(self, selector, limit=15):
        return self.wait(lambda d: (self.css(selector) or [None])[0], limit, f"an element {selector}")

    def wait_text(self, selector, text, limit=15):
        def has(d):
            for e in self.css(selector):
                try:
                    if text in e.text:
                        return e
                except Exception:
                    pass
            return None
        return self.wait(has, limit, f"'{text}' in {selector}")

    def text(self):
        try:
            return self.driver.find_element("css selector", "body").text
        except Exception as e:
            return f"(no page: {e})"

    def console(self):
        try:
            return "\n".join(f"{x['level']}: {x['message']}" for x in self.driver.get_log("browser"))
        except Exception:
            return ""

    def shot(self, name):
        path = os.path.join(self.artifacts, f"{name}.png")
        self.driver.save_screenshot(path)
        return path

    def field(self, label):
        """The control of the label with this text."""
        def find(d):
            for lab in self.css("label"):
                if lab.text.strip() == label and lab.get_attribute("for"):
                    found = self.css(f"#{lab.get_attribute('for')}")
                    if found and found[0].is_displayed():
                        return found[0]
            return None
        return self.wait(find, 10, f"the field labelled '{label}'")

    def button(self, text, root=None):
        def find(d):
            for b in self.css("button, a.button", root):
                if b.text.strip() == text and b.is_displayed() and b.is_enabled():
                    return b
            return None
        return self.wait(find, 10, f"the button '{text}'")

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    # ---- the page ----
    def login(self):
        self.driver.get(self.device.url)
        pw = self.field("Password")
        pw.send_keys(self.device.PASSWORD)
        self.button("Log in").click()
        self.wait(lambda d: self.js("return document.body.dataset.view") == "inbox", what="the inbox after the login")
        self.wait(lambda d: self.js("return document.body.dataset.events") == "open", what="the event stream")

    def go(self, view):
        self.js("location.hash = arguments[0]", f"#/{view}")
        self.wait(lambda d: self.js("return document.body.dataset.view") == view.split("/")[0], what=f"the view {view}")

    def no_errors(self):
        """No script error and no CSP violation in the console."""
        bad = [x for x in self.driver.get_log("browser")
               if x["level"] == "SEVERE" and "favicon" not in x["message"] and "401" not in x["message"]]
        self.assertEqual(bad, [], "errors in the browser's console")


def main():
    why = missing_browser()
    if why:
        print(f"SKIPPED: the browser tests need Debian's chromium, chromium-driver and python3-selenium: {why} "
              f"(bash scripts/install-deps.sh installs them)")
        raise SystemExit(SKIP)
    unittest.main(verbosity=2)
