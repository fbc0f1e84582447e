#!/usr/bin/env python3
"""Cards of every shape in headless Chromium driven by Selenium: a phone's pictures (a portrait,
a 1080 x 2400 screenshot, a panorama, landscapes) put in by hand and made into gallery pictures
by `--rebuild-gallery`. On the desktop a portrait's card takes the double-height thumbnail, the
screenshot and the panorama are shown whole, and every card has one size. On a phone the
uploader folds behind one "Upload" button and the first screen holds three rows of cards.
axe-core checks each state.

usage: cards_browser_test.py KORVALE_EXECUTABLE
Environment: KORVALE_SCREENSHOTS=folder saves the README's screenshots of the cards there.
"""
import os
import subprocess

from selenium.webdriver.common.by import By

import browsertest

USERS = ("admin\tusername\tpassword\temail\tnotify\r\n"
         "True\tadmin\tkelpo\tadmin@example.test\tFalse\r\n"
         "False\tguest\ttinsoyer\tguest@example.test\tFalse\r\n")
WAIT = 60
PHONE = {"width": 390, "height": 844, "deviceScaleFactor": 3, "mobile": True}
THUMB_HEIGHT = 128
DOUBLE_HEIGHT = 256
# A picture's name, its size and what it looks like; the gallery shows them newest first.
PICTURES = (
    ("portrait.jpg", (1200, 1600), ["gradient:#fde68a-#b45309", "-fill", "#fffbeb",
                                    "-draw", "circle 600,650 600,330"]),
    ("screenshot.png", (1080, 2400), ["xc:#f1f5f9", "-fill", "#1d4ed8",
                                      "-draw", "rectangle 0,0 1080,220", "-fill", "#cbd5e1",
                                      "-draw", "rectangle 60,300 1020,480",
                                      "-draw", "rectangle 60,540 1020,720",
                                      "-draw", "rectangle 60,780 1020,960",
                                      "-draw", "rectangle 60,2200 1020,2340"]),
    ("harbour.jpg", (1600, 1200), ["gradient:#7dd3fc-#0e7490", "-fill", "#f8fafc",
                                   "-draw", "rectangle 300,700 1300,900"]),
    ("panorama.jpg", (4000, 1000), ["gradient:#93c5fd-#166534", "-fill", "#14532d",
                                    "-draw", "polygon 0,1000 700,520 1500,760 2300,430 3100,700 "
                                             "4000,480 4000,1000"]),
    ("meadow.jpg", (1920, 1080), ["gradient:#bef264-#3f6212", "-fill", "#fde047",
                                  "-draw", "circle 1500,250 1500,380"]),
    ("upright.jpg", (1080, 1920), ["gradient:#c4b5fd-#4c1d95", "-fill", "#ede9fe",
                                   "-draw", "rectangle 200,700 880,1220"]),
    ("square.jpg", (1000, 1000), ["gradient:#fda4af-#9f1239", "-fill", "#fff1f2",
                                  "-draw", "circle 500,500 500,250"]),
    ("harbour-2.jpg", (1600, 1200), ["gradient:#a5f3fc-#155e75", "-fill", "#fef3c7",
                                     "-draw", "rectangle 200,600 1400,1000"]),
)
# Gallery pages of one picture fewer than there are: the first page has its pager too.
PAGE_SIZE = len(PICTURES) - 1
# Shown whole: filling a card would keep less than half of them.
WHOLE = {"screenshot.png", "panorama.jpg", "upright.jpg"}

# Per card, in the order shown: its name, the size of its card, its picture box and the picture
# drawn in it (the content box that object-fit gives the img), and where the picture came from.
CARDS = (
    "return Array.from(document.querySelectorAll('.kv-grid > li')).map(function (li) {"
    "  var thumb = li.querySelector('.kv-thumb'), img = thumb.querySelector('img');"
    "  var box = thumb.getBoundingClientRect(), shown = img.getBoundingClientRect();"
    "  var fit = getComputedStyle(img).objectFit, card = li.getBoundingClientRect();"
    "  var w = img.naturalWidth, h = img.naturalHeight;"
    "  var scale = w && h ? (fit === 'contain' ? Math.min(shown.width / w, shown.height / h)"
    "                                          : Math.max(shown.width / w, shown.height / h)) : 0;"
    "  var drawnW = w * scale, drawnH = h * scale;"
    "  var left = shown.left + (shown.width - drawnW) / 2, top = shown.top + (shown.height - drawnH) / 2;"
    "  return {name: li.querySelector('.kv-title').textContent, fit: fit,"
    "    card: [card.left, card.top, card.width, card.height], box: [box.width, box.height],"
    "    drawn: [left, top, left + drawnW, top + drawnH],"
    "    inside: [box.left, box.top, box.right, box.bottom],"
    "    src: img.currentSrc.slice(0, 120), complete: img.complete, natural: [w, h]}; });")


