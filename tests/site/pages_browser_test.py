#!/usr/bin/env python3
"""The user's own uploader, the empty states, the demonstration pages and the server's status
pages in a real browser: headless Chromium driven by Selenium against the real program, with
axe-core over every page and state.

usage: pages_browser_test.py KORVALE_EXECUTABLE
"""
import base64
import datetime
import os
import subprocess
import urllib.error
import urllib.parse
import urllib.request

from selenium.webdriver.common.by import By

import browsertest

USERS = ("admin\tusername\tpassword\temail\tnotify\r\n"
         "True\tadmin\tkelpo\tadmin@example.test\tFalse\r\n"
         "False\tguest\ttinsoyer\tguest@example.test\tFalse\r\n")
# Demonstration passwords other than the built-in ones: the pages must show what is configured.
BASIC_PASSWORD = "quince"
NTLM_USER = "demo"
NTLM_DOMAIN = "LAB"
# A user's quota the test's small files stay well below and its big one passes.
QUOTA_MIB = 1
WAIT = 30
PHONE = {"width": 390, "height": 844, "deviceScaleFactor": 3, "mobile": True}
DESKTOP = {"width": 1280, "height": 900, "deviceScaleFactor": 1, "mobile": False}


class PagesInBrowser(browsertest.BrowserTest):
    WAIT = WAIT

    @classmethod
    def setUpClass(cls):
        # The first start lays out the site; the second reads the users. No user has a folder
        # yet: the administrator's empty state comes first.
        cls.lay_out_site(USERS, properties=(
            f"DemoBasicPassword_Text={BASIC_PASSWORD}\n"
            f"DemoNtlmUser_Text={NTLM_USER}\nDemoNtlmDomain_Text={NTLM_DOMAIN}\n"
            f"UserQuotaMB_Text={QUOTA_MIB}\n"))
        cls.start_korvale()
        subprocess.run(["convert", "-size", "640x480", "gradient:skyblue-navy",
                        os.path.join(cls.files, "sky.jpg")], check=True)
        with open(os.path.join(cls.files, "note.txt"), "w") as f:
            f.write("a note for the form")
        with open(os.path.join(cls.files, "big.bin"), "wb") as f:
            f.write(b"b" * (QUOTA_MIB * 1024 * 1024 + 1024))
        cls.start_browser()

    # -- helpers --

    def log_in(self, user, password):
        super().log_in(user, password)
        self.wait_for(lambda: f"Welcome, {user}" in self.browser.page_source, f"{user}'s page")

    def no_sideways_scrolling(self):
        return self.browser.execute_script(
            "return document.documentElement.scrollWidth <= window.innerWidth;")

    def fetch(self, path):
        """Status, headers and body of a GET made outside the browser, as the browser (a
        session is bound to its User-Agent)."""
        agent = self.browser.execute_script("return navigator.userAgent;")
        request = urllib.request.Request(self.home() + path.lstrip("/"),
                                         headers={"User-Agent": agent})
        try:
            with urllib.request.urlopen(request) as answer:
                return answer.status, answer.headers, answer.read().decode()
        except urllib.error.HTTPError as e:
            return e.code, e.headers, e.read().decode()

    def sid_of_page(self):
        return self.find("#kv-upload").get_attribute("data-sid")

    # -- cases --

    def test_1_administrator_without_users_folders_is_told_how_to_add_one(self):
        self.log_in("admin", "kelpo")
        hint = self.find("#kv-no-users")
        self.assertTrue(hint.is_displayed())
        self.assertIn("korvale --add-user NAME", hint.text)
        self.assertIn("Korvale Users Table", hint.text)
        self.check_accessibility("the administrator's page with nobody to list")
        # Once a user has a folder, the list has someone and the hint is gone.
        os.makedirs(os.path.join(self.root, "guest", "orig"))
        self.log_in("admin", "kelpo")
        self.assertTrue(self.browser.find_elements(By.CSS_SELECTOR, "a[href^='/guest?getfiles=1']"))
        self.assertFalse(self.browser.find_elements(By.ID, "kv-no-users"))

    def test_2_user_uploads_into_their_own_folder_from_their_gallery(self):
        os.makedirs(os.path.join(self.root, "guest", "orig"), exist_ok=True)
        for size, picture in ((DESKTOP, "sky.jpg"), (PHONE, "note.txt")):
            with self.subTest(size=size["width"]):
                self.browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", size)
                self.log_in("guest", "tinsoyer")
                section = self.find("#kv-upload")
                if size is PHONE:
                    # The desktop's upload made a card: the phone folds the uploader.
                    self.wait_for(lambda: not section.is_displayed(), "the folded uploader")
                    self.open_uploader()
                self.assertTrue(section.is_displayed())
                self.assertEqual(section.get_attribute("data-user"), "guest")
                self.assertEqual(section.get_attribute("data-path"), "guest")
                self.assertEqual(len(section.get_attribute("data-sid")), 36)
                self.assertNotIn("List of Users", self.browser.page_source)
                self.assertTrue(self.no_sideways_scrolling())
                self.check_accessibility(f"guest's gallery with the uploader, {size['width']} wide")
                self.find("#kv-files").send_keys(os.path.join(self.files, picture))
                self.find("#kv-start").click()
                self.wait_for(lambda: os.path.exists(os.path.join(self.root, "guest", "orig",
                                                                  picture)), "the upload")
                self.wait_for(lambda: self.find("#kv-status").text, "the upload's status")
                self.assertNotIn("kv-error", self.find("#kv-status").get_attribute("class"))
                self.check_accessibility(f"guest's uploader after an upload, {size['width']} wide")
        with open(os.path.join(self.files, "sky.jpg"), "rb") as sent, \
                open(os.path.join(self.root, "guest", "orig", "sky.jpg"), "rb") as stored:
            self.assertEqual(sent.read(), stored.read())

    def test_3_demonstration_menu_and_pages_name_the_configured_accounts(self):
        expected = {
            "basic": f"user name \u201ctest\u201d, password \u201c{BASIC_PASSWORD}\u201d",
            "digest": "user name \u201ctest\u201d, password \u201cpomelo\u201d",
            "ntlm": f"user name \u201c{NTLM_USER}\u201d, domain \u201c{NTLM_DOMAIN}\u201d, "
                    "password \u201cfrond\u201d",
        }
        for size in (DESKTOP, PHONE):
            self.browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", size)
            self.browser.get(self.home() + "demo.html")
            self.wait_for(lambda: "asking" not in self.find("[data-demo-account='ntlm']").text,
                          "the accounts")
            for scheme, text in expected.items():
                self.assertEqual(self.find(f"[data-demo-account='{scheme}']").text, text)
            self.assertIn("Basic: " + expected["basic"],
                          self.find("[data-demo-account='basic digest ntlm']").text)
            self.assertTrue(self.no_sideways_scrolling())
            self.check_accessibility(f"the demonstrations menu, {size['width']} wide")
        self.browser.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})

        # Opened with the account it names, each page says so too.
        basic = "Basic " + base64.b64encode(f"test:{BASIC_PASSWORD}".encode()).decode()
        self.browser.execute_cdp_cmd("Network.enable", {})
        self.browser.execute_cdp_cmd("Network.setExtraHTTPHeaders",
                                     {"headers": {"Authorization": basic}})
        try:
            for page, schemes in (("DemoBasicAuth.html", "basic"),
                                  ("DemoAuthAll.html", "basic digest ntlm")):
                self.browser.get(self.home() + page)
                self.assertEqual(self.find("h1").text, page[:-len(".html")])
                self.wait_for(lambda: "asking" not in self.find("#kv-demo-account").text,
                              "the account")
                self.assertIn(expected["basic"], self.find("#kv-demo-account").text)
                self.assertEqual(self.find("#kv-demo-account").get_attribute("data-demo-account"),
                                 schemes)
                self.check_accessibility(page)
        finally:
            self.browser.execute_cdp_cmd("Network.setExtraHTTPHeaders", {"headers": {}})
            self.browser.execute_cdp_cmd("Network.disable", {})

        # Refused, each page's 401 page names the account that opens it.
        for page, schemes in (("DemoBasicAuth.html", ["basic"]), ("DemoDigestAuth.html", ["digest"]),
                              ("DemoNtlmAuth.html", ["ntlm"]),
                              ("DemoAuthAll.html", ["basic", "digest", "ntlm"])):
            status, _, body = self.fetch(page)
            self.assertEqual(status, 401, page)
            self.assertIn("401 Access Denied", body)
            hint = body[body.index('id="kv-demo-account"'):]
            for scheme in ("basic", "digest", "ntlm"):
                password = {"basic": BASIC_PASSWORD, "digest": "pomelo", "ntlm": "frond"}[scheme]
                self.assertEqual(f"password <strong>{password}</strong>" in hint.split("</P>")[0],
                                 scheme in schemes, f"{page} {scheme}")
        # That page as a browser shows it when no account is given (headless Chromium keeps an
        # answer that asks for a log-on off the screen, so the page is written in by a script
        # that asks without credentials, which no log-on prompt holds up).
        self.browser.get(self.home() + "demo.html")
        status = self.browser.execute_async_script(
            "var done = arguments[arguments.length - 1];"
            "fetch('/DemoDigestAuth.html', {cache: 'no-store', credentials: 'omit'})"
            ".then(function (r) {"
            "  return r.text().then(function (t) {"
            "    document.open(); document.write(t); document.close(); done(r.status); }); });")
        self.assertEqual(status, 401)
        self.wait_for(lambda: self.browser.execute_script(
            "return Array.from(document.styleSheets).some(function (s) {"
            "  return s.href && s.href.endsWith('/demo.css') && s.cssRules.length > 0; });"),
            "the site's style")
        self.assertEqual(self.find("h1").text, "401 Access Denied")
        self.assertIn("password pomelo", self.find("#kv-demo-account").text)
        self.check_accessibility("the 401 page of a demonstration")

    def test_4_the_time_page_shows_the_servers_time(self):
        self.browser.get(self.home() + "time.html")
        self.wait_for(lambda: self.find("#server").text, "the server's answer")
        shown = self.find("#server").text
        self.assertNotIn("no Date header", shown)
        self.assertNotIn("no answer", shown)
        # What the page shows is the date the server sent, as the browser reads it.
        server_year = self.browser.execute_async_script(
            "var done = arguments[arguments.length - 1];"
            "fetch('/time.html', {method: 'HEAD', cache: 'no-store'}).then(function (r) {"
            "  done(r.headers.get('Date')); });")
        self.assertTrue(server_year.endswith(" GMT"), server_year)
        self.assertIn(str(datetime.datetime.now(datetime.timezone.utc).year), shown)
        self.check_accessibility("the time page with the server's time")

    def test_5_form_upload_takes_the_session_from_the_logged_in_page(self):
        os.makedirs(os.path.join(self.root, "guest", "orig"), exist_ok=True)
        self.log_in("guest", "tinsoyer")
        sid = self.sid_of_page()
        # From the gallery's page, whose address carries the session, a link to the
        # demonstration, followed as a visitor would.
        self.browser.get(self.home() + "guest?" + urllib.parse.urlencode(
            {"getfiles": "1", "sid": sid, "uname": "guest"}))
        self.browser.execute_script(
            "var a = document.createElement('a'); a.href = '/formupload.html'; a.id = 'kv-to-form';"
            "a.textContent = 'form'; document.body.appendChild(a);")
        self.find("#kv-to-form").click()
        # The address changes before the new page is there: wait for its form.
        self.wait_for(lambda: self.browser.current_url.endswith("/formupload.html") and
                      self.browser.execute_script(
                          "return document.readyState === 'complete' && "
                          "!!document.getElementById('uname')"), "the form")
        for field, value in (("uname", "guest"), ("sid", sid), ("upath", "guest")):
            self.assertEqual(self.find("#" + field).get_attribute("value"), value, field)
        self.check_accessibility("the form upload with the session filled in")
        self.find("input[type=file]").send_keys(os.path.join(self.files, "note.txt"))
        self.find("button[type=submit]").click()
        self.wait_for(lambda: os.path.exists(os.path.join(self.root, "guest", "orig", "note.txt")),
                      "the form's upload")
        # The answer page is there before the next page is asked for, which it would replace.
        self.wait_for(lambda: "/cgi-bin/FileUpload" in self.browser.current_url and
                      self.browser.execute_script("return document.readyState === 'complete'"),
                      "the form's answer")
        # Its own query fills it in as well.
        self.browser.get(self.home() + "formupload.html?" + urllib.parse.urlencode(
            {"uname": "guest", "sid": "S-2", "upath": "guest/trip"}))
        for field, value in (("uname", "guest"), ("sid", "S-2"), ("upath", "guest/trip")):
            self.assertEqual(self.find("#" + field).get_attribute("value"), value, field)

    def test_6_status_pages_and_the_form_result_share_the_sites_style(self):
        os.makedirs(os.path.join(self.root, "guest", "orig"), exist_ok=True)
        self.log_in("guest", "tinsoyer")
        sid = self.sid_of_page()
        cases = (
            ("missing.html", 404, "The requested URL /missing.html was not found on this server."),
            ("guest/orig/sky.jpg", 401, "Access to /guest/orig/sky.jpg needs valid credentials."),
            (f"admin?getfiles=1&sid={sid}&uname=guest", 403,
             "You do not have permission to access /admin on this server."),
        )
        for path, status, text in cases:
            code, headers, body = self.fetch(path)
            self.assertEqual(code, status, path)
            self.assertIn(text, body, path)
            self.browser.get(self.home() + path)
            self.assertEqual(self.find("h1").text, body[body.index("<H1>") + 4:body.index("</H1>")])
            self.assertEqual(self.find("a[href='/']").text, "Back to the start page")
            self.assertTrue(self.browser.execute_script(
                "return Array.from(document.styleSheets).some(function (s) {"
                "  return s.href && s.href.endsWith('/demo.css') && s.cssRules.length > 0; });"),
                path)
            self.check_accessibility(f"the {status} page")

        self.browser.get(self.home() + "form.html")
        self.find("input[name=FirstName]").send_keys("Ada")
        self.find("input[name=LastName]").send_keys("Lovelace")
        self.find("button[type=submit]").click()
        self.wait_for(lambda: "Your data has been recorded:" in self.browser.page_source,
                      "the form's result")
        self.assertIn("Ada.Lovelace@", self.find("main").text)
        self.assertEqual(self.find("a[href='/']").text, "Back to the start page")
        self.assertTrue(self.browser.execute_script(
            "return Array.from(document.styleSheets).some(function (s) {"
            "  return s.href && s.href.endsWith('/demo.css') && s.cssRules.length > 0; });"))
        self.check_accessibility("the form's result page")

        # A form too large for the recorder: the browser gets the refusal as a page of the
        # site, with the text other clients read.
        self.browser.get(self.home() + "form.html")
        self.browser.execute_script(
            "document.querySelector('input[name=FirstName]').value = 'a'.repeat(40000);")
        self.find("button[type=submit]").click()
        self.wait_for(lambda: self.browser.find_elements(By.TAG_NAME, "h1")
                      and self.find("h1").text != "A form", "the refusal")
        self.assertEqual(self.find("h1").text, "413 Content Too Large")
        self.assertIn("Request body too large", self.find("main").text)
        self.assertEqual(self.find("a[href='/']").text, "Back to the start page")
        self.check_accessibility("the 413 page")

        # An upload past the quota, sent by the form: the refusal's own text, as a page.
        self.browser.get(self.home() + "formupload.html?" + urllib.parse.urlencode(
            {"uname": "guest", "sid": sid, "upath": "guest"}))
        self.find("input[type=file]").send_keys(os.path.join(self.files, "big.bin"))
        self.find("button[type=submit]").click()
        self.wait_for(lambda: self.find("h1").text != "Upload a file with a form", "the refusal")
        self.assertEqual(self.find("h1").text, "507 Insufficient Storage")
        self.assertIn("the upload would exceed the user's quota", self.find("main").text)
        self.assertFalse(os.path.exists(os.path.join(self.root, "guest", "orig", "big.bin")))
        self.check_accessibility("the 507 page")


if __name__ == "__main__":
    browsertest.main()
