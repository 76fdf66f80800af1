#!/usr/bin/env python3
"""nuv-web's page in a real browser (Debian's Chromium, headless) against the simulator:
the login, a message to the own number arriving by the event stream, multi-part
messages, the SIM phonebook's limits, a USSD menu, hostile texts shown as text, and every
view on a phone's screen and after the services went away. Each test keeps screenshots
in NUVWMS_ARTIFACTS."""

import sys
import os

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

OWN = "+15550100"


def keys():
    from selenium.webdriver.common.keys import Keys
    return Keys


class LoginSendReceive(harness.PageTest):
    """By the keyboard alone: a wrong password, the login, a message composed with the
    counter's truth and sent to the own number, its outcome, and its arrival in the
    inbox through the event stream (the page is not reloaded)."""

    def test_send_to_own_number(self):
        K = keys()
        d = self.driver
        d.get(self.device.url)
        self.wait(lambda _: d.switch_to.active_element.get_attribute("type") == "password", what="the password's focus")
        d.switch_to.active_element.send_keys("not the password", K.ENTER)
        self.wait_text(".form-error", "Wrong password")
        self.shot("login-wrong-password")
        d.switch_to.active_element.send_keys(self.device.PASSWORD, K.ENTER)
        self.wait(lambda _: self.js("return document.body.dataset.view") == "inbox", what="the inbox")
        self.wait_text(".state.empty", "No messages yet")
        self.shot("inbox-empty")
        self.wait(lambda _: self.js("return document.body.dataset.events") == "open", what="the event stream")
        self.js("window.__sameDocument = true")

        # The navigation by Tab and Enter: from the skip link to "Compose".
        self.js("document.querySelector('.skip').focus()")
        for _ in range(10):
            d.switch_to.active_element.send_keys(K.TAB)
            if d.switch_to.active_element.text.strip() == "Compose":
                break
        d.switch_to.active_element.send_keys(K.ENTER)
        self.wait(lambda _: self.js("return document.body.dataset.view") == "compose", what="the composer")
        self.wait(lambda _: d.switch_to.active_element.get_attribute("list") == "compose-contacts", what="the focus in To")

        # The counter, live: 7-bit with extension characters counted twice, then UCS-2
        # named by the character that forces it, and the parts as the service cuts them.
        d.switch_to.active_element.send_keys(OWN, K.ENTER)
        self.wait_text(".chips", OWN)
        for _ in range(4):   # past "Add" and the receiver's remove button to the message
            d.switch_to.active_element.send_keys(K.TAB)
            if d.switch_to.active_element.tag_name == "textarea":
                break
        self.assertEqual(d.switch_to.active_element.tag_name, "textarea")
        text = "Grüße {from} the page: " + "x" * 130     # 153 characters, 155 septets
        d.switch_to.active_element.send_keys(text)
        counter = self.one("#counter")
        self.wait(lambda _: "153 characters · GSM 7-bit · 155 septets (2 extension characters count twice)" in counter.text,
                  what="the 7-bit count")
        self.assertIn("1 part · 5 septets left", counter.text)
        d.switch_to.active_element.send_keys("€€€")   # 6 septets more: 161, two parts
        self.wait(lambda _: "161 septets" in counter.text and "2 parts" in counter.text, what="two parts")
        d.switch_to.active_element.send_keys("ж")
        self.wait(lambda _: "UCS-2 because of “ж” (U+0436)" in counter.text, what="the UCS-2 reason")
        self.assertIn("157 characters · UCS-2 · 157 units", counter.text)
        self.assertIn("3 parts", counter.text)
        self.shot("compose-counter-ucs2")
        for _ in range(4):
            d.switch_to.active_element.send_keys(K.BACKSPACE)
        self.wait(lambda _: "153 characters · GSM 7-bit" in counter.text, what="7-bit again")
        d.switch_to.active_element.send_keys("[]")
        self.wait(lambda _: "159 septets" in counter.text and "1 part · 1 septet left" in counter.text, what="159 septets")
        d.switch_to.active_element.send_keys("~")   # 161 septets: the ~ goes whole to part 2
        self.wait(lambda _: "161 septets" in counter.text and "2 parts · 145 septets left" in counter.text, what="two parts")
        text += "[]~"

        # The form's button, reached by Tab.
        d.switch_to.active_element.send_keys(K.TAB)
        self.assertEqual(d.switch_to.active_element.text, "Send")
        d.switch_to.active_element.send_keys(K.ENTER)
        outcome = self.wait_text(".outcome", "Sent to 1 receiver.")
        self.assertIn(f"{OWN}: sent", outcome.text)
        self.shot("compose-sent")

        # It comes back to the own number: the inbox shows it by the event stream.
        self.go("inbox")
        conv = self.wait_text(".conversations", OWN, 20)
        self.assertTrue(self.js("return window.__sameDocument === true"), "the page was reloaded")
        self.shot("inbox-conversation")
        link = [a for a in self.css(".conv a") if OWN in a.text][0]
        self.assertIn("unread", link.get_attribute("aria-label"))
        link.send_keys(K.ENTER)
        self.wait(lambda _: len(self.css(".thread .msg.in")) == 1, what="the received message")
        got = self.css(".thread .msg.in .text")[0]
        self.assertEqual(self.js("return arguments[0].textContent", got), text)
        self.assertIn("2 parts", self.css(".thread .msg.in .meta")[0].text)
        sent = self.css(".thread .msg.out .meta")[0].text
        self.assertIn("sent", sent)
        self.shot("thread")
        del conv
        self.no_errors()


