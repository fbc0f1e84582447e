#!/usr/bin/env python3
"""The default site in a real browser: headless Chromium driven by Selenium logs in, sees the
gallery as a grid, uploads pictures and videos through the page (picked and dropped), opens the
picture viewer with the keyboard, fits a phone's screen, and resumes a large upload after the
connection dropped.

usage: site_browser_test.py KORVALE_EXECUTABLE
Environment: KORVALE_SCREENSHOTS=folder saves the README's screenshots there;
KORVALE_SITE=folder lays out that site folder instead of the program's own before the start.
"""
import base64
import glob
import json
import os
import shutil
import socket
import subprocess
import threading
import time
import urllib.request

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

import browsertest
from browsertest import MIB, free_port, sha256, wait_until

SITE = os.environ.get("KORVALE_SITE")
USERS = ("admin\tusername\tpassword\temail\tnotify\r\n"
         "True\tadmin\tkelpo\tadmin@example.test\tFalse\r\n"
         "False\tguest\ttinsoyer\tguest@example.test\tTrue\r\n")
# Large enough for many chunks on both sides of the dropped connection.
BIG_FILE_BYTES = 200 * MIB
WAIT = 120


class DroppingProxy:
    """Forwards loopback connections to the server and, once, closes the connection that
    carries more than `drop_after` bytes towards the server, in the middle of a request; for
    a few seconds after that it takes no connections, like a network that is away, so the
    browser's own retry of the request fails too and the page has to resume."""

    OUTAGE_SECONDS = 3

    def __init__(self, target_port, drop_after):
        self.target_port = target_port
        self.drop_after = drop_after
        self.dropped = threading.Event()
        self.outage_until = 0.0
        self.port = free_port()
        self.listener = socket.create_server(("127.0.0.1", self.port))
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            if time.monotonic() < self.outage_until:
                client.close()
                continue
            server = socket.create_connection(("127.0.0.1", self.target_port))
            threading.Thread(target=self._pipe, args=(client, server, True), daemon=True).start()
            threading.Thread(target=self._pipe, args=(server, client, False), daemon=True).start()

    def _pipe(self, source, sink, upstream):
        sent = 0
        try:
            while True:
                data = source.recv(256 * 1024)
                if not data:
                    break
                sent += len(data)
                if upstream and sent > self.drop_after and not self.dropped.is_set():
                    sink.sendall(data[:len(data) // 2])
                    self.outage_until = time.monotonic() + self.OUTAGE_SECONDS
                    self.dropped.set()
                    break
                sink.sendall(data)
        except OSError:
            pass
        for s in (source, sink):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            s.close()

    def close(self):
        self.listener.close()


class SiteInBrowser(browsertest.BrowserTest):
    WAIT = WAIT

    @classmethod
    def setUpClass(cls):
        # The first start lays out the site; the second reads the users and mail settings.
        cls.lay_out_site(USERS, site=SITE, mail=True)
        cls.start_korvale()
        # A picture and a video still in guest's folder, so the gallery has something to show.
        cls.guest = os.path.join(cls.data, "wwwRoot", "guest")
        os.makedirs(os.path.join(cls.guest, "orig"), exist_ok=True)
        for name, colours in (("sky.jpg", "gradient:skyblue-navy"), ("sun.jpg", "gradient:yellow-red")):
            subprocess.run(["convert", "-size", "640x480", colours, os.path.join(cls.guest, name)],
                           check=True)
            shutil.copy(os.path.join(cls.guest, name), os.path.join(cls.guest, "orig", name))

        subprocess.run(["convert", "-size", "800x600", "plasma:fractal", "-seed", "7",
                        os.path.join(cls.files, "photo.jpg")], check=True)
        subprocess.run(["convert", "-size", "600x800", "gradient:green-white",
                        os.path.join(cls.files, "drawing.png")], check=True)
        for name in ("clip.mpg", "movie.avi"):
            subprocess.run(["ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i",
                            "testsrc=size=320x240:rate=25", "-t", "2", "-y",
                            os.path.join(cls.files, name)], check=True)
        cls.start_browser()

    # -- helpers --

    def drop(self, *names):
        # A drop carries files the page did not choose itself: they come from a second input.
        self.browser.execute_script(
            "var i = document.createElement('input'); i.type = 'file'; i.multiple = true;"
            "i.id = 'kv-test-source'; document.body.appendChild(i);")
        self.find("#kv-test-source").send_keys(
            "\n".join(os.path.join(self.files, n) for n in names))
        self.browser.execute_script(
            "var source = document.getElementById('kv-test-source');"
            "var transfer = new DataTransfer();"
            "for (var f of source.files) transfer.items.add(f);"
            "var zone = document.getElementById('kv-drop');"
            "zone.dispatchEvent(new DragEvent('dragover', {dataTransfer: transfer, bubbles: true, cancelable: true}));"
            "zone.dispatchEvent(new DragEvent('drop', {dataTransfer: transfer, bubbles: true, cancelable: true}));"
            "source.remove();")

    def grid_names(self):
        return self.browser.execute_script(
            "return Array.from(document.querySelectorAll('.kv-grid li')).map(function (li) {"
            "  var img = li.querySelector('.kv-thumb img');"
            "  return [li.querySelector('.kv-title').textContent,"
            "          !!img && img.naturalWidth > 0 && (img.src.indexOf('data:image') === 0 ||"
            "                                            img.src.indexOf('/.sized/double/') > 0)]; });")

    # -- cases --

    def test_1_login_page_and_wrong_password(self):
        self.browser.get(self.home())
        self.assertEqual(self.browser.title, "Morvanta Visuals Cloud")
        for field in self.browser.find_elements(By.CSS_SELECTOR, "input"):
            self.assertTrue(self.browser.execute_script(
                "return arguments[0].labels.length > 0", field), field.get_attribute("name"))
        self.screenshot("login.png")
        self.log_in("guest", "not-it")
        # The form says so itself, in the server's words, and is ready for another try.
        failed = self.wait_for(lambda: (lambda e: e if e.is_displayed() else None)(
            self.find("#failed")), "the failure message on the form")
        self.assertIn("Username: guest", failed.text)
        self.assertIn("Can not be found, or wrong password", failed.text)
        self.assertEqual(self.browser.current_url, self.home())
        self.assertEqual(self.find("input[name=password]").get_attribute("value"), "")
        self.assertEqual(self.browser.switch_to.active_element.get_attribute("name"), "password")
        self.screenshot("login-failed.png")
        # A plain post of the form (as without scripts) gets the server's failure page.
        self.find("input[name=password]").send_keys("still-not-it")
        self.browser.execute_script("document.getElementById('login').submit()")
        self.wait_for(lambda: "Can not be found, or wrong password" in self.browser.page_source
                      and self.browser.current_url.endswith("/login.kvl"), "the failure page")

    def test_2_user_sees_the_gallery_grid_and_viewer(self):
        self.log_in("guest", "tinsoyer")
        self.wait_for(lambda: "Welcome, guest" in self.browser.page_source, "the user's page")
        self.wait_for(lambda: self.browser.find_elements(By.CSS_SELECTOR, ".kv-grid"), "the grid")
        self.assertEqual(sorted(self.grid_names()), [["sky.jpg", True], ["sun.jpg", True]])
        self.assertEqual(self.find("#kv-upload").get_attribute("data-path"), "guest")  # their own
        self.assertIn("/gallery.css", self.browser.page_source)
        self.assertEqual(self.browser.execute_script(
            "return getComputedStyle(document.querySelector('.kv-grid')).display"), "grid")
        # Download links stay.
        self.assertEqual(len(self.browser.find_elements(By.CSS_SELECTOR, ".kv-grid a[download]")), 2)
        self.screenshot("gallery-desktop.png")

        # The viewer, by keyboard only: focus the first thumbnail, Enter, arrows, Escape.
        first = self.find(".kv-grid .kv-thumb")
        self.browser.execute_script("arguments[0].focus()", first)
        first.send_keys(Keys.ENTER)
        viewer = self.wait_for(lambda: (lambda v: v if v and v[0].is_displayed() else None)(
            self.browser.find_elements(By.ID, "kv-viewer")), "the viewer")[0]
        shown = lambda: self.browser.execute_script(
            "var i = document.querySelector('#kv-viewer img'); return [i.alt, i.complete && i.naturalWidth];")
        self.wait_for(lambda: shown()[1] == 640, "the full-size picture")
        before = shown()[0]
        self.browser.switch_to.active_element.send_keys(Keys.ARROW_RIGHT)
        self.wait_for(lambda: shown()[0] != before and shown()[1] == 640, "the next picture")
        self.browser.switch_to.active_element.send_keys(Keys.ARROW_LEFT)
        self.wait_for(lambda: shown()[0] == before, "the previous picture")
        self.browser.switch_to.active_element.send_keys(Keys.ESCAPE)
        self.wait_for(lambda: not viewer.is_displayed(), "the viewer to close")
        # Focus returns to the thumbnail it was opened from.
        self.assertTrue(self.browser.execute_script(
            "return document.activeElement.classList.contains('kv-thumb')"))

    def test_3_phone_has_no_horizontal_scrolling(self):
        self.browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": 390, "height": 844, "deviceScaleFactor": 2, "mobile": True})
        try:
            pages = []
            self.log_in("guest", "tinsoyer")
            self.wait_for(lambda: self.browser.find_elements(By.CSS_SELECTOR, ".kv-grid"), "the grid")
            self.screenshot("gallery-phone.png")
            pages.append("guest's gallery")
            overflow = "return document.documentElement.scrollWidth - document.documentElement.clientWidth"
            self.assertLessEqual(self.browser.execute_script(overflow), 0, pages[-1])
            self.open_folder_as_admin("guest")
            self.assertLessEqual(self.browser.execute_script(overflow), 0, "admin's upload page")
            for page in ("", "demo.html", "form.html", "formupload.html", "FormData.html",
                         "time.html", "DemoBasicAuth.html"):
                self.browser.get(self.home() + page)
                self.assertLessEqual(self.browser.execute_script(overflow), 0, page)
                self.assertTrue(self.browser.execute_script(
                    "return Array.from(document.querySelectorAll('input:not([type=hidden]):not([type=submit]), select, textarea'))"
                    ".every(function (f) { return f.labels && f.labels.length > 0; })"), page)
        finally:
            self.browser.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})

    def test_4_admin_uploads_picked_and_dropped_files_into_guests_folder(self):
        self.open_folder_as_admin("guest")
        self.pick("photo.jpg", "clip.mpg")
        self.drop("drawing.png", "movie.avi")
        self.assertEqual([r["name"] for r in self.rows()],
                         ["photo.jpg", "clip.mpg", "drawing.png", "movie.avi"])
        self.upload_and_wait()
        self.assertIn("Notification: ", self.find("#kv-status").text)
        rows = self.rows()
        for row in rows:
            self.assertEqual((row["state"], row["percent"]), ("kv-done", 100), row)
        for name in ("photo.jpg", "clip.mpg", "drawing.png", "movie.avi"):
            self.assertEqual(sha256(os.path.join(self.guest, "orig", name)),
                             sha256(os.path.join(self.files, name)), name)
        # The fresh gallery shows thumbnails of the pictures and stills of the videos.
        self.wait_for(lambda: {"photo.jpg", "clip.mpg", "drawing.png", "movie.avi"} <=
                      {n for n, ok in self.grid_names() if ok},
                      "the new thumbnails", timeout=30)
        # guest, whose folder it is, gets the notification listing the four files.
        messages = wait_until(lambda: sorted(glob.glob(os.path.join(self.mail, "*.json"))),
                              what="the notification mail: " + self.find("#kv-status").text)
        with open(messages[-1]) as f:
            mail = json.load(f)
        self.assertEqual(mail["rcpt_tos"], ["guest@example.test"])
        self.assertIn("Total #4 files", mail["body"])
        for name in ("photo.jpg", "clip.mpg", "drawing.png", "movie.avi"):
            self.assertIn(f"{name} ({os.path.getsize(os.path.join(self.files, name))} bytes)",
                          mail["body"])
        self.assertIn("Notification: ", self.find("#kv-status").text)

    def test_5_a_large_upload_resumes_after_the_connection_drops(self):
        big = os.path.join(self.files, "big.bin")
        with open(big, "wb") as f:
            for _ in range(BIG_FILE_BYTES // MIB):
                f.write(os.urandom(MIB))
        proxy = DroppingProxy(self.port, drop_after=BIG_FILE_BYTES // 3)
        try:
            self.open_folder_as_admin("guest", proxy.port)
            self.pick("big.bin")
            self.find("#kv-start").click()
            self.wait_for(lambda: 0 < self.rows()[0]["percent"] < 100, "the upload to start")
            self.screenshot("upload-progress.png")
            self.wait_for(lambda: "Notification:" in self.find("#kv-status").text
                          or "kv-error" in self.find("#kv-status").get_attribute("class"),
                          "the end of the upload", timeout=600)
            self.assertTrue(proxy.dropped.is_set())
            row = self.rows()[0]
            self.assertEqual((row["state"], row["percent"]), ("kv-done", 100), row)
            self.assertEqual(sha256(os.path.join(self.guest, "orig", "big.bin")), sha256(big))
        finally:
            proxy.close()

    def test_6_an_ended_session_is_mended_in_place_and_the_upload_goes_on(self):
        self.open_folder_as_admin("guest")
        # A log-in elsewhere gives admin a new session and ends the page's.
        urllib.request.urlopen(self.home() + "login.kvl", b"username=admin&password=kelpo").read()
        with open(os.path.join(self.files, "late.bin"), "wb") as f:
            f.write(os.urandom(3 * MIB))
        self.pick("late.bin")
        self.find("#kv-start").click()
        # The page asks for the password over itself and keeps the queue while it waits.
        self.wait_for(lambda: self.browser.execute_script(
            "var d = document.getElementById('kv-session'); return !!d && d.open;"),
            "the session dialog")
        self.assertEqual(self.find("#kv-session-title").text,
                         "Your session has expired. Log in again to go on.")
        self.find("#kv-session-user").clear()
        self.find("#kv-session-user").send_keys("admin")
        self.find("#kv-session-password").send_keys("kelpo", Keys.ENTER)
        self.wait_for(lambda: "Notification:" in self.find("#kv-status").text
                      or "kv-error" in self.find("#kv-status").get_attribute("class"),
                      "the end of the upload")
        self.assertEqual(self.rows()[0]["state"], "kv-done", self.rows()[0])
        self.assertEqual(sha256(os.path.join(self.guest, "orig", "late.bin")),
                         sha256(os.path.join(self.files, "late.bin")))
        # The page's links now carry the new session.
        new_sid = self.find("#kv-upload").get_attribute("data-sid")
        self.assertTrue(all("sid=" + new_sid in a.get_attribute("href")
                            for a in self.browser.find_elements(By.CSS_SELECTOR, "a[href*='sid=']")))

    def test_7_every_tail_length_and_a_non_ascii_name_arrive_intact(self):
        # Base64 ends in three ways (no padding, "=", "=="); the names travel as UTF-8 in JSON.
        names = {"one.bin": 1, "two.bin": 2, "three.bin": 3, "été \"4\".bin": 4,
                 "chunk-and-one.bin": 2 * MIB + 1}
        for name, size in names.items():
            with open(os.path.join(self.files, name), "wb") as f:
                f.write(os.urandom(size))
        self.open_folder_as_admin("guest")
        self.pick(*names)
        self.upload_and_wait()
        for row in self.rows():
            self.assertEqual((row["state"], row["percent"]), ("kv-done", 100), row)
        for name in names:
            self.assertEqual(sha256(os.path.join(self.guest, "orig", name)),
                             sha256(os.path.join(self.files, name)), name)


    def test_8_pages_pass_the_accessibility_check(self):
        """axe-core's WCAG 2.1 A and AA rules over every page a visitor can reach."""
        checked = []

        def check(what):
            self.check_accessibility(what)
            checked.append(what)

        for page in ("", "demo.html", "form.html", "formupload.html", "FormData.html", "time.html"):
            self.browser.get(self.home() + page)
            check(page or "the login page")
        self.log_in("guest", "not-it")
        self.wait_for(lambda: self.find("#failed").is_displayed(), "the failure message")
        check("the login page with its failure message")

        self.log_in("guest", "tinsoyer")
        self.wait_for(lambda: self.browser.find_elements(By.CSS_SELECTOR, ".kv-grid"), "the grid")
        check("guest's gallery")
        # Earlier cases may have added files the viewer does not show: open sky.jpg's card.
        sky = self.browser.find_element(
            By.XPATH, "//ul[@class='kv-grid']/li[.//*[contains(@class,'kv-title')]='sky.jpg']"
                      "//*[contains(@class,'kv-thumb')]")
        self.browser.execute_script("arguments[0].focus()", sky)
        sky.send_keys(Keys.ENTER)
        self.wait_for(lambda: self.find("#kv-viewer").is_displayed(), "the viewer")
        check("the picture viewer")

        self.log_in("admin", "kelpo")
        self.wait_for(lambda: "Welcome, admin" in self.browser.page_source, "the admin's page")
        check("the administrator's folder list")
        self.find("a[href^='/guest?getfiles=1']").click()
        self.wait_for(lambda: self.browser.find_elements(By.ID, "kv-upload"), "the upload form")
        self.pick("photo.jpg")
        check("guest's folder with the uploader and a picked file")

        # The protected demonstration pages, with the demonstration password.
        self.browser.execute_cdp_cmd("Network.enable", {})
        self.browser.execute_cdp_cmd("Network.setExtraHTTPHeaders", {"headers": {
            "Authorization": "Basic " + base64.b64encode(b"test:frond").decode()}})
        try:
            for page in ("DemoBasicAuth.html", "DemoAuthAll.html"):
                self.browser.get(self.home() + page)
                self.assertEqual(self.find("h1").text, page[:-len(".html")])
                check(page)
        finally:
            self.browser.execute_cdp_cmd("Network.setExtraHTTPHeaders", {"headers": {}})
            self.browser.execute_cdp_cmd("Network.disable", {})
        self.assertEqual(len(checked), 13)


if __name__ == "__main__":
    browsertest.main()
