#!/usr/bin/env python3
"""SMTP submission test server (aiosmtpd) with implicit TLS and AUTH on loopback.

Listeners on 127.0.0.1, ports chosen by the system and written to --ports as JSON: "both" offers
PLAIN and LOGIN, "login" offers LOGIN only, "untrusted" uses a certificate from a CA nobody trusts.
Only --user with --password may log in; mail is refused before that.  Each accepted message is
written to --out as NNN.json: the envelope, the mechanism used, the header names in order, the
decoded From, To, Reply-To and Subject, and every part of the body with its content type, file
name, charset and decoded bytes (base64).  Ends when standard input closes or after --lifetime seconds.
"""
import argparse
import asyncio
import base64
import email
import email.policy
import json
import logging
import os
import ssl
import sys
import threading
import warnings

from aiosmtpd.smtp import SMTP, AuthResult


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--certs", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--ports", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--lifetime", type=float, default=300)
    args = parser.parse_args()
    # The whole connection is TLS (implicit), which aiosmtpd's STARTTLS-minded warning cannot see.
    warnings.filterwarnings("ignore")
    logging.getLogger("mail.log").setLevel(logging.CRITICAL)
    counter = [0]

    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = (auth_data.login.decode() == args.user and auth_data.password.decode() == args.password)
        if ok:
            session.tavilorne_mechanism = mechanism
            session.tavilorne_login = auth_data.login.decode()
        return AuthResult(success=ok, handled=False)

    class Handler:
        async def handle_DATA(self, server, session, envelope):
            raw = envelope.original_content or envelope.content
            message = email.message_from_bytes(raw, policy=email.policy.default)
            parts = []
            for part in (message.iter_parts() if message.is_multipart() else [message]):
                payload = part.get_payload(decode=True) or b""
                parts.append({
                    "contentType": part.get_content_type(),
                    "charset": part.get_content_charset(),
                    "filename": part.get_filename(),
                    "disposition": part.get_content_disposition(),
                    "dataB64": base64.b64encode(payload).decode(),
                })
            record = {
                "mailFrom": envelope.mail_from,
                "rcptTos": envelope.rcpt_tos,
                "mechanism": getattr(session, "tavilorne_mechanism", None),
                "login": getattr(session, "tavilorne_login", None),
                "headerNames": list(message.keys()),
                "headers": {k: str(message[k]) for k in ("From", "To", "Reply-To", "Subject", "Date",
                                                          "Message-ID", "MIME-Version") if message[k] is not None},
                "contentType": message.get_content_type(),
                "parts": parts,
                "rawB64": base64.b64encode(raw).decode(),
            }
            counter[0] += 1
            path = os.path.join(args.out, "%03d.json" % counter[0])
            with open(path + ".tmp", "w") as f:
                json.dump(record, f)
            os.rename(path + ".tmp", path)
            return "250 OK"

    def tls(name):
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(os.path.join(args.certs, name + ".pem"), os.path.join(args.certs, name + ".key"))
        return context

    loop = asyncio.new_event_loop()
    ports = {}

    async def start():
        for label, cert, exclude in (("both", "server", []), ("login", "server", ["PLAIN"]),
                                     ("untrusted", "untrusted", [])):
            def factory(exclude=exclude):
                return SMTP(Handler(), hostname="tavilorne-test", authenticator=authenticator,
                            auth_required=True, auth_require_tls=False, auth_exclude_mechanism=exclude)
            server = await loop.create_server(factory, "127.0.0.1", 0, ssl=tls(cert))
            ports[label] = server.sockets[0].getsockname()[1]

    loop.run_until_complete(start())
    with open(args.ports + ".tmp", "w") as f:
        json.dump(ports, f)
    os.rename(args.ports + ".tmp", args.ports)

    def stop_when_stdin_closes():
        sys.stdin.read()
        loop.call_soon_threadsafe(loop.stop)

    threading.Thread(target=stop_when_stdin_closes, daemon=True).start()
    loop.call_later(args.lifetime, loop.stop)
    loop.run_forever()


if __name__ == "__main__":
    main()