class DeliveryReports(harness.PageTest):
    """The settings switch delivery reports on; a message sent then shows as delivered,
    one to a receiver the network refuses as failed."""

    def test_delivered_and_failed(self):
        self.login()
        self.go("settings")
        box = self.field("Ask for a delivery report of every message sent")
        self.assertFalse(box.is_selected())
        box.click()
        self.button("Save").click()
        self.wait_text("main", "delivery reports on")
        self.shot("settings-saved")

        for number, outcome in [(OWN, "Sent to 1 receiver."), ("+000123", "Sent to no receiver.")]:
            self.go(f"compose/{number.replace('+', '%2B')}")
            self.one("textarea").send_keys(f"Report for {number}")
            self.button("Send").click()
            self.wait_text(".outcome", outcome)
        self.assertIn("+000123: not sent", self.css(".outcome")[0].text)
        self.go("inbox/%2B15550100")
        self.wait_text(".msg.out .meta", "delivered", 20)
        self.shot("thread-delivered")
        self.go("inbox/%2B000123")
        self.wait_text(".msg.out .meta", "failed: not sent")
        self.no_errors()


class MultiPart(harness.PageTest):
    """A long message the network cut into parts reads joined; one with a part that
    never came is marked with the part that is missing."""

    def test_parts(self):
        long_text = "Ein langer Gruß {in Klammern}: " + " ".join(f"Wort{k}" for k in range(55))
        self.device.inject(long_text, sender="+4917011111")
        self.device.insert("+4917022222", ["first part, ", None, "third part."], 3)
        self.login()
        self.wait(lambda _: len(self.css(".conv")) == 2, what="two conversations")
        self.go("inbox/" + "%2B4917011111")
        body = self.wait(lambda _: (self.css(".thread .msg .text") or [None])[0], what="the joined message")
        self.assertEqual(self.js("return arguments[0].textContent", body), long_text)
        # As many parts as the page's counter says the network cuts it into.
        parts = self.driver.execute_async_script(
            "const done = arguments[1]; import('/gsm.js').then((g) => done(g.measure(arguments[0]).parts))", long_text)
        self.assertEqual(parts, 3)
        self.assertIn(f"{parts} parts", self.css(".msg .meta")[0].text)
        self.shot("thread-multipart")
        self.go("inbox/" + "%2B4917022222")
        meta = self.wait_text(".msg .meta", "incomplete")
        # Which part is missing, where the server tells which are there (parts_present).
        if self.js("return fetch('/api/messages').then(r => r.json()).then(j => 'parts_present' in j.messages[0])"):
            self.assertIn("incomplete: part 2 of 3 missing", meta.text)
        else:
            self.assertIn("incomplete: 2 of 3 parts received", meta.text)
        self.assertEqual(self.js("return arguments[0].textContent", self.css(".msg .text")[0]), "first part, third part.")
        self.shot("thread-incomplete")
        self.no_errors()


