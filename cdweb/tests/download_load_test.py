#!/usr/bin/env python3
"""Load on loopback: 50 callers downloading at once while orders are placed
and served. The real programs run over a copy of the sample CD with one
large file added: cdweb, and the unattended mailer (orbmail --unattended
under vantrel --stay). For SECONDS, 5 callers order the large file through
the Order form and keep each receipt, and 50 callers download: files of the
ONLINE disc at once, and the copies of the orders served so far through
their receipts. A download turned away because the bound on downloads at
once is reached (503) is tried again. At the end every download must equal
the disc's file byte for byte, every order answered "queued" must have been
served (its receipt "served", one orders.log line each), and cdweb's peak
memory must stay under a bound.

usage: download_load_test.py BINDIR SAMPLESDIR SECONDS [--sanitized]
With --sanitized (a build under the sanitizers, whose memory is not the
release program's) the memory bound is not checked. Prints the figures;
exit status 0 when nothing failed."""

import hashlib
import http.client
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

DOWNLOADERS = 50
ORDERERS = 5
BIG = 4 * 1024 * 1024
RSS_BOUND_KB = 256 * 1024


def fail(message):
    print("download load test: FAILED: " + message, file=sys.stderr)
    sys.exit(1)


class Tally:
    def __init__(self):
        self.lock = threading.Lock()
        self.downloads = self.bytes = self.turned_away = self.orders = self.refused_orders = 0
        self.receipts = []
        self.errors = []
        self.ms = []

    def error(self, what):
        with self.lock:
            if len(self.errors) < 5:
                self.errors.append(what)
            else:
                self.errors.append("")


