#!/usr/bin/env python3
"""A scripted AT modem on a pseudo-terminal, and the end-to-end tests of nuv-simd on it.

The modem answers the commands that libgammu's AT driver sends when it connects and
works (recorded by running gammu against it: identify, getallsms, sendsms, getussd,
getallmemory SM), keeps received messages in its SIM store (AT+CMGL/CMGR/CMGD in PDU
mode), takes sends (AT+CMGS) and records their PDUs, sends +CMTI and +CDS indications,
answers USSD (AT+CUSD), and can stop answering (at once, or when a given command comes) and
come back. Its SIM may ask for a PIN (AT+CPIN), tells its subscriber number (the ON
phonebook, AT+CNUM), and its network may take its time to accept a sent part.

    at_modem.py                       the tests (ctest runs them; NUVWMS_BUILD_DIR names
                                      the build, --simd-has-gammu 0 skips them)
    at_modem.py --serve               a modem on a terminal for gammu by hand: prints a
                                      gammurc for it and records what it is sent

Each sent PDU is decoded by python3-gammu's gammu.DecodePDU, a decoder independent of
the service's encoder. Python 3 with no third-party modules but python3-gammu.
"""

import binascii
import json
import os
import pty
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import tty
import unittest

try:
    import gammu
except ImportError:  # reported by the tests that need it
    gammu = None

SKIP = 77  # ctest's SKIP_RETURN_CODE for these tests


# ---- PDUs -------------------------------------------------------------------------------

def semi_octets(digits):
    """Digits as swapped semi-octets, F-padded."""
    if len(digits) % 2:
        digits += "F"
    return "".join(digits[i + 1] + digits[i] for i in range(0, len(digits), 2))


def address(number):
    """TP address field: length in digits, type, digits."""
    intl = number.startswith("+")
    digits = number.lstrip("+")
    return "%02X%s%s" % (len(digits), "91" if intl else "81", semi_octets(digits))


