"""The watch loop's server, on 127.0.0.1 only, at a free port: `/` is a small page of its own
(watch.html) that holds the report's page in a frame and shows each new run by itself; the
report's page, untouched, at /page.html; the last run beside the one before it, side by side,
at /before_and_after.html; and /version, which answers once the state of the loop has changed
(a run being explained, a new page, a save that does not compile).

Nothing is asked of the report's page but what it already does: open at the step its address
names (#step=N, the last one when there are fewer) and keep that address current. The page
served is the last one published, kept in memory, so that a rebuild deleting the page on disk
never leaves a reader with half a page or none."""

import http.server
import json
import os
import threading
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
LONGEST_WAIT = 15  # seconds /version holds an answer when nothing changes


class State:
    """What the loop has to tell the page, guarded by one condition."""

    def __init__(self, name):
        self.condition = threading.Condition()
        self.revision = 0
        self.fields = {"name": name, "state": "building", "page": 0, "said": "", "detail": "",
                       "beside": 0}
        self.page_text = self.beside_text = None

    def building(self, said):
        self._change(state="building", said=said, detail="")

    def failed(self, said, detail):
        self._change(state="failed", said=said, detail=detail)

    def published(self, page_path, said):
        with open(page_path, "rb") as page:
            text = page.read()
        with self.condition:
            self.page_text = text
            self._change(state="ok", page=self.fields["page"] + 1, said=said, detail="")

    def beside(self, page_path):
        """The page of the run just published beside the one before: `beside` names that run."""
        with open(page_path, "rb") as page:
            text = page.read()
        with self.condition:
            self.beside_text = text
            self._change(beside=self.fields["page"])

    def say(self, said):
        """A new line for the page's status, with no new page (what a save changed)."""
        self._change(said=said)

    def _change(self, **fields):
        with self.condition:
            self.fields.update(fields)
            self.revision += 1
            self.condition.notify_all()

    def after(self, revision, timeout=LONGEST_WAIT):
        with self.condition:
            self.condition.wait_for(lambda: self.revision != revision, timeout=timeout)
            return dict(self.fields, revision=self.revision)


def wrapper_page():
    with open(os.path.join(HERE, "watch.html"), "rb") as page:
        return page.read()


class Handler(http.server.BaseHTTPRequestHandler):
    server_version = "explain"
    protocol_version = "HTTP/1.1"

    def log_message(self, *arguments):
        pass  # the terminal is the learner's: one line a rebuild, nothing a request

    def do_GET(self):
        # Only this machine's own names for this server: a page elsewhere that renamed itself
        # 127.0.0.1 (DNS rebinding) gets nothing.
        port = self.server.server_address[1]
        if self.headers.get("Host") not in (f"127.0.0.1:{port}", f"localhost:{port}"):
            return self.answer(403, b"not this server's name\n", "text/plain")
        address = urllib.parse.urlsplit(self.path)
        if address.path == "/":
            return self.answer(200, wrapper_page(), "text/html")
        if address.path == "/page.html":
            text = self.server.state.page_text
            if text is None:
                return self.answer(404, b"no run has been explained yet\n", "text/plain")
            return self.answer(200, text, "text/html")
        if address.path == "/before_and_after.html":
            text = self.server.state.beside_text
            if text is None:
                return self.answer(404, b"no run has one before it yet\n", "text/plain")
            return self.answer(200, text, "text/html")
        if address.path == "/version":
            query = urllib.parse.parse_qs(address.query)
            try:
                revision = int(query.get("after", ["-1"])[0])
            except ValueError:
                revision = -1
            fields = self.server.state.after(revision)
            return self.answer(200, json.dumps(fields).encode(), "application/json")
        return self.answer(404, b"nothing here\n", "text/plain")

    def answer(self, status, body, kind):
        self.send_response(status)
        self.send_header("Content-Type", f"{kind}; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.send_header("X-Content-Type-Options", "nosniff")
        self.end_headers()
        self.wfile.write(body)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, state):
        super().__init__(("127.0.0.1", 0), Handler)
        self.state = state

    @property
    def address(self):
        return f"http://127.0.0.1:{self.server_address[1]}/"


def start(state):
    server = Server(state)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server
