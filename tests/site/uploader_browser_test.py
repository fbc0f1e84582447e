#!/usr/bin/env python3
"""The uploader in a real browser: headless Chromium driven by Selenium uploads into a user's
folder through the page. A chunk sent again is stored once; three files go at once; a file of a
name already there is replaced or kept beside the old one, as the visitor answers; the
notification's reply is told in a sentence; a server that limits each connection says so; a
session that ends is renewed in place and the upload goes on. Desktop and phone sizes, with
axe-core over the dialog and the messages.

usage: uploader_browser_test.py KORVALE_EXECUTABLE
"""
import glob
import json
import os
import urllib.request

from selenium.webdriver.common.by import By

import browsertest
from browsertest import sha256

USERS = ("admin\tusername\tpassword\temail\tnotify\r\n"
         "True\tadmin\tkelpo\tadmin@example.test\tFalse\r\n"
         "False\tguest\ttinsoyer\tguest@example.test\tTrue\r\n"
         "False\tnomail\tvelvet\t\tTrue\r\n"
         "False\tquiet\tmurmur\tquiet@example.test\tFalse\r\n")
MIB = browsertest.MIB
# The page's chunk size: files of a few chunks resend, skip and overlap them.
CHUNK = 2 * MIB
# Bytes per second per connection: low enough that a chunk of the page takes about a second
# (so three files are seen in flight together and the limit is reached), high enough that the
# whole file runs in seconds.
LIMIT = 3000000
PHONE = {"width": 390, "height": 844, "deviceScaleFactor": 3, "mobile": True}
WAIT = 60

# Watches the page's requests to the chunked upload: the fields of each (from its query, and
# the bytes its body carries), how many are on their way at once, in all and per file.
WATCH_FETCH = """
window.kvSeen = [];
window.kvMostAtOnce = 0;
window.kvMostPerFile = 0;
var atOnce = 0;
var perFile = {};
var real = window.kvRealFetch || window.fetch;
window.kvRealFetch = real;
window.kvBefore = null;
window.fetch = function (url, options) {
  if (typeof url !== 'string' || url.split('?')[0] !== '/fileupload.kvl') {
    return real.apply(this, arguments);
  }
  // A piece's fields are in the query; an empty file's one chunk goes as JSON.
  var json = typeof options.body === 'string';
  var fields = json ? JSON.parse(options.body)
                    : Object.fromEntries(new URLSearchParams(url.split('?')[1]));
  ['chunknumber', 'filesize', 'offset'].forEach(function (name) {
    fields[name] = Number(fields[name]);
  });
  fields.json = json;
  fields.bytes = json ? fields.data.length : options.body.size;
  window.kvSeen.push(fields);
  var before = window.kvBefore ? window.kvBefore(fields, url, options) : null;
  if (before && before.answer) {
    return Promise.resolve(before.answer);
  }
  atOnce++;
  perFile[fields.filename] = (perFile[fields.filename] || 0) + 1;
  window.kvMostAtOnce = Math.max(window.kvMostAtOnce, atOnce);
  window.kvMostPerFile = Math.max(window.kvMostPerFile, perFile[fields.filename]);
  var done = function () { atOnce--; perFile[fields.filename]--; };
  return Promise.resolve(before && before.first).then(function () {
    return real(url, options);
  }).then(function (response) {
    done();
    if (before && before.lose) {
      throw new TypeError('Failed to fetch');
    }
    return response;
  }, function (error) { done(); throw error; });
};
"""


# The time the files to upload were last changed, as a phone's photos would be: long ago.
PHONE_FILE_TIME_NS = 1500000000123000000


def write_random(name, size):
    with open(name, "wb") as f:
        f.write(os.urandom(size))
    os.utime(name, ns=(PHONE_FILE_TIME_NS, PHONE_FILE_TIME_NS))


