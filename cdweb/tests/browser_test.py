#!/usr/bin/env python3
"""End to end in a real browser: headless Chromium drives cdweb over the
sample CD. It opens the CD list, follows the links to a file, searches for a
word of a description, and orders the file by typing a name and pressing the
Order button. Then orbmail, run under the stand-in BBS, serves the order and
the mail it submitted must name the file. A file whose name holds letters
of the PC's own character set (bytes 80h-FFh), added to the disc's copy, is
ordered the same way and served too.

The browser is driven over its DevTools pipe (--remote-debugging-pipe) with
real input events: typed text and mouse clicks at the elements' places. The
pages themselves carry no script.

usage: browser_test.py BINDIR SAMPLESDIR [SCREENSHOTDIR]
Exits 77 (skipped) when no Chromium is on PATH."""

import base64
import json
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77
CP437_NAME = b"CAF\x90\x80.ZIP"
CP437_URL = "/cd/1/area/1/file/CAF%90%80.ZIP"


def fail(message):
    print("browser test: FAILED: " + message, file=sys.stderr)
    sys.exit(1)


class Browser:
    """A headless Chromium and one page of it, over the DevTools pipe."""

    def __init__(self, exe, profile):
        to_browser_r, self.to_browser = os.pipe()
        self.from_browser, from_browser_w = os.pipe()
        flags = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--user-data-dir=" + profile, "--remote-debugging-pipe", "--window-size=1100,800"]
        if os.geteuid() == 0:
            flags.append("--no-sandbox")

        def child_fds():
            # The browser reads commands on descriptor 3 and writes on 4.
            r, w = os.dup(to_browser_r), os.dup(from_browser_w)
            os.dup2(r, 3)
            os.dup2(w, 4)
            os.set_inheritable(3, True)
            os.set_inheritable(4, True)

        self.proc = subprocess.Popen([exe] + flags + ["about:blank"], preexec_fn=child_fds,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL, close_fds=False)
        os.close(to_browser_r)
        os.close(from_browser_w)
        self.buffer = b""
        self.next_id = 0
        self.events = []
        self.session = None
        targets = self.call("Target.getTargets")["targetInfos"]
        pages = [t for t in targets if t["type"] == "page"]
        target = pages[0]["targetId"] if pages else self.call("Target.createTarget", url="about:blank")["targetId"]
        self.session = self.call("Target.attachToTarget", targetId=target, flatten=True)["sessionId"]
        self.call("Page.enable")

    def close(self):
        try:
            self.call("Browser.close", session=False)
        except Exception:
            pass
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()

    def _read_message(self, deadline):
        while b"\0" not in self.buffer:
            left = deadline - time.time()
            if left <= 0:
                fail("the browser did not answer in time")
            ready, _, _ = select.select([self.from_browser], [], [], left)
            if ready:
                chunk = os.read(self.from_browser, 65536)
                if not chunk:
                    fail("the browser closed its pipe")
                self.buffer += chunk
        message, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(message)

    def call(self, method, session=True, **params):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params}
        if session and self.session:
            message["sessionId"] = self.session
        os.write(self.to_browser, json.dumps(message).encode() + b"\0")
        deadline = time.time() + 30
        while True:
            reply = self._read_message(deadline)
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    fail("%s: %s" % (method, reply["error"]))
                return reply.get("result", {})
            self.events.append(reply)

    def wait_load(self):
        deadline = time.time() + 30
        while True:
            for i, e in enumerate(self.events):
                if e.get("method") == "Page.loadEventFired":
                    del self.events[: i + 1]
                    return
            self.events.append(self._read_message(deadline))

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", expression=expression, returnByValue=True)
        return result.get("result", {}).get("value")

    def go(self, url):
        self.events.clear()
        self.call("Page.navigate", url=url)
        self.wait_load()

    def click(self, selector):
        """Clicks the middle of the element, as a mouse would, and waits for
        the page it leads to."""
        box = self.evaluate("(() => { const e = document.querySelector(%s); if (!e) return null;"
                            " e.scrollIntoView({block: 'center'}); const r = e.getBoundingClientRect();"
                            " return [r.x + r.width / 2, r.y + r.height / 2]; })()" % json.dumps(selector))
        if box is None:
            fail("no element %s on %s" % (selector, self.url()))
        self.events.clear()
        for kind in ("mousePressed", "mouseReleased"):
            self.call("Input.dispatchMouseEvent", type=kind, x=box[0], y=box[1], button="left", clickCount=1)
        self.wait_load()

    def type_into(self, selector, text):
        if not self.evaluate("(() => { const e = document.querySelector(%s); if (!e) return false;"
                             " e.focus(); e.select(); return true; })()" % json.dumps(selector)):
            fail("no field %s on %s" % (selector, self.url()))
        self.call("Input.insertText", text=text)

    def url(self):
        return self.evaluate("location.href")

    def text(self):
        return self.evaluate("document.body.innerText")

    def html(self):
        return self.evaluate("document.documentElement.outerHTML")

    def screenshot(self, path):
        data = self.call("Page.captureScreenshot", format="png")["data"]
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))


