#!/usr/bin/python3
"""Serves one folder of the web build on 127.0.0.1 only, uncached, cross-origin isolated."""

import argparse
import errno
import gzip
import http.server
import io
import os
import sys
import urllib.parse

TYPES = {
    ".html": "text/html; charset=utf-8",
    ".js": "text/javascript; charset=utf-8",
    ".wasm": "application/wasm",
    ".data": "application/octet-stream",
    ".json": "application/json",
    ".css": "text/css; charset=utf-8",
    ".png": "image/png",
    ".ico": "image/x-icon",
}

# What a host should compress: the program, its scripts and data, the page and its notices.
COMPRESSED = {".html", ".js", ".wasm", ".data", ".json", ".css", ".txt"}


class Handler(http.server.SimpleHTTPRequestHandler):
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map, **TYPES}

    def translate_path(self, path):
        # The folder is resolved with symbolic links followed, so a link inside it cannot
        # lead out of it either.
        root = os.path.realpath(self.directory)
        rel = urllib.parse.unquote(urllib.parse.urlsplit(path).path, errors="strict")
        if "\0" in rel or "\\" in rel:
            return None
        full = os.path.realpath(os.path.join(root, rel.lstrip("/")))
        if full != root and not full.startswith(root + os.sep):
            return None
        return full

    def send_head(self):
        try:
            full = self.translate_path(self.path)
        except UnicodeDecodeError:
            full = None
        if full is None:
            self.send_error(403, "Outside the served folder")
            return None
        if self.server.gzip and os.path.isfile(full) and self.accepts_gzip():
            if os.path.splitext(full)[1] in COMPRESSED:
                return self.send_gzipped(full)
        return super().send_head()

    def accepts_gzip(self):
        for coding in self.headers.get("Accept-Encoding", "").split(","):
            name, _, quality = coding.strip().partition(";")
            if name.strip().lower() == "gzip" and quality.replace(" ", "") not in ("q=0", "q=0.0"):
                return True
        return False

    def send_gzipped(self, full):
        with open(full, "rb") as file:
            body = gzip.compress(file.read(), compresslevel=9, mtime=0)
        self.send_response(200)
        self.send_header("Content-Type", self.guess_type(full))
        self.send_header("Content-Encoding", "gzip")
        self.send_header("Vary", "Accept-Encoding")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        return io.BytesIO(body)

    def list_directory(self, path):
        self.send_error(404, "No listing")
        return None

    def end_headers(self):
        self.send_header("Cross-Origin-Opener-Policy", "same-origin")
        self.send_header("Cross-Origin-Embedder-Policy", "require-corp")
        self.send_header("Cross-Origin-Resource-Policy", "same-origin")
        self.send_header("Cache-Control", "no-store")
        super().end_headers()

    def log_message(self, fmt, *args):
        if not self.server.quiet:
            super().log_message(fmt, *args)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("folder", nargs="?", default="build-web/page")
    parser.add_argument("port", nargs="?", type=int, default=8000)
    parser.add_argument("--quiet", action="store_true", help="log no requests")
    parser.add_argument("--gzip", action="store_true",
                        help="compress the page's files for browsers that accept gzip")
    args = parser.parse_args()
    if not os.path.isdir(args.folder):
        sys.exit(f"web_serve: no folder {args.folder}")
    folder = os.path.realpath(args.folder)

    def handler(*a, **kw):
        return Handler(*a, directory=folder, **kw)

    try:
        server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), handler)
    except (OSError, OverflowError) as error:
        reason = "in use" if getattr(error, "errno", None) == errno.EADDRINUSE else (
            getattr(error, "strerror", None) or str(error))
        sys.exit(f"web_serve: port {args.port}: {reason}; choose another as the second "
                 f"argument (web-serve.sh {args.folder} PORT), or 0 for a free one")
    server.quiet = args.quiet
    server.gzip = args.gzip
    host, port = server.server_address[:2]
    print(f"Serving {folder} at http://{host}:{port}/", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()


if __name__ == "__main__":
    main()
