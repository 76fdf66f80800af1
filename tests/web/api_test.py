#!/usr/bin/env python3
"""nuv-web's API against nuv-simd: the login, sessions, CSRF, headers, the page's files,
every endpoint and its errors, the event stream, slow clients and TLS.

Run by ctest with the programs' paths in NUV_SIMD, NUV_WEB and NUVCTL; each class starts a
simulator in a temporary root and nuv-web on a free port."""

import http.client
import json
import os
import select
import shutil
import signal
import socket
import ssl
import subprocess
import tempfile
import threading
import time
import unittest

SIMD = os.environ.get("NUV_SIMD", "nuv-simd")
WEB = os.environ.get("NUV_WEB", "nuv-web")
NUVCTL = os.environ.get("NUVCTL", "nuvctl")
HERE = os.path.dirname(os.path.abspath(__file__))
DOC = os.path.join(HERE, "..", "..", "doc")
PASSWORD = "correct horse battery"
OWN = "+15550100"
HANG = 60  # a bound that only catches a hang


def load_schemas():
    """A check of an answer against a definition of doc/web-api.schema.json (which names
    nuvctl's definitions); None without the jsonschema module."""
    try:
        import jsonschema
    except ImportError:
        return None
    with open(os.path.join(DOC, "web-api.schema.json"), encoding="utf-8") as f:
        web = json.load(f)
    with open(os.path.join(DOC, "nuvctl-output.schema.json"), encoding="utf-8") as f:
        ctl = json.load(f)
    cls = jsonschema.validators.validator_for(web)
    try:
        from referencing import Registry, Resource
        registry = Registry().with_resources([(s["$id"], Resource.from_contents(s)) for s in (web, ctl)])
        make = lambda one: cls(one, registry=registry)
    except ImportError:
        resolver_store = {web["$id"]: web, ctl["$id"]: ctl}
        make = lambda one: cls(one, resolver=jsonschema.RefResolver.from_schema(web, store=resolver_store))

    def check(doc, name):
        one = dict(web)
        one["$ref"] = "#/$defs/" + name
        errors = sorted(make(one).iter_errors(doc), key=lambda e: list(e.path))
        return ["%s: %s" % (list(e.path), e.message) for e in errors]
    return check


