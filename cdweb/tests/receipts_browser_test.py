#!/usr/bin/env python3
"""End to end, receipts and downloads: headless Chromium orders two files of
the sample CD in cdweb and keeps each order's receipt; the unattended mailer
(orbmail --unattended under vantrel --stay) serves one and keeps the other,
whose file its drive lacks; the receipts then say "served", with a download
whose bytes are the disc's file, and "kept", with why. A file of the ONLINE
disc downloads at once; a catalogued file that has become a link off the
disc or a FIFO, and paths in the URL, are refused. Last, a copy past its
retention is removed when cdweb starts, and its receipt says so.

usage: receipts_browser_test.py BINDIR SAMPLESDIR [SCREENSHOTDIR]
Exits 77 (skipped) when no Chromium is on PATH."""

import http.client
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # nothing is written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from browser_test import SKIP, Browser, fail, find_chromium  # noqa: E402

DAY = 86400


def start_cdweb(bindir, bbs, env):
    server = subprocess.Popen([os.path.join(bindir, "cdweb"), "--port", "0", "--refresh", "200", bbs],
                              env=env, stdout=subprocess.PIPE, stderr=open(os.path.join(bbs, "cdweb.err"), "a"),
                              text=True)
    line = server.stdout.readline()
    if not line.startswith("cdweb: serving http://127.0.0.1:"):
        fail("cdweb printed %r" % line)
    return server, line.split()[-1].rstrip("/")


def stop(process):
    if process and process.poll() is None:
        process.terminate()
        process.wait(timeout=30)


def get(base, path):
    """A GET sent as written: the path reaches the server byte for byte."""
    host, port = base.split("//")[1].split(":")
    c = http.client.HTTPConnection(host, int(port), timeout=30)
    c.putrequest("GET", path, skip_accept_encoding=True)
    c.endheaders()
    r = c.getresponse()
    body = r.read()
    c.close()
    return r.status, dict((k.lower(), v) for k, v in r.getheaders()), body


def read(path):
    with open(path, "rb") as f:
        return f.read()


def order(browser, base, area, name, user):
    browser.go(base + "/cd/1/area/%d/file/%s" % (area, name))
    browser.type_into("#user", user)
    browser.click("#order")
    if "Order queued" not in browser.text():
        fail("the order of %s was not queued: %s" % (name, browser.text()))
    receipt = browser.evaluate("document.querySelector('#receipt') && document.querySelector('#receipt').href")
    if not receipt or "/receipt/" not in receipt:
        fail("the order's page gives no receipt: " + browser.text())
    return receipt


