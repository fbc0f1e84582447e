#!/usr/bin/env python3
"""The default site in a real browser: headless Chromium, driven through chromedriver's
WebDriver protocol, logs in with the index page's form and lands on the user's page.

usage: login_browser_test.py KORVALE_EXECUTABLE [SCREENSHOT_DIR]
"""
import base64
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

KORVALE = sys.argv[1] if len(sys.argv) > 1 else "korvale"
SHOTS = sys.argv[2] if len(sys.argv) > 2 else None
CHROMIUM = shutil.which("chromium") or "/usr/bin/chromium"
CHROMEDRIVER = shutil.which("chromedriver") or "/usr/bin/chromedriver"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(predicate, timeout=15.0, what="condition"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError("timed out waiting for " + what)


class WebDriver:
    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}"
        self.session = None

    def call(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=60) as answer:
            return json.loads(answer.read() or b"{}").get("value")

    def start(self, profile):
        args = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--window-size=1000,800", f"--user-data-dir={profile}"]
        caps = {"capabilities": {"alwaysMatch": {
            "browserName": "chrome",
            "goog:chromeOptions": {"binary": CHROMIUM, "args": args}}}}
        self.session = self.call("POST", "/session", caps)["sessionId"]

    def s(self, path):
        return f"/session/{self.session}{path}"

    def go(self, url):
        self.call("POST", self.s("/url"), {"url": url})

    def find(self, css):
        found = self.call("POST", self.s("/element"), {"using": "css selector", "value": css})
        return next(iter(found.values()))

    def type(self, css, text):
        self.call("POST", self.s(f"/element/{self.find(css)}/value"), {"text": text})

    def click(self, css):
        self.call("POST", self.s(f"/element/{self.find(css)}/click"), {})

    def source(self):
        return self.call("GET", self.s("/source"))

    def title(self):
        return self.call("GET", self.s("/title"))

    def screenshot(self, name):
        if SHOTS:
            with open(os.path.join(SHOTS, name), "wb") as f:
                f.write(base64.b64decode(self.call("GET", self.s("/screenshot"))))

    def quit(self):
        if self.session:
            self.call("DELETE", self.s(""))


class LoginInBrowser(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp()
        cls.port = free_port()
        with open(os.path.join(cls.tmp, "Korvale.ini"), "w") as f:
            f.write(f"[Config]\nPort={cls.port}\n")
        cls.out = open(os.path.join(cls.tmp, "out.txt"), "w")
        cls.korvale = subprocess.Popen([KORVALE, "--headless", "--base", cls.tmp], stdout=cls.out)
        wait_until(lambda: "waiting for connections" in open(cls.out.name).read(),
                   what="the server to start")
        # A picture in guest's folder, so the landing page has something to show.
        folder = os.path.join(cls.tmp, "WebServData", "wwwRoot", "guest")
        os.makedirs(os.path.join(folder, "orig"), exist_ok=True)
        subprocess.run(["convert", "-size", "64x48", "gradient:skyblue-navy",
                        os.path.join(folder, "sky.jpg")], check=True)
        shutil.copy(os.path.join(folder, "sky.jpg"), os.path.join(folder, "orig", "sky.jpg"))

        cls.driver_port = free_port()
        cls.chromedriver = subprocess.Popen([CHROMEDRIVER, f"--port={cls.driver_port}"],
                                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        cls.web = WebDriver(cls.driver_port)

        def driver_ready():
            try:
                return cls.web.call("GET", "/status")["ready"]
            except OSError:
                return False
        wait_until(driver_ready, what="chromedriver")
        cls.web.start(os.path.join(cls.tmp, "profile"))

    @classmethod
    def tearDownClass(cls):
        try:
            cls.web.quit()
        finally:
            cls.chromedriver.terminate()
            cls.chromedriver.wait(10)
            cls.korvale.send_signal(signal.SIGTERM)
            cls.korvale.wait(10)
            cls.out.close()
            shutil.rmtree(cls.tmp, ignore_errors=True)

    def home(self):
        return f"http://127.0.0.1:{self.port}/"

    def test_1_index_page_shows_the_cloud_name(self):
        self.web.go(self.home())
        self.assertEqual(self.web.title(), "Morvanta Visuals Cloud")
        self.assertIn("<h1>Morvanta Visuals Cloud</h1>", self.web.source())
        self.web.screenshot("index.png")

    def test_2_wrong_password_is_refused(self):
        self.web.go(self.home())
        self.web.type("input[name=username]", "guest")
        self.web.type("input[name=password]", "not-it")
        self.web.click("button[type=submit]")
        wait_until(lambda: "Can not be found, or wrong password" in self.web.source(),
                   what="the failure page")

    def test_3_login_lands_on_the_users_gallery(self):
        self.web.go(self.home())
        self.web.type("input[name=username]", "guest")
        self.web.type("input[name=password]", "tinsoyer")
        self.web.click("button[type=submit]")
        source = wait_until(lambda: (lambda s: s if "Welcome, guest" in s else None)(self.web.source()),
                            what="the user's page")
        self.assertIn("List of Images", source)
        self.assertIn("/guest/orig/sky.jpg?sid=", source)
        self.web.screenshot("gallery.png")
        # The picture link passes the gate with the session the page carries.
        self.web.click("a[href*='/guest/orig/sky.jpg']")
        wait_until(lambda: "sky.jpg" in self.web.call("GET", self.web.s("/url")),
                   what="the picture")
        self.assertNotIn("401", self.web.title() or "")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