def smsc_field(number):
    intl = number.startswith("+")
    digits = number.lstrip("+")
    body = ("91" if intl else "81") + semi_octets(digits)
    return "%02X%s" % (len(body) // 2, body)


def timestamp(t):
    """7-octet service centre time stamp, UTC (+00)."""
    s = "%02d%02d%02d%02d%02d%02d" % (t.tm_year % 100, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min,
                                      t.tm_sec)
    return semi_octets(s) + "00"


GSM_BASIC = ("@£$¥èéùìòÇ\nØø\rÅåΔ_ΦΓΛΩΠΨΣΘΞ\x1bÆæßÉ !\"#¤%&'()*+,-./0123456789:;<=>?"
             "¡ABCDEFGHIJKLMNOPQRSTUVWXYZÄÖÑÜ§¿abcdefghijklmnopqrstuvwxyzäöñüà")
GSM_EXT = {"\f": 0x0A, "^": 0x14, "{": 0x28, "}": 0x29, "\\": 0x2F, "[": 0x3C, "~": 0x3D,
           "]": 0x3E, "|": 0x40, "€": 0x65}


def septets(text):
    out = []
    for ch in text:
        if ch in GSM_EXT:
            out += [0x1B, GSM_EXT[ch]]
        else:
            out.append(GSM_BASIC.index(ch))
    return out


def pack7(values, fill_bits=0):
    bits, nbits, out = 0, fill_bits, bytearray()
    for v in values:
        bits |= v << nbits
        nbits += 7
        while nbits >= 8:
            out.append(bits & 0xFF)
            bits >>= 8
            nbits -= 8
    if nbits:
        out.append(bits & 0xFF)
    return bytes(out)


def deliver_pdu(sender, text, ucs2=False, concat=None, smsc="+4917100000", when=None):
    """An SMS-DELIVER (with the service centre in front, as +CMGR gives it). concat:
    (reference, total, sequence) for an 8-bit concatenation header."""
    when = when or time.gmtime()
    first = 0x04 | (0x40 if concat else 0)  # SMS-DELIVER, no more messages; UDHI
    udh = b""
    if concat:
        udh = bytes([0x05, 0x00, 0x03, concat[0], concat[1], concat[2]])
    if ucs2:
        body = text.encode("utf-16-be")
        ud = udh + body
        dcs, udl = 0x08, len(ud)
    else:
        values = septets(text)
        if udh:
            # The septets start on a septet boundary after the header: fill bits first.
            fill = (7 - (len(udh) * 8) % 7) % 7
            ud = udh + pack7(values, fill)
            udl = (len(udh) * 8 + fill) // 7 + len(values)
        else:
            ud = pack7(values)
            udl = len(values)
        dcs = 0x00
    return (smsc_field(smsc) + "%02X" % first + address(sender) + "00" + "%02X" % dcs +
            timestamp(when) + "%02X" % udl + binascii.hexlify(ud).decode().upper())


def status_report_pdu(receiver, reference, status=0, smsc="+4917100000", when=None):
    """An SMS-STATUS-REPORT for the part with message reference `reference`."""
    when = when or time.gmtime()
    return (smsc_field(smsc) + "06" + "%02X" % reference + address(receiver) + timestamp(when) +
            timestamp(when) + "%02X" % status)


# ---- The modem --------------------------------------------------------------------------

class AtModem:
    """A modem on a pseudo-terminal. Every command line is recorded (self.commands), every
    PDU sent (self.sent, hex)."""

    def __init__(self, link=None):
        """`link`: a symbolic link to the terminal, made again when the modem is plugged in
        again (as /dev/serial/by-id names a USB modem's port)."""
        self.link = link
        self.lock = threading.Lock()
        self.master = self.slave = None
        self.plug()
        self.commands = []
        self.sent = []
        self.deleted = []
        self.store = {}      # index -> [status, pdu hex] (0 unread, 1 read)
        self.next_ref = 1
        self.echo = True
        self.muted = False
        self.mute_on = None      # a command prefix: the modem falls silent when it comes
        self.muted_at = None     # time.monotonic() of the silence, and on which command
        self.muted_on = None
        self.cmgs_delay = 0.0    # seconds before the answer to a sent PDU
        self.own_number = "+4917011112222"  # AT+CNUM; None: the SIM tells none
        self.pin = None          # the SIM asks for this PIN (AT+CPIN?) until it is entered
        self.pin_tries = []      # the PINs entered
        self.puk = False         # three wrong PINs: the SIM asks for its PUK
        self.cnmi = None
        self.phonebook = {}  # index -> (number, type, name)
        self.memory = "SM"   # the phonebook AT+CPBS chose: SM, or ON (the own number)
        self.ussd_answer = None
        self.buffer = b""
        self.pdu_length = None  # waiting for a PDU after AT+CMGS=
        self.running = True
        self.thread = threading.Thread(target=self.loop, daemon=True)
        self.thread.start()

    def close(self):
        self.running = False
        self.thread.join()
        self.unplug()

    def plug(self):
        """A new terminal (and the link pointing to it)."""
        master, slave = pty.openpty()
        tty.setraw(slave)
        with self.lock:
            self.master, self.slave = master, slave
            self.device = os.ttyname(slave)
            self.buffer = b""
            self.pdu_length = None
            self.echo = True
        if self.link:
            tmp = self.link + ".new"
            if os.path.lexists(tmp):
                os.unlink(tmp)
            os.symlink(self.device, tmp)
            os.replace(tmp, self.link)

    def unplug(self):
        """The terminal goes away: whoever has it open reads an error from then on."""
        with self.lock:
            for fd in (self.master, self.slave):
                if fd is not None:
                    os.close(fd)
            self.master = self.slave = None

    # What the test does with it.
    def deliver(self, pdu):
        """A message arrives: kept in the SIM store, and +CMTI tells."""
        with self.lock:
            index = 1
            while index in self.store:
                index += 1
            self.store[index] = [0, pdu]
        self.unsolicited('+CMTI: "SM",%d' % index)
        return index

    def report(self, pdu):
        """A status report arrives, handed over in +CDS (not kept)."""
        self.unsolicited("+CDS: %d\r\n%s" % (len(pdu) // 2 - int(pdu[:2], 16) - 1, pdu))

    def mute(self, muted=True, on=None):
        """Stops answering now, or (`on`, a command prefix such as "AT+CMGL") when that
        command comes; mute(False) answers again."""
        with self.lock:
            if on is not None and muted:
                self.mute_on = on.upper()
                return
            self.mute_on = None
            self.muted = muted
            self.muted_at = time.monotonic() if muted else None
            self.muted_on = None
            self.buffer = b""
            self.pdu_length = None

    def unsolicited(self, text):
        self.write("\r\n" + text + "\r\n")

    def write(self, text):
        if isinstance(text, str):
            text = text.encode("latin-1" if all(ord(c) < 256 for c in text) else "utf-8")
        try:
            if self.master is not None:
                os.write(self.master, text)
        except OSError:
            pass

    # The line discipline.
    def loop(self):
        while self.running:
            master = self.master
            if master is None:
                time.sleep(0.02)
                continue
            try:
                r, _, _ = select.select([master], [], [], 0.05)
                if not r:
                    continue
                data = os.read(master, 4096)
            except (OSError, ValueError):
                time.sleep(0.02)
                continue
            with self.lock:
                if master != self.master:
                    continue
                if self.muted:
                    continue
                self.buffer += data
                self.process()

    def process(self):
        while True:
            if self.pdu_length is not None:
                end = self.buffer.find(b"\x1a")
                esc = self.buffer.find(b"\x1b")
                if esc >= 0 and (end < 0 or esc < end):
                    self.buffer = self.buffer[esc + 1:]
                    self.pdu_length = None
                    self.write("\r\nOK\r\n")
                    continue
                if end < 0:
                    return
                pdu = self.buffer[:end].decode("ascii", "replace").strip()
                self.buffer = self.buffer[end + 1:]
                self.pdu_length = None
                if self.echo:
                    self.write(pdu + "\x1a")
                self.sent.append(pdu)
                ref = self.next_ref
                self.next_ref = self.next_ref % 255 + 1
                answer = "\r\n+CMGS: %d\r\n\r\nOK\r\n" % ref
                if self.cmgs_delay > 0:  # the network takes its time
                    threading.Timer(self.cmgs_delay, self.write, [answer]).start()
                else:
                    self.write(answer)
                continue
            end = self.buffer.find(b"\r")
            if end < 0:
                return
            line = self.buffer[:end].decode("latin-1").strip("\n\x1a\x1b ")
            self.buffer = self.buffer[end + 1:]
            if not line:
                continue
            if self.mute_on and line.upper().startswith(self.mute_on):
                # Silent from this command on: it is never answered.
                self.muted, self.muted_at, self.muted_on = True, time.monotonic(), line
                self.mute_on = None
                self.buffer = b""
                return
            self.commands.append(line)
            if self.echo:
                self.write(line + "\r")
            self.answer(line)

    def answer(self, line):
        up = line.upper()
        if up.startswith("AT+CMGS="):
            self.pdu_length = int(up[8:])
            self.write("\r\n> ")
            return
        reply = self.reply(up, line)
        if reply is None:
            self.write("\r\nERROR\r\n")
        else:
            self.write("".join("\r\n" + r for r in reply) + "\r\nOK\r\n")

    def reply(self, up, line):
        """The lines before OK, or None for ERROR."""
        if up in ("AT", "ATZ", "AT&F", "ATQ0", "ATV1", "AT+CMEE=1", "AT+CMEE=2", "AT&C1"):
            return []
        if up in ("ATE0", "ATE1"):
            self.echo = up == "ATE1"
            return []
        table = {
            "AT+CGMI": ["Nuvtest"], "AT+GMI": ["Nuvtest"],
            "AT+CGMM": ["AT modem of the tests"], "AT+GMM": ["AT modem of the tests"],
            "AT+CGMR": ["1.0"], "AT+GMR": ["1.0"],
            "AT+CGSN": ["490154203237518"], "AT+GSN": ["490154203237518"],
            "AT+CIMI": ["262019876543210"],
            "AT+CSCS=?": ['+CSCS: ("GSM","UCS2","IRA")'],
            "AT+CSCS?": ['+CSCS: "GSM"'],
            "AT+CMGF=?": ["+CMGF: (0,1)"],
            "AT+CMGF=0": [],
            "AT+CSCA?": ['+CSCA: "+4917100000",145'],
            "AT+CSQ": ["+CSQ: 20,99"],
            "AT+CREG?": ["+CREG: 0,1"], "AT+CREG=1": [], "AT+CREG=2": [], "AT+CREG=0": [],
            "AT+CGATT?": ["+CGATT: 1"],
            "AT+CGREG?": ["+CGREG: 0,1"], "AT+CGREG=2": [], "AT+CGREG=1": [], "AT+CGREG=0": [],
            "AT+CPMS=?": ['+CPMS: ("SM"),("SM"),("SM")'],
            "AT+CPBS=?": ['+CPBS: ("SM","ON")'],
            "AT+CPBR=?": ["+CPBR: (1-100),20,14"],
            "AT+CUSD=?": ["+CUSD: (0-2)"],
            "AT+CNMI=?": ["+CNMI: (0-2),(0-3),(0-3),(0-2),(0,1)"],
            "AT+CSMS?": ["+CSMS: 0,1,1,1"],
            "AT+CSMS=?": ["+CSMS: (0,1)"],
            "AT+CMGL=?": ["+CMGL: (0-4)"],
            "AT+CLIP=1": [], "AT+CLIP=0": [], "AT+CRC=1": [], "AT+CRC=0": [],
            "AT+CCWA=1": [], "AT+CCWA=0": [],
            "AT+CFUN=1": [], "AT+CFUN?": ["+CFUN: 1"],
        }
        if up in table:
            return table[up]
        if up == "AT+CNUM":
            if not self.own_number:
                return []
            return ['+CNUM: "Own","%s",%d' % (self.own_number, 145 if self.own_number.startswith("+") else 129)]
        if up == "AT+CPIN?":
            return ["+CPIN: " + ("SIM PUK" if self.puk else "SIM PIN" if self.pin else "READY")]
        if up.startswith("AT+CPIN="):
            code = line[8:].split(",")[0].strip('"')
            self.pin_tries.append(code)
            if self.puk or not self.pin:
                return None
            if code != self.pin:
                if len(self.pin_tries) >= 3:
                    self.puk = True
                return None
            self.pin = None
            return []
        if up.startswith("AT+CSCS="):
            return []
        if up.startswith("AT+COPS=3,"):
            self.cops_format = up[10:]
            return []
        if up == "AT+COPS?":
            numeric = getattr(self, "cops_format", "0") == "2"
            return ['+COPS: 0,%s,"%s"' % ("2" if numeric else "0", "26201" if numeric else "Nuvnet")]
        if up.startswith("AT+CSCA="):
            return []
        if up.startswith("AT+CPMS?"):
            return ['+CPMS: "SM",%d,30,"SM",%d,30,"SM",%d,30' % ((len(self.store),) * 3)]
        if up.startswith("AT+CPMS="):
            n = len(self.store)
            return ["+CPMS: %d,30,%d,30,%d,30" % (n, n, n)]
        if up.startswith("AT+CNMI="):
            self.cnmi = up[8:]
            return []
        if up.startswith("AT+CSMP"):
            return []
        if up.startswith("AT+CMGL="):
            out = []
            for index in sorted(self.store):
                status, pdu = self.store[index]
                out += ["+CMGL: %d,%d,,%d" % (index, status, len(pdu) // 2 - int(pdu[:2], 16) - 1),
                        pdu]
                self.store[index][0] = 1
            return out
        if up.startswith("AT+CMGR="):
            index = int(up[8:])
            if index not in self.store:
                return []  # an empty slot
            status, pdu = self.store[index]
            self.store[index][0] = 1
            return ["+CMGR: %d,,%d" % (status, len(pdu) // 2 - int(pdu[:2], 16) - 1), pdu]
        if up.startswith("AT+CMGD="):
            index = int(up[8:].split(",")[0])
            self.store.pop(index, None)
            self.deleted.append(index)
            return []
        if up == "AT+CPBS?":
            return ['+CPBS: "%s",%d,%d' % (self.memory, len(self.book()), 100 if self.memory == "SM" else 1)]
        if up.startswith("AT+CPBS="):
            memory = up[8:].strip('"')
            if memory not in ("SM", "ON"):
                return None
            self.memory = memory
            return []
        if up.startswith("AT+CPBR="):
            first, _, last = up[8:].partition(",")
            out = []
            for i in range(int(first), int(last or first) + 1):
                if i in self.book():
                    number, kind, name = self.book()[i]
                    out.append('+CPBR: %d,"%s",%d,"%s"' % (i, number, kind, name))
            return out
        if up.startswith("AT+CPBW="):
            fields = line[8:].split(",")
            index = int(fields[0]) if fields[0] else 1 + max(self.phonebook, default=0)
            if len(fields) == 1:
                self.phonebook.pop(index, None)
            else:
                self.phonebook[index] = (fields[1].strip('"'), int(fields[2] or 129),
                                         fields[3].strip('"') if len(fields) > 3 else "")
            return []
        if up.startswith("AT+CUSD="):
            fields = line[8:].split(",")
            if fields[0] == "2":
                return []
            if len(fields) > 1:
                code = fields[1].strip('"')
                answer = self.ussd_answer or ("Answer to " + code)
                threading.Timer(0.05, self.unsolicited,
                                ['+CUSD: 0,"%s",15' % answer]).start()
            return []
        return None

    def book(self):
        """The entries of the chosen phonebook: ON holds the subscriber number."""
        if self.memory == "ON":
            if not self.own_number:
                return {}
            return {1: (self.own_number, 145 if self.own_number.startswith("+") else 129, "Own")}
        return self.phonebook


# ---- The tests --------------------------------------------------------------------------

BUILD = os.environ.get("NUVWMS_BUILD_DIR", ".")
EMULATOR = os.environ.get("NUVWMS_EMULATOR", "").split()
HAS_GAMMU = True


def tool(name):
    return os.path.join(BUILD, "tools", name)


def wait_for(done, limit=60.0):
    """Polls `done` every 20 ms; False when it still does not hold after `limit` seconds, a
    limit that only catches a hang."""
    end = time.monotonic() + limit
    while not done():
        if time.monotonic() > end:
            return False
        time.sleep(0.02)
    return True


class ModemTest(unittest.TestCase):
    """nuv-simd --gammurc on the scripted modem, in a device root of its own: one modem and
    one service for the tests of a class (libgammu's AT driver writes a byte a millisecond
    and takes seconds to connect: each class is a ctest test of its own, run in parallel)."""

    @classmethod
    def setUpClass(cls):
        cls.simd = None
        cls.output = []
        cls.root = None
        if not HAS_GAMMU:
            raise unittest.SkipTest("nuv-simd is built without libgammu (NUVWMS_GAMMU)")
        if gammu is None:
            raise RuntimeError("python3-gammu is not installed (scripts/install-deps.sh installs it)")
        cls.root = tempfile.mkdtemp(prefix="nuvwms-at.")
        cls.modem = AtModem(os.path.join(cls.root, "ttyModem"))
        cls.prepare_modem(cls.modem)
        cls.rc = os.path.join(cls.root, "gammurc")
        with open(cls.rc, "w") as f:
            f.write("[gammu]\ndevice = %s\nconnection = at\n" % cls.modem.link)
        args = EMULATOR + [tool("nuv-simd"), "--root", cls.root, "--latency-ms", "5",
                           "--gammurc", cls.rc, "--modem-poll-ms", "50"] + cls.simd_args(cls.root)
        cls.simd = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)

        def read():
            for line in cls.simd.stdout:
                cls.output.append(line.decode("utf-8", "replace"))
        threading.Thread(target=read, daemon=True).start()
        if not wait_for(lambda: any("listening on" in l for l in list(cls.output))):
            raise RuntimeError("nuv-simd did not start:\n" + "".join(cls.output))

    @classmethod
    def prepare_modem(cls, modem):
        """The modem as the tests of the class want it before nuv-simd starts."""

    @classmethod
    def simd_args(cls, root):
        """More of nuv-simd's options."""
        return []

    def modem_status(self):
        """modem.json as the service wrote it (None when it is not there)."""
        try:
            with open(os.path.join(self.root, "var/lib/nuv-simd/modem.json")) as f:
                return json.load(f)
        except (OSError, ValueError):
            return None

    @classmethod
    def tearDownClass(cls):
        if cls.simd is not None:
            cls.simd.send_signal(signal.SIGTERM)
            try:
                status = cls.simd.wait(60)
            except subprocess.TimeoutExpired:
                cls.simd.kill()
                status = cls.simd.wait()
            cls.simd.stdout.close()
            cls.modem.close()
            if status != 0:
                raise RuntimeError("nuv-simd ended with %s:\n%s" % (status, "".join(cls.output)))
        if cls.root:
            shutil.rmtree(cls.root, ignore_errors=True)

    def setUp(self):
        self.assertTrue(self.ready(True), self.log())

    def log(self):
        return "".join(self.output) + "\ncommands: %r" % self.modem.commands[-40:]

    def ctl(self, *args, status=0):
        r = subprocess.run(EMULATOR + [tool("nuvctl"), "--root", self.root, "--timeout", "60",
                                       "--json"] + list(args), capture_output=True)
        self.assertEqual(r.returncode, status, r.stderr.decode() + r.stdout.decode())
        return json.loads(r.stdout)

    def ready(self, want, limit=60.0):
        def check():
            r = subprocess.run(EMULATOR + [tool("nuvctl"), "--root", self.root, "--json",
                                           "status"], capture_output=True)
            try:
                j = json.loads(r.stdout)
            except ValueError:
                return False
            return j["sms"].get("ready") == want and j["phonebook"].get("ready") == want
        return wait_for(check, limit)

    def decoded(self, pdus):
        """PDUs as AT+CMGS took them (the service centre field in front), decoded by
        python3-gammu. Its 7-bit decoding runs on past the text by the septets that the
        extension table's escapes took: the text ends at the first NUL."""
        out = []
        for p in pdus:
            d = gammu.DecodePDU(binascii.unhexlify(p))
            d["Text"] = d["Text"].split("\x00")[0]
            out.append(d)
        return out


def submit_fields(pdu):
    """First octet and relative validity of an SMS-SUBMIT (after the service centre field)."""
    b = binascii.unhexlify(pdu)
    at = 1 + b[0]
    first = b[at]
    digits = b[at + 2]
    at += 3 + 1 + (digits + 1) // 2  # MR, DA length, DA type, DA digits
    at += 2                          # PID, DCS
    validity = b[at] if first & 0x18 == 0x10 else None
    return first, validity


class Sends(ModemTest):
    CASES = [
        # name, text, parts, coding
        ("single 7-bit", "Hello over AT", 1, "Default_No_Compression"),
        ("extension table", "{x} [y] ~|\\^ €", 1, "Default_No_Compression"),
        ("multi-part 7-bit", "0123456789" * 20, 2, "Default_No_Compression"),
        ("multi-part UCS-2", "Привет из Львова, " * 5, 2, "Unicode_No_Compression"),
        ("beyond U+FFFF", "Mond \U0001F319 und \U0001F600 " * 6, 2, "Unicode_No_Compression"),
    ]

    def test_each_part_decodes_to_the_text_number_and_header(self):
        for name, text, parts, coding in self.CASES:
            with self.subTest(name):
                before = len(self.modem.sent)
                out = self.ctl("sms", "send", "--to", "+4917099001", "--text", text)
                self.assertEqual((out["success"], out["failure"]), (1, 0), out)
                sent = self.decoded(self.modem.sent[before:])
                self.assertEqual(len(sent), parts)
                joined = ""
                refs = set()
                for i, d in enumerate(sent):
                    self.assertEqual(d["Type"], "Submit")
                    self.assertEqual(d["Number"], "+4917099001")
                    self.assertEqual(d["Coding"], coding)
                    if parts > 1:
                        self.assertEqual(d["UDH"]["Type"], "ConcatenatedMessages")
                        self.assertEqual((d["UDH"]["PartNumber"], d["UDH"]["AllParts"]),
                                         (i + 1, parts))
                        refs.add(d["UDH"]["ID8bit"] if d["UDH"]["ID8bit"] >= 0 else d["UDH"]["ID16bit"])
                    else:
                        self.assertEqual(d["UDH"]["Type"], "NoUDH")
                    joined += d["Text"]
                if parts > 1:
                    self.assertEqual(len(refs), 1)  # one reference for all the parts
                self.assertEqual(joined, text)

    def test_the_settings_reach_the_pdu(self):
        """Status-report request and validity as set with nuvctl sms settings."""
        for report, validity, code in (("on", "1d", 167), ("off", "1w", 173), ("on", "30m", 5)):
            with self.subTest(report=report, validity=validity):
                self.ctl("sms", "settings", "--report", report, "--validity", validity)
                before = len(self.modem.sent)
                self.ctl("sms", "send", "--to", "+4917099002", "--text", "settings")
                (pdu,) = self.modem.sent[before:]
                (d,) = self.decoded([pdu])
                self.assertEqual((d["Type"], d["Text"]), ("Submit", "settings"))
                # The first octet: TP-SRR (0x20), TP-VPF relative (0x10).
                first, vp = submit_fields(pdu)
                self.assertEqual(bool(first & 0x20), report == "on", pdu)
                self.assertEqual(first & 0x18, 0x10, pdu)
                self.assertEqual(vp, code, pdu)
        self.ctl("sms", "settings", "--report", "off", "--validity", "1d")


class Indications(ModemTest):
    def test_cmti_stores_the_message_and_deletes_it_from_the_modem(self):
        index = self.modem.deliver(deliver_pdu("+4917012345", "Hello {AT} €"))
        self.assertTrue(wait_for(lambda: index in self.modem.deleted), self.log())
        (m,) = [m for m in self.ctl("sms", "list")["messages"] if m["number"] == "+4917012345"]
        self.assertEqual((m["number"], m["text"], m["store"], m["status"]),
                         ("+4917012345", "Hello {AT} €", "device", "unread"))

    def test_multi_part_ucs2_arrives_joined(self):
        text = "Grüße, Привет! " * 10
        chunks = [text[i:i + 67] for i in range(0, len(text), 67)]
        for seq in reversed(range(len(chunks))):  # last part first
            self.modem.deliver(deliver_pdu("+4917012346", chunks[seq], ucs2=True,
                                           concat=(0x42, len(chunks), seq + 1)))
        self.assertTrue(wait_for(lambda: not self.modem.store), self.log())
        (m,) = [m for m in self.ctl("sms", "list")["messages"] if m["number"] == "+4917012346"]
        self.assertEqual((m["text"], m["parts"], m["complete"]), (text, len(chunks), True))

    def test_cds_stores_the_status_report(self):
        self.ctl("sms", "settings", "--report", "on")
        self.addCleanup(self.ctl, "sms", "settings", "--report", "off")
        self.ctl("sms", "send", "--to", "+4917099003", "--text", "report back")
        ref = self.modem.next_ref - 1
        self.modem.report(status_report_pdu("+4917099003", ref))
        reports = []

        def have():
            reports[:] = self.ctl("sms", "reports").get("reports", [])
            return bool(reports)
        self.assertTrue(wait_for(have), self.log())
        self.assertEqual(reports[0]["number"], "+4917099003", reports)


class Unplugged(ModemTest):
    def test_a_modem_that_goes_away_makes_the_services_not_ready_until_it_is_back(self):
        self.modem.unplug()
        self.assertTrue(self.ready(False), self.log())
        self.ctl("sms", "send", "--to", "+4917099004", "--text", "no modem", status=1)
        self.modem.plug()
        self.assertTrue(self.ready(True), self.log())
        out = self.ctl("sms", "send", "--to", "+4917099004", "--text", "after the gap")
        self.assertEqual(out["success"], 1, out)
        (d,) = self.decoded(self.modem.sent[-1:])
        self.assertEqual((d["Number"], d["Text"]), ("+4917099004", "after the gap"))


# nuv-simd bounds every call to the modem by 15 s (10 s for one command): a silent modem
# is noticed within that, whatever command waits. The tests' limit only catches a hang
# or a bound gone astray (libgammu left alone takes 44 s to over 8 minutes).
NOTICED_WITHIN = 30.0


class Silent(ModemTest):
    # Where in the scan cycle the silence lands: on the SIM's state, on the message
    # store's selection (GSM_GetNextSMS sends it twice when it fails), on the listing,
    # and between the commands.
    MOMENTS = [("on AT+CPIN?", "AT+CPIN?", None), ("on AT+CPMS", "AT+CPMS=", None),
               ("on AT+CMGL", "AT+CMGL", None), ("0.3 s after the last answer", None, 0.3)]

    def go_silent(self, on, delay):
        if on:
            self.modem.mute(on=on)
            self.assertTrue(wait_for(lambda: self.modem.muted, 30.0), self.log())
        else:
            time.sleep(delay)
            self.modem.mute()

    def test_a_silent_modem_is_noticed_within_the_bound_whatever_command_waits(self):
        for name, on, delay in self.MOMENTS:
            with self.subTest(name):
                self.go_silent(on, delay)
                if on == "AT+CMGL":
                    # Meanwhile the device's phonebook, which needs no modem, gets its
                    # outcome (written, or refused while the service holds the modem not
                    # ready), never "no outcome".
                    r = subprocess.run(EMULATOR + [tool("nuvctl"), "--root", self.root, "--timeout", "60",
                                                   "pbm", "add", "--store", "device", "--name", "Quiet",
                                                   "--number", "+4917055501"], capture_output=True)
                    self.assertIn(r.returncode, (0, 1), r.stderr)
                    self.assertNotIn(b"no outcome", r.stderr)
                self.assertTrue(self.ready(False, limit=NOTICED_WITHIN), self.log())
                noticed = time.monotonic() - self.modem.muted_at
                print("silent %s (%s): noticed after %.1f s" % (name, self.modem.muted_on, noticed),
                      file=sys.stderr)
                if on == "AT+CMGL":
                    # A send needs the modem: it fails, and the log says why.
                    self.ctl("sms", "send", "--to", "+4917099005", "--text", "into the silence", status=1)
                    self.assertTrue(any("no answer within" in l for l in self.output), self.log())
                self.modem.mute(False)
                answering = time.monotonic()
                self.assertTrue(self.ready(True), self.log())
                print("  ready again %.1f s after the silence ended" % (time.monotonic() - answering),
                      file=sys.stderr)
        out = self.ctl("sms", "send", "--to", "+4917099005", "--text", "answering again")
        self.assertEqual(out["success"], 1, out)
        (d,) = self.decoded(self.modem.sent[-1:])
        self.assertEqual(d["Text"], "answering again")


class SilentStop(ModemTest):
    def test_sigterm_ends_the_service_at_once_while_the_modem_is_silent(self):
        self.modem.mute(on="AT+CMGL")
        self.assertTrue(wait_for(lambda: self.modem.muted, 30.0), self.log())
        time.sleep(0.5)  # a call waits for the silent modem
        start = time.monotonic()
        self.simd.send_signal(signal.SIGTERM)
        status = self.simd.wait(60)
        took = time.monotonic() - start
        print("SIGTERM with a silent modem: ended after %.2f s" % took, file=sys.stderr)
        self.assertEqual(status, 0, self.log())
        self.assertLess(took, 5.0, self.log())  # 2 s is the goal; this catches the old minutes
        self.assertTrue(any("stopping on SIGTERM" in l for l in self.output), self.log())


def write_pin_file(root, pin, mode=0o600):
    path = os.path.join(root, "pin-%o" % mode)
    with open(path, "w") as f:
        f.write(pin + "\n")
    os.chmod(path, mode)
    return path


class Identity(ModemTest):
    """A SIM that asks for its PIN, the PIN in --pin-file; the modem's own number."""

    @classmethod
    def prepare_modem(cls, modem):
        modem.pin = "4711"

    @classmethod
    def simd_args(cls, root):
        return ["--pin-file", write_pin_file(root, "4711")]

    def test_the_pin_is_entered_once_and_the_status_tells_the_modem(self):
        self.assertEqual(self.modem.pin_tries, ["4711"])
        st = {}

        def have():
            st.update(self.modem_status() or {})
            return st.get("operator") is not None
        self.assertTrue(wait_for(have), st)
        expect = {"network": "modem", "manufacturer": "Nuvtest", "model": "AT modem of the tests",
                  "firmware": "1.0", "imei": "490154203237518", "operator": "Nuvnet",
                  "registration": "home", "sim": "ready", "own_number": "+4917011112222"}
        self.assertEqual({k: st.get(k) for k in expect}, expect, st)
        self.assertIsInstance(st["signal_percent"], int)
        self.assertEqual(st["sim_phonebook"]["state"], "read", st)
        mode = os.stat(os.path.join(self.root, "var/lib/nuv-simd/modem.json")).st_mode & 0o777
        self.assertEqual(mode, 0o640)
        # Never the simulated network's default number.
        self.assertFalse(any("+15550100" in l for l in self.output), self.log())

    def test_the_sim_phonebook_reports_its_progress_and_end(self):
        for i in range(1, 61):
            self.modem.phonebook[i] = ("+49170%05d" % i, 145, "N%d" % i)
        self.ctl("pbm", "list", "--store", "sim")  # the service's copy, as it was
        # A start command reads the SIM phonebook again: modem.json tells when it is whole.
        states = []

        def whole():
            st = self.modem_status() or {}
            states.append(st.get("sim_phonebook"))
            return st.get("sim_phonebook", {}).get("read") == 60
        self.modem.unplug()
        self.assertTrue(self.ready(False), self.log())
        self.modem.plug()
        self.assertTrue(wait_for(whole), states[-5:])
        self.assertEqual(states[-1], {"state": "read", "read": 60, "total": 60})


class PinAsked(ModemTest):
    """A SIM that asks for its PIN, and no --pin-file: the status says what it waits for."""

    @classmethod
    def prepare_modem(cls, modem):
        modem.pin = "4711"

    def setUp(self):
        pass  # the services never become ready

    def test_the_status_says_the_sim_wants_its_pin_and_none_is_tried(self):
        self.assertTrue(wait_for(lambda: (self.modem_status() or {}).get("sim") == "SIM PIN required"),
                        self.log())
        self.assertTrue(any("SIM: SIM PIN required" in l for l in self.output), self.log())
        self.assertFalse(self.ready(True, limit=0.5))
        self.assertEqual(self.modem.pin_tries, [])


class PinRefused(ModemTest):
    """A PIN the SIM refuses is never tried again by the service (the SIM locks after three)."""

    @classmethod
    def prepare_modem(cls, modem):
        modem.pin = "4711"

    @classmethod
    def simd_args(cls, root):
        return ["--pin-file", write_pin_file(root, "1111")]

    def setUp(self):
        pass  # the services never become ready

    def test_a_refused_pin_is_told_and_never_entered_again(self):
        self.assertTrue(wait_for(lambda: (self.modem_status() or {}).get("sim") == "PIN refused"),
                        self.log())
        asked = sum(1 for c in self.modem.commands if c.upper() == "AT+CPIN?")
        self.assertTrue(wait_for(lambda: sum(1 for c in self.modem.commands
                                             if c.upper() == "AT+CPIN?") >= asked + 5), self.log())
        self.assertEqual(self.modem.pin_tries, ["1111"])
        self.assertFalse(self.ready(True, limit=0.5))
        self.assertTrue(any("refused the PIN" in l for l in self.output), self.log())

    def test_a_pin_file_others_may_read_is_refused(self):
        path = write_pin_file(self.root, "4711", 0o644)
        r = subprocess.run(EMULATOR + [tool("nuv-simd"), "--root", self.root + "/other", "--gammurc",
                                       self.rc, "--pin-file", path], capture_output=True, timeout=60)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn(b"owner only", r.stderr)


class SlowSend(ModemTest):
    @classmethod
    def prepare_modem(cls, modem):
        modem.cmgs_delay = 5.0  # the network takes 5 s to accept each part

    def test_the_device_phonebook_is_answered_while_a_send_waits_for_the_network(self):
        result = {}

        def send():
            start = time.monotonic()
            result["send"] = self.ctl("sms", "send", "--to", "+4917099006", "--text", "slow network")
            result["send_s"] = time.monotonic() - start
        sender = threading.Thread(target=send)
        sender.start()
        self.assertTrue(wait_for(lambda: self.modem.sent), self.log())
        start = time.monotonic()
        self.ctl("pbm", "add", "--store", "device", "--name", "Meanwhile", "--number", "+4917055502")
        took = time.monotonic() - start
        sender.join()
        print("a send the network takes %.1f s over: pbm add (device) answered after %.2f s"
              % (result["send_s"], took), file=sys.stderr)
        self.assertEqual(result["send"]["success"], 1, result)


class Ussd(ModemTest):
    def test_dial_gets_the_networks_answer(self):
        self.modem.ussd_answer = "Balance 5.00 EUR"
        out = self.ctl("ussd", "dial", "*100#")
        self.assertEqual(out["text"], "Balance 5.00 EUR", out)
        self.assertTrue(any(c.upper().startswith("AT+CUSD=1") for c in self.modem.commands))


def serve():
    modem = AtModem()
    rc = os.path.abspath("at-modem.gammurc")
    with open(rc, "w") as f:
        f.write("[gammu]\ndevice = %s\nconnection = at\n" % modem.device)
    print("modem on %s; gammurc %s (Ctrl-C ends)" % (modem.device, rc), flush=True)
    seen = 0
    try:
        while True:
            time.sleep(0.2)
            while seen < len(modem.commands):
                print("<", modem.commands[seen], flush=True)
                seen += 1
    except KeyboardInterrupt:
        pass
    for pdu in modem.sent:
        print("sent", pdu)


if __name__ == "__main__":
    if "--serve" in sys.argv:
        serve()
        sys.exit(0)
    if "--simd-has-gammu" in sys.argv:
        at = sys.argv.index("--simd-has-gammu")
        HAS_GAMMU = sys.argv[at + 1] not in ("0", "OFF", "")
        del sys.argv[at:at + 2]
    result = unittest.main(exit=False, verbosity=2).result
    if not result.wasSuccessful():
        sys.exit(1)
    sys.exit(SKIP if result.skipped and len(result.skipped) == result.testsRun else 0)
