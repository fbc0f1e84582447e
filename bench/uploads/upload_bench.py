"""Measures uploads against the running program; see run.sh for what and why."""
import argparse
import base64
import filecmp
import http.client
import os
import re
import statistics
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests",
                                "support"))
from ports import free_port  # noqa: E402  (a port below the client port range)

CHUNK = 8 << 20
FILE_SIZE = 256 << 20
ROUNDS = 5


def login(port, base):
    conn = http.client.HTTPConnection("127.0.0.1", port)
    conn.request("POST", "/login.kvl", body=b"username=admin&password=kelpo",
                 headers={"User-Agent": "bench"})
    conn.getresponse().read()
    sessions = open(os.path.join(base, "WebServData/Template/Sessions.ini"), "rb").read().decode()
    section = sessions[sessions.index("[admin]"):]
    return re.search(r"session=([0-9A-F-]{36})", section).group(1)


def post(conn, path, body, content_type=None):
    headers = {"User-Agent": "bench"}
    if content_type:
        headers["Content-Type"] = content_type
    conn.request("POST", path, body=body, headers=headers)
    response = conn.getresponse()
    answer = response.read()
    if response.status != 200:
        raise SystemExit(f"{path}: {response.status} {answer[:200]!r}")
    return answer


def binary_upload(port, sid, name, source):
    # curl streams the file in large blocks; a Python client would be the slower side.
    answer = subprocess.run(
        ["curl", "-s", "-A", "bench", "-H", "Content-Type: application/binary", "-X", "POST",
         "-T", source,
         f"http://127.0.0.1:{port}/cgi-bin/FileUpload/{name}?upath=bench&sid={sid}&uname=admin"],
        check=True, capture_output=True).stdout
    if b"File saved" not in answer:
        raise SystemExit(f"binary upload failed: {answer[:300]!r}")


