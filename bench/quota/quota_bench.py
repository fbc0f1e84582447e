"""Measures uploads into a large folder with and without a quota; see run.sh for what and why.
`make` lays out the folder, `measure` runs against the started server."""
import argparse
import http.client
import os
import re
import signal
import statistics
import subprocess
import time

PICTURES = 100_000
SAMPLES = 64
FIRST_CHUNKS = 300
ROUNDS = 6
WARM_UP = 5
QUOTA = 102400  # MiB
UPLOADS = 20
UPLOAD_SIZE = 4 << 20


def make(args):
    # A camera roll copied in: thumbnails beside their originals, hard-linked from a few
    # samples (a file takes at most 65,000 links).
    samples = os.path.join(args.work, "samples")
    os.makedirs(samples, exist_ok=True)
    for i in range(SAMPLES):
        with open(os.path.join(samples, f"s{i}"), "wb") as f:
            f.write(os.urandom(8000 + i))
    folder = os.path.join(args.root, "anna")
    os.makedirs(os.path.join(folder, "orig"), exist_ok=True)
    for i in range(PICTURES):
        sample = os.path.join(samples, f"s{i % SAMPLES}")
        os.link(sample, os.path.join(folder, f"IMG_{i:06d}.jpg"))
        os.link(sample, os.path.join(folder, "orig", f"IMG_{i:06d}.jpg"))
    with open(os.path.join(args.root, "small.txt"), "w") as f:
        f.write("small")


def login(port):
    conn = http.client.HTTPConnection("127.0.0.1", port)
    conn.request("POST", "/login.kvl", body=b"username=admin&password=kelpo",
                 headers={"User-Agent": "bench"})
    page = conn.getresponse().read()
    sid = re.search(rb"sid=([0-9A-F-]{36})", page)
    if not sid:
        raise SystemExit(f"login failed: {page[:200]!r}")
    return sid.group(1).decode()


def first_chunk(conn, sid, name, data):
    # A whole file as the first chunk of a raw upload, as the upload page sends a small file.
    target = (f"/fileupload.kvl?username=admin&userpath=anna&sid={sid}&chunknumber=0"
              f"&filesize={len(data)}&filename={name}&offset=0")
    conn.request("POST", target, body=data,
                 headers={"User-Agent": "bench", "Content-Type": "application/octet-stream"})
    response = conn.getresponse()
    answer = response.read()
    if response.status != 200 or b'"part"' not in answer:
        raise SystemExit(f"{name}: {response.status} {answer[:200]!r}")


def set_quota(args, megabytes):
    # Korvale.ini rewritten and read again on SIGHUP, so both settings run on one server, in
    # alternating rounds, under the same load of the machine.
    ini = os.path.join(args.base, "Korvale.ini")
    with open(ini) as f:
        text = f.read()
    text = re.sub(r"UserQuotaMB_Text=\d+", f"UserQuotaMB_Text={megabytes}", text)
    with open(ini, "w") as f:
        f.write(text)
    os.kill(int(args.pid), signal.SIGHUP)
    time.sleep(1)


def measure(args):
    port = int(args.port)
    sid = login(port)
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
    # The gallery shown once, as the user who uploads has seen it: its index is read.
    conn.request("GET", f"/anna?getfiles=1&sid={sid}&uname=admin", headers={"User-Agent": "bench"})
    conn.getresponse().read()
    data = os.urandom(1024)
    times = {QUOTA: [], 0: []}
    for round_ in range(ROUNDS):
        for quota in (0, QUOTA):
            set_quota(args, quota)
            for i in range(WARM_UP):
                first_chunk(conn, sid, f"warm{quota}_{round_}_{i}.bin", data)
            for i in range(FIRST_CHUNKS // ROUNDS):
                start = time.perf_counter()
                first_chunk(conn, sid, f"first{quota}_{round_}_{i}.bin", data)
                times[quota].append((time.perf_counter() - start) * 1000)
    for quota in (0, QUOTA):
        print(f"quota {quota} MiB: first chunk of a 1 KiB file into 100,000 pictures: "
              f"median {statistics.median(times[quota]):.2f} ms, "
              f"mean {statistics.mean(times[quota]):.2f} ms")
    print(f"first chunk with a quota against without: "
          f"{statistics.median(times[QUOTA]) / statistics.median(times[0]):.2f} x "
          f"(target <= 1.2 x)")

    def latencies(action):
        probe = subprocess.Popen([args.probe, str(port), "/small.txt", "10", "5"],
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        took = action()
        out, _ = probe.communicate()
        if probe.returncode != 0:
            raise SystemExit("the GET client failed")
        count, p50, p99, most = out.split()
        return int(count), float(p50), float(p99), float(most), took

    source = os.path.join(args.work, "upload.bin")
    with open(source, "wb") as f:
        f.write(os.urandom(UPLOAD_SIZE))

    def burst(name):
        # One curl sends the twenty at once, each a whole file in one raw first chunk.
        command = ["curl", "--parallel", "--parallel-immediate", "--parallel-max", str(UPLOADS)]
        for i in range(UPLOADS):
            command += ["-s", "-A", "bench", "-H", "Content-Type: application/octet-stream",
                        "--data-binary", "@" + source,
                        f"http://127.0.0.1:{port}/fileupload.kvl?username=admin&userpath=anna"
                        f"&sid={sid}&chunknumber=0&filesize={UPLOAD_SIZE}"
                        f"&filename={name}{i}.bin&offset=0", "--next"]
        start = time.perf_counter()
        answers = subprocess.run(command[:-1], check=True, capture_output=True).stdout
        if answers.count(b'"part"') != UPLOADS:
            raise SystemExit(f"not every upload was stored: {answers[:300]!r}")
        return time.perf_counter() - start

    p99 = {}
    for quota in (0, QUOTA):
        set_quota(args, quota)
        idle = latencies(lambda: time.sleep(3))
        busy = latencies(lambda: burst(f"burst{quota}_"))
        p99[quota] = busy[2]
        print(f"quota {quota} MiB: small GETs on 10 connections: p99 {idle[2]:.1f} ms idle; "
              f"during {UPLOADS} uploads of 4 MiB: p99 {busy[2]:.1f} ms (p50 {busy[1]:.1f} ms, "
              f"{busy[0]} GETs, {busy[4]:.1f} s)")
    print(f"small GET p99 during {UPLOADS} uploads with a quota: {p99[QUOTA]:.1f} ms "
          f"(target < 20 ms), {p99[QUOTA] / p99[0]:.2f} x the same burst without a quota")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("step", choices=("make", "measure"))
    for name in ("port", "root", "work", "base", "pid", "probe"):
        parser.add_argument("--" + name)
    args = parser.parse_args()
    {"make": make, "measure": measure}[args.step](args)


main()
