#!/usr/bin/env python3
"""The gallery's viewer and grid in a real browser: headless Chromium driven by Selenium opens a
user's gallery, plays an uploaded H.264/AAC video in the viewer, steps over the pictures and
videos with the arrow keys, shows pictures from their screen-sized previews (falling back to
the original), shows a video the browser cannot play as its still with a Download button, loads
the double-height thumbnails on a phone's dense screen only as they come near, and shows the
gallery's pager as touch-sized links.

usage: viewer_browser_test.py KORVALE_EXECUTABLE
"""
import os
import re
import shutil
import subprocess
import urllib.parse

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

import browsertest

USERS = ("admin\tusername\tpassword\temail\tnotify\r\n"
         "True\tadmin\tkelpo\tadmin@example.test\tFalse\r\n"
         "False\tguest\ttinsoyer\tguest@example.test\tFalse\r\n"
         "False\twalker\tmarram\twalker@example.test\tFalse\r\n")
WAIT = 30
# Widths that tell which file a picture came from: the original, its screen preview.
ORIGINAL_WIDTH = 1600
PREVIEW_WIDTH = 1024
# Thumbnail heights: the one inlined in the page and the double-height one.
THUMB_HEIGHT = 128
DOUBLE_HEIGHT = 256
# Enough cards that a phone's screen and the distance loaded ahead hold only some of them.
WALKER_PICTURES = 40
PHONE = {"width": 390, "height": 844, "deviceScaleFactor": 3, "mobile": True}
# A pager as the gallery puts it before and after the table; the page shown is marked.
PAGER_BEFORE = ('<P class="kv-pages"><a href="?page=1">1</a> '
                '<a href="?page=2" aria-current="page">2</a> <a href="?page=3">3</a></P>')
PAGER_AFTER = ('<P class="kv-pages"><a href="?page=1">1</a> '
               '<span aria-current="page">2</span> <a href="?page=3">3</a></P>')


def convert(*args):
    subprocess.run(["convert", *args], check=True)


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", *args], check=True)


