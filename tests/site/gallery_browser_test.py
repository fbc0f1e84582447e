#!/usr/bin/env python3
"""The gallery page as a user meets it, in headless Chromium driven by Selenium: cards with exact
sizes and the dates taken, whole-folder sorting, an even grid, two columns on a phone, dark mode, the header bar
with the cloud's name and Log out, the administrator's folder list with counts, an empty gallery
that takes a drop, an ended session mended in place (the viewer, a Download, a folder link),
and Delete with Undo. axe-core checks every state.

usage: gallery_browser_test.py KORVALE_EXECUTABLE
Environment: KORVALE_SCREENSHOTS=folder saves the README's screenshots of the gallery there.
"""
import os
import re
import subprocess
import urllib.error
import urllib.request

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select

import browsertest
from browsertest import sha256

USERS = ("admin\tusername\tpassword\temail\tnotify\r\n"
         "True\tadmin\tkelpo\tadmin@example.test\tFalse\r\n"
         "False\tguest\ttinsoyer\tguest@example.test\tFalse\r\n"
         "False\tnemo\tsquid\tnemo@example.test\tFalse\r\n")
# Characters that must be escaped on their way into the page head.
CLOUD = "Anna & Bo's <Cloud>"
WAIT = 30
PHONE = {"width": 390, "height": 844, "deviceScaleFactor": 3, "mobile": True}
# guest's originals, made in this order (so the gallery, newest first, shows them reversed):
# name, size in bytes, the size text its card shows.
ORIGINALS = (("bee.jpg", 538, "538 bytes"),
             ("cat.png", 3355443, "3.2 MB"),
             ("ant.jpg", 14 * 1024 + 100, "14 KB"))
BY_DATE = ["ant.jpg", "cat.png", "bee.jpg"]
BY_NAME = ["ant.jpg", "bee.jpg", "cat.png"]
BY_SIZE = ["cat.png", "ant.jpg", "bee.jpg"]
EXPIRED = "Your session has expired. Log in again to go on."
EMPTY = "No pictures yet. Drop pictures and videos here or choose them to upload."


def convert(*args):
    subprocess.run(["convert", *args], check=True)


def padded(name, size):
    """Trailing bytes after a picture's end are ignored by decoders: the file gets `size`."""
    have = os.path.getsize(name)
    assert have <= size, (name, have, size)
    with open(name, "ab") as f:
        f.write(b"\0" * (size - have))


