#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Stand-ins for the central PC on 127.0.0.1, each in a process of its own.

record PORT
    Accepts connections one after another and, for every chunk received,
    prints "<CLOCK_MONOTONIC ns> <bytes as hex>" on stdout at once. An empty
    hex field marks the end of a connection.
flood PORT MEGABYTES AFTER
    Accepts one connection and prints what it receives like `record`; once
    more than AFTER bytes have come in, sends MEGABYTES MB at it as fast as
    they are taken and prints "flooded <bytes sent>".
drain PORT
    Accepts one connection, reads it to its end and prints the byte count.
silent PORT
    A listener whose accept queue is full: it never accepts, and new
    connection attempts get no answer at all. Prints "ready" once full.
"""

import os
import socket
import sys
import threading
import time


def listener(port, backlog=8):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", port))
    s.listen(backlog)
    return s


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def report_chunks(conn, on_bytes=None):
    received = 0
    while True:
        try:
            data = conn.recv(65536)
        except OSError:
            data = b""
        now = time.monotonic_ns()
        say(f"{now} {data.hex()}")
        if not data:
            return
        received += len(data)
        if on_bytes:
            on_bytes(received)


def record(port):
    s = listener(port)
    say("ready")
    while True:
        conn, _ = s.accept()
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        report_chunks(conn)
        conn.close()


def flood(port, megabytes, after):
    s = listener(port)
    say("ready")
    conn, _ = s.accept()
    total = megabytes * 1024 * 1024
    block = b"x" * 65536

    def send_all():
        sent = 0
        began = time.monotonic()
        try:
            while sent < total:
                sent += conn.send(block[: min(len(block), total - sent)])
        except OSError:
            pass
        say(f"flooded {sent} {time.monotonic() - began:.3f}")

    sender = threading.Thread(target=send_all, daemon=True)

    def start_when_due(received):
        if received > after and not sender.is_alive() and sender.ident is None:
            sender.start()

    report_chunks(conn, start_when_due)


def drain(port):
    s = listener(port)
    say("ready")
    conn, _ = s.accept()
    total = 0
    while True:
        data = conn.recv(1 << 20)
        if not data:
            break
        total += len(data)
    say(f"received {total}")


def silent(port):
    # Linux keeps at most backlog + 1 finished handshakes waiting for accept;
    # once they are there, a new attempt's SYN is dropped without a reply.
    s = listener(port, backlog=0)
    fillers = []
    for _ in range(8):
        c = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        c.setblocking(False)
        try:
            c.connect(("127.0.0.1", port))
        except BlockingIOError:
            pass
        fillers.append(c)
    time.sleep(0.2)
    # A probe that is still not connected after a while shows the queue is full.
    probe = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    probe.settimeout(0.5)
    try:
        probe.connect(("127.0.0.1", port))
        say("not full")
        return 1
    except (socket.timeout, TimeoutError):
        pass
    probe.close()
    say("ready")
    # Held until the harness ends this process.
    threading.Event().wait()
    return 0


def main(argv):
    mode, port = argv[1], int(argv[2])
    if mode == "record":
        record(port)
    elif mode == "flood":
        flood(port, int(argv[3]), int(argv[4]))
    elif mode == "drain":
        drain(port)
    elif mode == "silent":
        return silent(port)
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv))
    except KeyboardInterrupt:
        sys.exit(0)
    except BrokenPipeError:
        os._exit(0)
