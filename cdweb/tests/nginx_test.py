#!/usr/bin/env python3
"""cdweb behind Debian's nginx with the shipped site file: the site file is
used as it stands but for its ports, nginx runs as an ordinary process with a
scratch prefix, and cdweb is started as the file tells the sysop to start it
(--host-name, --proxy). Through nginx: the pages and an order work under the
public name; a body over 8 KiB is refused by nginx; a burst of orders is
limited; the sysop's queue is refused to callers of the internet; a foreign
name is refused.

usage: nginx_test.py BINDIR SAMPLESDIR SITEFILE
Exits 77 (skipped) when nginx is not installed."""

import http.client
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

SKIP = 77
NAME = "bbs.example.org"


def fail(message):
    print("nginx test: FAILED: " + message, file=sys.stderr)
    sys.exit(1)


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def request(port, method, path, host=NAME, body=None, headers=None):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    h = {"Host": host}
    h.update(headers or {})
    c.request(method, path, body=body, headers=h)
    r = c.getresponse()
    data = r.read()
    c.close()
    return r.status, r.getheader("Set-Cookie") or "", data.decode("utf-8", "replace")


def main():
    if len(sys.argv) < 4:
        print(__doc__, file=sys.stderr)
        return 2
    bindir, samples, site = (os.path.abspath(a) for a in sys.argv[1:4])
    nginx = shutil.which("nginx") or ("/usr/sbin/nginx" if os.path.exists("/usr/sbin/nginx") else None)
    if nginx is None:
        print("nginx test: skipped: nginx is not installed (apt-get install nginx)")
        return SKIP
    work = tempfile.mkdtemp(prefix="cdweb-nginx-")
    server = proxy = None
    try:
        bbs = os.path.join(work, "bbs")
        shutil.copytree(samples, bbs)
        env = dict(os.environ, DOS_DRIVE_X=os.path.join(bbs, "cd"))
        subprocess.run([os.path.join(bindir, "volscribe")], cwd=bbs, env=env, input=b"\n",
                       stdout=subprocess.DEVNULL, check=True)
        web_port, front_port = free_port(), free_port()
        server = subprocess.Popen([os.path.join(bindir, "cdweb"), "--port", str(web_port), "--host-name", NAME,
                                   "--proxy", "--refresh", "200", bbs], env=env, stdout=subprocess.PIPE, text=True)
        if "serving" not in server.stdout.readline():
            fail("cdweb did not start")

        # The site file as shipped, on the test's ports.
        text = open(site).read()
        text = text.replace("server 127.0.0.1:8080;", "server 127.0.0.1:%d;" % web_port)
        text = re.sub(r"listen \[::\]:80;\n", "", text)
        text = text.replace("listen 80;", "listen 127.0.0.1:%d;" % front_port)
        prefix = os.path.join(work, "nginx")
        os.makedirs(os.path.join(prefix, "temp"))
        with open(os.path.join(prefix, "site.conf"), "w") as f:
            f.write(text)
        temp = os.path.join(prefix, "temp")
        with open(os.path.join(prefix, "nginx.conf"), "w") as f:
            f.write("worker_processes 1;\npid %s/nginx.pid;\nerror_log %s/error.log;\ndaemon off;\n"
                    "events { worker_connections 256; }\n"
                    "http {\n  access_log off;\n  client_body_temp_path %s/body;\n  proxy_temp_path %s/proxy;\n"
                    "  fastcgi_temp_path %s/fcgi;\n  uwsgi_temp_path %s/uwsgi;\n  scgi_temp_path %s/scgi;\n"
                    "  include %s/site.conf;\n}\n" % ((prefix, prefix) + (temp,) * 5 + (prefix,)))
        check = subprocess.run([nginx, "-t", "-p", prefix, "-c", os.path.join(prefix, "nginx.conf")],
                               capture_output=True, text=True)
        if check.returncode != 0:
            fail("nginx -t refused the site file:\n" + check.stderr)
        proxy = subprocess.Popen([nginx, "-p", prefix, "-c", os.path.join(prefix, "nginx.conf")],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 30
        while True:
            try:
                status, _, body = request(front_port, "GET", "/")
                if status == 200 and "ready" in body:
                    break
            except OSError:
                pass
            if time.time() > deadline:
                fail("no front page through nginx")
            time.sleep(0.2)

        status, cookie, page = request(front_port, "GET", "/cd/1/area/1/file/DSKSORT.ZIP")
        token = re.search(r'name="token" value="([0-9a-f]+)"', page)
        if status != 200 or token is None:
            fail("the file's page through nginx: %d" % status)
        form = "cd=1&area=1&file=DSKSORT.ZIP&user=Joe+User&token=" + token.group(1)
        headers = {"Cookie": cookie.split(";")[0], "Content-Type": "application/x-www-form-urlencoded",
                   "Origin": "https://" + NAME}
        status, _, body = request(front_port, "POST", "/order", body=form, headers=headers)
        if status != 200 or "Order queued" not in body:
            fail("the order through nginx: %d %s" % (status, body[:200]))
        with open(os.path.join(bbs, "request.dat"), "rb") as f:
            if f.read() != b"SAMPLE1 1 DSKSORT.ZIP Joe User\r\n":
                fail("request.dat does not hold the order")

        status, _, _ = request(front_port, "POST", "/order", body="x" * 20000, headers=headers)
        if status != 413:
            fail("a body of 20,000 bytes through nginx answered %d, not 413" % status)
        statuses = [request(front_port, "POST", "/order", body=form, headers=headers)[0] for _ in range(8)]
        if 429 not in statuses:
            fail("a burst of orders was not limited: %r" % statuses)
        status, _, _ = request(front_port, "GET", "/queue")
        if status != 403:
            fail("the sysop's queue through nginx answered %d, not 403" % status)
        status, _, _ = request(front_port, "GET", "/", host="evil.example")
        if status != 421:
            fail("a foreign name through nginx answered %d, not 421" % status)
        print("nginx test: pages and an order through nginx; big bodies, order bursts, the queue page and a "
              "foreign name refused")
        return 0
    finally:
        for p in (proxy, server):
            if p:
                p.terminate()
                p.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
