#!/usr/bin/env python3
"""A real SMTP submission server on loopback for the mail tests (aiosmtpd).

It offers STARTTLS with the given certificate and requires it before AUTH, checks AUTH PLAIN
and LOGIN against one user and password, and writes every message it accepts to the output
folder as <n>.json: the envelope, the mechanism used, the raw message and its decoded subject
and body. Prints "READY" once it listens.

With --hold it leaves each message unanswered, a file "held" in the output folder telling that
one waits, until SIGUSR1 releases them all. With --silent it accepts connections and never
answers, leaving a file "connection-<n>" in the output folder for each.

usage: smtp_test_server.py --port N --out DIR --user U --password P
                           [--cert PEM --key PEM] [--no-starttls] [--only-mechanism PLAIN|LOGIN]
                           [--hold] [--silent]
"""
import argparse
import asyncio
import email
import email.policy
import json
import os
import signal
import socket
import ssl
import sys
import threading

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword


class Recorder:
    def __init__(self, folder, hold):
        self.folder = folder
        self.hold = hold
        self.released = asyncio.Event()
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        if self.hold:
            with open(os.path.join(self.folder, "held"), "w", encoding="utf-8"):
                pass
            await self.released.wait()
        raw = envelope.original_content or envelope.content
        message = email.message_from_bytes(raw, policy=email.policy.default)
        self.count += 1
        record = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "mechanism": getattr(session, "auth_mechanism", None),
            "tls": session.ssl is not None,
            "raw": raw.decode("utf-8", "replace"),
            "subject": str(message["subject"]),
            "body": message.get_content(),
            "headers": {name.lower(): str(value) for name, value in message.items()},
        }
        name = os.path.join(self.folder, "%d.json" % self.count)
        with open(name + ".tmp", "w", encoding="utf-8") as f:
            json.dump(record, f)
        os.replace(name + ".tmp", name)
        return "250 Message accepted"


class Authenticator:
    def __init__(self, user, password):
        self.user = user.encode()
        self.password = password.encode()

    def __call__(self, server, session, envelope, mechanism, auth_data):
        if not isinstance(auth_data, LoginPassword):
            return AuthResult(success=False, handled=False)
        ok = auth_data.login == self.user and auth_data.password == self.password
        if ok:
            session.auth_mechanism = mechanism
        # Not handled: the server itself answers 535 to a refused log-in.
        return AuthResult(success=ok, handled=False)


def serve_silently(port, folder):
    """Accepts connections and never says a word; notes each in `folder`."""
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(8)
    print("READY", flush=True)
    held = []
    while True:
        connection, _ = listener.accept()
        held.append(connection)
        with open(os.path.join(folder, "connection-%d" % len(held)), "w", encoding="utf-8"):
            pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--out", default=".")
    parser.add_argument("--user", default="")
    parser.add_argument("--password", default="")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--no-starttls", action="store_true")
    parser.add_argument("--only-mechanism")
    parser.add_argument("--hold", action="store_true")
    parser.add_argument("--silent", action="store_true")
    args = parser.parse_args()

    if args.silent:
        serve_silently(args.port, args.out)
        return

    options = {
        "authenticator": Authenticator(args.user, args.password),
        "auth_required": True,
    }
    if args.only_mechanism:
        others = {"PLAIN", "LOGIN"} - {args.only_mechanism.upper()}
        options["auth_exclude_mechanism"] = list(others)
    if args.no_starttls:
        options["auth_require_tls"] = False
    else:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.cert, args.key)
        options["tls_context"] = context
        options["require_starttls"] = True

    recorder = Recorder(args.out, args.hold)
    controller = Controller(recorder, hostname="127.0.0.1", port=args.port, **options)
    controller.start()
    signal.signal(signal.SIGUSR1,
                  lambda *_: controller.loop.call_soon_threadsafe(recorder.released.set))
    print("READY", flush=True)
    done = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: done.set())
    signal.signal(signal.SIGINT, lambda *_: done.set())
    done.wait()
    controller.stop()


if __name__ == "__main__":
    sys.exit(main())