class ViewerInBrowser(browsertest.BrowserTest):
    WAIT = WAIT
    CHROME_ARGS = ("--autoplay-policy=no-user-gesture-required",)

    @classmethod
    def setUpClass(cls):
        # The first start lays out the site; the second reads the users and the folders.
        cls.lay_out_site(USERS)
        cls.lay_out_pictures()
        cls.start_korvale()
        cls.upload_media()
        cls.start_browser()

    @classmethod
    def lay_out_pictures(cls):
        """Pictures as the gallery keeps them (thumbnail, original) with sized copies made by
        hand, laid out before the server starts: for guest, one whose preview is good and one
        whose preview and double-height thumbnail are damaged files; for walker, many."""
        guest = os.path.join(cls.root, "guest")
        for folder in ("orig", ".sized/screen", ".sized/double"):
            os.makedirs(os.path.join(guest, folder))
        for name, colours in (("beach.png", "gradient:skyblue-khaki"),
                              ("dune.jpg", "gradient:orange-brown")):
            stem = os.path.splitext(name)[0]
            screen = os.path.join(guest, ".sized", "screen", name + ".jpg")
            double = os.path.join(guest, ".sized", "double", name + ".jpg")
            sized = []
            if name == "beach.png":
                sized = ["(", "+clone", "-resize", str(PREVIEW_WIDTH), "-write", screen, "+delete",
                         ")", "(", "+clone", "-resize", f"x{DOUBLE_HEIGHT}", "-write", double,
                         "+delete", ")"]
            else:
                for damaged in (screen, double):
                    with open(damaged, "wb") as f:
                        f.write(b"\xff\xd8 not a picture")
            convert("-size", f"{ORIGINAL_WIDTH}x1200", colours, "-write",
                    os.path.join(guest, "orig", name), *sized, "-resize", f"x{THUMB_HEIGHT}",
                    os.path.join(guest, stem + ".jpg"))

        walker = os.path.join(cls.root, "walker")
        for folder in ("orig", ".sized/double"):
            os.makedirs(os.path.join(walker, folder))
        sample, thumb, double = (os.path.join(cls.files, n)
                                 for n in ("walk.jpg", "walk-thumb.jpg", "walk-double.jpg"))
        convert("-size", "640x480", "plasma:fractal", "-seed", "3", "-write", sample,
                "(", "+clone", "-resize", f"x{DOUBLE_HEIGHT}", "-write", double, "+delete", ")",
                "-resize", f"x{THUMB_HEIGHT}", thumb)
        for i in range(WALKER_PICTURES):
            name = f"walk{i:02}.jpg"
            shutil.copy(thumb, os.path.join(walker, name))
            shutil.copy(sample, os.path.join(walker, "orig", name))
            shutil.copy(double, os.path.join(walker, ".sized", "double", name + ".jpg"))

    @classmethod
    def upload_media(cls):
        """A browser-playable video, one no browser plays and a photo go into guest's folder
        through the binary upload, which makes their thumbnails and stills."""
        ffmpeg("-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-f", "lavfi", "-i", "sine",
               "-t", "3", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac",
               "-movflags", "+faststart", os.path.join(cls.files, "clip.mp4"))
        ffmpeg("-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-t", "1",
               os.path.join(cls.files, "old.mpg"))
        convert("-size", "800x600", "gradient:green-white", os.path.join(cls.files, "snap.jpg"))
        base = f"http://127.0.0.1:{cls.port}"
        page = subprocess.run(["curl", "-sS", "--data", "username=admin&password=kelpo",
                               base + "/login.kvl"], check=True, capture_output=True,
                              text=True).stdout
        sid = re.search(r"sid=([0-9a-fA-F-]{36})", page).group(1)
        for name in ("clip.mp4", "old.mpg", "snap.jpg"):
            url = (base + "/cgi-bin/FileUpload/" + name + "?" +
                   urllib.parse.urlencode({"upath": "guest", "sid": sid, "uname": "admin"}))
            subprocess.run(["curl", "-sS", "-f", "-o", os.devnull, "-H",
                            "Content-Type: application/binary", "--data-binary",
                            "@" + os.path.join(cls.files, name), url], check=True)
        for stem in ("clip", "old", "snap"):
            browsertest.wait_until(
                lambda: os.path.exists(os.path.join(cls.root, "guest", stem + ".jpg")),
                what=f"the gallery picture of {stem}")

    # -- helpers --

    def open_gallery(self, user, password):
        self.log_in(user, password)
        self.wait_for(lambda: self.browser.find_elements(By.CSS_SELECTOR, ".kv-grid"), "the grid")

    def grid_names(self):
        return self.browser.execute_script(
            "return Array.from(document.querySelectorAll('.kv-grid .kv-title'))"
            ".map(function (t) { return t.textContent; });")

    def open_viewer_on(self, name):
        card = self.browser.find_element(
            By.XPATH, f"//ul[@class='kv-grid']/li[.//*[contains(@class,'kv-title')]='{name}']"
                      "//*[contains(@class,'kv-thumb')]")
        self.browser.execute_script("arguments[0].focus()", card)
        card.send_keys(Keys.ENTER)
        self.wait_for(lambda: self.find("#kv-viewer").is_displayed(), "the viewer")

    def press(self, key):
        self.browser.switch_to.active_element.send_keys(key)

    def viewer_state(self):
        """What the viewer shows: the caption, and the picture or the video with where it comes
        from and whether it has loaded."""
        return self.browser.execute_script(
            "var v = document.getElementById('kv-viewer');"
            "var img = v.querySelector('img'), video = v.querySelector('video');"
            "var download = v.querySelector('.kv-download');"
            "return {caption: v.querySelector('.kv-name').textContent,"
            "  picture: !img.hidden && img.getBoundingClientRect().width > 0,"
            "  pictureSrc: img.currentSrc, pictureWidth: img.complete ? img.naturalWidth : 0,"
            "  video: !video.hidden && video.getBoundingClientRect().width > 0,"
            "  videoSrc: video.getAttribute('src') || '', paused: video.paused,"
            "  time: video.currentTime,"
            "  download: download.getAttribute('href'),"
            "  downloadButton: download.classList.contains('kv-button')};")

    def play_video(self):
        """Plays the viewer's video (muted) and waits until its time has moved on."""
        self.browser.execute_async_script(
            "var done = arguments[arguments.length - 1];"
            "var video = document.querySelector('#kv-viewer video');"
            "video.muted = true;"
            "video.play().then(function () { done(true); }, function (e) { done(String(e)); });")
        self.wait_for(lambda: self.viewer_state()["time"] > 0.2, "the video to play")

    # -- cases --

    def test_1_viewer_steps_over_pictures_and_videos_and_plays_the_video(self):
        self.open_gallery("guest", "tinsoyer")
        names = self.grid_names()
        self.assertEqual(sorted(names),
                         ["beach.png", "clip.mp4", "dune.jpg", "old.mpg", "snap.jpg"])
        start = names.index("clip.mp4")
        self.open_viewer_on("clip.mp4")
        state = self.viewer_state()
        self.assertEqual(state["caption"], f"clip.mp4 ({start + 1} of {len(names)})")
        self.assertTrue(state["video"], state)
        self.assertFalse(state["picture"], state)
        self.assertRegex(state["videoSrc"], r"/guest/orig/clip\.mp4\?sid=[^&]+&uname=guest$")
        self.assertEqual(state["download"], state["videoSrc"])
        self.play_video()

        # Right arrow through every item and back to the video; it stops when stepped from.
        for step in range(1, len(names) + 1):
            self.press(Keys.ARROW_RIGHT)
            index = (start + step) % len(names)
            name = names[index]
            shown = lambda s: s["caption"].startswith(name + " ") and (
                name == "clip.mp4" or s["pictureWidth"] > 0)
            state = self.wait_for(lambda: (lambda s: s if shown(s) else None)(self.viewer_state()),
                                  "the next item")
            self.assertEqual(state["caption"], f"{name} ({index + 1} of {len(names)})")
            if name == "clip.mp4":
                self.assertTrue(state["video"] and not state["picture"], state)
            else:
                self.assertTrue(state["picture"] and not state["video"], state)
                self.assertEqual(state["videoSrc"], "", state)
                self.assertTrue(self.browser.execute_script(
                    "return document.querySelector('#kv-viewer video').paused"))
            self.assertIn(f"/guest/orig/{name}?sid=", state["download"])
        self.press(Keys.ARROW_LEFT)
        self.wait_for(lambda: self.viewer_state()["caption"].startswith(names[start - 1] + " "),
                      "the previous item")
        self.press(Keys.ARROW_RIGHT)
        self.wait_for(lambda: self.viewer_state()["video"], "the video again")

        # Closing stops a playing video too.
        self.play_video()
        video = self.find("#kv-viewer video")
        self.press(Keys.ESCAPE)
        self.wait_for(lambda: not self.find("#kv-viewer").is_displayed(), "the viewer to close")
        # Paused, and no longer fetching: no source left to load from.
        self.assertEqual(self.browser.execute_script(
            "return [arguments[0].paused, arguments[0].getAttribute('src'),"
            " arguments[0].networkState === HTMLMediaElement.NETWORK_EMPTY]", video),
            [True, None, True])

    def test_2_pictures_come_from_their_previews_else_the_original(self):
        self.open_gallery("guest", "tinsoyer")
        # (picture, where it loads from, its width)
        cases = (("beach.png", "/guest/.sized/screen/beach.png.jpg?sid=", PREVIEW_WIDTH),
                 ("dune.jpg", "/guest/orig/dune.jpg?sid=", ORIGINAL_WIDTH))
        for name, source, width in cases:
            self.open_viewer_on(name)
            state = self.wait_for(lambda: (lambda s: s if s["pictureWidth"] > 0 else None)(
                self.viewer_state()), f"{name} in the viewer")
            self.assertIn(source, state["pictureSrc"], name)
            self.assertEqual(state["pictureWidth"], width, name)
            self.assertIn(f"/guest/orig/{name}?sid=", state["download"], name)
            self.assertFalse(state["downloadButton"], name)
            self.press(Keys.ESCAPE)
            self.wait_for(lambda: not self.find("#kv-viewer").is_displayed(), "the viewer to close")

    def test_3_a_video_the_browser_cannot_play_shows_its_still_and_a_download_button(self):
        self.open_gallery("guest", "tinsoyer")
        self.open_viewer_on("old.mpg")
        state = self.wait_for(lambda: (lambda s: s if s["pictureWidth"] > 0 else None)(
            self.viewer_state()), "the still of old.mpg")
        self.assertTrue(state["picture"] and not state["video"], state)
        self.assertNotIn("/orig/", state["pictureSrc"])
        self.assertTrue(state["downloadButton"], state)
        self.assertIn("/guest/orig/old.mpg?sid=", state["download"])
        # The next item is shown as usual, with Download as a link again.
        self.press(Keys.ARROW_RIGHT)
        self.wait_for(lambda: not self.viewer_state()["caption"].startswith("old.mpg "),
                      "the next item")
        self.assertFalse(self.viewer_state()["downloadButton"])

    def test_4_a_phone_loads_double_height_thumbnails_as_they_come_near(self):
        self.browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", PHONE)
        # Per card: the height of its sharp thumbnail once shown, else false.
        sharp = ("return Array.from(document.querySelectorAll('.kv-grid .kv-thumb img'))"
                 ".map(function (img) { return img.currentSrc.indexOf('/.sized/double/') > 0"
                 " && img.complete && img.naturalHeight; });")
        requested = ("return performance.getEntriesByType('resource').filter(function (e) {"
                     " return e.name.indexOf('/.sized/double/') > 0; }).length;")
        self.open_gallery("walker", "marram")
        self.assertEqual(self.browser.execute_script("return window.devicePixelRatio"), 3)
        self.wait_for(lambda: self.browser.execute_script(sharp)[0] == DOUBLE_HEIGHT,
                      "the first card's sharp thumbnail")
        # Only the cards near the screen were fetched; the last comes when scrolled to.
        self.assertLess(self.browser.execute_script(requested), WALKER_PICTURES)
        self.assertFalse(self.browser.execute_script(sharp)[-1])
        self.browser.execute_script("window.scrollTo(0, document.body.scrollHeight)")
        self.wait_for(lambda: self.browser.execute_script(sharp)[-1] == DOUBLE_HEIGHT,
                      "the last card's sharp thumbnail")

        # A double-height thumbnail that cannot be shown leaves the inline one in place.
        self.open_gallery("guest", "tinsoyer")
        thumbs = lambda: self.browser.execute_script(
            "var out = {}; document.querySelectorAll('.kv-grid li').forEach(function (li) {"
            "  var img = li.querySelector('.kv-thumb img');"
            "  out[li.querySelector('.kv-title').textContent] = [img.currentSrc.slice(0, 100),"
            "      img.complete ? img.naturalHeight : 0]; }); return out;")
        self.wait_for(lambda: "/.sized/double/beach.png.jpg" in thumbs()["beach.png"][0]
                      and thumbs()["beach.png"][1] == DOUBLE_HEIGHT, "beach.png's sharp thumbnail")
        self.wait_for(lambda: self.browser.execute_script(
            "return performance.getEntriesByType('resource').some(function (e) {"
            "  return e.name.indexOf('/.sized/double/dune.jpg.jpg') > 0; })"),
            "the request for dune.jpg's double-height thumbnail")
        source, height = thumbs()["dune.jpg"]
        self.assertTrue(source.startswith("data:image/"), source)
        self.assertEqual(height, THUMB_HEIGHT)

    def test_5_a_desktop_screen_keeps_the_inline_thumbnails(self):
        self.open_gallery("walker", "marram")
        self.assertEqual(self.browser.execute_script("return window.devicePixelRatio"), 1)
        # A picture in the viewer has made its way from the server: thumbnails asked for as the
        # grid was made would have been too.
        self.open_viewer_on("walk00.jpg")
        self.wait_for(lambda: self.viewer_state()["pictureWidth"] > 0, "the picture")
        self.assertEqual(self.browser.execute_script(
            "return Array.from(document.querySelectorAll('.kv-grid .kv-thumb img')).filter("
            "function (img) { return img.src.indexOf('data:image') !== 0; }).length"), 0)
        self.assertEqual(self.browser.execute_script(
            "return performance.getEntriesByType('resource').filter(function (e) {"
            " return e.name.indexOf('/.sized/double/') > 0; }).length"), 0)

    def test_6_the_pager_stays_touch_sized_and_accessible(self):
        self.open_gallery("guest", "tinsoyer")
        # The gallery page as the program writes it, with a pager before and after its table.
        query = self.browser.execute_script(
            "return new URL(document.querySelector('.kv-grid .kv-thumb').href).search")
        html = self.browser.execute_async_script(
            "var done = arguments[arguments.length - 1];"
            "fetch('/guest' + arguments[0].replace('?', '?getfiles=1&'))"
            ".then(function (r) { return r.text(); }).then(done);", query)
        self.assertEqual(html.lower().count("<table"), 1, html[:500])
        # A pager the program put in itself gives way to the one under test.
        html = re.sub(r'<p class="kv-pages">.*?</p>', "", html, flags=re.IGNORECASE | re.DOTALL)
        start = html.lower().index("<table")
        end = html.lower().rindex("</table>") + len("</table>")
        with open(os.path.join(self.root, "paged.html"), "w") as f:
            f.write(html[:start] + PAGER_BEFORE + html[start:end] + PAGER_AFTER + html[end:])
        for phone in (False, True):
            if phone:
                self.browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", PHONE)
            self.browser.get(f"http://127.0.0.1:{self.port}/paged.html")
            self.wait_for(lambda: self.browser.find_elements(By.CSS_SELECTOR, ".kv-grid"),
                          "the grid")
            pagers = self.browser.execute_script(
                "return Array.from(document.querySelectorAll('.kv-pages')).map(function (p) {"
                "  return {before: !!(p.compareDocumentPosition(document.querySelector('.kv-grid'))"
                "                    & Node.DOCUMENT_POSITION_FOLLOWING),"
                "          shown: p.getBoundingClientRect().height > 0,"
                "          items: Array.from(p.children).map(function (a) {"
                "            var box = a.getBoundingClientRect();"
                "            return {text: a.textContent, height: box.height, width: box.width,"
                "                    current: a.getAttribute('aria-current') === 'page',"
                "                    background: getComputedStyle(a).backgroundColor}; })}; });")
            self.assertEqual([p["before"] for p in pagers], [True, False])
            # A phone's first screen is for pictures: its pager waits below them.
            self.assertEqual([p["shown"] for p in pagers], [not phone, True])
            for pager in (p for p in pagers if p["shown"]):
                self.assertEqual([i["text"] for i in pager["items"]], ["1", "2", "3"])
                for item in pager["items"]:
                    self.assertGreaterEqual(item["height"], 44, item)
                    self.assertGreaterEqual(item["width"], 44, item)
                current = [i["background"] for i in pager["items"] if i["current"]]
                others = {i["background"] for i in pager["items"] if not i["current"]}
                self.assertEqual(len(current), 1)
                self.assertNotIn(current[0], others)
            self.assertLessEqual(self.browser.execute_script(
                "return document.documentElement.scrollWidth - document.documentElement.clientWidth"),
                0)
        self.check_accessibility("the paged gallery on a phone")

    def test_7_the_viewer_with_a_video_passes_the_accessibility_check(self):
        self.open_gallery("guest", "tinsoyer")
        self.open_viewer_on("clip.mp4")
        self.check_accessibility("the viewer with a video")
        self.press(Keys.ESCAPE)
        self.open_viewer_on("old.mpg")
        self.wait_for(lambda: self.viewer_state()["pictureWidth"] > 0, "the still")
        self.check_accessibility("the viewer with a still and its Download button")


if __name__ == "__main__":
    browsertest.main()