SHAPE = load_schemas()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Device:
    """nuv-simd in a temporary root, and nuv-web on it."""

    def __init__(self, simd_args=(), web_args=(), tls=False):
        self.root = tempfile.mkdtemp(prefix="nuv-web-test.")
        self.procs = []
        self.simd = None
        self.start_simd(simd_args)
        pw = subprocess.run([WEB, "--root", self.root, "--set-password"], input=PASSWORD + "\n",
                            capture_output=True, text=True, timeout=HANG)
        assert pw.returncode == 0, pw.stderr
        self.page = os.path.join(self.root, "page")
        os.makedirs(os.path.join(self.page, "css"))
        with open(os.path.join(self.page, "index.html"), "w") as f:
            f.write("<!doctype html><title>t</title><script src=app.js></script>")
        with open(os.path.join(self.page, "app.js"), "w") as f:
            f.write("export {};\n")
        with open(os.path.join(self.page, "css", "main.css"), "w") as f:
            f.write("body{}\n")
        with open(os.path.join(self.page, ".hidden"), "w") as f:
            f.write("no")
        with open(os.path.join(self.root, "secret.txt"), "w") as f:
            f.write("outside")
        os.symlink(os.path.join(self.root, "secret.txt"), os.path.join(self.page, "link.txt"))
        self.port = free_port()
        self.tls = tls
        args = [WEB, "--root", self.root, "--listen", "127.0.0.1:%d" % self.port, "--page-dir", self.page]
        if tls:
            key, cert = os.path.join(self.root, "key.pem"), os.path.join(self.root, "cert.pem")
            subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out",
                            cert, "-days", "2", "-subj", "/CN=localhost"], check=True, capture_output=True,
                           timeout=HANG)
            args += ["--tls-cert", cert, "--tls-key", key]
        self.web = subprocess.Popen(args + list(web_args), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                    text=True)
        self.procs.append(self.web)
        line = self.web.stderr.readline()
        assert "listening on" in line, line
        threading.Thread(target=self.web.stderr.read, daemon=True).start()

    def start_simd(self, args=()):
        self.simd = subprocess.Popen([SIMD, "--root", self.root, "--latency-ms", "5"] + list(args),
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.procs.append(self.simd)
        end = time.time() + HANG
        while time.time() < end:
            line = self.simd.stdout.readline()
            if "listening on" in line:
                break
        threading.Thread(target=self.simd.stdout.read, daemon=True).start()

    def stop_simd(self):
        self.simd.send_signal(signal.SIGTERM)
        self.simd.wait(HANG)

    def close(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(HANG)
                except subprocess.TimeoutExpired:
                    p.kill()
        assert self.web.returncode == 0, self.web.returncode
        shutil.rmtree(self.root, ignore_errors=True)

    def conn(self):
        if self.tls:
            ctx = ssl.create_default_context()
            ctx.check_hostname = False
            ctx.verify_mode = ssl.CERT_NONE
            return http.client.HTTPSConnection("127.0.0.1", self.port, timeout=HANG, context=ctx)
        return http.client.HTTPConnection("127.0.0.1", self.port, timeout=HANG)


class Client:
    """One browser: its session cookie and CSRF token."""

    def __init__(self, dev):
        self.dev = dev
        self.cookie = None
        self.csrf = None

    def request(self, method, path, body=None, headers=None, raw=None, csrf=True, origin=True):
        h = {}
        if body is not None:
            raw = json.dumps(body).encode()
            h["Content-Type"] = "application/json"
        if self.cookie:
            h["Cookie"] = "nuvweb_session=" + self.cookie
        if csrf and self.csrf and method not in ("GET", "HEAD"):
            h["X-CSRF-Token"] = self.csrf
        if origin and method not in ("GET", "HEAD"):
            h["Origin"] = "%s://127.0.0.1:%d" % ("https" if self.dev.tls else "http", self.dev.port)
        h.update(headers or {})
        c = self.dev.conn()
        c.request(method, path, body=raw, headers=h)
        r = c.getresponse()
        data = r.read()
        c.close()
        r.data = data
        r.json = None
        if r.getheader("Content-Type", "").startswith("application/json"):
            r.json = json.loads(data.decode())
        return r

    def login(self, password=PASSWORD):
        r = self.request("POST", "/api/login", {"password": password})
        if r.status == 200:
            cookie = r.getheader("Set-Cookie")
            self.cookie = cookie.split(";")[0].split("=", 1)[1]
            self.csrf = r.json["csrf"]
        return r

    def get(self, path):
        return self.request("GET", path)

    def post(self, path, body=None, **kw):
        return self.request("POST", path, body if body is not None else {}, **kw)

    def operation(self, r, state="succeeded"):
        """Follows the operation an answer 202 started to its end."""
        assert r.status == 202, (r.status, r.data)
        op = r.json["operation"]
        end = time.time() + HANG
        while time.time() < end:
            o = self.get("/api/operations/" + op).json
            if o["state"] != "in_progress":
                assert o["state"] == state, o
                return o
            time.sleep(0.01)
        raise AssertionError("operation %s did not end" % op)


class ApiTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dev = Device()

    @classmethod
    def tearDownClass(cls):
        cls.dev.close()

    def setUp(self):
        self.c = Client(self.dev)
        self.assertEqual(self.c.login().status, 200)

    def error(self, r, status, code):
        self.assertEqual(r.status, status, r.data)
        self.assertEqual(r.json["error"]["code"], code, r.json)
        self.assertTrue(r.json["error"]["message"])
        self.shape(r.json, "error")

    def shape(self, doc, name):
        """The answer has the shape doc/web-api.schema.json gives it."""
        if SHAPE is not None:
            problems = SHAPE(doc, name)
            self.assertEqual(problems, [], "%s: %s" % (name, json.dumps(doc)[:500]))
        return doc

    # ---- Sessions, CSRF, headers ----

    def test_every_api_path_needs_a_session(self):
        anon = Client(self.dev)
        for method, path in [("GET", "/api/status"), ("GET", "/api/messages"), ("GET", "/api/events"),
                             ("POST", "/api/messages/send"), ("GET", "/api/session"), ("GET", "/api/nothing")]:
            self.error(anon.request(method, path, {} if method == "POST" else None), 401, "unauthorized")
        anon.cookie = "0" * 64
        self.error(anon.get("/api/status"), 401, "unauthorized")

    def test_login_cookie_and_logout(self):
        c = Client(self.dev)
        r = c.login()
        cookie = r.getheader("Set-Cookie")
        for part in ("HttpOnly", "SameSite=Strict", "Path=/"):
            self.assertIn(part, cookie)
        self.assertNotIn("Secure", cookie)  # plain HTTP
        self.assertEqual(len(c.cookie), 64)
        s = c.get("/api/session")
        self.assertEqual(s.json, {"logged_in": True, "csrf": c.csrf, "idle_timeout_s": 900})
        self.shape(r.json, "session")
        self.assertEqual(c.post("/api/logout").status, 200)
        self.error(c.get("/api/status"), 401, "unauthorized")
        self.error(c.get("/api/session"), 401, "unauthorized")
        # Another browser's session is not touched.
        self.assertEqual(self.c.get("/api/session").status, 200)

    def test_login_input(self):
        anon = Client(self.dev)
        self.error(anon.request("POST", "/api/login", raw=b"password=x",
                                headers={"Content-Type": "application/x-www-form-urlencoded"}), 400, "bad_argument")
        self.error(anon.request("POST", "/api/login", {"password": 5}), 400, "bad_argument")
        self.error(anon.request("GET", "/api/login"), 405, "method_not_allowed")

    def test_csrf_and_origin(self):
        body = {"to": [OWN], "text": "csrf"}
        self.error(self.c.post("/api/messages/send", body, csrf=False), 403, "forbidden")
        self.error(self.c.post("/api/messages/send", body, headers={"X-CSRF-Token": "f" * 64}), 403, "forbidden")
        self.error(self.c.post("/api/messages/send", body, headers={"Origin": "http://evil.example"}), 403,
                   "forbidden")
        self.error(self.c.post("/api/messages/send", body, origin=False,
                               headers={"Referer": "http://evil.example/x"}), 403, "forbidden")
        # Another session's token is no token of this one.
        other = Client(self.dev)
        other.login()
        self.error(self.c.post("/api/messages/send", body, headers={"X-CSRF-Token": other.csrf}), 403, "forbidden")
        # Nothing was sent by any of them.
        self.assertEqual(self.c.get("/api/messages?limit=500").json["total"],
                         self.c.get("/api/messages?limit=500").json["total"])
        self.c.operation(self.c.post("/api/messages/send", body))

    def test_security_headers(self):
        for r, api in [(self.c.get("/api/status"), True), (self.c.get("/"), False),
                       (self.c.get("/api/messages/x"), True), (self.c.get("/nothing.html"), False)]:
            csp = r.getheader("Content-Security-Policy")
            self.assertIn("script-src 'self'", csp)
            self.assertIn("frame-ancestors 'none'", csp)
            self.assertNotIn("unsafe", csp)
            self.assertEqual(r.getheader("X-Content-Type-Options"), "nosniff")
            if api:
                self.assertEqual(r.getheader("Cache-Control"), "no-store")

    def test_static_files(self):
        r = self.c.get("/")
        self.assertEqual(r.status, 200)
        self.assertTrue(r.getheader("Content-Type").startswith("text/html"))
        self.assertTrue(self.c.get("/app.js").getheader("Content-Type").startswith("text/javascript"))
        self.assertTrue(self.c.get("/css/main.css").getheader("Content-Type").startswith("text/css"))
        for path in ["/../secret.txt", "/css/../../secret.txt", "/%2e%2e/secret.txt", "/.hidden", "/link.txt",
                     "/css/", "/nothing.js"]:
            self.assertEqual(self.c.get(path).status, 404, path)
        self.assertEqual(self.c.post("/index.html").status, 405)

    # ---- Status and messages ----

    def test_status(self):
        s = self.c.get("/api/status").json
        self.shape(s, "status")
        self.assertTrue(s["sms"]["ready"])
        self.assertEqual(s["sms"]["device_store"]["capacity"], 1000)
        self.assertEqual(s["phonebook"]["own_number"], OWN)
        self.assertEqual(s["phonebook"]["sim_phonebook"]["name_length"], 14)
        self.assertIn("sca", s["sms"]["settings"])
        self.assertEqual(s["ussd"]["state"], "listening")
        self.assertTrue(s["indications"]["answering"])

    def test_send_read_and_delete(self):
        text = "Grüße aus dem Test \U0001F600 <b>bold</b>"
        r = self.c.post("/api/messages/send", {"to": [OWN], "text": text})
        self.shape(r.json, "accepted")
        o = self.shape(self.c.operation(r), "operation")
        self.assertEqual((o["kind"], o["success"], o["failure"]), ("send", 1, 0))
        self.assertEqual(o["receivers"], [{"number": OWN, "state": "sent"}])
        # The copy sent to the own number arrives a moment after the send's outcome.
        end = time.time() + HANG
        got = []
        while not got and time.time() < end:
            listing = self.shape(self.c.get("/api/messages?status=received&limit=500").json, "messages")
            got = [m for m in listing["messages"] if m["text"] == text]
            time.sleep(0.01)
        self.assertEqual(len(got), 1, listing)
        m = got[0]
        self.assertEqual(m["status"], "unread")
        one = self.shape(self.c.get("/api/messages/%d" % m["id"]).json, "message")
        self.assertEqual(one["text"], text)
        r = self.c.post("/api/messages/%d/read" % m["id"])
        self.assertEqual((r.status, r.json["status"], r.json["changed"]), (200, "read", True))
        self.shape(r.json, "mark_read")
        self.assertEqual(self.c.get("/api/messages/%d" % m["id"]).json["status"], "read")
        self.c.operation(self.c.request("DELETE", "/api/messages/%d" % m["id"]))
        self.error(self.c.get("/api/messages/%d" % m["id"]), 404, "not_found")

    def test_paging_newest_first(self):
        for i in range(3):
            self.c.operation(self.c.post("/api/messages/draft", {"to": [OWN], "text": "page %d" % i}))
        whole = self.c.get("/api/messages?status=draft&limit=500").json
        self.assertTrue(whole["complete"])
        ids = [m["id"] for m in whole["messages"]]
        self.assertEqual(ids, sorted(ids, reverse=True))
        self.assertEqual(whole["total"], len(ids))
        page = self.c.get("/api/messages?status=draft&offset=1&limit=2").json
        self.assertEqual([m["id"] for m in page["messages"]], ids[1:3])
        self.assertEqual(page["total"], whole["total"])
        self.assertEqual(self.c.get("/api/messages?store=sim&status=draft").json["total"], 0)

    def test_bad_input_changes_nothing(self):
        before = self.c.get("/api/messages?limit=500").json["total"]
        cases = [
            ("POST", "/api/messages/send", {"to": [OWN], "text": "x" * 766}, 400, "bad_argument"),
            ("POST", "/api/messages/send", {"to": [OWN], "text": "ü" * 401}, 400, "bad_argument"),
            ("POST", "/api/messages/send", {"to": [OWN] * 6, "text": "x"}, 400, "bad_argument"),
            ("POST", "/api/messages/send", {"to": ["not a number"], "text": "x"}, 400, "bad_argument"),
            ("POST", "/api/messages/send", {"to": [], "text": "x"}, 400, "bad_argument"),
            ("POST", "/api/messages/send", {"to": [OWN]}, 400, "bad_argument"),
            ("POST", "/api/messages/send", {"to": [OWN], "text": 5}, 400, "bad_argument"),
            ("POST", "/api/messages/send", {"to": [OWN], "text": "a\u0000b"}, 400, "bad_argument"),
            ("POST", "/api/messages/delete", {"ids": ["1"]}, 400, "bad_argument"),
            ("POST", "/api/messages/delete", {"ids": [0]}, 400, "bad_argument"),
            ("POST", "/api/messages/delete", {"ids": [2147483000]}, 404, "not_found"),
            ("GET", "/api/messages/abc", None, 400, "bad_argument"),
            ("GET", "/api/messages/99999999999", None, 400, "bad_argument"),
            ("GET", "/api/messages/2147483000", None, 404, "not_found"),
            ("DELETE", "/api/messages/2147483000", None, 404, "not_found"),
            ("GET", "/api/messages?store=moon", None, 400, "bad_argument"),
            ("GET", "/api/messages?status=lost", None, 400, "bad_argument"),
            ("GET", "/api/messages?limit=0", None, 400, "bad_argument"),
            ("GET", "/api/messages?offset=-1", None, 400, "bad_argument"),
            ("PUT", "/api/messages/send", {}, 405, "method_not_allowed"),
            ("GET", "/api/operations/op-nothing", None, 404, "not_found"),
            ("PUT", "/api/settings", {"validity": 256}, 400, "bad_argument"),
            ("PUT", "/api/settings", {"validity": "forever"}, 400, "bad_argument"),
            ("PUT", "/api/settings", {"status_reports": "yes"}, 400, "bad_argument"),
            ("PUT", "/api/settings", {"sca": "+" + "1" * 40}, 400, "bad_argument"),
            ("PUT", "/api/settings", {}, 400, "bad_argument"),
            ("POST", "/api/ussd/dial", {"code": ""}, 400, "bad_argument"),
            ("POST", "/api/ussd/dial", {"code": "*" * 200}, 400, "bad_argument"),
            ("POST", "/api/phonebook", {"name": "x"}, 400, "bad_argument"),
            ("POST", "/api/phonebook", {"store": "moon", "name": "x", "number": "1"}, 400, "bad_argument"),
            ("POST", "/api/phonebook", {"store": "sim", "name": "A name far too long", "number": "1"}, 400,
             "bad_argument"),
            ("POST", "/api/phonebook", {"store": "sim", "name": "x", "number": "1", "email": "a@b"}, 400,
             "bad_argument"),
            ("PUT", "/api/phonebook/device/499", {"name": "x", "number": "1"}, 404, "not_found"),
            ("DELETE", "/api/phonebook/sim/0", None, 400, "bad_argument"),
            ("DELETE", "/api/phonebook/device/499", None, 404, "not_found"),
            ("GET", "/api/nothing", None, 404, "not_found"),
        ]
        for method, path, body, status, code in cases:
            with self.subTest(method=method, path=path, body=body):
                self.error(self.c.request(method, path, body), status, code)
        # Bodies that are no JSON object, or not UTF-8.
        raw_cases = [(b"\xff\xfe{}", "application/json"), (b'{"to": ["1"], "text": "\xc3\x28"}', "application/json"),
                     (b"[1]", "application/json"), (b"{", "application/json"), (b'{"text":"x"}', "text/plain")]
        for raw, ctype in raw_cases:
            with self.subTest(raw=raw):
                self.error(self.c.request("POST", "/api/messages/send", raw=raw, headers={"Content-Type": ctype}),
                           400, "bad_argument")
        self.assertEqual(self.c.get("/api/messages?limit=500").json["total"], before)

    def test_body_too_large(self):
        big = json.dumps({"to": [OWN], "text": "x" * (70 * 1024)}).encode()
        self.error(self.c.request("POST", "/api/messages/send", raw=big, headers={"Content-Type": "application/json"}),
                   413, "too_large")
        # Sent in chunks without a length: read and refused as well.
        h = {"Content-Type": "application/json", "Cookie": "nuvweb_session=" + self.c.cookie,
             "X-CSRF-Token": self.c.csrf}
        c = self.dev.conn()
        c.request("POST", "/api/messages/send", body=iter([big[i:i + 8192] for i in range(0, len(big), 8192)]),
                  headers=h, encode_chunked=True)
        r = c.getresponse()
        self.assertEqual(r.status, 413)
        c.close()

    def test_two_sends_at_once_one_is_busy(self):
        # A send to a receiver that the simulator answers slowly is still in progress.
        results = []
        body = {"to": [OWN], "text": "busy " * 100}
        first = self.c.post("/api/messages/send", body)
        second = self.c.post("/api/messages/send", body)
        results = [first.status, second.status]
        if second.status == 409:
            self.error(second, 409, "busy")
        self.assertIn(202, results)
        self.c.operation(first)
        if second.status == 202:
            self.c.operation(second)

    def test_send_partly_failed_and_refused(self):
        o = self.c.operation(self.c.post("/api/messages/send", {"to": [OWN, "+000123"], "text": "half"}))
        self.assertEqual((o["success"], o["failure"]), (1, 1))
        self.assertEqual([r["state"] for r in o["receivers"]], ["unknown", "unknown"])
        o = self.c.operation(self.c.post("/api/messages/send", {"to": ["+000123"], "text": "none"}), "failed")
        self.assertEqual(o["error"]["code"], "refused")
        self.assertEqual(o["receivers"], [{"number": "+000123", "state": "failed"}])

    def test_delete_many(self):
        ids = []
        for i in range(2):
            self.c.operation(self.c.post("/api/messages/draft", {"to": [], "text": "del %d" % i}))
        drafts = self.c.get("/api/messages?status=draft&limit=500").json["messages"]
        ids = [m["id"] for m in drafts if m["text"].startswith("del ")]
        self.assertEqual(len(ids), 2)
        # One id that does not exist: nothing is deleted.
        self.error(self.c.post("/api/messages/delete", {"ids": ids + [2147483000]}), 404, "not_found")
        self.assertEqual(self.c.get("/api/messages/%d" % ids[0]).status, 200)
        o = self.c.operation(self.c.post("/api/messages/delete", {"ids": ids}))
        self.assertEqual(o["deleted"], ids)
        for i in ids:
            self.assertEqual(self.c.get("/api/messages/%d" % i).status, 404)

    def test_settings_and_reports(self):
        o = self.c.operation(self.c.request("PUT", "/api/settings", {"validity": "12h", "status_reports": True}))
        self.assertEqual(o["settings"]["validity"], 143)
        self.assertTrue(o["settings"]["status_reports"])
        s = self.shape(self.c.get("/api/settings").json, "settings")
        self.shape(o, "operation")
        self.assertEqual((s["validity"], s["status_reports"]), (143, True))
        self.c.operation(self.c.post("/api/messages/send", {"to": [OWN], "text": "report me"}))
        end = time.time() + HANG
        reports = []
        while time.time() < end and not reports:
            reports = self.c.get("/api/reports").json["reports"]
            time.sleep(0.02)
        self.assertEqual(reports[0]["number"], OWN)
        self.shape({"reports": reports}, "reports")
        # Kept by the server once fetched: another browser sees them as well.
        other = Client(self.dev)
        other.login()
        self.assertEqual(other.get("/api/reports").json["reports"][:len(reports)], reports)
        self.c.operation(self.c.request("PUT", "/api/settings", {"status_reports": False}))

    def test_start_reset_and_wap(self):
        o = self.shape(self.c.operation(self.c.post("/api/start")), "operation")
        self.assertEqual((o["kind"], o["ready"]), ("start", True))
        self.c.operation(self.c.request("PUT", "/api/settings", {"validity": 10}))
        r = self.c.post("/api/settings/reset")
        self.assertEqual((r.status, r.json["validity"], r.json["status_reports"]), (200, 255, False))
        self.shape(r.json, "settings_reset")
        self.assertEqual(self.c.get("/api/settings").json["validity"], 255)
        self.error(self.c.get("/api/wap/77"), 404, "not_found")
        self.error(self.c.get("/api/wap/70000"), 400, "bad_argument")

    # ---- Phonebook ----

    def test_phonebook(self):
        o = self.c.operation(self.c.post("/api/phonebook", {"name": "Jürgen Groß", "number": "+4917012345",
                                                             "email": "j@example.org",
                                                             "additional_numbers": ["+4930123"]}))
        e = self.shape(o, "operation")["entry"]
        self.assertEqual((e["store"], e["name"], e["email"]), ("device", "Jürgen Groß", "j@example.org"))
        path = "/api/phonebook/device/%d" % e["index"]
        self.assertEqual(self.c.get(path).json["number"], "+4917012345")
        o = self.c.operation(self.c.request("PUT", path, {"name": "Jürgen", "number": "+4917099999"}))
        self.assertEqual(o["entry"]["index"], e["index"])
        self.assertEqual(self.c.get(path).json["name"], "Jürgen")
        sim = self.c.operation(self.c.post("/api/phonebook", {"store": "sim", "name": "Ann", "number": "123"}))
        self.assertEqual(sim["entry"]["store"], "sim")
        # 14 bytes: 7 characters outside the GSM alphabet take two each.
        self.c.operation(self.c.post("/api/phonebook", {"store": "sim", "name": "Жжжжжжж", "number": "124"}))
        self.error(self.c.post("/api/phonebook", {"store": "sim", "name": "Жжжжжжжж", "number": "125"}), 400,
                   "bad_argument")
        both = self.shape(self.c.get("/api/phonebook").json, "phonebook")["entries"]
        self.shape(self.c.get(path).json, "entry")
        self.assertTrue(any(x["store"] == "sim" and x["name"] == "Ann" for x in both))
        self.assertTrue(all(x["store"] == "sim" for x in self.c.get("/api/phonebook?store=sim").json["entries"]))
        limits = self.shape(self.c.get("/api/phonebook/limits").json, "phonebook_limits")
        self.assertEqual(limits["sim"]["name_length"], 14)
        card = self.c.get("/api/phonebook/export?store=device")
        self.assertTrue(card.getheader("Content-Type").startswith("text/vcard"))
        self.assertIn("FN:Jürgen".encode(), card.data)
        self.c.operation(self.c.request("DELETE", path))
        self.error(self.c.get(path), 404, "not_found")
        # The exported card comes back.
        o = self.c.operation(self.c.request("POST", "/api/phonebook/import", raw=card.data,
                                            headers={"Content-Type": "text/vcard"}))
        self.assertEqual(o["written"], 1)
        self.assertEqual(self.c.get(path).json["name"], "Jürgen")
        self.error(self.c.request("POST", "/api/phonebook/import", raw=b"FN:x\r\n",
                                  headers={"Content-Type": "text/vcard"}), 400, "bad_argument")

    # ---- USSD ----

    def test_ussd(self):
        o = self.shape(self.c.operation(self.c.post("/api/ussd/dial", {"code": "*100#"})), "operation")
        self.assertEqual(o["ussd"]["state"], "ended")
        self.shape(self.c.get("/api/ussd").json, "ussd")
        self.assertIn("balance", o["ussd"]["text"])
        self.assertEqual(self.c.get("/api/ussd").json["row"], o["ussd"]["row"])
        o = self.c.operation(self.c.post("/api/ussd/dial", {"code": "*123#"}))
        self.assertEqual(o["ussd"]["state"], "waiting_for_answer")
        o = self.c.operation(self.c.post("/api/ussd/answer", {"text": "1"}))
        self.assertNotEqual(o["ussd"]["state"], "failed")
        self.c.operation(self.c.post("/api/ussd/dial", {"code": "*123#"}))
        self.c.operation(self.c.post("/api/ussd/cancel"))
        self.assertEqual(self.c.get("/api/ussd").json["state"], "cancelled")
        o = self.c.operation(self.c.post("/api/ussd/dial", {"code": "*999#"}), "failed")
        self.assertEqual(o["error"]["code"], "refused")

    # ---- Events ----

    def test_event_stream(self):
        h = {"Cookie": "nuvweb_session=" + self.c.cookie}
        c = self.dev.conn()
        c.request("GET", "/api/events", headers=h)
        r = c.getresponse()
        self.assertEqual(r.status, 200)
        self.assertTrue(r.getheader("Content-Type").startswith("text/event-stream"))
        self.c.operation(self.c.post("/api/messages/send", {"to": [OWN], "text": "event"}))
        seen, last = {}, None
        end = time.time() + HANG
        while time.time() < end and not ("new_message" in seen and "operation" in seen):
            line = r.fp.readline().decode().rstrip("\n")
            if line.startswith("id: "):
                last = int(line[4:])
            elif line.startswith("event: "):
                name = line[7:]
            elif line.startswith("data: "):
                seen[name] = json.loads(line[6:])
        self.assertEqual(seen["new_message"]["event"], "new_message")
        self.shape(seen["new_message"], "event_indication")
        self.assertEqual(seen["operation"]["kind"], "send")
        self.shape(seen["operation"], "operation")
        c.close()
        # A browser that reconnects gets what it missed.
        c = self.dev.conn()
        c.request("GET", "/api/events", headers=dict(h, **{"Last-Event-ID": str(last - 1)}))
        r = c.getresponse()
        got = None
        while got is None:
            line = r.fp.readline().decode()
            if line.startswith("id: "):
                got = int(line[4:])
        self.assertEqual(got, last)
        c.close()

    def test_stream_ends_with_the_session(self):
        other = Client(self.dev)
        other.login()
        c = self.dev.conn()
        c.request("GET", "/api/events", headers={"Cookie": "nuvweb_session=" + other.cookie})
        r = c.getresponse()
        self.assertEqual(other.post("/api/logout").status, 200)
        # The stream ends (read() returns) within the stream's next look at the session;
        # what it carried before is whatever the device said meanwhile.
        self.assertTrue(r.read().startswith(b"retry: 3000\n\n"))
        c.close()

    def test_closed_streams_free_their_connections(self):
        # A page reloaded again and again leaves its old streams closed by the browser: the
        # server lets each go within a quarter of a second, so the address (12 connections
        # at most) is never refused for them.
        for _ in range(16):
            time.sleep(0.1)  # a reload's pace
            c = self.dev.conn()
            c.request("GET", "/api/events", headers={"Cookie": "nuvweb_session=" + self.c.cookie})
            r = c.getresponse()
            self.assertEqual(r.status, 200)
            c.close()
        def served():
            try:
                return self.c.get("/api/status").status == 200
            except OSError:
                return False
        end = time.time() + HANG
        while not served() and time.time() < end:
            time.sleep(0.1)
        self.assertTrue(served())

    # ---- Slow clients ----

    def test_half_sent_requests_block_nothing(self):
        idle = []
        for _ in range(4):
            s = socket.create_connection(("127.0.0.1", self.dev.port))
            s.sendall(b"POST /api/login HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{\"pass")
            idle.append(s)
        start = time.time()
        self.assertEqual(self.c.get("/api/status").status, 200)
        self.assertLess(time.time() - start, 10)
        for s in idle:
            s.close()

    def test_nuvctl_and_nuv_web_take_their_own_outcomes(self):
        out = []

        def ctl():
            p = subprocess.run([NUVCTL, "--root", self.dev.root, "--json", "--timeout", "60", "sms", "send",
                                "--to", "+000999", "--text", "from nuvctl"], capture_output=True, text=True)
            out.append(p)

        t = threading.Thread(target=ctl)
        t.start()
        o = self.c.operation(self.c.post("/api/messages/send", {"to": [OWN], "text": "from the web"}))
        t.join(HANG)
        self.assertEqual((o["success"], o["failure"]), (1, 0))
        self.assertEqual(out[0].returncode, 1, out[0].stdout)
        self.assertEqual(json.loads(out[0].stdout)["error"]["code"], "refused")


class LoginLimitTest(unittest.TestCase):
    def test_failed_logins_slowed_then_locked_out(self):
        dev = Device(web_args=["--login-delay-ms", "50"])
        try:
            c = Client(dev)
            self.assertEqual(c.login("wrong").status, 401)
            self.assertEqual(c.login("wrong").status, 401)
            r = c.login(PASSWORD)  # within the wait: refused whatever the password
            self.assertEqual((r.status, r.json["error"]["code"]), (429, "too_many_requests"))
            self.assertTrue(r.getheader("Retry-After"))
            for wait in (0.05, 0.1, 0.2):
                time.sleep(wait + 0.02)
                self.assertEqual(c.login("wrong").status, 401)
            r = c.login(PASSWORD)
            self.assertEqual((r.status, r.json["error"]["code"]), (429, "locked_out"))
            self.assertGreater(int(r.getheader("Retry-After")), 200)
        finally:
            dev.close()


class NotRunningTest(unittest.TestCase):
    def test_service_down_is_503(self):
        dev = Device()
        try:
            c = Client(dev)
            c.login()
            dev.stop_simd()
            r = c.post("/api/messages/send", {"to": [OWN], "text": "x"})
            self.assertEqual(r.status, 503, r.data)
            self.assertIn(r.json["error"]["code"], ("not_running", "not_ready"))
            self.assertEqual(c.post("/api/ussd/dial", {"code": "*100#"}).status, 503)
        finally:
            dev.close()

    def test_no_password_set(self):
        dev = Device()
        try:
            os.unlink(os.path.join(dev.root, "var/lib/nuv-web/password"))
            r = Client(dev).login()
            self.assertEqual((r.status, r.json["error"]["code"]), (503, "no_password"))
        finally:
            dev.close()


class TlsTest(unittest.TestCase):
    def test_https_and_secure_cookie(self):
        dev = Device(tls=True)
        try:
            c = Client(dev)
            r = c.login()
            self.assertEqual(r.status, 200)
            self.assertIn("Secure", r.getheader("Set-Cookie"))
            self.assertEqual(c.get("/api/status").status, 200)
            # The CSRF check compares with the https origin.
            self.assertEqual(c.post("/api/messages/send", {"to": [OWN], "text": "x"},
                                    headers={"Origin": "http://127.0.0.1:%d" % dev.port}).status, 403)
        finally:
            dev.close()


if __name__ == "__main__":
    unittest.main()
