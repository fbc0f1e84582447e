"""Latency of small GETs on one keep-alive connection, for the benchmarks that load the
program with something else meanwhile."""
import http.client
import time


def gets(port, duration, path="/1k.txt"):
    """GETs `path` for `duration` seconds, a request every 2 ms or so; (p50 ms, p99 ms, count)."""
    c = http.client.HTTPConnection("127.0.0.1", port)
    times, end = [], time.monotonic() + duration
    while time.monotonic() < end:
        t = time.perf_counter()
        c.request("GET", path)
        r = c.getresponse()
        r.read()
        times.append((time.perf_counter() - t) * 1000)
        time.sleep(0.002)
    times.sort()
    return times[len(times) // 2], times[int(len(times) * 0.99)], len(times)
