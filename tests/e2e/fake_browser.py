#!/usr/bin/env python3
"""A browser for the end-to-end tests: the desktop's handler for http and
https in a private XDG folder. It follows the address with an HTTP client,
redirect by redirect, and on the sign-in listener's landing page does what
its script does (posts the code, or the error, back to the listener). Every
step is appended to $FAKE_BROWSER_LOG as one JSON line."""
import json
import os
import sys
import urllib.error
import urllib.parse
import urllib.request


class NoRedirect(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, *args, **kwargs):
        return None


OPENER = urllib.request.build_opener(NoRedirect)


def log(**entry):
    path = os.environ.get("FAKE_BROWSER_LOG")
    if path:
        with open(path, "a") as f:
            f.write(json.dumps(entry) + "\n")


def fetch(url, data=None, headers=None):
    req = urllib.request.Request(url, data=data, headers=headers or {}, method="POST" if data is not None else "GET")
    try:
        with OPENER.open(req, timeout=15) as r:
            return r.status, dict(r.headers), r.read().decode("utf-8", "replace")
    except urllib.error.HTTPError as e:
        return e.code, dict(e.headers), e.read().decode("utf-8", "replace")


def main(url):
    for _ in range(10):
        status, headers, body = fetch(url)
        log(step="get", url=url, status=status)
        location = headers.get("Location") or headers.get("location")
        if status in (301, 302, 303, 307, 308) and location:
            url = urllib.parse.urljoin(url, location)
            continue
        break
    parts = urllib.parse.urlsplit(url)
    if parts.path == "/cb" and 'fetch("/code?state=" + encodeURIComponent(state)' in body:
        q = urllib.parse.parse_qs(parts.query)
        code = (q.get("code") or [""])[0]
        error = (q.get("error") or [""])[0]
        state = (q.get("state") or [""])[0]
        origin = f"{parts.scheme}://{parts.netloc}"
        target, payload = (("/error", error or "missing_code") if error or not code
                           else ("/code?state=" + urllib.parse.quote(state, safe=""), code))
        status, _, reply = fetch(origin + target, payload.encode(), {"Origin": origin, "Content-Type": "text/plain"})
        log(step="post", path=urllib.parse.urlsplit(target).path, status=status, reply=reply)
    else:
        log(step="page", url=url, title=body.split("<title>")[1].split("</title>")[0] if "<title>" in body else "")


if __name__ == "__main__":
    main(sys.argv[1])