class PhonebookSimLimits(harness.PageTest):
    """A SIM entry whose name does not fit is explained (UCS-2 by a character outside
    the GSM alphabet, then 7-bit but too long) and not written; once it fits it is
    added, then edited the same way."""

    def set_field(self, label, value):
        f = self.field(label)
        f.clear()
        f.send_keys(value)
        return f

    def test_sim_entry(self):
        self.login()
        self.go("phonebook")
        self.button("SIM card").click()
        self.wait_text(".limits", "at most 250 entries")
        limits = self.css(".limits")[0].text
        self.assertIn("names of at most 14 bytes", limits)
        self.assertIn("numbers of at most 20 digits", limits)

        self.set_field("Name", "Łukasz Zoë")   # Ł is no GSM letter: UCS-2, 20 bytes
        self.set_field("Number", "+4917012345678")
        self.button("Add").click()
        err = self.wait_text(".form-error", "too long for the SIM")
        self.assertIn("it takes 20 bytes, at most 14", err.text)
        self.assertIn("“Ł”", err.text)
        self.assertIn("UCS-2", self.one(".field .hint.over").text)
        self.shot("phonebook-sim-too-long")
        self.assertEqual(self.css(".entries"), [], "an entry that does not fit was written")

        self.set_field("Name", "Lukasz Zoë")   # ë is no GSM letter either; 10 chars UCS-2: 20 bytes
        self.wait_text(".form-error", "20 bytes")
        self.set_field("Name", "Åsa Öberg")    # GSM letters: 9 bytes
        self.wait(lambda _: not any(e.text for e in self.css(".form-error")), what="the error gone")
        self.assertIn("9 of 14 bytes", self.css(".field .hint")[0].text)
        self.button("Add").click()
        row = self.wait_text(".entries tbody", "Åsa Öberg")
        self.assertIn("+4917012345678", row.text)

        self.button("Edit").click()
        self.wait_text("#entry-title", "Edit the entry")
        self.set_field("Name", "Åsa Öberg-Müllerß")   # 17 bytes, one a character
        self.button("Save").click()
        self.wait_text(".form-error", "it takes 17 bytes, at most 14.")
        self.set_field("Name", "Åsa Müller")
        self.button("Save").click()
        self.wait_text(".entries tbody", "Åsa Müller")
        self.assertNotIn("Öberg", self.css(".entries tbody")[0].text)
        self.assertEqual(len(self.css(".entries tbody tr")), 1)
        self.shot("phonebook-sim")

        # The name shows in the inbox for its number.
        self.device.inject("Hej!", sender="+4917012345678")
        self.go("inbox")
        self.wait_text(".conversations", "Åsa Müller")
        self.no_errors()


class UssdMenu(harness.PageTest):
    """A menu walked through: dial, two answers, the end; a second dialogue cancelled."""

    def test_menu(self):
        K = keys()
        self.login()
        self.go("ussd")
        code = self.field("Code to dial")
        code.send_keys("*123#", K.ENTER)
        self.wait(lambda _: len(self.css(".turn.net")) == 1, what="the menu")
        self.assertTrue(self.field("Your answer"))
        self.driver.switch_to.active_element.send_keys("2", K.ENTER)
        self.wait(lambda _: len(self.css(".turn.net")) == 2, what="the second menu")
        self.driver.switch_to.active_element.send_keys("1", K.ENTER)
        self.wait(lambda _: len(self.css(".turn.net")) == 3, what="the last answer")
        self.wait_text(".dialogue", "The dialogue ended.")
        self.assertTrue(self.field("Code to dial"))
        self.shot("ussd-dialogue")
        self.driver.switch_to.active_element.send_keys("*123#", K.ENTER)
        self.wait(lambda _: len(self.css(".turn.net")) == 4, what="the menu again")
        self.button("Cancel the dialogue").click()
        self.wait_text(".dialogue", "Cancelled.")
        self.assertTrue(self.field("Code to dial"))
        self.no_errors()