def convert(*args):
    subprocess.run(["convert", *args], check=True)


class CardsInBrowser(browsertest.BrowserTest):
    WAIT = WAIT
    CHROME_ARGS = ("--lang=en-US",)

    @classmethod
    def setUpClass(cls):
        cls.lay_out_site(USERS, properties=f"GalleryPageSize_Text={PAGE_SIZE}\n")
        cls.lay_out_pictures()
        cls.start_korvale()
        cls.start_browser()

    @classmethod
    def lay_out_pictures(cls):
        """guest's pictures copied in by hand, oldest first, and made into gallery pictures by
        the program's own rebuild."""
        originals = os.path.join(cls.root, "guest", "orig")
        os.makedirs(originals)
        for age, (name, (width, height), look) in enumerate(reversed(PICTURES)):
            path = os.path.join(originals, name)
            convert("-size", f"{width}x{height}", *look, path)
            stamp = 1765000000 + 3600 * age
            os.utime(path, (stamp, stamp))
        subprocess.run([browsertest.KORVALE, "--base", cls.tmp, "--rebuild-gallery", "guest"],
                       check=True, capture_output=True)

    def setUp(self):
        super().setUp()
        self.browser.execute_cdp_cmd("Emulation.setEmulatedMedia", {"features": []})

    def open_gallery(self):
        self.log_in("guest", "tinsoyer")
        self.wait_for(lambda: len(self.cards()) == PAGE_SIZE, "the grid")
        self.assertEqual(len(self.browser.find_elements(By.CSS_SELECTOR, ".kv-pages")), 2)

    def cards(self):
        return {card["name"]: card for card in self.script(CARDS)}

    def dark(self):
        self.browser.execute_cdp_cmd("Emulation.setEmulatedMedia", {
            "features": [{"name": "prefers-color-scheme", "value": "dark"}]})

    def assert_even_and_shaped(self, what):
        """Every card and picture box of one size; the tall and wide pictures drawn whole inside
        their box, the others filling it."""
        cards = self.wait_for(lambda: (lambda c: c if all(
            (card["fit"] == "contain") == (name in WHOLE) and card["natural"][0] > 0
            for name, card in c.items()) else None)(self.cards()), f"the cards' shapes, {what}")
        self.assertEqual(len({tuple(round(v) for v in card["card"][2:]) for card in cards.values()}),
                         1, (what, cards))
        self.assertEqual(len({tuple(round(v) for v in card["box"]) for card in cards.values()}),
                         1, (what, cards))
        for name, card in cards.items():
            drawn, inside = card["drawn"], card["inside"]
            covers = (drawn[0] <= inside[0] + 1 and drawn[1] <= inside[1] + 1
                      and drawn[2] >= inside[2] - 1 and drawn[3] >= inside[3] - 1)
            whole = (drawn[0] >= inside[0] - 0.5 and drawn[1] >= inside[1] - 0.5
                     and drawn[2] <= inside[2] + 0.5 and drawn[3] <= inside[3] + 0.5)
            # One shown whole stays inside its box; the others reach all four sides.
            self.assertTrue(whole if name in WHOLE else covers, (what, name, card))
        return cards

    def test_1_desktop_cards_fit_every_shape(self):
        self.open_gallery()
        self.assertEqual(self.script("return window.devicePixelRatio"), 1)
        cards = self.assert_even_and_shaped("desktop")
        # Several cards to a row.
        self.assertGreaterEqual(len({round(card["card"][0]) for card in cards.values()}), 4, cards)
        # The portrait filling a wide card is shown from its double-height thumbnail.
        self.wait_for(lambda: (lambda p: "/.sized/double/portrait.jpg.jpg" in p["src"]
                               and p["complete"] and p["natural"][1] == DOUBLE_HEIGHT)(
            self.cards()["portrait.jpg"]), "the portrait's double-height thumbnail")
        # A card that does not show its thumbnail larger keeps the one in the page.
        for name in ("panorama.jpg", "harbour.jpg"):
            card = self.cards()[name]
            self.assertTrue(card["src"].startswith("data:image/"), (name, card))
            self.assertEqual(card["natural"][1], THUMB_HEIGHT, (name, card))
        # The screenshot is drawn whole: as high as its box, its proportions kept.
        shot = self.cards()["screenshot.png"]
        drawn = shot["drawn"]
        self.assertAlmostEqual(drawn[3] - drawn[1], shot["box"][1], delta=1)
        self.assertAlmostEqual((drawn[2] - drawn[0]) / (drawn[3] - drawn[1]), 1080 / 2400, delta=0.02)
        # The uploader is open, no button in its way.
        self.assertTrue(self.find("#kv-upload").is_displayed())
        self.assertFalse(self.find("#kv-upload-open").is_displayed())
        self.check_accessibility("the cards on the desktop")
        # The screenshots show the cards, below the uploader.
        self.script("window.scrollTo(0, document.querySelector('.kv-grid').getBoundingClientRect().top"
                    " + window.scrollY - 60)")
        self.screenshot("cards-light-desktop.png")
        self.dark()
        self.assert_even_and_shaped("desktop, dark")
        self.check_accessibility("the cards on the desktop, dark")
        self.screenshot("cards-dark-desktop.png")

    def test_2_a_phone_shows_three_rows_and_an_upload_button(self):
        self.browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", PHONE)
        self.open_gallery()
        self.assertEqual(self.script("return [innerWidth, innerHeight]"), [390, 844])
        cards = self.assert_even_and_shaped("phone")
        # The first screen: three whole rows of cards, the uploader folded behind its button
        # and the pager waiting below them.
        rows = {round(card["card"][1]) for card in cards.values()
                if card["card"][1] + card["card"][3] <= 844}
        self.assertGreaterEqual(len(rows), 3, cards)
        self.assertFalse(self.find("#kv-upload").is_displayed())
        button = self.find("#kv-upload-open")
        self.assertEqual((button.text, button.get_attribute("aria-expanded"),
                          button.get_attribute("aria-controls")), ("Upload", "false", "kv-upload"))
        self.assertLess(button.rect["y"] + button.rect["height"], 844)
        self.assertLessEqual(self.script("return document.documentElement.scrollWidth -"
                                         " document.documentElement.clientWidth"), 0)
        # A dense screen: every card near the screen is sharp, but for the panorama, whose
        # thumbnail is as wide as the card's pixels.
        self.wait_for(lambda: all("/.sized/double/" in card["src"] and card["complete"]
                                  and card["natural"][1] == DOUBLE_HEIGHT
                                  for name, card in self.cards().items() if name != "panorama.jpg"),
                      "the sharp thumbnails")
        self.assertTrue(self.cards()["panorama.jpg"]["src"].startswith("data:image/"))
        self.check_accessibility("the cards on a phone")
        self.screenshot("cards-light-phone.png")
        self.dark()
        self.check_accessibility("the cards on a phone, dark")
        self.screenshot("cards-dark-phone.png")
        self.browser.execute_cdp_cmd("Emulation.setEmulatedMedia", {"features": []})

        # The button opens the uploader and closes it again.
        button.click()
        self.wait_for(lambda: self.find("#kv-upload").is_displayed(), "the uploader")
        self.assertEqual((button.text, button.get_attribute("aria-expanded")), ("Close", "true"))
        self.assertTrue(self.find("#kv-drop").is_displayed())
        self.check_accessibility("the uploader opened on a phone")
        button.click()
        self.wait_for(lambda: not self.find("#kv-upload").is_displayed(), "the uploader to fold")
        self.assertEqual((button.text, button.get_attribute("aria-expanded")), ("Upload", "false"))

    def test_3_a_denser_screen_sharpens_the_cards_it_enlarges(self):
        self.open_gallery()
        self.assertTrue(self.cards()["harbour.jpg"]["src"].startswith("data:image/"))
        # The window moves to a screen of twice the density: its size stays, the card's pixels
        # now show the landscape photo's thumbnail twice as large.
        width, height = self.script("return [innerWidth, innerHeight]")
        self.browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": width, "height": height, "deviceScaleFactor": 2, "mobile": False})
        self.assertEqual(self.script("return [innerWidth, innerHeight, devicePixelRatio]"),
                         [width, height, 2])
        self.wait_for(lambda: "/.sized/double/harbour.jpg.jpg" in self.cards()["harbour.jpg"]["src"],
                      "harbour.jpg's double-height thumbnail")
        self.assert_even_and_shaped("a denser screen")


if __name__ == "__main__":
    browsertest.main()