def state(browser):
    return browser.evaluate("document.querySelector('h2.state') && document.querySelector('h2.state').innerText")


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    bindir, samples = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    shots = os.path.abspath(sys.argv[3]) if len(sys.argv) > 3 else None
    exe = find_chromium()
    if exe is None:
        print("receipts browser test: skipped: no Chromium on PATH (apt-get install chromium)")
        return SKIP

    work = tempfile.mkdtemp(prefix="cdweb-receipts-")
    server = browser = mailer = None
    try:
        bbs = os.path.join(work, "bbs")
        shutil.copytree(samples, bbs)
        os.makedirs(os.path.join(bbs, "temp"))
        disc = os.path.join(bbs, "cd")
        env = dict(os.environ, DOS_DRIVE_X=disc)
        subprocess.run([os.path.join(bindir, "volscribe")], cwd=bbs, env=env, input=b"\n",
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        # The mailer's drive lacks one catalogued file: its order is kept.
        mailer_disc = os.path.join(work, "mailer-disc")
        shutil.copytree(disc, mailer_disc)
        os.remove(os.path.join(mailer_disc, "UTILS", "PEEKTXT.ZIP"))
        # On cdweb's drive two catalogued files are no longer plain files.
        with open(os.path.join(work, "secret"), "wb") as f:
            f.write(b"a file off the disc\n")
        os.remove(os.path.join(disc, "UTILS", "bytepoke.zip"))
        os.symlink(os.path.join(work, "secret"), os.path.join(disc, "UTILS", "bytepoke.zip"))
        os.remove(os.path.join(disc, "UTILS", "Prunedir.zip"))
        os.mkfifo(os.path.join(disc, "UTILS", "Prunedir.zip"))

        server, base = start_cdweb(bindir, bbs, env)
        browser = Browser(exe, os.path.join(work, "profile"))

        # A file of the ONLINE disc downloads at once, byte for byte.
        browser.go(base + "/cd/1/area/1/file/DSKSORT.ZIP")
        if not browser.evaluate("!!document.querySelector('#download')"):
            fail("the file of an ONLINE disc offers no download: " + browser.text())
        status, headers, body = get(base, "/cd/1/area/1/file/DSKSORT.ZIP/download")
        if status != 200 or body != read(os.path.join(disc, "UTILS", "dsksort.zip")):
            fail("the direct download gave %d and %d bytes" % (status, len(body)))
        if 'filename="DSKSORT.ZIP"' not in headers.get("content-disposition", ""):
            fail("the direct download is not named DSKSORT.ZIP: %r" % headers)
        for refused, why, expected in (
                ("/cd/1/area/1/file/BYTEPOKE.ZIP/download", "a link off the disc", 403),
                ("/cd/1/area/1/file/PRUNEDIR.ZIP/download", "a FIFO", 403),
                ("/cd/1/area/1/file/..%2F..%2Fcdrom.cfg/download", "a path in the URL", 404),
                ("/cd/1/area/1/file/..%5C..%5Ccdrom.cfg/download", "a DOS path in the URL", 404),
                ("/cd/1/area/1/file/DSKSORT.ZIP/../../../cdrom.cfg", "dot segments", 404),
                ("/receipt/..%2Fcdrom.cfg/download", "a path for a receipt", 404),
                ("/receipt/00000000000000000000000000000000/download", "a made-up receipt", 404)):
            status, _, body = get(base, refused)
            if status != expected or b"a file off the disc" in body or b"Catalogue directory" in body:
                fail("%s was not refused with %d: %d %r" % (why, expected, status, body[:80]))

        # Two orders, each with its receipt.
        served_receipt = order(browser, base, 1, "DSKSORT.ZIP", "Joe User")
        browser.go(served_receipt)
        if state(browser) != "waiting" or "1 order waits" not in browser.text():
            fail("a new order's receipt says: " + browser.text())
        if shots:
            browser.screenshot(os.path.join(shots, "cdweb-receipt-waiting.png"))
        kept_receipt = order(browser, base, 1, "PEEKTXT.ZIP", "Joe User")

        # The unattended mailer serves them while cdweb runs.
        mailer_env = dict(os.environ, DOS_DRIVE_X=mailer_disc)
        mailer = subprocess.Popen([os.path.join(bindir, "vantrel"), "--stay", "--temp", "temp\\", "--spool", "spool",
                                   "--", os.path.join(bindir, "orbmail"), "--unattended"],
                                  cwd=bbs, env=mailer_env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.PIPE, text=True)
        log = os.path.join(bbs, "orders.log")
        deadline = time.time() + 30
        while time.time() < deadline:
            if os.path.exists(log) and b"\tserved\t" in read(log) and b"\tkept\t" in read(log):
                break
            time.sleep(0.1)
        mailer.terminate()
        journal = mailer.communicate(timeout=30)[1]
        if mailer.returncode != 0:
            fail("the mailer ended with status %d: %s" % (mailer.returncode, journal))
        if "orbmail: SAMPLE1 1 DSKSORT.ZIP for Joe User: served as CD00000" not in journal:
            fail("the mailer's journal lacks the served order:\n" + journal)

        browser.go(served_receipt)
        if state(browser) != "served":
            fail("the served order's receipt says: " + browser.text())
        if shots:
            browser.screenshot(os.path.join(shots, "cdweb-receipt-served.png"))
        download = browser.evaluate("document.querySelector('a.download').getAttribute('href')")
        status, headers, body = get(base, download)
        if status != 200 or body != read(os.path.join(disc, "UTILS", "dsksort.zip")):
            fail("the served copy's download gave %d and %d bytes" % (status, len(body)))
        if 'filename="DSKSORT.ZIP"' not in headers.get("content-disposition", ""):
            fail("the copy is not sent under the file's name: %r" % headers)

        browser.go(kept_receipt)
        if state(browser) != "kept" or "Cannot open X:\\UTILS\\PEEKTXT.ZIP" not in browser.text() \
                or "tried again" not in browser.text():
            fail("the kept order's receipt says: " + browser.text())
        if shots:
            browser.screenshot(os.path.join(shots, "cdweb-receipt-kept.png"))

        browser.go(base + "/orders?name=Joe+User")
        text = browser.text()
        if "served" not in text or "kept" not in text or browser.evaluate("!!document.querySelector('a.download')"):
            fail("My orders does not show both orders without downloads: " + text)

        # Fifteen days on: the copy, its log line and the orders are as old
        # as that; the sweep at cdweb's start removes the copy, and the
        # receipt says why.
        stop(server)
        copy = os.path.join(bbs, "temp", "CD00000")
        old = time.time() - 15 * DAY
        os.utime(copy, (old, old))
        lines = read(log).split(b"\r\n")
        aged = []
        for line in lines:
            if b"\tserved\t" in line:
                stamp = time.strftime("%Y-%m-%d %H:%M:%S %z", time.localtime(old)).encode()
                line = stamp + line[len(stamp):]
            aged.append(line)
        with open(log, "wb") as f:
            f.write(b"\r\n".join(aged))
        receipts = sqlite3.connect(os.path.join(bbs, "CATALOG", "receipts.db"))
        receipts.execute("UPDATE receipt SET placed = placed - ?", (15 * DAY,))
        receipts.commit()
        receipts.close()
        server, base = start_cdweb(bindir, bbs, env)
        deadline = time.time() + 10
        while os.path.exists(copy) and time.time() < deadline:
            time.sleep(0.1)
        if os.path.exists(copy):
            fail("the copy past its retention was not removed")
        browser.go(base + served_receipt[served_receipt.index("/receipt/"):])
        if state(browser) != "served" or "copies are kept for 14 days" not in browser.text() \
                or browser.evaluate("!!document.querySelector('a.download')"):
            fail("the receipt of a removed copy says: " + browser.text())
        if shots:
            browser.screenshot(os.path.join(shots, "cdweb-receipt-gone.png"))
        status, _, _ = get(base, download)
        if status != 410:
            fail("the removed copy's download answered %d" % status)
        print("receipts browser test: ordered in Chromium, served by the unattended mailer, downloaded the copy "
              "and a disc file; refusals, the kept order and the retention as their receipts say")
        return 0
    finally:
        if browser:
            browser.close()
        stop(mailer)
        stop(server)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