class GalleryInBrowser(browsertest.BrowserTest):
    WAIT = WAIT
    CHROME_ARGS = ("--lang=en-US",)
    # Last-use times stay in memory (logins are still written at once), so the test's own
    # edit of Sessions.ini never meets a write of the server's.
    KORVALE_ENV = {"KORVALE_SESSION_WRITE_BEHIND_MS": "3600000"}

    @classmethod
    def setUpClass(cls):
        # The first start lays out the site; the second reads the users, the name and folders.
        cls.lay_out_site(USERS)
        browsertest.update_ini(cls.ini, {"CloudName_Text": CLOUD})
        cls.lay_out_pictures()
        cls.start_korvale()
        cls.start_browser()

    @classmethod
    def lay_out_pictures(cls):
        """guest's pictures as an upload leaves them: a gallery picture of each (a tall one
        among wide ones, which the cards crop alike) and the original of the exact size."""
        cls.guest = os.path.join(cls.root, "guest")
        os.makedirs(os.path.join(cls.guest, "orig"))
        os.makedirs(os.path.join(cls.root, "nemo"))
        for (name, size, _), look in zip(ORIGINALS, (["-size", "96x128", "xc:gold"],
                                                     ["-size", "900x900", "xc:", "+noise", "Random", "-depth", "8"],
                                                     ["-size", "64x48", "gradient:red-blue"])):
            stem = os.path.splitext(name)[0]
            original = os.path.join(cls.guest, "orig", name)
            convert(*look, original)
            padded(original, size)
            convert(original, "-resize", "x128", os.path.join(cls.guest, stem + ".jpg"))
        cls.sums = {name: sha256(os.path.join(cls.guest, "orig", name)) for name, _, _ in ORIGINALS}

    def setUp(self):
        super().setUp()
        self.browser.execute_cdp_cmd("Emulation.setEmulatedMedia", {"features": []})

    # -- helpers --

    def log_in(self, user, password):
        super().log_in(user, password)
        self.wait_for(lambda: self.browser.find_elements(By.CSS_SELECTOR, ".kv-header"),
                      "the header bar")

    def open_gallery(self):
        self.log_in("guest", "tinsoyer")
        self.wait_for(lambda: len(self.names()) == len(ORIGINALS), "the grid")

    def names(self):
        return self.script("return Array.from(document.querySelectorAll('.kv-grid .kv-title'))"
                           ".map(function (t) { return t.textContent; });")

    def link_sids(self):
        return set(self.script(
            "return Array.from(document.querySelectorAll('a[href*=\"sid=\"]')).map(function (a) {"
            "  return new URL(a.href).searchParams.get('sid'); });"))

    def expire_session(self, user):
        """Sets the user's last use a year back in Sessions.ini; the program reads the file
        again when it changed on disk, as when it is edited by hand."""
        name = os.path.join(self.data, "Template", "Sessions.ini")
        browsertest.wait_until(lambda: os.path.exists(name), what="Sessions.ini")
        with open(name, encoding="utf-8") as f:
            text = f.read()
        section = re.search(r"(?ims)^\[" + user + r"\].*?(?=^\[|\Z)", text)
        record = section.group(0)
        aged = re.sub(r"(?m)^(lastUsedDate=.*?)(\d{4})",
                      lambda m: m.group(1) + str(int(m.group(2)) - 1), record)
        self.assertNotEqual(aged, record)
        with open(name + ".new", "w", encoding="utf-8") as f:
            f.write(text.replace(record, aged))
        os.replace(name + ".new", name)

    def status_of(self, address, method="GET"):
        """The answer to a request as the browser would send it: a session is bound to the
        browser's User-Agent."""
        agent = self.script("return navigator.userAgent")
        request = urllib.request.Request(address, method=method, headers={"User-Agent": agent})
        try:
            with urllib.request.urlopen(request) as r:
                return r.status, r.read().decode("utf-8", "replace")
        except urllib.error.HTTPError as e:
            return e.code, ""

    def dialog_shown(self):
        return self.script("var d = document.getElementById('kv-session');"
                           "return !!d && d.open && d.getBoundingClientRect().width > 0;")

    def log_in_again(self, password):
        self.wait_for(self.dialog_shown, "the session dialog")
        self.find("#kv-session-password").send_keys(password)
        self.find("#kv-session-password").send_keys(Keys.ENTER)
        self.wait_for(lambda: not self.dialog_shown(), "the session dialog to close")

    def dark(self):
        self.browser.execute_cdp_cmd("Emulation.setEmulatedMedia", {
            "features": [{"name": "prefers-color-scheme", "value": "dark"}]})

    def lightness(self, css):
        """The mean of the red, green and blue of an element's background, 0 to 255."""
        colour = self.script("return getComputedStyle(document.querySelector(arguments[0]))"
                             ".backgroundColor", css)
        return sum(int(c) for c in re.findall(r"\d+", colour)[:3]) / 3

    # -- cases --

    def test_1_cards_show_sizes_dates_and_sort(self):
        self.open_gallery()
        self.assertEqual(self.names(), BY_DATE)
        cards = self.script(
            "return Array.from(document.querySelectorAll('.kv-grid > li')).map(function (li) {"
            "  var t = li.querySelector('time');"
            "  return {name: li.querySelector('.kv-title').textContent,"
            "    size: li.querySelector('.kv-size').textContent,"
            "    time: t ? t.textContent : '', when: t ? t.dateTime : '',"
            "    local: t ? new Intl.DateTimeFormat(undefined, {dateStyle: 'medium',"
            "      timeStyle: 'short'}).format(new Date(t.dateTime)) : null,"
            "    height: li.getBoundingClientRect().height,"
            "    thumb: li.querySelector('.kv-thumb').getBoundingClientRect().height,"
            "    fit: getComputedStyle(li.querySelector('.kv-thumb img')).objectFit,"
            "    download: !!li.querySelector('a[download]'),"
            "    remove: li.querySelector('.kv-delete').getAttribute('aria-label')}; });")
        # When each was taken, as the program gives it beside the row's picture.
        sid = next(iter(self.link_sids()))
        _, page = self.status_of(self.home() + f"guest?getfiles=1&sid={sid}&uname=guest")
        written = dict(re.findall(r"orig/([^?]+)\?[^\"]*\">[^<]*<br>.*?data-taken=\""
                                  r"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)[+-]\d\d:\d\d\"", page, re.S))
        self.assertEqual(sorted(written), BY_NAME)
        expected_size = {name: text for name, _, text in ORIGINALS}
        for card in cards:
            name = card["name"]
            self.wait_for(lambda: self.script(
                "var name = arguments[0];"
                "return Array.from(document.querySelectorAll('.kv-grid > li')).find(function (li) {"
                "  return li.querySelector('.kv-title').textContent === name; })"
                ".querySelector('.kv-size').textContent", name) == expected_size[name],
                f"the exact size of {name}")
            self.assertEqual(card["when"], written[name], name)
            self.assertEqual(card["time"], card["local"], name)
            self.assertNotRegex(card["time"], r"\d:\d\d:\d\d|\.\d{3}", name)
            self.assertEqual(card["fit"], "cover", name)
            self.assertTrue(card["download"], name)
            self.assertEqual(card["remove"], "Delete " + name)
        # Tall and wide pictures alike: one height for every thumbnail and every card.
        self.assertEqual(len({card["thumb"] for card in cards}), 1, cards)
        self.assertEqual(len({card["height"] for card in cards}), 1, cards)

        self.assertEqual(self.find("label[for=kv-sort]").text, "Sort by")
        # Each order is the server's over the whole folder: the page is asked for again.
        for value, order in (("name", BY_NAME), ("size", BY_SIZE), ("date", BY_DATE)):
            Select(self.find("#kv-sort")).select_by_value(value)
            self.wait_for(lambda: self.names() == order and
                          self.find("#kv-sort").get_attribute("value") == value,
                          f"the cards in {value} order")
        # The viewer follows the order shown.
        Select(self.find("#kv-sort")).select_by_value("name")
        self.wait_for(lambda: self.names() == BY_NAME and
                      self.find("#kv-sort").get_attribute("value") == "name",
                      "the cards in name order")
        first = self.find(".kv-grid .kv-thumb")
        self.script("arguments[0].focus()", first)
        first.send_keys(Keys.ENTER)
        self.wait_for(lambda: self.find("#kv-viewer").is_displayed(), "the viewer")
        self.assertTrue(self.find("#kv-viewer .kv-name").text.startswith("ant.jpg (1 of 3)"))
        self.assertEqual([b.get_attribute("aria-label") for b in
                          self.browser.find_elements(By.CSS_SELECTOR, "#kv-viewer .kv-bar button")],
                         ["Previous", "Close the viewer", "Next"])
        self.browser.switch_to.active_element.send_keys(Keys.ESCAPE)
        Select(self.find("#kv-sort")).select_by_value("date")
        self.wait_for(lambda: self.names() == BY_DATE and
                      self.find("#kv-sort").get_attribute("value") == "date",
                      "the cards in date order")

    def test_2_header_bar_and_dark_mode_on_desktop_and_phone(self):
        for size in ("desktop", "phone"):
            if size == "phone":
                self.browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", PHONE)
            self.open_gallery()
            header = self.script(
                "var h = document.querySelector('.kv-header'), f = h.querySelector('form');"
                "return {cloud: h.querySelector('.kv-cloud').textContent,"
                "  user: h.querySelector('.kv-user').textContent, action: f.getAttribute('action'),"
                "  method: f.method, uname: f.elements.uname.value, sid: f.elements.sid.value,"
                "  button: f.querySelector('button').textContent};")
            self.assertEqual(header, {"cloud": CLOUD, "user": "Logged in as guest",
                                      "action": "/logout.kvl", "method": "post", "uname": "guest",
                                      "sid": next(iter(self.link_sids())), "button": "Log out"})
            columns = self.script(
                "return new Set(Array.from(document.querySelectorAll('.kv-grid > li'))"
                ".map(function (li) { return Math.round(li.getBoundingClientRect().left); })).size;")
            self.assertEqual(columns, 2 if size == "phone" else 3, size)
            if size == "phone":
                # Sharp: the dense screen gets the double-height thumbnails.
                self.wait_for(lambda: self.script(
                    "return Array.from(document.querySelectorAll('.kv-grid .kv-thumb img'))"
                    ".every(function (i) { return i.currentSrc.indexOf('/.sized/double/') > 0 &&"
                    " i.naturalHeight === 256; })"), "the double-height thumbnails")
            self.assertLessEqual(self.script("return document.documentElement.scrollWidth -"
                                             " document.documentElement.clientWidth"), 0, size)
            self.assertGreater(self.lightness("body"), 200, size)
            self.check_accessibility(f"the gallery, light, {size}")
            self.screenshot(f"gallery-light-{size}.png")
            self.dark()
            self.assertLess(self.lightness("body"), 60, size)
            self.assertLess(self.lightness(".kv-grid > li"), 60, size)
            self.assertLess(self.lightness(".kv-header"), 60, size)
            self.check_accessibility(f"the gallery, dark, {size}")
            self.screenshot(f"gallery-dark-{size}.png")
            self.browser.execute_cdp_cmd("Emulation.setEmulatedMedia", {"features": []})

    def test_3_an_empty_gallery_takes_a_drop_into_the_uploader(self):
        self.log_in("admin", "kelpo")
        self.find("a[href^='/nemo?getfiles=1']").click()
        self.wait_for(lambda: self.browser.find_elements(By.ID, "kv-empty-gallery"),
                      "the empty gallery")
        empty = self.find("#kv-empty-gallery")
        self.assertEqual((empty.tag_name, empty.get_attribute("for"), empty.text),
                         ("label", "kv-files", EMPTY))
        self.check_accessibility("an empty gallery with the uploader")
        files = os.path.join(self.tmp, "files")
        os.makedirs(files, exist_ok=True)
        convert("-size", "40x30", "xc:teal", os.path.join(files, "drop.jpg"))
        self.script("var i = document.createElement('input'); i.type = 'file';"
                    "i.id = 'kv-test-source'; document.body.appendChild(i);")
        self.find("#kv-test-source").send_keys(os.path.join(files, "drop.jpg"))
        # What the uploader's file field holds as it tells of the change.
        self.script("window.kvPicked = null; document.addEventListener('change', function (e) {"
                    "  if (e.target.id === 'kv-files') window.kvPicked ="
                    "    Array.from(e.target.files).map(function (f) { return f.name; });"
                    "}, true);")
        self.script(
            "var source = document.getElementById('kv-test-source');"
            "var transfer = new DataTransfer(); transfer.items.add(source.files[0]);"
            "var zone = document.getElementById('kv-empty-gallery');"
            "zone.dispatchEvent(new DragEvent('dragover', {dataTransfer: transfer, bubbles: true, cancelable: true}));"
            "zone.dispatchEvent(new DragEvent('drop', {dataTransfer: transfer, bubbles: true, cancelable: true}));"
            "source.remove();")
        self.assertEqual(self.script("return window.kvPicked"), ["drop.jpg"])
        self.wait_for(lambda: "drop.jpg" in self.find("#kv-list").text, "the file in the uploader")
        self.dark()
        self.assertLess(self.lightness("#kv-upload"), 60)
        self.assertLess(self.lightness("#kv-empty-gallery"), 60)
        self.check_accessibility("an empty gallery with the uploader, dark")

    def test_4_the_folder_list_counts_and_a_link_mends_the_session(self):
        self.log_in("admin", "kelpo")
        facts = self.wait_for(lambda: self.script(
            "var out = {}; document.querySelectorAll('.kv-folder-facts').forEach(function (f) {"
            "  out[f.previousElementSibling.textContent] = f.textContent; });"
            "return Object.keys(out).length >= 2 ? out : null;"), "the folders' counts")
        self.assertRegex(facts["guest"], r"^3 pictures \u00b7 last upload \S")
        self.assertNotRegex(facts["guest"], r"\.\d{3}|Z")
        self.assertEqual(facts["nemo"], "No pictures yet")
        self.check_accessibility("the folder list")
        self.screenshot("folders.png")
        old = self.link_sids()
        self.expire_session("admin")
        self.find("a[href^='/guest?getfiles=1']").click()
        self.wait_for(self.dialog_shown, "the session dialog")
        self.assertEqual(self.find("#kv-session-title").text, EXPIRED)
        self.assertEqual(self.find("#kv-session-user").get_attribute("value"), "admin")
        self.log_in_again("kelpo")
        self.wait_for(lambda: self.browser.current_url.startswith(self.home() + "guest?getfiles=1"),
                      "guest's gallery")
        self.wait_for(lambda: len(self.names()) == len(ORIGINALS), "guest's cards")
        self.assertTrue(self.link_sids().isdisjoint(old))

    def test_5_an_ended_session_while_the_viewer_is_open_is_mended_in_place(self):
        self.open_gallery()
        old = self.link_sids()
        self.assertEqual(len(old), 1)
        self.script("window.kvEvents = []; document.addEventListener('korvale:session',"
                    " function (e) { window.kvEvents.push(e.detail); });")
        first = self.find(".kv-grid .kv-thumb")
        self.script("arguments[0].focus()", first)
        first.send_keys(Keys.ENTER)
        self.wait_for(lambda: self.script("var i = document.querySelector('#kv-viewer img');"
                                          "return i.complete && i.naturalWidth > 0;"), "a picture")
        self.expire_session("guest")
        self.browser.switch_to.active_element.send_keys(Keys.ARROW_RIGHT)
        self.wait_for(self.dialog_shown, "the session dialog")
        self.assertEqual(self.find("#kv-session-title").text, EXPIRED)
        self.assertEqual(self.find("#kv-session-user").get_attribute("value"), "guest")
        # Calls while it is open share the dialog and its outcome.
        self.assertTrue(self.script("var s = window.korvaleSession;"
                                    "return s.expired() === s.expired() &&"
                                    " document.querySelectorAll('#kv-session').length === 1;"))
        # Focus stays in the dialog.
        for _ in range(6):
            self.browser.switch_to.active_element.send_keys(Keys.TAB)
            self.assertTrue(self.script(
                "return document.getElementById('kv-session').contains(document.activeElement)"))
        self.check_accessibility("the session dialog")
        self.screenshot("session-dialog.png")
        # Escape closes it and leaves the viewer as it was.
        self.browser.switch_to.active_element.send_keys(Keys.ESCAPE)
        self.wait_for(lambda: not self.dialog_shown(), "the dialog to close")
        self.assertTrue(self.find("#kv-viewer").is_displayed())
        self.assertTrue(self.find("#kv-viewer .kv-name").text.startswith("cat.png (2 of 3)"))
        # The next picture meets the ended session again; logging in shows it.
        self.browser.switch_to.active_element.send_keys(Keys.ARROW_RIGHT)
        self.log_in_again("tinsoyer")
        self.wait_for(lambda: self.script(
            "var i = document.querySelector('#kv-viewer img');"
            "return i.complete && i.naturalWidth > 0 && i.currentSrc.indexOf('data:') !== 0;"),
            "the picture after logging in")
        self.assertTrue(self.find("#kv-viewer .kv-name").text.startswith("bee.jpg (3 of 3)"))
        new = self.link_sids()
        self.assertEqual(len(new), 1)
        self.assertTrue(new.isdisjoint(old))
        self.assertEqual(self.script("return window.kvEvents"), [{"uname": "guest", "sid": next(iter(new))}])
        self.assertEqual(self.find(".kv-logout input[name=sid]").get_attribute("value"), next(iter(new)))
        self.browser.switch_to.active_element.send_keys(Keys.ESCAPE)

        # A Download meets the ended session too, and stays on the page.
        self.expire_session("guest")
        page = self.browser.current_url
        self.find(".kv-grid a[download]").click()
        self.log_in_again("tinsoyer")
        self.assertEqual(self.browser.current_url, page)
        self.assertTrue(self.link_sids().isdisjoint(new))

    def test_6_delete_then_undo_puts_the_file_back(self):
        self.open_gallery()
        original = os.path.join(self.guest, "orig", "cat.png")
        # The session ended first: the deletion asks to log in, then goes on.
        self.expire_session("guest")
        self.find(".kv-delete[aria-label='Delete cat.png']").click()
        self.log_in_again("tinsoyer")
        self.wait_for(lambda: self.names() == ["ant.jpg", "bee.jpg"], "the card to go")
        self.assertFalse(os.path.exists(original))
        toast = self.find("#kv-toast")
        self.assertEqual(toast.get_attribute("role"), "status")
        self.assertEqual(toast.text.splitlines()[0], "Deleted cat.png.")
        undo = self.find("#kv-toast button")
        self.assertEqual(undo.text, "Undo")
        self.check_accessibility("the toast after a deletion")
        undo.click()
        self.wait_for(lambda: self.names() == BY_DATE, "the card back in its place")
        self.assertEqual(sha256(original), self.sums["cat.png"])
        self.wait_for(lambda: self.find("#kv-toast").text == "Put back cat.png.", "the toast")
        # A name the program no longer has is said in words.
        os.remove(os.path.join(self.guest, "orig", "bee.jpg"))
        self.find(".kv-delete[aria-label='Delete bee.jpg']").click()
        self.wait_for(lambda: "bee.jpg was not deleted" in self.find("#kv-toast").text,
                      "the failure in words")
        self.assertIn("bee.jpg", self.names())

    def test_7_log_out_ends_the_session(self):
        self.open_gallery()
        link = self.find(".kv-grid a[download]").get_attribute("href")
        gallery = self.home() + "guest?getfiles=1&sid=" + self.find(
            ".kv-logout input[name=sid]").get_attribute("value") + "&uname=guest"
        self.assertEqual(self.status_of(link, "HEAD")[0], 200)
        self.find(".kv-logout button").click()
        said = self.wait_for(lambda: self.browser.find_elements(By.ID, "kv-logged-out"),
                             "the login page")[0]
        self.assertEqual(said.text, "You have logged out.")
        # Sent on to the start page by a GET: a reload shows the login page again, posts nothing
        # and says nothing more.
        self.assertEqual(self.browser.current_url, self.home())
        self.browser.refresh()
        self.wait_for(lambda: self.browser.find_elements(By.ID, "login"), "the login form")
        self.assertEqual(self.browser.find_elements(By.ID, "kv-logged-out"), [])
        self.assertEqual(self.status_of(link, "HEAD")[0], 401)
        self.assertIn("re-login", self.status_of(gallery)[1])


if __name__ == "__main__":
    browsertest.main()
