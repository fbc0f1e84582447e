#!/usr/bin/python3
"""Upload speed of the site's page against curl, in the same run.

A 256 MiB file goes to an administrator's view of guest's folder: with "curl --data-binary
@file" to the binary upload, and through the page's chunked uploader in headless Chromium
(Selenium). Prints both speeds and page/curl.

For scale it also prints what the browser itself can send: the same number of bytes posted
from the page as raw bytes (no Base64, no JSON) in requests of 2 MiB, one at a time, to the
binary upload. The page should reach at least 0.8 of that (page/raw posts).

Both browser figures are timed in the page, with the same clock: the page's from the click on
Start to the file's row turning "done", the raw posts' from the first request to the last
answer. The two alternate for ROUNDS rounds (the page sends a new name each round) and the
medians are compared, since one round alone varies by a tenth or more on a busy machine.

usage: bench/site/upload_speed.py path/to/korvale [MiB] [ROUNDS]
"""
import os
import re
import statistics
import signal
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "tests", "site"))
import browsertest as site  # noqa: E402  (the browser tests' helpers: server, browser set-up)

from selenium import webdriver  # noqa: E402
from selenium.webdriver.chrome.service import Service  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402

MIB = 1024 * 1024

# Posts `size` random bytes from the page in pieces of the uploader's chunk size, one request
# at a time; answers the seconds taken.
RAW_POSTS = """
var size = arguments[0], url = arguments[1], done = arguments[arguments.length - 1];
var piece = new Uint8Array(2 * 1024 * 1024);
for (var i = 0; i < piece.length; i += 65536) {
  crypto.getRandomValues(piece.subarray(i, i + 65536));
}
(async function () {
  var started = performance.now();
  for (var sent = 0; sent < size; sent += piece.length) {
    var answer = await fetch(url, { method: 'POST', headers: { 'Content-Type': 'application/binary' },
                                    body: piece.subarray(0, Math.min(piece.length, size - sent)) });
    await answer.text();
    if (answer.status !== 200) {
      throw new Error('the binary upload answered ' + answer.status);
    }
  }
  done((performance.now() - started) / 1000);
})();
"""


# Clicks Start and answers the seconds until the first file's row is done (or failed), timed
# by the page's own clock as RAW_POSTS is.
PAGE_UPLOAD = """
var done = arguments[arguments.length - 1];
var row = function () { return document.querySelector('#kv-list li.kv-done, #kv-list li.kv-failed'); };
var started = performance.now();
var watch = new MutationObserver(function () {
  if (row()) {
    watch.disconnect();
    done([(performance.now() - started) / 1000, row().className]);
  }
});
watch.observe(document.getElementById('kv-list'), { subtree: true, attributes: true, childList: true });
document.getElementById('kv-start').click();
"""


def main():
    korvale = sys.argv[1]
    size = int(sys.argv[2]) * MIB if len(sys.argv) > 2 else 256 * MIB
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 3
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
        # A session belongs to the client that logged in: curl logs in itself.
        page = subprocess.run(["curl", "-sS", "--data", "username=admin&password=kelpo",
                               base + "/login.kvl"], check=True, capture_output=True,
                              text=True).stdout
        sid = re.search(r"sid=([0-9a-fA-F-]{36})", page).group(1)
        url = (base + "/cgi-bin/FileUpload/curl.bin?" +
               urllib.parse.urlencode({"upath": "guest", "sid": sid, "uname": "admin"}))
        started = time.monotonic()
        subprocess.run(["curl", "-sS", "-o", os.devnull, "-H", "Content-Type: application/binary",
                        "--data-binary", "@" + data, url], check=True)
        curl_seconds = time.monotonic() - started
        stored = os.path.join(tmp, "WebServData", "wwwRoot", "guest", "orig")
        if os.path.getsize(os.path.join(stored, "curl.bin")) != size:
            raise SystemExit("curl's upload failed")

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
        browser.set_script_timeout(1800)
        page_sid = browser.find_element(By.CSS_SELECTOR, "[data-sid]").get_attribute("data-sid")
        raw_url = (base + "/cgi-bin/FileUpload/raw.bin?" +
                   urllib.parse.urlencode({"upath": "guest", "sid": page_sid, "uname": "admin"}))
        page_rounds, raw_rounds = [], []
        for n in range(rounds):
            # A new name each round, so that the page never asks whether to replace.
            name = os.path.join(tmp, f"big{n}.bin")
            os.link(data, name)
            # The last round's notification and gallery refresh end first.
            site.wait_until(lambda: browser.find_element(By.ID, "kv-files").is_enabled(),
                            what="the uploader to be free")
            if browser.find_element(By.ID, "kv-clear").is_enabled():
                browser.find_element(By.ID, "kv-clear").click()
            browser.find_element(By.ID, "kv-files").send_keys(name)
            seconds, state = browser.execute_async_script(PAGE_UPLOAD)
            stored_size = os.path.getsize(os.path.join(stored, os.path.basename(name)))
            if state != "kv-done" or stored_size != size:
                raise SystemExit("the page's upload failed")
            page_rounds.append(seconds)
            raw_rounds.append(browser.execute_async_script(RAW_POSTS, size, raw_url))
            if os.path.getsize(os.path.join(stored, "raw.bin")) != min(size, 2 * MIB):
                raise SystemExit("the page's raw posts were not stored")
            print(f"round {n + 1}: page {size / MIB / seconds:.1f} MiB/s, raw posts "
                  f"{size / MIB / raw_rounds[-1]:.1f} MiB/s, page/raw posts "
                  f"{raw_rounds[-1] / seconds:.2f}", flush=True)
        page_seconds = statistics.median(page_rounds)
        raw_seconds = statistics.median(raw_rounds)

        curl_speed = size / MIB / curl_seconds
        page_speed = size / MIB / page_seconds
        print(f"curl binary upload: {curl_speed:.1f} MiB/s ({curl_seconds:.2f} s)")
        print(f"page chunked upload: {page_speed:.1f} MiB/s ({page_seconds:.2f} s)")
        raw_speed = size / MIB / raw_seconds
        print(f"browser raw posts: {raw_speed:.1f} MiB/s ({raw_seconds:.2f} s), "
              f"{raw_speed / curl_speed:.2f} of curl")
        print(f"page/curl: {page_speed / curl_speed:.2f}")
        print(f"page/raw posts: {page_speed / raw_speed:.2f} (target >= 0.8; medians of {rounds} rounds)")
    finally:
        if browser:
            browser.quit()
        server.send_signal(signal.SIGTERM)
        server.wait(10)
        out.close()
        subprocess.run(["rm", "-rf", tmp])


if __name__ == "__main__":
    main()