def median_time(action, runs):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        action()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def main():
    parser = argparse.ArgumentParser()
    for name in ("port", "base", "root", "work", "korvale", "probe", "plain"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--only", choices=("uploads", "thumbnail", "latency"),
                        help="run one of the three measurements")
    args = parser.parse_args()
    wanted = lambda part: args.only in (None, part)
    port = int(args.port)
    sid = login(port, args.base)
    work = args.work

    if wanted("uploads"):
        source = os.path.join(work, "source.bin")
        with open(source, "wb") as f:
            f.write(os.urandom(FILE_SIZE))

        # Chunked against binary, the chunk bodies made before the clock starts.
        bodies = []
        with open(source, "rb") as f:
            number = 0
            while piece := f.read(CHUNK):
                bodies.append(('{"username":"admin","userpath":"bench","chunknumber":%d,"sid":"%s",'
                               '"filesize":%d,"filename":"chunked.bin","data":"' %
                               (number, sid, FILE_SIZE)).encode() + base64.b64encode(piece) + b'"}')
                number += 1

        def chunked():
            conn = http.client.HTTPConnection("127.0.0.1", port, timeout=600)
            for body in bodies:
                if post(conn, "/fileupload.kvl", body) != b'{"part":"2"}':
                    raise SystemExit("chunk refused")

        copy_target = os.path.join(args.root, "bench", "copy.bin")
        plain_port = free_port()
        plain_target = os.path.join(args.root, "bench", "plain.bin")
        receiver = subprocess.Popen([args.plain, str(plain_port), plain_target],
                                    stdout=subprocess.PIPE, text=True)
        receiver.stdout.readline()
        cases = {
            "binary": lambda: binary_upload(port, sid, "binary.bin", source),
            "chunked": chunked,
            "cp": lambda: subprocess.run(["cp", source, copy_target], check=True),
            "plain": lambda: subprocess.run(
                ["curl", "-s", "-H", "Content-Type: application/binary", "-X", "POST",
                 "-T", source, f"http://127.0.0.1:{plain_port}/plain.bin"],
                check=True, capture_output=True),
        }
        # The cases take turns, each after the disk has caught up with the last (sync, not
        # timed): 256 MiB written a moment before would otherwise slow whatever comes next.
        times = {name: [] for name in cases}
        try:
            for _ in range(ROUNDS):
                for name, action in cases.items():
                    subprocess.run(["sync"], check=True)
                    start = time.perf_counter()
                    action()
                    times[name].append(time.perf_counter() - start)
        finally:
            receiver.kill()
            receiver.wait()
        binary, chunk, copy, plain = (statistics.median(times[name]) for name in cases)
        for stored in ("orig/binary.bin", "orig/chunked.bin", "plain.bin"):
            if not filecmp.cmp(source, os.path.join(args.root, "bench", stored), shallow=False):
                raise SystemExit(f"{stored} was not stored as sent")
        mb = FILE_SIZE / 1048576

        def speed(name):
            rounds = sorted(mb / t for t in times[name])
            return f"{mb / statistics.median(times[name]):7.1f} MB/s ({rounds[0]:.0f}-{rounds[-1]:.0f})"

        print(f"256 MiB, medians of {ROUNDS} rounds taking turns (slowest-fastest round):")
        print(f"  binary upload   {speed('binary')}")
        print(f"  chunked upload  {speed('chunked')}   ratio to binary {binary / chunk:.2f}"
              "  (target >= 0.6)")
        print(f"  cp              {speed('cp')}   binary upload ratio {copy / binary:.2f}"
              "  (target >= 0.5)")
        print(f"  plain receiver  {speed('plain')}   binary upload ratio {plain / binary:.2f}"
              "  (reads and writes, nothing else)")
        del bodies

    # Thumbnail of a 6000 x 4000 JPEG, whole process each.
    photo = os.path.join(work, "photo.jpg")
    subprocess.run(["convert", "-size", "6000x4000", "gradient:orange-navy", "-attenuate", "0.5",
                    "+noise", "Uniform", "-quality", "90", photo], check=True)
    if wanted("thumbnail"):
        ours = median_time(lambda: subprocess.run(
            [args.korvale, "--make-thumbnail", photo, os.path.join(work, "t.jpg")], check=True), 7)
        vips = median_time(lambda: subprocess.run(
            ["vipsthumbnail", "--size", "x128", photo, "-o", os.path.join(work, "v.jpg")],
            check=True), 7)
        print(f"thumbnail 6000x4000: korvale {ours * 1000:7.1f} ms, vipsthumbnail {vips * 1000:7.1f} ms"
              f"   ratio {ours / vips:.2f}  (target <= 0.7)")

    # Latency of small GETs on 10 connections, without and during 20 photo uploads.
    with open(os.path.join(args.root, "small.txt"), "w") as f:
        f.write("small")

    def latencies(action):
        """Small GETs on 10 connections (the native client beside this script) while `action`
        runs: count, p50, p99 and the largest, in milliseconds."""
        probe = subprocess.Popen([args.probe, str(port), "/small.txt", "10", "5"],
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        took = action()
        out, _ = probe.communicate()
        if probe.returncode != 0:
            raise SystemExit("the GET client failed")
        count, p50, p99, most = out.split()
        return int(count), float(p50), float(p99), float(most), took

    def burst(kind):
        # One curl sending the twenty at once, so that the client's own start-up (twenty
        # processes on a small machine) does not take the cores the server answers on. The
        # photos go as raw bodies, as browser forms, or each as one chunk of the upload page.
        command = ["curl", "--parallel", "--parallel-immediate", "--parallel-max", "20"]
        query = f"?upath=bench&sid={sid}&uname=admin"
        upload = f"http://127.0.0.1:{port}/cgi-bin/FileUpload/"
        for i in range(20):
            command += ["-s", "-A", "bench"]
            if kind == "form":
                command += ["-F", f"File=@{photo};filename=form{i}.jpg", upload + query]
            elif kind == "raw":
                command += ["-H", "Content-Type: application/binary", "-X", "POST", "-T", photo,
                            f"{upload}photo{i}.jpg{query}"]
            else:
                command += ["--data-binary", "@" + chunk_bodies[i],
                            f"http://127.0.0.1:{port}/fileupload.kvl"]
            command.append("--next")
        start = time.perf_counter()
        answers = subprocess.run(command[:-1], check=True, capture_output=True).stdout
        took = time.perf_counter() - start
        saved = answers.count(b'{"part":"2"}' if kind == "chunked" else b"File saved")
        if saved != 20:
            raise SystemExit(f"not every photo was saved: {answers[:300]!r}")
        return took

    if wanted("latency"):
        chunk_bodies = []
        with open(photo, "rb") as f:
            data = base64.b64encode(f.read())
        for i in range(20):
            chunk_bodies.append(os.path.join(work, f"chunk{i}.json"))
            with open(chunk_bodies[-1], "wb") as f:
                f.write(('{"username":"admin","userpath":"bench","chunknumber":0,"sid":"%s",'
                         '"filesize":%d,"filename":"chunked%d.jpg","data":"' %
                         (sid, os.path.getsize(photo), i)).encode() + data + b'"}')
        # Each burst checks the session of every chunk or upload: on a machine of its own, and
        # with another process keeping every core busy (a spinning loop on each, as other
        # programs on a small home server would).
        for machine in ("quiet machine", "busy machine"):
            spinners = []
            if machine == "busy machine":
                spinners = [subprocess.Popen(["python3", "-c", "while True: pass"])
                            for _ in range(os.cpu_count() or 1)]
            try:
                idle = latencies(lambda: time.sleep(3))
                print(f"{machine}: small GETs on 10 connections: p99 {idle[2]:6.1f} ms"
                      f" on an idle server (p50 {idle[1]:.1f} ms)")
                for kind in ("raw", "form", "chunked"):
                    busy = latencies(lambda: burst(kind))
                    print(f"  during 20 {kind} uploads of 24-megapixel photos: p99 {busy[2]:6.1f}"
                          f" ms, {busy[2] / idle[2]:.1f} x idle ({busy[4]:.1f} s, {busy[0]} GETs,"
                          f" p50 {busy[1]:.1f} ms, largest {busy[3]:.1f} ms)  (target < 20 ms)")
            finally:
                for spinner in spinners:
                    spinner.kill()
                    spinner.wait()

main()
