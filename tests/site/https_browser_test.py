#!/usr/bin/env python3
"""The site over HTTPS in headless Chromium driven by Selenium. The program serves the
certificate `korvale --make-certificate` wrote, and Chromium is told to accept it: the site
loads from https://127.0.0.1:PORT/, an administrator logs in, opens a user's gallery and uploads
a picture made here through the page's uploader; the stored original is that picture byte for
byte and its gallery picture shows. curl, trusting that certificate, finds
Strict-Transport-Security on the HTTPS answers and not on the plain HTTP ones.

usage: https_browser_test.py KORVALE_EXECUTABLE
"""
import os
import subprocess

from selenium.webdriver.common.by import By

import browsertest
from browsertest import sha256, wait_until

USERS = ("admin\tusername\tpassword\temail\tnotify\r\n"
         "True\tadmin\tkelpo\tadmin@example.test\tFalse\r\n"
         "False\tguest\ttinsoyer\tguest@example.test\tFalse\r\n")
PICTURE = "harbour.jpg"
STRICT_TRANSPORT = "Strict-Transport-Security: max-age=31536000"


class SiteOverHttps(browsertest.BrowserTest):
    CHROME_ARGS = ("--ignore-certificate-errors",)

    @classmethod
    def setUpClass(cls):
        cls.lay_out_site(USERS)
        made = subprocess.run([browsertest.KORVALE, "--base", cls.tmp, "--make-certificate"],
                              capture_output=True, text=True)
        assert made.returncode == 0, made.stderr
        cls.certificate = os.path.join(cls.tmp, "Korvale-certificate.pem")
        cls.https_port = browsertest.free_port()
        browsertest.update_ini(cls.ini, {"HttpsPort": str(cls.https_port)}, section="Config")
        cls.guest = os.path.join(cls.root, "guest")
        os.makedirs(os.path.join(cls.guest, "orig"))
        subprocess.run(["convert", "-size", "320x240", "plasma:fractal", "-seed", "11",
                        os.path.join(cls.files, PICTURE)], check=True)
        cls.start_korvale()

        def https_started():
            with open(cls.out.name) as f:
                return "HTTPS is waiting for connections" in f.read()
        wait_until(https_started, what="HTTPS to start")
        cls.start_browser()

    def home(self, port=None):
        return f"https://127.0.0.1:{port or self.https_port}/"

    def curl_head(self, url):
        """The head lines of the answer to a HEAD request; the server's certificate is checked
        against the one --make-certificate wrote (made for "localhost")."""
        return subprocess.run(
            ["curl", "-sS", "-I", "--max-time", "20", "--cacert", self.certificate,
             "--resolve", f"localhost:{self.https_port}:127.0.0.1", url],
            capture_output=True, text=True, check=True).stdout

    def test_1_an_administrator_uploads_over_https(self):
        self.open_folder_as_admin("guest")
        self.assertEqual(self.script("return [location.protocol, location.port, isSecureContext]"),
                         ["https:", str(self.https_port), True])
        self.pick(PICTURE)
        self.upload_and_wait()
        for row in self.rows():
            self.assertEqual((row["name"], row["state"], row["percent"]),
                             (PICTURE, "kv-done", 100), row)
        self.assertEqual(sha256(os.path.join(self.guest, "orig", PICTURE)),
                         sha256(os.path.join(self.files, PICTURE)))
        # The gallery, refreshed by the page, shows the new picture's gallery picture.
        self.wait_for(lambda: self.script(
            "var name = arguments[0];"
            "return Array.from(document.querySelectorAll('.kv-grid li')).some(function (li) {"
            "  var img = li.querySelector('.kv-thumb img');"
            "  return li.querySelector('.kv-title').textContent === name &&"
            "         !!img && img.complete && img.naturalWidth > 0; });", PICTURE),
            "the new gallery picture")
        self.assertTrue(os.path.isfile(os.path.join(self.guest, PICTURE)))

    def test_2_https_answers_carry_strict_transport_security(self):
        head = self.curl_head(f"https://localhost:{self.https_port}/")
        self.assertTrue(head.startswith("HTTP/1.1 200 "), head)
        self.assertIn(STRICT_TRANSPORT, head.splitlines())
        plain = self.curl_head(f"http://127.0.0.1:{self.port}/")
        self.assertTrue(plain.startswith("HTTP/1.1 200 "), plain)
        self.assertNotIn("Strict-Transport-Security", plain)


if __name__ == "__main__":
    browsertest.main()
