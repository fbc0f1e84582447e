"""What the browser tests of the site share: the real program started on a free loopback port
with a temporary base folder, one headless Chromium driven by Selenium per test file, the SMTP
test server, small page helpers and axe-core's accessibility check.

A test file imports this module and subclasses BrowserTest; per-file differences are class
attributes (WAIT, CHROME_ARGS, KORVALE_ENV) and the arguments of lay_out_site().
"""
import configparser
import hashlib
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.common.exceptions import WebDriverException
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from ports import free_port  # noqa: E402,F401  (servers' ports below the client port range)

KORVALE = sys.argv[1] if len(sys.argv) > 1 else "korvale"
SHOTS = os.environ.get("KORVALE_SCREENSHOTS")
CHROMIUM = shutil.which("chromium") or "/usr/bin/chromium"
CHROMEDRIVER = shutil.which("chromedriver") or "/usr/bin/chromedriver"
HERE = os.path.dirname(os.path.abspath(__file__))
# axe-core, installed next to this file from package-lock.json by `npm ci` (scripts/setup.sh).
AXE = os.environ.get("KORVALE_AXE") or os.path.join(HERE, "node_modules", "axe-core", "axe.min.js")
SMTP_SERVER = os.path.join(HERE, "..", "mail", "smtp_test_server.py")
SMTP_USER = "sender@example.test"
SMTP_PASSWORD = "site-test-secret"
MIB = 1024 * 1024
CHROME_ARGS = ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-quic",
               "--no-first-run", "--disable-background-networking", "--disable-sync",
               "--disable-component-update", "--window-size=1280,900")
# axe-core's WCAG 2.1 A and AA rules over the whole document; the violations come back with
# the first part of each offending element, so a failure names it.
AXE_RUN = (
    "var done = arguments[arguments.length - 1];"
    "axe.run(document, {runOnly: {type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a',"
    " 'wcag21aa']}, resultTypes: ['violations']})"
    ".then(function (r) { done({violations: r.violations.map(function (v) {"
    "  return {id: v.id, help: v.help, nodes: v.nodes.map(function (n) {"
    "    return n.html.slice(0, 160); })}; }), passes: r.passes.length}); },"
    " function (e) { done({error: String(e)}); });")


