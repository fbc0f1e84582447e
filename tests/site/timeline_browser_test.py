#!/usr/bin/env python3
"""The gallery as one timeline, in headless Chromium: cards grouped by the month they were taken
under headings that stay at the top, the scrubber of years and months (a column beside the grid
on a desktop, one compact list on a phone) that goes to the page holding a month, a page number
to type, and the order by name over the whole folder. Pictures are dated with exiftool.

usage: timeline_browser_test.py KORVALE_EXECUTABLE
"""
import os
import subprocess

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select

import browsertest

USERS = ("admin\tusername\tpassword\temail\tnotify\r\n"
         "True\tadmin\tkelpo\tadmin@example.test\tFalse\r\n"
         "False\tguest\ttinsoyer\tguest@example.test\tFalse\r\n")
WAIT = 30
PAGE_SIZE = 3
PHONE = {"width": 390, "height": 844, "deviceScaleFactor": 3, "mobile": True}
# guest's pictures: name and when taken, newest first (names in another order).
PICTURES = (("d.jpg", "2024:05:20 10:00:00"), ("a.jpg", "2024:05:02 09:00:00"),
            ("f.jpg", "2024:03:15 08:00:00"), ("b.jpg", "2023:12:24 18:00:00"),
            ("e.jpg", "2023:12:01 07:00:00"), ("c.jpg", "2022:01:09 12:00:00"),
            ("g.jpg", "2021:07:04 16:00:00"))
BY_DATE = [name for name, _ in PICTURES]


class TimelineInBrowser(browsertest.BrowserTest):
    WAIT = WAIT
    CHROME_ARGS = ("--lang=en-US",)

    @classmethod
    def setUpClass(cls):
        cls.lay_out_site(USERS, properties=f"GalleryPageSize_Text={PAGE_SIZE}\n")
        guest = os.path.join(cls.root, "guest")
        os.makedirs(os.path.join(guest, "orig"))
        for (name, taken), colour in zip(PICTURES, ("gold", "teal", "navy", "plum", "tan",
                                                     "olive", "salmon")):
            original = os.path.join(guest, "orig", name)
            subprocess.run(["convert", "-size", "64x48", f"xc:{colour}", original], check=True)
            subprocess.run(["exiftool", "-q", "-overwrite_original", f"-DateTimeOriginal={taken}",
                            "-OffsetTimeOriginal=+00:00", original], check=True)
            subprocess.run(["convert", original, "-resize", "x128", os.path.join(guest, name)],
                           check=True)
        cls.start_korvale()
        cls.start_browser()

    # -- helpers --

    def names(self):
        return self.script("return Array.from(document.querySelectorAll('.kv-grid .kv-title'))"
                           ".map(function (t) { return t.textContent; });")

    def headings(self):
        return self.script("return Array.from(document.querySelectorAll('.kv-month-head'))"
                           ".map(function (h) { return h.textContent; });")

    def open_gallery(self):
        self.log_in("guest", "tinsoyer")
        self.wait_for(lambda: self.names() == BY_DATE[:PAGE_SIZE], "page 1 of the gallery")
        self.wait_for(lambda: self.browser.find_elements(By.CSS_SELECTOR, ".kv-scrubber"),
                      "the scrubber")

    def shown(self, css):
        return self.script("var e = document.querySelector(arguments[0]);"
                           "return !!e && e.getBoundingClientRect().width > 0 &&"
                           "  getComputedStyle(e).display !== 'none';", css)

    # -- cases --

    def test_1_months_under_headings_and_the_scrubber_on_a_desktop(self):
        self.open_gallery()
        self.assertEqual(self.headings(), ["May 2024", "March 2024"])
        self.assertEqual(self.script(
            "return getComputedStyle(document.querySelector('.kv-month-head')).position"), "sticky")
        # The card shows when the picture was taken.
        self.assertEqual(self.script("return document.querySelector('.kv-grid time').dateTime"),
                         "2024-05-20T10:00:00")
        # The scrubber stands beside the grid: every year, each with its months.
        self.assertTrue(self.shown(".kv-scrubber .kv-years"))
        self.assertFalse(self.shown(".kv-scrubber .kv-jump"))
        layout = self.script(
            "var s = document.querySelector('.kv-scrubber').getBoundingClientRect();"
            "var g = document.querySelector('.kv-grid').getBoundingClientRect();"
            "return {scrubber: s.left, grid: g.right};")
        self.assertGreaterEqual(layout["scrubber"], layout["grid"])
        self.assertEqual(self.script(
            "return Array.from(document.querySelectorAll('.kv-scrubber a.kv-year'))"
            ".map(function (a) { return a.textContent; });"), ["2024", "2023", "2022", "2021"])
        self.check_accessibility("the gallery with its months and scrubber")
        # A month on another page: that page, scrolled to its heading.
        self.find(".kv-scrubber a[data-month='2022-01']").click()
        self.wait_for(lambda: "January 2022" in self.headings(), "the page of January 2022")
        self.assertIn("date=2022-01", self.browser.current_url)
        self.assertEqual(self.names(), ["b.jpg", "e.jpg", "c.jpg"])
        self.assertEqual(self.headings(), ["December 2023", "January 2022"])
        self.assertIn("page 2 of 3", self.find(".kv-pages").text)
        top = self.script("return document.getElementById('kv-month-2022-01')"
                          ".getBoundingClientRect().top")
        self.assertTrue(0 <= top < self.script("return innerHeight"), top)
        # A page number typed in the pager.
        field = self.find(".kv-goto input")
        field.clear()
        field.send_keys("3" + Keys.ENTER)
        self.wait_for(lambda: self.names() == ["g.jpg"], "page 3")
        self.assertEqual(self.headings(), ["July 2021"])

    def test_2_a_compact_scrubber_on_a_phone(self):
        self.browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", PHONE)
        self.open_gallery()
        self.assertTrue(self.shown(".kv-scrubber .kv-jump"))
        self.assertFalse(self.shown(".kv-scrubber .kv-years"))
        options = self.script("return Array.from(document.querySelectorAll('.kv-jump option'))"
                              ".map(function (o) { return o.textContent; });")
        self.assertEqual(options[1:], ["May 2024 (2)", "March 2024 (1)", "December 2023 (2)",
                                       "January 2022 (1)", "July 2021 (1)"])
        self.check_accessibility("the gallery on a phone")
        Select(self.find(".kv-jump")).select_by_value("2021-07")
        self.wait_for(lambda: "July 2021" in self.headings(), "the page of July 2021")
        self.assertEqual(self.names(), ["g.jpg"])

    def test_3_the_name_order_is_the_whole_folders(self):
        self.open_gallery()
        Select(self.find("#kv-sort")).select_by_value("name")
        self.wait_for(lambda: self.names() == ["a.jpg", "b.jpg", "c.jpg"], "the first names")
        self.assertEqual(self.headings(), [])
        self.assertEqual(self.find("#kv-sort").get_attribute("value"), "name")
        self.find(".kv-pages a[rel=next]").click()
        self.wait_for(lambda: self.names() == ["d.jpg", "e.jpg", "f.jpg"], "the next names")
        Select(self.find("#kv-sort")).select_by_value("date")
        self.wait_for(lambda: self.names() == BY_DATE[:PAGE_SIZE], "the newest again")


if __name__ == "__main__":
    browsertest.main()
