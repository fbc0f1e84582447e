#!/usr/bin/python3
"""The first screen of a gallery on a phone, against a static page of the same bytes.

A user folder of 100,000 pictures (hard links of a few real ones; PICTURES=N in the environment
for another number) with their double-height thumbnails is opened in headless Chromium emulating a phone (390 px wide, pixel ratio 3). For
each load it takes, from the start of the navigation:
  - the largest contentful paint of the gallery page (the grid of gallery.js), and
  - the moment every thumbnail on the first screen shows its double-height version;
and, as the anchor, the largest contentful paint of the same page's bytes saved as a static
file without the site's script and style, served by the same server. Each is the median of
several loads with the browser cache off. Prints the figures and their ratios to the anchor.

usage: bench/site/phone_first_screen.py path/to/korvale [LOADS]
"""
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "tests", "site"))
import site_browser_test as site  # noqa: E402  (the test's helpers: server, browser set-up)

from selenium import webdriver  # noqa: E402
from selenium.webdriver.chrome.service import Service  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402

PICTURES = int(os.environ.get("PICTURES", "100000"))
PAGE_ROWS = 100  # the default gallery page size
# Distinct pictures the folder's files are copies of: enough for realistic, varied sizes.
VARIANTS = 10
USERS = ("admin\tusername\tpassword\temail\tnotify\r\n"
         "True\tadmin\tkelpo\tadmin@example.test\tFalse\r\n"
         "False\twalker\tmarram\twalker@example.test\tFalse\r\n")
PHONE = {"width": 390, "height": 844, "deviceScaleFactor": 3, "mobile": True}

# Answers the time of the page's largest contentful paint, in ms from the navigation start.
LARGEST_PAINT = """
var done = arguments[arguments.length - 1];
new PerformanceObserver(function (list) {
  var entries = list.getEntries();
  done(entries[entries.length - 1].startTime);
}).observe({ type: 'largest-contentful-paint', buffered: true });
"""

# Answers when every thumbnail on the first screen showed its double-height version, in ms from
# the navigation start, looking once a frame.
SHARP_FIRST_SCREEN = """
var done = arguments[arguments.length - 1];
function look(now) {
  var thumbs = Array.from(document.querySelectorAll('.kv-grid .kv-thumb img')).filter(function (img) {
    var box = img.getBoundingClientRect();
    return box.bottom > 0 && box.top < window.innerHeight;
  });
  var sharp = thumbs.length > 0 && thumbs.every(function (img) {
    return img.currentSrc.indexOf('/.sized/double/') > 0 && img.complete && img.naturalWidth > 0;
  });
  if (sharp) {
    done([now, thumbs.length]);
  } else {
    requestAnimationFrame(look);
  }
}
requestAnimationFrame(look);
"""


def lay_out(root):
    walker = os.path.join(root, "walker")
    for folder in ("orig", ".sized/double"):
        os.makedirs(os.path.join(walker, folder), exist_ok=True)
    made = os.path.join(root, "..", "made")
    os.makedirs(made)
    for v in range(VARIANTS):
        original = os.path.join(made, f"{v}.jpg")
        subprocess.run(["convert", "-size", "1600x1200", "plasma:fractal", "-seed", str(v + 1),
                        original], check=True)
        subprocess.run(["convert", original, "-resize", "x128", os.path.join(made, f"{v}.t.jpg")],
                       check=True)
        subprocess.run(["convert", original, "-resize", "x256", os.path.join(made, f"{v}.d.jpg")],
                       check=True)
    for i in range(PICTURES):
        v = i % VARIANTS
        name = f"photo{i:06}.jpg"
        os.link(os.path.join(made, f"{v}.t.jpg"), os.path.join(walker, name))
        os.link(os.path.join(made, f"{v}.jpg"), os.path.join(walker, "orig", name))
        os.link(os.path.join(made, f"{v}.d.jpg"),
                os.path.join(walker, ".sized", "double", name + ".jpg"))