class HostileText(harness.PageTest):
    """Markup and script in a received text, a sender with a line feed and markup, a
    phonebook name with markup: each shown exactly as it arrived, nothing runs; a
    right-to-left text shows right to left."""

    def test_text_not_markup(self):
        evil = '<img src=x onerror="window.__pwned=1"><script>window.__pwned=2</script>&amp; <b>bold</b>'
        sender = "+4917033333\n<i>Bank</i>"
        arabic = "مرحبا بالعالم"
        self.device.inject(evil, sender="+4917044444")
        self.device.insert(sender, [arabic])
        self.login()
        self.wait(lambda _: len(self.css(".conv")) == 2, what="two conversations")
        previews = [self.js("return arguments[0].textContent", e) for e in self.css(".conv .preview")]
        self.assertIn(evil, previews)
        who = [self.js("return arguments[0].textContent", e) for e in self.css(".conv .who")]
        self.assertIn(sender, who)
        self.shot("inbox-hostile")
        self.go("inbox/" + "%2B4917044444")
        t = self.wait(lambda _: (self.css(".msg .text") or [None])[0], what="the message")
        self.assertEqual(self.js("return arguments[0].textContent", t), evil)
        self.assertEqual(self.css("main img, main script, main b"), [])
        self.go("inbox/" + __import__("urllib.parse").parse.quote(sender, safe=""))
        t = self.wait(lambda _: (self.css(".msg .text") or [None])[0], what="the right-to-left message")
        self.assertEqual(self.js("return arguments[0].textContent", t), arabic)
        self.assertEqual(self.js("return getComputedStyle(arguments[0]).direction", t), "rtl")
        h1 = self.js("return document.querySelector('h1').textContent")
        self.assertEqual(h1, sender)
        self.shot("thread-rtl-sender-with-line-feed")

        self.go("phonebook")
        self.field("Name").send_keys("<i>Eve</i> <img src=x onerror=window.__pwned=3>")
        self.field("Number").send_keys("+4917055555")
        self.button("Add").click()
        cell = self.wait_text(".entries tbody", "<i>Eve</i>")
        self.assertEqual(self.css("main i, main img"), [])
        del cell
        self.assertIsNone(self.js("return window.__pwned === undefined ? null : window.__pwned"))
        # The page's own code needs no eval and no inline script: a strict CSP holds it.
        csp = self.js("return fetch('/').then(r => r.headers.get('Content-Security-Policy'))")
        self.assertIn("script-src 'self'", csp)
        self.no_errors()


class ViewsOnAPhone(harness.PageTest):
    """Every view on a phone's screen (390 x 844), with content; then the services stop
    and the views say so instead of showing nothing."""

    def test_views(self):
        self.driver.set_window_size(390, 844)
        self.device.inject("Hi from a phone-sized screen", sender="+4917066666")
        self.login()
        self.wait(lambda _: self.css(".conv"), what="a conversation")
        for view in ["inbox", "compose", "phonebook", "ussd", "settings", "status"]:
            self.go(view)
            self.wait(lambda _: not self.css("main .state.loading"), what=f"the {view} loaded")
            width = self.js("return document.documentElement.scrollWidth")
            self.assertLessEqual(width, 390, f"{view} is wider than the screen")
            self.shot(f"phone-{view}")
        self.wait_text(".view-status", "running, ready")
        self.device.procs[0].terminate()
        self.device.procs[0].wait(10)
        self.button("Refresh").click()
        self.wait_text(".view-status", "not running")
        self.shot("status-services-stopped")
        self.go("ussd")
        self.field("Code to dial").send_keys("*100#", keys().ENTER)
        self.wait_text(".dialogue", "Failed:")
        self.assertIn("not running", self.css(".dialogue")[0].text)
        self.shot("ussd-not-running")


if __name__ == "__main__":
    harness.main()
