#!/usr/bin/python3
"""Upload speed of the site's page against curl, in the same run.

A 256 MiB file goes to an administrator's view of guest's folder twice: once through the
page's chunked uploader in headless Chromium (Selenium), once with curl to the binary upload
("curl -X POST -T file", which streams the file). Prints both speeds and page/curl; the page
should reach at least 0.5.

usage: bench/site/upload_speed.py path/to/korvale [MiB]
"""
import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "tests", "site"))
import site_browser_test as site  # noqa: E402  (the test's helpers: server, browser set-up)

from selenium import webdriver  # noqa: E402
from selenium.webdriver.chrome.service import Service  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402

MIB = 1024 * 1024


def main():
    korvale = sys.argv[1]
    size = int(sys.argv[2]) * MIB if len(sys.argv) > 2 else 256 * MIB
    tmp = tempfile.mkdtemp()
    port = site.free_port()
    with open(os.path.join(tmp, "Korvale.ini"), "w") as f:
        f.write(f"[Config]\nPort={port}\nBandwidthLimit=0\n"
                "[frmProperties]\nBandwidthLimitEdit_Text=0\n")
    out = open(os.path.join(tmp, "out.txt"), "w")
    server = subprocess.Popen([korvale, "--headless", "--base", tmp], stdout=out)
    browser = None
    try:
        site.wait_until(lambda: "waiting for connections" in open(out.name).read(),
                        what="the server")
        os.makedirs(os.path.join(tmp, "WebServData", "wwwRoot", "guest", "orig"), exist_ok=True)
        data = os.path.join(tmp, "big.bin")
        with open(data, "wb") as f:
            for _ in range(size // MIB):
                f.write(os.urandom(MIB))
        base = f"http://127.0.0.1:{port}"

        # curl first, with a session of its own.
        page = urllib.request.urlopen(base + "/login.kvl",
                                      b"username=admin&password=kelpo").read().decode()
        sid = re.search(r"sid=([0-9a-fA-F-]{36})", page).group(1)
        url = (base + "/cgi-bin/FileUpload/curl.bin?" +
               urllib.parse.urlencode({"upath": "guest", "sid": sid, "uname": "admin"}))
        started = time.monotonic()
        subprocess.run(["curl", "-sS", "-o", os.devnull, "-X", "POST", "-T", data, url],
                       check=True)
        curl_seconds = time.monotonic() - started

        options = webdriver.ChromeOptions()
        options.binary_location = site.CHROMIUM
        for arg in ("--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
                    f"--user-data-dir={os.path.join(tmp, 'profile')}"):
            options.add_argument(arg)
        browser = webdriver.Chrome(service=Service(site.CHROMEDRIVER), options=options)
        browser.get(base + "/")
        browser.find_element(By.NAME, "username").send_keys("admin")
        browser.find_element(By.NAME, "password").send_keys("kelpo")
        browser.find_element(By.CSS_SELECTOR, "button[type=submit]").click()
        site.wait_until(lambda: browser.find_elements(By.CSS_SELECTOR, "a[href^='/guest?getfiles=1']"),
                        what="the admin's page")
        browser.find_element(By.CSS_SELECTOR, "a[href^='/guest?getfiles=1']").click()
        site.wait_until(lambda: browser.find_elements(By.ID, "kv-files"), what="the upload form")
        browser.find_element(By.ID, "kv-files").send_keys(data)
        started = time.monotonic()
        browser.find_element(By.ID, "kv-start").click()
        site.wait_until(lambda: browser.find_elements(By.CSS_SELECTOR, "#kv-list li.kv-done, #kv-list li.kv-failed"),
                        timeout=1800, what="the page's upload")
        page_seconds = time.monotonic() - started
        state = browser.find_element(By.CSS_SELECTOR, "#kv-list li").get_attribute("class")
        if state != "kv-done" or os.path.getsize(os.path.join(
                tmp, "WebServData", "wwwRoot", "guest", "orig", "big.bin")) != size:
            raise SystemExit("the page's upload failed")

        curl_speed = size / MIB / curl_seconds
        page_speed = size / MIB / page_seconds
        print(f"curl binary upload: {curl_speed:.1f} MiB/s ({curl_seconds:.2f} s)")
        print(f"page chunked upload: {page_speed:.1f} MiB/s ({page_seconds:.2f} s)")
        print(f"page/curl: {page_speed / curl_speed:.2f} (target >= 0.5)")
    finally:
        if browser:
            browser.quit()
        server.send_signal(signal.SIGTERM)
        server.wait(10)
        out.close()
        subprocess.run(["rm", "-rf", tmp])


if __name__ == "__main__":
    main()
