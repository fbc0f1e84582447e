"""Measures galleries of large folders against the running program; see run.sh for what and
why. `make` lays out the folders, `measure` runs against the started server."""
import argparse
import http.client
import os
import random
import re
import statistics
import subprocess
import threading
import time

BIG = 100_000
SMALL = 20
BIG_FOLDERS = 10
# Distinct thumbnails the big folders take turns with: photos of real sizes, hard-linked.
SAMPLES = 64
PAGE_LIMIT = 2 << 20
ROUNDS = 15


def make(args):
    samples = os.path.join(args.work, "samples")
    os.makedirs(samples, exist_ok=True)
    thumbs = []
    for i in range(SAMPLES):
        name = os.path.join(samples, f"t{i}.jpg")
        # A 170 x 128 thumbnail of a photo-like picture: a gradient with noise, 5-14 KB.
        subprocess.run(["convert", "-size", "170x128", f"gradient:#{i * 4 % 256:02x}8040-navy",
                        "-seed", str(i), "-attenuate", "0.6", "+noise", "Gaussian",
                        "-quality", "85", name], check=True)
        thumbs.append(name)
    # As many originals: a file takes at most 65,000 links on ext4.
    originals = []
    for i in range(SAMPLES):
        name = os.path.join(samples, f"o{i}.jpg")
        subprocess.run(["convert", "-size", "64x48", f"xc:#{i * 4 % 256:02x}8040", name],
                       check=True)
        originals.append(name)

    def folder(name, count):
        path = os.path.join(args.root, name)
        os.makedirs(os.path.join(path, "orig"), exist_ok=True)
        for i in range(count):
            stem = f"IMG_{i:06d}"
            os.link(thumbs[i % SAMPLES], os.path.join(path, stem + ".jpg"))
            os.link(originals[i % SAMPLES], os.path.join(path, "orig", stem + ".jpg"))

    folder("small", SMALL)
    for f in range(BIG_FOLDERS):
        folder(f"big{f}", BIG)


def login(port, base):
    conn = http.client.HTTPConnection("127.0.0.1", port)
    conn.request("POST", "/login.kvl", body=b"username=admin&password=kelpo",
                 headers={"User-Agent": "bench"})
    page = conn.getresponse().read()
    sid = re.search(rb"sid=([0-9A-F-]{36})", page)
    if not sid:
        raise SystemExit(f"login failed: {page[:200]!r}")
    return sid.group(1).decode()


class Client:
    def __init__(self, port, sid):
        self.conn = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
        self.sid = sid

    def page(self, folder, number=1):
        target = f"/{folder}?getfiles=1&sid={self.sid}&uname=admin&page={number}"
        try:
            self.conn.request("GET", target, headers={"User-Agent": "bench"})
            response = self.conn.getresponse()
        except (http.client.RemoteDisconnected, ConnectionResetError, BrokenPipeError):
            # The server closed the connection after its keep-alive time: once more, anew.
            self.conn.close()
            self.conn.request("GET", target, headers={"User-Agent": "bench"})
            response = self.conn.getresponse()
        body = response.read()
        if response.status != 200 or b"List of Images" not in body:
            raise SystemExit(f"/{folder} page {number}: {response.status} {body[:200]!r}")
        return body


def timed(action):
    start = time.perf_counter()
    result = action()
    return time.perf_counter() - start, result


def resident_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return -1