def main():
    korvale = sys.argv[1]
    loads = int(sys.argv[2]) if len(sys.argv) > 2 else 9
    tmp = tempfile.mkdtemp()
    port = site.free_port()
    with open(os.path.join(tmp, "Korvale.ini"), "w") as f:
        f.write(f"[Config]\nPort={port}\nBandwidthLimit=0\n"
                "[frmProperties]\nBandwidthLimitEdit_Text=0\n")
    data = os.path.join(tmp, "WebServData")
    server = None
    out = None
    browser = None

    def start():
        nonlocal server, out
        out = open(os.path.join(tmp, "out.txt"), "w")
        server = subprocess.Popen([korvale, "--headless", "--base", tmp], stdout=out)
        site.wait_until(lambda: "waiting for connections" in open(out.name).read(),
                        what="the server")

    def stop():
        server.send_signal(signal.SIGTERM)
        server.wait(10)
        out.close()

    try:
        start()
        stop()
        with open(os.path.join(data, "Template", "users.txt"), "w", newline="") as f:
            f.write(USERS)
        lay_out(os.path.join(data, "wwwRoot"))
        start()

        options = webdriver.ChromeOptions()
        options.binary_location = site.CHROMIUM
        for arg in ("--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
                    "--disable-background-networking", "--disable-sync",
                    f"--user-data-dir={os.path.join(tmp, 'profile')}"):
            options.add_argument(arg)
        browser = webdriver.Chrome(service=Service(site.CHROMEDRIVER), options=options)
        browser.set_script_timeout(60)
        browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", PHONE)
        browser.execute_cdp_cmd("Network.enable", {})
        browser.execute_cdp_cmd("Network.setCacheDisabled", {"cacheDisabled": True})
        base = f"http://127.0.0.1:{port}"
        browser.get(base + "/")
        browser.find_element(By.NAME, "username").send_keys("walker")
        browser.find_element(By.NAME, "password").send_keys("marram")
        # The first login reads the whole folder before its page 1 is answered.
        started = time.perf_counter()
        browser.find_element(By.CSS_SELECTOR, "button[type=submit]").click()
        site.wait_until(lambda: browser.find_elements(By.CSS_SELECTOR, ".kv-grid"),
                        what="the gallery", timeout=120)
        first_login = (time.perf_counter() - started) * 1000
        query = browser.execute_script(
            "return new URL(document.querySelector('.kv-grid .kv-thumb').href).search")
        gallery = base + "/walker" + query.replace("?", "?getfiles=1&", 1)

        # The anchor: the gallery page's own bytes, without the site's script and style.
        html = browser.execute_async_script(
            "var done = arguments[arguments.length - 1];"
            "fetch(arguments[0]).then(function (r) { return r.text(); }).then(done);", gallery)
        rows = html.lower().count("<tr>")
        if rows != min(PICTURES, PAGE_ROWS):
            raise SystemExit(f"the gallery page has {rows} rows, not {min(PICTURES, PAGE_ROWS)}")
        static = re.sub(r'<link[^>]*gallery\.css[^>]*>|<script[^>]*gallery\.js[^>]*></script>',
                        "", html, flags=re.IGNORECASE)
        if static == html:
            raise SystemExit("the gallery page no longer links gallery.js and gallery.css")
        with open(os.path.join(data, "wwwRoot", "anchor.html"), "w") as f:
            f.write(static)

        anchor_paint, gallery_paint, sharp_screen = [], [], []
        shown = 0
        for _ in range(loads):
            browser.get(base + "/anchor.html")
            anchor_paint.append(browser.execute_async_script(LARGEST_PAINT))
            browser.get(gallery)
            sharp, shown = browser.execute_async_script(SHARP_FIRST_SCREEN)
            sharp_screen.append(sharp)
            gallery_paint.append(browser.execute_async_script(LARGEST_PAINT))

        anchor = statistics.median(anchor_paint)
        paint = statistics.median(gallery_paint)
        sharp = statistics.median(sharp_screen)
        print(f"phone 390x844 at pixel ratio 3, {PICTURES} pictures, median of {loads} loads, "
              f"cache off")
        print(f"static page of the same bytes (anchor), largest paint: {anchor:.0f} ms "
              f"(page {len(static) / 1024:.0f} KiB)")
        print(f"gallery, largest paint: {paint:.0f} ms, {paint / anchor:.2f} x anchor")
        print(f"gallery, first screen sharp ({shown} double-height thumbnails): {sharp:.0f} ms, "
              f"{sharp / anchor:.2f} x anchor")
        print(f"the first login, the folder read whole before its page: {first_login:.0f} ms")
    finally:
        if browser:
            browser.quit()
        if server:
            stop()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