def find_chromium():
    for name in ("chromium", "chromium-browser", "google-chrome"):
        path = shutil.which(name)
        if path:
            return path
    return None


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    bindir, samples = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    shots = os.path.abspath(sys.argv[3]) if len(sys.argv) > 3 else None
    exe = find_chromium()
    if exe is None:
        print("browser test: skipped: no Chromium on PATH (apt-get install chromium)")
        return SKIP

    work = tempfile.mkdtemp(prefix="cdweb-browser-")
    server = browser = None
    try:
        bbs = os.path.join(work, "bbs")
        shutil.copytree(samples, bbs)
        os.makedirs(os.path.join(bbs, "temp"))
        # CP437 90h is E-acute, 80h C-cedilla (a listing's name must begin
        # with a plain letter to be read as one).
        utils = os.path.join(bbs, "cd", "UTILS").encode()
        with open(os.path.join(utils, CP437_NAME), "wb") as f:
            f.write(b"PK\x05\x06" + bytes(18))
        with open(os.path.join(utils, b"FILES.BBS"), "ab") as f:
            f.write(CP437_NAME + b"       22 05-01-94  Caf\x82 menu planner\r\n")
        env = dict(os.environ, DOS_DRIVE_X=os.path.join(bbs, "cd"))
        subprocess.run([os.path.join(bindir, "volscribe")], cwd=bbs, env=env, input=b"\n",
                       stdout=subprocess.DEVNULL, check=True)

        server = subprocess.Popen([os.path.join(bindir, "cdweb"), "--port", "0", "--refresh", "200", bbs],
                                  env=env, stdout=subprocess.PIPE, text=True)
        line = server.stdout.readline()
        if not line.startswith("cdweb: serving http://127.0.0.1:"):
            fail("cdweb printed %r" % line)
        base = line.split()[-1].rstrip("/")

        browser = Browser(exe, os.path.join(work, "profile"))
        # The search index is built in the background; the CD list says when.
        deadline = time.time() + 30
        while True:
            browser.go(base + "/")
            if "present, sound\tready" in browser.text() or time.time() > deadline:
                break
            time.sleep(0.2)
        if "Sample Shareware Disc, Volume 1" not in browser.text() or "ready" not in browser.text():
            fail("the CD list does not show the sample CD ready: " + browser.text())
        if shots:
            browser.screenshot(os.path.join(shots, "cdweb-cds.png"))

        browser.click('a[href="/cd/1"]')
        if "Disk utilities" not in browser.text():
            fail("the CD's page lacks its areas: " + browser.text())
        browser.click('a[href="/cd/1/area/1"]')
        if "DSKSORT.ZIP" not in browser.text():
            fail("the area's page lacks DSKSORT.ZIP: " + browser.text())
        if shots:
            browser.screenshot(os.path.join(shots, "cdweb-area.png"))
        browser.click('a[href="/cd/1/area/1/file/DSKSORT.ZIP"]')
        if "Sorts directory entries" not in browser.text():
            fail("the file's page lacks its description: " + browser.text())

        browser.type_into('input[name="q"]', "floppies")
        browser.click("header button")
        if "/search?q=floppies" not in browser.url():
            fail("the search went to " + browser.url())
        if "<mark>floppies</mark>" not in browser.html() or "DSKSORT.ZIP" not in browser.text():
            fail("the search did not find and mark the word: " + browser.text())
        if shots:
            browser.screenshot(os.path.join(shots, "cdweb-search.png"))
        # Words are found in their other forms: sort finds "Sorts".
        browser.type_into('input[name="q"]', "sort")
        browser.click("header button")
        if "DSKSORT.ZIP" not in browser.text() or "<mark>Sorts</mark>" not in browser.html():
            fail("the search for sort did not find DSKSORT.ZIP by its Sorts: " + browser.text())
        if "1 Disk utilities" not in browser.text() or "sort finds sorts" not in browser.text():
            fail("the results do not name the area, or the page does not say how words match: " + browser.text())

        browser.click('a[href="/cd/1/area/1/file/DSKSORT.ZIP"]')
        browser.type_into("#user", "Joe User")
        if shots:
            browser.screenshot(os.path.join(shots, "cdweb-file.png"))
        browser.click("#order")
        if "Order queued" not in browser.text() or "1 order waits" not in browser.text():
            fail("the order was not queued: " + browser.text())
        if ('href="/cd/1/area/1/file/DSKSORT.ZIP"' not in browser.html() or
                'href="/cd/1/area/1"' not in browser.html()):
            fail("the order's page does not lead back to the file and its area: " + browser.html())
        if shots:
            browser.screenshot(os.path.join(shots, "cdweb-ordered.png"))
        # The file named in the PC's letters: its link, its page and its form
        # carry the name as the page's UTF-8, and the order finds the bytes.
        browser.go(base + "/cd/1/area/1")
        browser.click('a[href="%s"]' % CP437_URL)
        if "CAF\u00c9\u00c7.ZIP" not in browser.text():
            fail("the file's page does not show its name: " + browser.text())
        browser.type_into("#user", "Ann User")
        browser.click("#order")
        if "Order queued" not in browser.text():
            fail("the order of the CP437-named file was not queued: " + browser.text())
        with open(os.path.join(bbs, "request.dat"), "rb") as f:
            queued = f.read()
        if queued != b"SAMPLE1 1 DSKSORT.ZIP Joe User\r\nSAMPLE1 1 " + CP437_NAME + b" Ann User\r\n":
            fail("request.dat holds %r" % queued)
        browser.go(base + "/queue")
        if "Joe User" not in browser.text():
            fail("the sysop's queue lacks the order: " + browser.text())
        if shots:
            browser.screenshot(os.path.join(shots, "cdweb-queue.png"))
        # Long queue lines wrap: the page does not scroll sideways.
        long_line = b"L" * 81 + b" 1 " + b"F" * 19 + b" " + b"U" * 39 + b"\r\n"
        with open(os.path.join(bbs, "request.dat"), "ab") as f:
            f.write(long_line)
        browser.go(base + "/queue")
        if "U" * 39 not in browser.text():
            fail("the queue lacks the long line: " + browser.text())
        if browser.evaluate("document.documentElement.scrollWidth > document.documentElement.clientWidth"):
            fail("the queue page with a long line scrolls sideways")
        with open(os.path.join(bbs, "request.dat"), "wb") as f:
            f.write(queued)

        # The mailer serves the order under the BBS while cdweb runs.
        subprocess.run([os.path.join(bindir, "vantrel"), "--user", "Sysop", "--temp", "temp\\", "--spool", "spool",
                        "--pause", "0", "--", os.path.join(bindir, "orbmail")],
                       cwd=bbs, env=env, input=b"1\nq\n", stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=120)
        mail = subprocess.run([os.path.join(bindir, "vantrel"), "mail", "spool"], cwd=bbs, capture_output=True,
                              text=True, errors="replace").stdout
        if "Joe User" not in mail or "DSKSORT.ZIP" not in mail:
            fail("the mail does not name the file for Joe User:\n" + mail)
        if "Ann User" not in mail or "CAF" not in mail:
            fail("the mail does not name the CP437-named file for Ann User:\n" + mail)
        copies = [n for n in os.listdir(os.path.join(bbs, "temp")) if n.upper().startswith("CD")]
        if len(copies) != 2:
            fail("orbmail copied %r, not the two files ordered" % copies)
        with open(os.path.join(bbs, "request.dat"), "rb") as f:
            if f.read() != b"":
                fail("the served order is still queued")

        # The catalogue stays readable after the mailer's pass.
        time.sleep(0.5)
        browser.go(base + "/cd/1/area/1/file/DSKSORT.ZIP")
        if "<td>1 time</td>" not in browser.html():
            fail("the file's page does not show it sent once: " + browser.text())
        print("browser test: browsed, searched and ordered DSKSORT.ZIP and a CP437-named file in Chromium;"
              " orbmail served and mailed both")
        return 0
    finally:
        if browser:
            browser.close()
        if server:
            server.terminate()
            server.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