def caller(n):
    """Each caller comes from an address of its own, as cdweb behind a proxy
    on this machine sees callers: the proxy names them in X-Real-IP."""
    return {"X-Real-IP": "10.0.%d.%d" % (n // 250, n % 250 + 1)}


def request(port, method, path, body=None, headers=None):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    c.request(method, path, body=body, headers=headers or {})
    r = c.getresponse()
    data = r.read()
    c.close()
    return r.status, r.getheader("Set-Cookie") or "", data


def main():
    if len(sys.argv) < 4:
        print(__doc__, file=sys.stderr)
        return 2
    bindir, samples, seconds = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]), float(sys.argv[3])
    sanitized = "--sanitized" in sys.argv[4:]
    work = tempfile.mkdtemp(prefix="cdweb-download-load-")
    web = mailer = None
    try:
        bbs = os.path.join(work, "bbs")
        shutil.copytree(samples, bbs)
        os.makedirs(os.path.join(bbs, "temp"))
        disc = os.path.join(bbs, "cd")
        rng = random.Random(7)
        big = bytes(rng.getrandbits(8) for _ in range(BIG))
        with open(os.path.join(disc, "UTILS", "BIG.ZIP"), "wb") as f:
            f.write(big)
        with open(os.path.join(disc, "UTILS", "FILES.BBS"), "ab") as f:
            f.write(b"BIG.ZIP      4194304 01-01-95  A large file for the load test\r\n")
        want = {"BIG.ZIP": hashlib.sha256(big).hexdigest()}
        with open(os.path.join(disc, "UTILS", "dsksort.zip"), "rb") as f:
            want["DSKSORT.ZIP"] = hashlib.sha256(f.read()).hexdigest()
        env = dict(os.environ, DOS_DRIVE_X=disc)
        subprocess.run([os.path.join(bindir, "volscribe")], cwd=bbs, env=env, input=b"\n",
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)

        web = subprocess.Popen([os.path.join(bindir, "cdweb"), "--port", "0", "--proxy", bbs], env=env, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True)
        line = web.stdout.readline()
        if not line.startswith("cdweb: serving http://127.0.0.1:"):
            fail("cdweb printed %r" % line)
        port = int(line.strip().rstrip("/").rsplit(":", 1)[1])
        mailer = subprocess.Popen([os.path.join(bindir, "vantrel"), "--stay", "--temp", "temp\\", "--spool", "spool",
                                   "--", os.path.join(bindir, "orbmail"), "--unattended"],
                                  cwd=bbs, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)

        tally = Tally()
        stop_at = time.time() + seconds
        peak_kb = [0]

        def guarded(work):
            def run(n):
                while time.time() < stop_at:
                    try:
                        work(n)
                    except (OSError, http.client.HTTPException) as e:
                        tally.error("%s: %r" % (work.__name__, e))
            return run

        def orderer(n):
            status, cookie, page = request(port, "GET", "/cd/1/area/1/file/BIG.ZIP", headers=caller(100 + n))
            token = re.search(rb'name="token" value="([0-9a-f]+)"', page)
            if status != 200 or token is None:
                tally.error("file page %d" % status)
                return
            form = urllib.parse.urlencode({"cd": "1", "area": "1", "file": "BIG.ZIP", "token": token.group(1),
                                           "user": "Caller %d" % n})
            status, _, page = request(port, "POST", "/order", form, dict(caller(100 + n), **{
                "Content-Type": "application/x-www-form-urlencoded", "Cookie": cookie.split(";")[0]}))
            receipt = re.search(rb'href="(/receipt/[0-9a-f]{32})"', page)
            with tally.lock:
                if status == 200 and receipt:
                    tally.orders += 1
                    tally.receipts.append(receipt.group(1).decode())
                elif status in (429, 503):
                    tally.refused_orders += 1
                else:
                    tally.error("order %d" % status)
            time.sleep(2)

        def downloader(n):
            r = random.Random(n * 7919 + int(time.time() * 1000))
            with tally.lock:
                receipts = list(tally.receipts)
            if receipts and r.random() < 0.5:
                status, _, page = request(port, "GET", r.choice(receipts), headers=caller(n))
                link = re.search(rb'class="download" href="([^"]+)"', page)
                if link is None:
                    time.sleep(0.05)  # not served yet
                    return
                path, name = link.group(1).decode(), "BIG.ZIP"
            else:
                name = r.choice(["BIG.ZIP", "DSKSORT.ZIP"])
                path = "/cd/1/area/1/file/%s/download" % name
            begun = time.time()
            c = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
            c.request("GET", path, headers=caller(n))
            resp = c.getresponse()
            digest = hashlib.sha256()
            size = 0
            while True:
                chunk = resp.read(65536)
                if not chunk:
                    break
                digest.update(chunk)
                size += len(chunk)
            c.close()
            with tally.lock:
                if resp.status == 503:
                    tally.turned_away += 1
                elif resp.status == 200 and digest.hexdigest() == want[name]:
                    tally.downloads += 1
                    tally.bytes += size
                    tally.ms.append((time.time() - begun) * 1000)
                else:
                    tally.error("download of %s: %d, %d bytes" % (path, resp.status, size))
            if resp.status == 503:
                time.sleep(0.05)

        def watch_memory():
            while time.time() < stop_at + 1:
                try:
                    with open("/proc/%d/status" % web.pid) as f:
                        for row in f:
                            if row.startswith("VmHWM:"):
                                peak_kb[0] = max(peak_kb[0], int(row.split()[1]))
                except OSError:
                    pass
                time.sleep(0.2)

        threads = [threading.Thread(target=guarded(orderer), args=(i,)) for i in range(ORDERERS)]
        threads += [threading.Thread(target=guarded(downloader), args=(i,)) for i in range(DOWNLOADERS)]
        threads.append(threading.Thread(target=watch_memory))
        for t in threads:
            t.start()
        for t in threads:
            t.join()

        # Every order placed is served in the end.
        deadline = time.time() + 60
        log = os.path.join(bbs, "orders.log")
        served = 0
        while time.time() < deadline:
            served = open(log, "rb").read().count(b"\tserved\t") if os.path.exists(log) else 0
            if served >= tally.orders:
                break
            time.sleep(0.2)
        for receipt in tally.receipts:
            status, _, page = request(port, "GET", receipt, headers=caller(0))
            if b'class="state served"' not in page:
                tally.error("receipt %s is not served" % receipt)
        ms = sorted(tally.ms) or [0]
        print("download load test: %.0f s, %d callers downloading, %d ordering" % (seconds, DOWNLOADERS, ORDERERS))
        print("  downloads whole and equal to the file: %d (%.1f MB), turned away at the bound and tried again: %d"
              % (tally.downloads, tally.bytes / 1e6, tally.turned_away))
        print("  download time: median %.0f ms, 99th percentile %.0f ms" % (ms[len(ms) // 2], ms[len(ms) * 99 // 100]))
        print("  orders queued: %d, served and logged: %d, told to come back: %d"
              % (tally.orders, served, tally.refused_orders))
        print("  cdweb peak resident memory: %.1f MB (bound %d MB)" % (peak_kb[0] / 1024, RSS_BOUND_KB // 1024))
        if tally.errors:
            fail("%d failures, the first: %s" % (len(tally.errors), "; ".join(e for e in tally.errors if e)))
        if served != tally.orders:
            fail("%d orders queued, %d served" % (tally.orders, served))
        if tally.downloads == 0 or tally.orders == 0:
            fail("nothing was downloaded or ordered")
        if peak_kb[0] > RSS_BOUND_KB and not sanitized:
            fail("cdweb's memory rose to %d kB" % peak_kb[0])
        return 0
    finally:
        for p in (mailer, web):
            if p and p.poll() is None:
                p.terminate()
                p.wait(timeout=30)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