def measure(args):
    port = int(args.port)
    rss_start = resident_mb(args.pid)
    sid = login(port, args.base)
    client = Client(port, sid)

    # The first reading of a folder, against find listing it.
    big0 = os.path.join(args.root, "big0")
    find = statistics.median(timed(lambda: subprocess.run(
        f"find {big0} -type f | wc -l", shell=True, check=True, capture_output=True))[0]
        for _ in range(5))
    first, _ = timed(lambda: client.page("big0"))
    print(f"first gallery page of {BIG:,} pictures (the folder read whole): {first * 1000:7.1f} ms;"
          f" find | wc -l {find * 1000:6.1f} ms   ratio {first / find:.2f}  (target <= 3)")

    # Every big folder read before the clients page through them, as after a first visit.
    for f in range(1, BIG_FOLDERS):
        client.page(f"big{f}")
    sizes = [len(client.page("small"))] + [len(client.page("big0", n)) for n in (1, 500, 1000)]
    print(f"pages of 100 rows: largest {max(sizes) / 1048576:.2f} MB  (target <= 2 MB)")
    if max(sizes) > PAGE_LIMIT:
        print("  a page is larger than 2 MB")

    # Small GETs while ten clients page through the big folders.
    with open(os.path.join(args.root, "small.txt"), "w") as f:
        f.write("small")

    def latencies(during):
        probe = subprocess.Popen([args.probe, str(port), "/small.txt", "10", "5"],
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        pages = during()
        out, _ = probe.communicate()
        count, p50, p99, most = out.split()
        return int(count), float(p50), float(p99), float(most), pages

    def idle():
        time.sleep(5)
        return 0

    def paging():
        stop = time.monotonic() + 5
        done = []

        def pager(n):
            mine = Client(port, sid)
            rng = random.Random(n)
            count = 0
            while time.monotonic() < stop:
                mine.page(f"big{rng.randrange(BIG_FOLDERS)}", rng.randrange(1, BIG // 100 + 1))
                count += 1
            done.append(count)

        threads = [threading.Thread(target=pager, args=(n,)) for n in range(10)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        return sum(done)

    quiet = latencies(idle)
    busy = latencies(paging)
    print(f"small GETs on 10 connections, idle:   {quiet[0]:6d} GETs  p50 {quiet[1]:6.2f} ms"
          f"  p99 {quiet[2]:6.2f} ms  max {quiet[3]:6.2f} ms")
    print(f"  while 10 clients page through {BIG_FOLDERS} folders of {BIG:,} ({busy[4]} pages):"
          f" {busy[0]:6d} GETs  p50 {busy[1]:6.2f} ms  p99 {busy[2]:6.2f} ms  max {busy[3]:6.2f} ms"
          f"   p99 ratio {busy[2] / max(quiet[2], 0.001):.2f}  (target: p99 < 20 ms)")

    # Memory with every big folder indexed.
    rss = resident_mb(args.pid)
    print(f"resident memory: {rss_start:6.1f} MB at start, {rss:6.1f} MB with {BIG_FOLDERS}"
          f" folders of {BIG:,} indexed   ratio {rss / rss_start:.2f}  (target <= 300 MB)")


def pages(args):
    """Page times at a page size of 20, against the 20-picture folder's page."""
    port = int(args.port)
    client = Client(port, login(port, args.base))
    client.page("big0")  # the folder read once
    # Pages of the big folder against the small one, after the first.
    middle = BIG // 20 // 2
    cases = {"small, page 1": ("small", 1), "100,000, page 1": ("big0", 1),
             f"100,000, page {middle}": ("big0", middle)}
    times = {name: [] for name in cases}
    sizes = {}
    for _ in range(ROUNDS):
        for name, (folder, number) in cases.items():
            took, body = timed(lambda: client.page(folder, number))
            times[name].append(took)
            sizes[name] = len(body)
    anchor = statistics.median(times["small, page 1"])
    for name in cases:
        t = statistics.median(times[name])
        print(f"  page size 20, {name:18} {t * 1000:7.2f} ms  {sizes[name] / 1048576:5.2f} MB"
              f"   ratio {t / anchor:.2f}  (target <= 1.5)")



def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("step", choices=("make", "measure", "pages"))
    for name in ("port", "base", "root", "work", "pid", "probe"):
        parser.add_argument("--" + name)
    args = parser.parse_args()
    {"make": make, "measure": measure, "pages": pages}[args.step](args)


if __name__ == "__main__":
    main()