class UploaderInBrowser(browsertest.BrowserTest):
    WAIT = WAIT

    @classmethod
    def setUpClass(cls):
        cls.lay_out_site(USERS, bandwidth=LIMIT, mail=True)
        for user in ("guest", "nomail", "quiet"):
            os.makedirs(os.path.join(cls.root, user, "orig"), exist_ok=True)
        cls.start_korvale()
        cls.start_browser()

    # -- helpers --

    def status(self):
        return self.find("#kv-status").text

    def orig(self, folder, name):
        return os.path.join(self.root, folder, "orig", name)

    def assert_arrived(self, folder, *names):
        for row in self.rows():
            self.assertEqual((row["state"], row["percent"]), ("kv-done", 100), row)
        for name in names:
            self.assertEqual(sha256(self.orig(folder, name)),
                             sha256(os.path.join(self.files, name)), name)
            # The stored file keeps the time the file had where it came from (to the ms).
            self.assertEqual(os.stat(self.orig(folder, name)).st_mtime_ns // 1000000,
                             os.stat(os.path.join(self.files, name)).st_mtime_ns // 1000000, name)

    def no_sideways_scrolling(self, what):
        self.assertLessEqual(self.browser.execute_script(
            "return document.documentElement.scrollWidth - document.documentElement.clientWidth"),
            0, what)

    def fix_piece_size(self, size):
        self.browser.execute_script(
            "document.getElementById('kv-upload').setAttribute('data-piece-bytes', arguments[0])",
            size)

    # -- cases --

    def test_1_a_chunk_sent_again_is_stored_once(self):
        # Four chunks: the second is stored but its answer lost, so the page sends it again; the
        # third never reaches the server, which the fourth finds out.
        write_random(os.path.join(self.files, "resent.bin"), 3 * CHUNK + 123)
        self.open_folder_as_admin("guest")
        self.fix_piece_size(CHUNK)
        self.browser.execute_script(WATCH_FETCH + """
            var lost = false, skipped = false;
            window.kvBefore = function (fields) {
              if (fields.offset === %d && !lost) { lost = true; return {lose: true}; }
              if (fields.offset === %d && !skipped) {
                skipped = true;
                return {answer: new Response('{"part":"2"}', {status: 200})};
              }
              return null;
            };""" % (CHUNK, 2 * CHUNK))
        self.pick("resent.bin")
        self.upload_and_wait()
        self.assert_arrived("guest", "resent.bin")
        seen = self.browser.execute_script("return window.kvSeen")
        self.assertEqual([f["offset"] for f in seen],
                         [0, CHUNK, CHUNK, 2 * CHUNK, 3 * CHUNK, 2 * CHUNK, 3 * CHUNK])
        self.assertEqual([f["chunknumber"] == 0 for f in seen], [True] + [False] * 6)
        # The pieces travel as they are, not in Base64.
        self.assertEqual([f["bytes"] for f in seen], [CHUNK] * 4 + [123, CHUNK, 123])

    def test_2_three_files_go_at_once(self):
        names = [f"many{n}.bin" for n in range(4)]
        for name in names:
            write_random(os.path.join(self.files, name), CHUNK + 4096)
        # An empty file has no bytes to post: its chunk goes as JSON.
        open(os.path.join(self.files, "empty.bin"), "wb").close()
        self.open_folder_as_admin("guest")
        self.fix_piece_size(CHUNK)
        self.browser.execute_script(WATCH_FETCH)
        self.pick(*names, "empty.bin")
        self.find("#kv-start").click()
        self.wait_for(lambda: "files at once" in self.find("#kv-overall").text,
                      "the overall progress of files sent together")
        self.wait_for(lambda: "Notification:" in self.status(), "the end of the upload")
        self.assert_arrived("guest", *names, "empty.bin")
        self.assertEqual(self.browser.execute_script("return window.kvMostAtOnce"), 3)
        self.assertEqual(self.browser.execute_script("return window.kvMostPerFile"), 1)
        seen = self.browser.execute_script("return window.kvSeen")
        for name in names:
            self.assertEqual([(f["offset"], f["json"]) for f in seen if f["filename"] == name],
                             [(0, False), (CHUNK, False)], name)
        self.assertEqual([(f["offset"], f["bytes"], f["json"]) for f in seen
                          if f["filename"] == "empty.bin"], [(0, 0, True)])
        self.assertTrue(self.find("#kv-overall").text.startswith("All files: 100 % \u2013 8.0 MB of 8.0 MB"),
                        self.find("#kv-overall").text)

    def test_2b_pieces_grow_only_while_answers_come_quickly(self):
        # Answers are faked here, so what is measured is the page's choice of piece sizes alone:
        # quick answers let the pieces double up to 16 MiB; slow ones keep the first size.
        write_random(os.path.join(self.files, "growing.bin"), 46 * MIB + 5)
        for case, delay_ms, sizes in (
                ("quick answers", 0, [CHUNK, 2 * CHUNK, 4 * CHUNK] + [8 * CHUNK] * 2 + [5]),
                ("slow answers", 400, [CHUNK] * 23 + [5])):
            with self.subTest(case):
                self.open_folder_as_admin("guest")
                self.browser.execute_script(WATCH_FETCH + """
                    var delay = arguments[0];
                    window.kvBefore = function () {
                      return {answer: new Promise(function (done) {
                        setTimeout(function () {
                          done(new Response('{"part":"2"}', {status: 200}));
                        }, delay);
                      })};
                    };""", delay_ms)
                self.pick("growing.bin")
                self.upload_and_wait()
                seen = self.browser.execute_script("return window.kvSeen")
                offsets = [f["offset"] for f in seen] + [46 * MIB + 5]
                self.assertEqual([b - a for a, b in zip(offsets, offsets[1:])], sizes)

    def answer_question(self, choices, what):
        """Answers the dialog for each file it asks about, by the name it shows."""
        asked = []
        while len(asked) < len(choices):
            dialog = self.wait_for(lambda: (lambda d: d if d.is_displayed() else None)(
                self.find("#kv-ask")), "the question about " + what)
            self.assertEqual(self.find("#kv-ask-title").text, "Replace or keep both?")
            self.assertEqual(self.browser.switch_to.active_element.get_attribute("id"), "kv-replace")
            text = self.find("#kv-ask-text").text
            name = next(n for n in choices if f"\u201c{n}\u201d is already" in text)
            if not asked:
                self.check_accessibility("the question, " + what)
                self.no_sideways_scrolling("the question, " + what)
            asked.append(name)
            self.find({"replace": "#kv-replace", "keep": "#kv-keep",
                       "cancel": "#kv-ask-cancel"}[choices[name]]).click()
            self.wait_for(lambda: not dialog.is_displayed() or
                          text != self.find("#kv-ask-text").text, "the answer to be taken")
        self.assertEqual(sorted(asked), sorted(choices))

    def test_2c_a_file_gone_after_it_was_picked_is_said_to_be_unreadable(self):
        # The browser reads each piece from the disk as it sends it: a file moved away meanwhile
        # fails at once with a sentence that says so, not after five tries at the connection.
        write_random(os.path.join(self.files, "moved.bin"), CHUNK + 10)
        write_random(os.path.join(self.files, "stays.bin"), 1000)
        self.open_folder_as_admin("guest")
        self.pick("moved.bin", "stays.bin")
        os.remove(os.path.join(self.files, "moved.bin"))
        self.upload_and_wait()
        states = {r["name"]: (r["state"], r["note"]) for r in self.rows()}
        self.assertEqual(states["moved.bin"], ("kv-failed", "the file could not be read"))
        self.assertEqual(states["stays.bin"][0], "kv-done")
        self.assertFalse(os.path.exists(self.orig("guest", "moved.bin")))

    def test_3_a_name_already_there_is_replaced_or_kept_beside_it(self):
        for size, prefix in (("desktop", "d-"), ("phone", "p-")):
            with self.subTest(size):
                if size == "phone":
                    self.browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", PHONE)
                names = {prefix + "beach.dat": "replace", prefix + "notes.txt": "keep",
                         prefix + "left.txt": "cancel"}
                for name in names:
                    write_random(os.path.join(self.files, name), 5000)
                    write_random(self.orig("guest", name), 100)
                old = {name: sha256(self.orig("guest", name)) for name in names}
                write_random(os.path.join(self.files, prefix + "new.txt"), 5000)
                self.open_folder_as_admin("guest")
                self.pick(*names, prefix + "new.txt")
                self.find("#kv-start").click()
                self.answer_question(names, size)
                self.wait_for(lambda: "Notification:" in self.status(), "the end of the upload")
                self.assertEqual(sha256(self.orig("guest", prefix + "beach.dat")),
                                 sha256(os.path.join(self.files, prefix + "beach.dat")))
                self.assertEqual(sha256(self.orig("guest", prefix + "notes.txt")),
                                 old[prefix + "notes.txt"])
                self.assertEqual(sha256(self.orig("guest", prefix + "notes (2).txt")),
                                 sha256(os.path.join(self.files, prefix + "notes.txt")))
                self.assertEqual(sha256(self.orig("guest", prefix + "left.txt")),
                                 old[prefix + "left.txt"])
                self.assertEqual(sha256(self.orig("guest", prefix + "new.txt")),
                                 sha256(os.path.join(self.files, prefix + "new.txt")))
                states = {r["name"]: (r["state"], r["note"]) for r in self.rows()}
                self.assertEqual(states[prefix + "left.txt"], ("kv-failed", "cancelled"))
                self.assertIn("as " + prefix + "notes (2).txt",
                              states[prefix + "notes.txt \u2192 " + prefix + "notes (2).txt"][1])
                self.assertIn("3 of 4 file(s) uploaded.", self.status(), self.rows())
                self.check_accessibility("the rows after the questions, " + size)
                self.no_sideways_scrolling("the rows after the questions, " + size)

    def test_4_the_notification_is_told_in_a_sentence(self):
        write_random(os.path.join(self.files, "told.bin"), 3000)
        cases = (("guest", "guest was notified by e-mail", True),
                 ("nomail", "nomail has no e-mail address: no notification sent", True),
                 ("quiet", "quiet does not ask for e-mail notifications: no notification sent",
                  True),
                 ("guest", "The notification could not be sent; the server's display says why",
                  False))
        before = len(glob.glob(os.path.join(self.mail, "*.json")))
        try:
            for folder, sentence, mail_server_up in cases:
                with self.subTest(folder=folder, sentence=sentence):
                    if not mail_server_up:
                        self.smtp.terminate()
                        self.smtp.wait(10)
                    if os.path.exists(self.orig(folder, "told.bin")):
                        os.remove(self.orig(folder, "told.bin"))
                    self.open_folder_as_admin(folder)
                    self.pick("told.bin")
                    self.upload_and_wait()
                    self.assertEqual(self.status(), "1 of 1 file(s) uploaded. Notification: " + sentence)
                    self.assertEqual("kv-error" in self.find("#kv-status").get_attribute("class"),
                                     not mail_server_up)
                    # The small file says nothing of the server's limit.
                    self.assertFalse(self.find("#kv-limit").is_displayed())
                    if folder == "nomail":
                        self.check_accessibility("the notification's sentence")
        finally:
            if self.smtp.poll() is not None:
                self.start_mail_server()
        mails = sorted(glob.glob(os.path.join(self.mail, "*.json")))
        self.assertEqual(len(mails), before + 1)
        with open(mails[-1]) as f:
            self.assertEqual(json.load(f)["rcpt_tos"], ["guest@example.test"])

    def test_5_the_server_limit_is_told(self):
        write_random(os.path.join(self.files, "limited.bin"), CHUNK)
        for size in ("desktop", "phone"):
            with self.subTest(size):
                if size == "phone":
                    self.browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", PHONE)
                if os.path.exists(self.orig("guest", "limited.bin")):
                    os.remove(self.orig("guest", "limited.bin"))
                self.open_folder_as_admin("guest")
                self.pick("limited.bin")
                self.upload_and_wait()
                self.assert_arrived("guest", "limited.bin")
                self.assertEqual(self.find("#kv-limit").text,
                                 "This server limits each connection to 3 MB/s.")
                self.check_accessibility("the limit's sentence, " + size)
                self.no_sideways_scrolling("the limit's sentence, " + size)

    def test_6_an_ended_session_is_renewed_in_place(self):
        names = [f"renewed{n}.bin" for n in range(3)]
        for name in names:
            write_random(os.path.join(self.files, name), CHUNK + 777)
        self.open_folder_as_admin("guest")
        # A stand-in for the gallery's login in place: it logs in again as the dialog would.
        self.browser.execute_script(WATCH_FETCH + """
            window.kvExpiredCalls = 0;
            window.korvaleSession = { expired: function () {
              window.kvExpiredCalls++;
              return window.kvRealFetch('/login.kvl', {method: 'POST',
                  headers: {'Content-Type': 'application/x-www-form-urlencoded'},
                  body: 'username=admin&password=kelpo'})
                .then(function (r) { return r.text(); })
                .then(function (page) {
                  var sid = /sid=([0-9A-F-]{36})/.exec(page)[1];
                  return {uname: 'admin', sid: sid};
                });
            } };
            // A login elsewhere ends the page's session while the second chunks go.
            var ended = false;
            window.kvBefore = function (fields) {
              if (fields.offset > 0 && !ended) {
                ended = true;
                return {first: window.kvRealFetch('/login.kvl', {method: 'POST',
                    headers: {'Content-Type': 'application/x-www-form-urlencoded'},
                    body: 'username=admin&password=kelpo'})};
              }
              return null;
            };""")
        first_sid = self.browser.execute_script(
            "return document.getElementById('kv-upload').getAttribute('data-sid')")
        self.pick(*names)
        self.upload_and_wait()
        self.assertEqual(self.status(), "3 of 3 file(s) uploaded. Notification: guest was notified by e-mail")
        self.assert_arrived("guest", *names)
        self.assertEqual(self.browser.execute_script("return window.kvExpiredCalls"), 1)
        sids = [f["sid"] for f in self.browser.execute_script("return window.kvSeen")]
        self.assertEqual(sids[0], first_sid)
        self.assertNotEqual(sids[-1], first_sid)

    def test_7_without_a_login_in_place_the_page_says_what_to_do(self):
        write_random(os.path.join(self.files, "later.bin"), 5000)
        self.open_folder_as_admin("guest")
        self.browser.execute_script("window.korvaleSession = undefined")
        # A log-in elsewhere gives admin a new session and ends the page's.
        urllib.request.urlopen(self.home() + "login.kvl", b"username=admin&password=kelpo").read()
        self.pick("later.bin")
        self.find("#kv-start").click()
        link = self.wait_for(lambda: self.browser.find_elements(By.ID, "kv-relogin"),
                             "the re-login link")[0]
        self.assertEqual(self.status(), "0 of 1 file(s) uploaded. Your session has expired. "
                         "Log in again, then upload the remaining files.")
        self.assertEqual(link.get_attribute("href"), self.home())
        self.check_accessibility("the expired session's sentence")


if __name__ == "__main__":
    browsertest.main()