def wait_until(predicate, timeout=30.0, what="condition"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError("timed out waiting for " + what)


def sha256(name):
    digest = hashlib.sha256()
    with open(name, "rb") as f:
        for block in iter(lambda: f.read(MIB), b""):
            digest.update(block)
    return digest.hexdigest()


def update_ini(name, values, section="frmProperties"):
    """Sets `values` in one section of the program's ini file, keeping the rest as it is."""
    ini = configparser.ConfigParser(interpolation=None)
    ini.optionxform = str
    ini.read(name)
    if not ini.has_section(section):
        ini.add_section(section)
    ini[section].update(values)
    with open(name, "w") as f:
        ini.write(f, space_around_delimiters=False)


class BrowserTest(unittest.TestCase):
    """One program and one browser for all the cases of a test file."""

    # How long a wait in the page, and a script in the browser, may take.
    WAIT = 30
    # Chromium arguments beyond the common ones.
    CHROME_ARGS = ()
    # Environment for the program beyond the test's own.
    KORVALE_ENV = {}

    smtp = None
    browser = None
    korvale = None

    @classmethod
    def lay_out_site(cls, users, bandwidth=0, properties="", site=None, mail=False):
        """A base folder with the program's settings, the site laid out by a first start (from
        `site`, a folder, when given) and `users` as its users.txt. With `mail`, the SMTP test
        server runs and the settings send through it. The program is not running after this."""
        cls.tmp = tempfile.mkdtemp()
        cls.port = free_port()
        cls.ini = os.path.join(cls.tmp, "Korvale.ini")
        with open(cls.ini, "w") as f:
            f.write(f"[Config]\nPort={cls.port}\nBandwidthLimit={bandwidth}\n"
                    f"[frmProperties]\nBandwidthLimitEdit_Text={bandwidth}\n{properties}")
        cls.data = os.path.join(cls.tmp, "WebServData")
        cls.root = os.path.join(cls.data, "wwwRoot")
        if site:
            shutil.copytree(site, cls.data)
        if mail:
            cls.make_mail_server()
        cls.start_korvale()
        cls.stop_korvale()
        with open(os.path.join(cls.data, "Template", "users.txt"), "w", newline="") as f:
            f.write(users)
        if mail:
            update_ini(cls.ini, {
                "smtpHost_Text": "127.0.0.1", "smtpPort_Text": str(cls.smtp_port),
                "smtpUseraccount_Text": SMTP_USER, "smtpPassword_Text": SMTP_PASSWORD,
                "smtpCAFile_Text": os.path.join(cls.tmp, "ca.pem")})
        cls.files = os.path.join(cls.tmp, "files")
        os.makedirs(cls.files)

    @classmethod
    def start_korvale(cls):
        cls.out = open(os.path.join(cls.tmp, "out.txt"), "w")
        cls.korvale = subprocess.Popen([KORVALE, "--headless", "--base", cls.tmp], stdout=cls.out,
                                       env=dict(os.environ, **cls.KORVALE_ENV))

        def started():
            with open(cls.out.name) as f:
                return "waiting for connections" in f.read()
        wait_until(started, what="the server to start")

    @classmethod
    def stop_korvale(cls):
        cls.korvale.send_signal(signal.SIGTERM)
        cls.korvale.wait(10)
        cls.out.close()

    @classmethod
    def start_browser(cls):
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for arg in (*CHROME_ARGS, *cls.CHROME_ARGS,
                    f"--user-data-dir={os.path.join(cls.tmp, 'profile')}"):
            options.add_argument(arg)
        cls.browser = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
        cls.browser.set_script_timeout(cls.WAIT)

    @classmethod
    def make_mail_server(cls):
        """A certificate authority, a server certificate for 127.0.0.1 and the SMTP server."""
        def openssl(*args):
            subprocess.run(["openssl", *args], check=True, cwd=cls.tmp, capture_output=True)
        key = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
        openssl("req", "-x509", *key, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
                "-subj", "/CN=Korvale site test CA", "-addext", "basicConstraints=critical,CA:TRUE",
                "-addext", "keyUsage=critical,keyCertSign,cRLSign")
        with open(os.path.join(cls.tmp, "server.ext"), "w") as f:
            f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
                    "extendedKeyUsage=serverAuth\n")
        openssl("req", *key, "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=localhost")
        openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "server.ext")
        cls.mail = os.path.join(cls.tmp, "mail")
        os.makedirs(cls.mail)
        cls.smtp_port = free_port()
        cls.start_mail_server()

    @classmethod
    def start_mail_server(cls):
        cls.smtp = subprocess.Popen(
            ["/usr/bin/python3", SMTP_SERVER, "--port", str(cls.smtp_port), "--out", cls.mail,
             "--user", SMTP_USER, "--password", SMTP_PASSWORD,
             "--cert", os.path.join(cls.tmp, "server.pem"),
             "--key", os.path.join(cls.tmp, "server.key")],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        assert cls.smtp.stdout.readline().strip() == "READY"

    @classmethod
    def tearDownClass(cls):
        try:
            if cls.browser:
                cls.browser.quit()
        finally:
            if cls.korvale:
                cls.stop_korvale()
            if cls.smtp:
                cls.smtp.terminate()
                cls.smtp.wait(10)
            shutil.rmtree(cls.tmp, ignore_errors=True)

    def setUp(self):
        self.browser.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})

    # -- helpers --

    def home(self, port=None):
        return f"http://127.0.0.1:{port or self.port}/"

    def find(self, css):
        return self.browser.find_element(By.CSS_SELECTOR, css)

    def script(self, text, *args):
        return self.browser.execute_script(text, *args)

    def wait_for(self, predicate, what, timeout=None):
        # While a page is being replaced, what the predicate looks at may belong to the old one
        # ("stale", "does not belong to the document"): that is not yet, not a failure.
        return WebDriverWait(self.browser, timeout or self.WAIT,
                             ignored_exceptions=(WebDriverException,)).until(
            lambda _: predicate(), what)

    def screenshot(self, name):
        if SHOTS:
            os.makedirs(SHOTS, exist_ok=True)
            self.browser.save_screenshot(os.path.join(SHOTS, name))

    def log_in(self, user, password, port=None):
        """Sends the login form; waiting for what comes next is the caller's."""
        self.browser.get(self.home(port))
        self.find("input[name=username]").send_keys(user)
        self.find("input[name=password]").send_keys(password)
        self.find("button[type=submit]").click()

    def open_folder_as_admin(self, folder, port=None):
        self.log_in("admin", "kelpo", port)
        self.wait_for(lambda: "Welcome, admin" in self.browser.page_source, "the admin's page")
        self.find(f"a[href^='/{folder}?getfiles=1']").click()
        self.wait_for(lambda: self.browser.find_elements(By.ID, "kv-upload"), "the upload form")

    def open_uploader(self):
        """On a phone's gallery the uploader is folded behind its button: tap it."""
        button = self.browser.find_elements(By.CSS_SELECTOR, "#kv-upload-open[aria-expanded=false]")
        if button and button[0].is_displayed():
            button[0].click()
            self.wait_for(lambda: self.find("#kv-upload").is_displayed(), "the uploader")

    def pick(self, *names):
        self.open_uploader()
        self.find("#kv-files").send_keys("\n".join(os.path.join(self.files, n) for n in names))

    def upload_and_wait(self):
        self.find("#kv-start").click()
        self.wait_for(lambda: "Notification:" in self.find("#kv-status").text
                      or "kv-error" in self.find("#kv-status").get_attribute("class"),
                      "the end of the upload")

    def rows(self):
        return self.browser.execute_script(
            "return Array.from(document.querySelectorAll('#kv-list li')).map(function (li) {"
            "  return {name: li.querySelector('.kv-name').textContent, state: li.className,"
            "          percent: li.querySelector('progress').value,"
            "          note: li.querySelector('.kv-note').textContent}; });")

    def check_accessibility(self, what):
        """axe-core's WCAG 2.1 A and AA rules over the page as it is now."""
        if not os.path.exists(AXE):
            self.fail(f"{AXE} is missing: run `npm ci --prefix tests/site` (scripts/setup.sh test does)")
        with open(AXE) as f:
            self.browser.execute_script(f.read())
        result = self.browser.execute_async_script(AXE_RUN)
        self.assertNotIn("error", result, what)
        self.assertEqual(result["violations"], [], what)
        self.assertGreater(result["passes"], 0, what)


def main():
    unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[2:])
