#!/usr/bin/env python3
"""HTTP and HTTPS test server on loopback for the services tests.

Serves the files of --root over HTTP/1.0 (the connection closes after each answer).  A file
NAME.status beside NAME, or alone, sets the answer: its first line is the status code, further
lines are header lines; the body is NAME's content when it exists.  Four listeners on 127.0.0.1,
port chosen by the system: "http" (plain), "https" (certificate for localhost, 127.0.0.1 and ::1,
also listening on ::1), "wronghost" (trusted certificate for another name) and "untrusted"
(certificate from a CA nobody trusts).  Their ports go to --ports as JSON.  Ends when standard
input closes or after --lifetime seconds.
"""
import argparse
import http.server
import json
import os
import socket
import ssl
import sys
import threading


def handler_for(root):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.0"

        def log_message(self, *args):
            pass

        def do_GET(self):
            name = self.path.split("?", 1)[0].split("#", 1)[0].lstrip("/")
            path = os.path.realpath(os.path.join(root, name))
            if not path.startswith(os.path.realpath(root) + os.sep):
                self.send_error(403)
                return
            body = b""
            status, headers = 200, []
            if os.path.isfile(path):
                with open(path, "rb") as f:
                    body = f.read()
            elif not os.path.isfile(path + ".status"):
                status = 404
                body = b"not here\n"
            if os.path.isfile(path + ".status"):
                with open(path + ".status") as f:
                    lines = f.read().splitlines()
                status = int(lines[0])
                headers = [line.split(":", 1) for line in lines[1:] if ":" in line]
            self.send_response(status)
            for key, value in headers:
                self.send_header(key.strip(), value.strip())
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

    return Handler


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True


class Server6(Server):
    address_family = socket.AF_INET6


def tls(certs, name):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(certs, name + ".pem"), os.path.join(certs, name + ".key"))
    return context


def serve(server):
    threading.Thread(target=server.serve_forever, daemon=True).start()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--certs", required=True)
    parser.add_argument("--root", required=True)
    parser.add_argument("--ports", required=True)
    parser.add_argument("--lifetime", type=float, default=300)
    args = parser.parse_args()
    handler = handler_for(args.root)

    ports = {}
    plain = Server(("127.0.0.1", 0), handler)
    serve(plain)
    ports["http"] = plain.server_address[1]
    for label, cert in (("https", "server"), ("wronghost", "wronghost"), ("untrusted", "untrusted")):
        server = Server(("127.0.0.1", 0), handler)
        server.socket = tls(args.certs, cert).wrap_socket(server.socket, server_side=True)
        serve(server)
        ports[label] = server.server_address[1]
        if label == "https":
            try:
                twin = Server6(("::1", ports[label]), handler)
                twin.socket = tls(args.certs, cert).wrap_socket(twin.socket, server_side=True)
                serve(twin)
            except OSError:
                pass  # no IPv6 loopback here; "localhost" resolves to 127.0.0.1 then

    with open(args.ports + ".tmp", "w") as f:
        json.dump(ports, f)
    os.rename(args.ports + ".tmp", args.ports)

    stopper = threading.Thread(target=lambda: sys.stdin.read(), daemon=True)
    stopper.start()
    stopper.join(args.lifetime)


if __name__ == "__main__":
    main()
