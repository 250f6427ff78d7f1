# SPDX-License-Identifier: MIT
"""orlavid-central against hostile desks and browsers, for central_bench.py.

- mixed_attack(): 20 honest desks, each a call a second, beside every attack
  at once, for minutes: the honest echo, /api/health, the resident memory over
  time, and every honest record stored exactly once.
- hostile_memory(): the resident memory with 10,000 desks connected, quiet,
  then each holding most of a long record and not reading its echo; and with
  the day's runs and listed calls at their board-wide bounds.

Each attacker is a process of its own (the honest desks' timing is not held up
by them), from addresses of its own: 127.2.x.y for hostile desks, 127.3.x.y for
hostile browsers. An attacker blocked by the central's limits waits in TCP.
"""

import multiprocessing
import os
import random
import selectors
import socket
import sqlite3
import statistics
import threading
import time
import urllib.error
import urllib.request

from central_bench import TICKS, Central, Row, close_all, connect_desks, cpu_ticks, log, status_kb

TOKEN = "bench-token-0123456789abcdef"
HONEST = 20
# Seconds the attackers run before the honest desks begin: their own start (eleven
# processes on a machine of two cores) is no figure of the central's.
AttackLead = 2
# The resident memory the README promises with 10,000 desks, whatever they send.
MemoryBoundMB = 250


def esc(text):
    return b"\x1b" + text + b"\n"


def honest_initials(i):
    return bytes([ord("H") + i // 26 % 8, ord("A") + i % 26])


def honest_call(i, n):
    """Honest desk i's call n: its line starts, the summary, the line ends."""
    return b"li01000:00" + honest_initials(i) + f"{n:03d}01:05".encode() + b"li00000:00"


def connect(address, port):
    s = socket.socket()
    s.bind((address, 0))
    s.connect(("127.0.0.1", port))
    return s


# --- the attackers: each runs until its deadline ---------------------------------------------

def _pump(address, port, deadline, next_bytes, read_echo=True, connections=1):
    """Sends next_bytes() on connections from address as fast as the central takes
    them, reading (and dropping) the echo unless read_echo is false; reconnects when closed."""
    socks = []
    while time.time() < deadline:
        try:
            while len(socks) < connections:
                s = connect(address, port)
                s.settimeout(0.5)
                socks.append(s)
            for s in list(socks):
                try:
                    s.send(next_bytes())
                    if read_echo:
                        s.setblocking(False)
                        try:
                            while s.recv(1 << 16):
                                pass
                        except BlockingIOError:
                            pass
                        s.settimeout(0.5)
                except socket.timeout:
                    pass
                except OSError:
                    socks.remove(s)
                    s.close()
        except OSError:
            time.sleep(0.2)
    for s in socks:
        s.close()


def long_digits(port, deadline):
    _pump("127.2.0.1", port, deadline, lambda: b"ZZ" + b"9" * 32000 + b":00")


def count_jumps(port, deadline):
    _pump("127.2.0.2", port, deadline, lambda: b"AB100000000000001:00AB00101:00")


def overflowing_figures(port, deadline):
    _pump("127.2.0.3", port, deadline, lambda: b"GH500000000000000000099:59GH001166667:00")


def new_runs(port, deadline):
    run = [0x5000]

    def record():
        run[0] += 1
        return esc(f"s {run[0]:016x} 5352".encode())

    _pump("127.2.0.4", port, deadline, record)


def control_initials(port, deadline):
    _pump("127.2.0.5", port, deadline, lambda: b"\x01" * 32000 + b"00101:05")


def numbered_hostile(port, deadline):
    """The numbered link: ages beyond a day, numbers that jump and go back, undo of
    calls never seen, and replays of 10,000 records at once; a new run every round."""
    rnd = random.Random(7)
    state = {"round": 0, "opened": False}

    def record():
        state["round"] += 1
        r = state["round"]
        head = b""
        if not state["opened"]:
            state["opened"] = True
            head = esc(b"v 2") + esc(f"n {0xab00 + r:016x} 4e4c 1 0".encode())
        kind = r % 5
        if kind == 0:
            return head + esc(f"e {r} 90000000 0 60 0 0 {r} 60".encode())
        if kind == 1:
            return head + esc(f"e {10 ** 15 - rnd.randrange(1000)} 100 0 60 0 0 {r} 60".encode())
        if kind == 2:
            return head + esc(f"u {rnd.randrange(1, 10 ** 6)} 100 0 0".encode())
        if kind == 3:
            return head + b"".join(esc(f"b {seq} 500 0 0".encode()) if seq % 2 else
                                   esc(f"e {seq} 500 0 60 0 0 {seq // 2} 60".encode())
                                   for seq in range(1, 10001))
        return head + esc(f"e {rnd.randrange(1, 50)} 100 1 60 5 1 {r} 60".encode())

    _pump("127.2.0.6", port, deadline, record)


def one_address_many_connections(port, deadline):
    _pump("127.2.0.7", port, deadline, lambda: b"li01000:00AB00101:05li00000:00" * 100, connections=16)


def endless_line_unread_echo(port, deadline):
    _pump("127.2.0.8", port, deadline, lambda: b"x" * 65536, read_echo=False)


def board_slow_heads(http_port, deadline):
    """60 board connections (64 are allowed per address) each dribbling its request head."""
    socks = []
    while time.time() < deadline:
        while len(socks) < 60:
            try:
                s = connect("127.3.0.1", http_port)
                s.send(b"GET /api/desks HTTP/1.1\r\nHost: 127.0.0.1\r\n")
                socks.append(s)
            except OSError:
                time.sleep(0.2)
                break
        for s in list(socks):
            try:
                s.send(b"X-Slow: a\r\n")
            except OSError:
                socks.remove(s)
                s.close()
        time.sleep(1)
    for s in socks:
        s.close()


def token_guesses(http_port, deadline):
    n = 0
    while time.time() < deadline:
        n += 1
        request = urllib.request.Request(f"http://127.0.0.1:{http_port}/api/desks?token=guess{n:08d}")
        try:
            urllib.request.urlopen(request, timeout=5).read()
        except (urllib.error.URLError, OSError):
            pass
        time.sleep(0.01)


def foreign_boards(http_port, deadline):
    """WebSockets from another site's page, refused every time."""
    while time.time() < deadline:
        try:
            s = connect("127.3.0.3", http_port)
            s.settimeout(5)
            s.send(b"GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                   b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
                   b"Origin: http://evil.example\r\n\r\n")
            s.recv(4096)
            s.close()
        except OSError:
            pass
        time.sleep(0.02)


DESK_ATTACKS = [long_digits, count_jumps, overflowing_figures, new_runs, control_initials, numbered_hostile,
                one_address_many_connections, endless_line_unread_echo]
BOARD_ATTACKS = [board_slow_heads, token_guesses, foreign_boards]


# --- the honest side ----------------------------------------------------------------------------

def health_ms(http_port, timeout=30):
    began = time.monotonic()
    with urllib.request.urlopen(f"http://127.0.0.1:{http_port}/api/health", timeout=timeout) as answer:
        answer.read()
    return (time.monotonic() - began) * 1000


def board_desks(http_port):
    import json
    with urllib.request.urlopen(f"http://127.0.0.1:{http_port}/api/desks", timeout=300) as answer:
        return json.load(answer)


def queued(http_port):
    import json
    with urllib.request.urlopen(f"http://127.0.0.1:{http_port}/api/health", timeout=300) as answer:
        return json.load(answer)["queued"]


def honest_desks(port, seconds, echoes, sent):
    """HONEST desks, each a call a second, spread evenly; each send's echo time in ms to echoes."""
    desks = [connect(f"127.1.9.{i + 1}", port) for i in range(HONEST)]
    sel = selectors.DefaultSelector()
    waiting = {}
    for i, s in enumerate(desks):
        s.setblocking(False)
        sel.register(s, selectors.EVENT_READ, i)
    greeting = {i: 12 for i in range(HONEST)}  # ESC ORLAVID 1 CR LF comes first
    began = time.monotonic()
    k = 0
    while True:
        due = began + k / HONEST
        if due >= began + seconds:
            break
        while True:
            left = due - time.monotonic()
            for key, _ in sel.select(timeout=max(0.0, left)):
                i = key.data
                got = len(desks[i].recv(65536))
                skip = min(got, greeting[i])
                greeting[i] -= skip
                got -= skip
                if i in waiting and got:
                    waiting[i][1] -= got
                    if waiting[i][1] <= 0:
                        echoes.append((time.monotonic() - waiting[i][0]) * 1000)
                        del waiting[i]
            if left <= 0:
                break
        i = k % HONEST
        n = sent[i] + 1
        data = honest_call(i, n)
        waiting[i] = [time.monotonic(), len(data)]
        desks[i].sendall(data)
        sent[i] = n
        k += 1
    time.sleep(1)
    close_all(desks)


def stored_raws(path, address):
    db = sqlite3.connect(f"file:{path}?mode=ro", uri=True, timeout=30)
    try:
        return [row[0] for row in db.execute("SELECT raw FROM records WHERE desk = ? ORDER BY id", (address,))]
    finally:
        db.close()


def mixed_attack(args, tmp, rows):
    seconds = args.attack_seconds
    path = os.path.join(tmp, "attack.sqlite")
    central = Central(args.central, path, "--token", TOKEN)
    procs = []
    try:
        health_ms(central.http_port)  # the client's first request costs it more than the central
        # The honest desks and the measures begin once every attacker is under way.
        deadline = time.time() + seconds + AttackLead
        for attack in DESK_ATTACKS:
            procs.append(multiprocessing.Process(target=attack, args=(central.desk_port, deadline), daemon=True))
        for attack in BOARD_ATTACKS:
            procs.append(multiprocessing.Process(target=attack, args=(central.http_port, deadline), daemon=True))
        for p in procs:
            p.start()
        time.sleep(AttackLead)
        echoes, sent, health, rss = [], [0] * HONEST, [], []
        honest = threading.Thread(target=honest_desks, args=(central.desk_port, seconds, echoes, sent))
        honest.start()
        began = time.monotonic()
        ticks = cpu_ticks(central.pid)
        next_rss = began
        slow = []
        while honest.is_alive():
            try:
                health.append(health_ms(central.http_port))
            except OSError:
                health.append(float("inf"))
            if health[-1] >= 100:
                slow.append(f"{time.monotonic() - began:.0f} s {health[-1]:.0f} ms")
            if time.monotonic() >= next_rss:
                rss.append((time.monotonic() - began, status_kb(central.pid) / 1024))
                next_rss += 10
            time.sleep(0.5)
        honest.join()
        cpu = (cpu_ticks(central.pid) - ticks) / TICKS / (time.monotonic() - began) * 100
        for p in procs:
            p.join(10)
            if p.is_alive():
                p.terminate()
        # What the attackers left waiting in TCP is read at their rates: the honest records are in by now.
        drain_deadline = time.monotonic() + 120
        while time.monotonic() < drain_deadline and queued(central.http_port) > 0:
            time.sleep(0.5)
        rss.append((time.monotonic() - began, status_kb(central.pid) / 1024))
        peak = status_kb(central.pid, "VmHWM") / 1024
    finally:
        for p in procs:
            if p.is_alive():
                p.terminate()
        central.stop()
    log_text = "".join(central.lines)

    calls = sum(sent)
    once = 0
    for i in range(HONEST):
        expected = []
        for n in range(1, sent[i] + 1):
            call = honest_call(i, n).decode()
            expected += [call[:10], call[10:-10], call[-10:]]
        got = stored_raws(path, f"127.1.9.{i + 1}")
        once += sum(1 for a, b in zip(expected, got) if a == b) if len(got) == len(expected) else 0
    records = 3 * calls
    echoes.sort()
    health.sort()
    p99 = echoes[int(len(echoes) * 0.99)] if echoes else None
    health_p99 = health[int(len(health) * 0.99)] if health else None
    series = ", ".join(f"{int(t)} s {m:.0f}" for t, m in rss[:: max(1, len(rss) // 12)])
    bites = [f"\"{w}\" {log_text.count(w)}×" for w in (
        "sends more than 200 records a second", "sends more than 65536 bytes a second", "a wrong token from",
        "wrong tokens from", "a live board from", "sent no whole request within", "does not read its echo",
        "sent bytes that are no record", "the most they may") if w in log_text]
    rows.append(Row(f"mixed attack ({seconds} s): honest echo, {HONEST} desks each a call a second", "ms",
                    statistics.median(echoes) if echoes else None, "p99 < 200 ms", p99 is not None and p99 < 200,
                    None, None, worst=echoes[-1] if echoes else None, runs=len(echoes),
                    note=f"99th percentile {p99:.1f} ms; {len(DESK_ATTACKS)} hostile desks and "
                         f"{len(BOARD_ATTACKS)} hostile browsers at once, from {AttackLead} s before; "
                         f"orlavid-central used {cpu:.1f} % of a core"))
    rows.append(Row(f"mixed attack: /api/health every 0.5 s", "ms", statistics.median(health), "< 200 ms throughout",
                    health[-1] < 200, None, None, worst=health[-1], runs=len(health),
                    note=f"99th percentile {health_p99:.1f} ms; {len(slow)} answers of 100 ms or more"
                         + (": " + ", ".join(slow[:20]) if slow else "")))
    rows.append(Row(f"mixed attack: resident memory", "MB", rss[-1][1], f"< {MemoryBoundMB} MB", peak < MemoryBoundMB, None, None,
                    worst=peak, runs=len(rss),
                    note=f"peak (VmHWM) {peak:.1f} MB; over time (s MB): {series}; the log: "
                         f"{log_text.count(chr(10)):,} lines, among them " + ", ".join(bites)))
    rows.append(Row(f"mixed attack: honest records stored exactly once", "", once, f"{records:,} of {records:,}",
                    once == records, None, None, note=f"{calls:,} calls of {HONEST} desks, 3 records each"))


# --- memory with 10,000 desks ---------------------------------------------------------------------

def _send_each(desks, data):
    for s in desks:
        s.setblocking(False)
    pending = {s: memoryview(data) for s in desks}
    deadline = time.monotonic() + 120
    while pending and time.monotonic() < deadline:
        for s in list(pending):
            try:
                n = s.send(pending[s])
                pending[s] = pending[s][n:]
                if not pending[s]:
                    del pending[s]
            except BlockingIOError:
                pass
            except OSError:
                del pending[s]
        time.sleep(0.01)
    return len(pending)


def hostile_memory(args, tmp, rows):
    """Every bound of memory reached at once: 10,000 desks connected, the day's runs
    and listed calls at the board's bounds, then every desk holding most of a long
    record and sending more without reading its echo."""
    n = args.desks
    central = Central(args.central, os.path.join(tmp, "memory.sqlite"))
    try:
        desks, took = connect_desks(central.desk_port, n, b"AB00102:05li01000:00")
        time.sleep(2)
        quiet = status_kb(central.pid) / 1024
        log(f"memory: {n:,} desks connected: {quiet:.1f} MB")

        # The day's runs and listed calls at the board's bounds: 1,000 desks more, each 100 runs
        # (100,000 in all) and 1,000 calls (1,000,000).
        figures = 1000
        counters, _ = connect_desks(central.desk_port, figures, b"AB00102:05", first=n)
        for s in counters:
            s.setblocking(True)
        runs = b"".join(esc(f"s {0x7000 + r:016x} 4d4d".encode()) for r in range(100))
        calls = b"".join(f"MM{c:03d}01:05".encode() for c in range(1, 1001))
        threads = [threading.Thread(target=lambda s=s: s.sendall(runs + calls)) for s in counters]
        began = time.monotonic()
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        board = board_desks(central.http_port)
        want = figures * 1000 + n
        while board["centre"]["calls"] < want and time.monotonic() - began < 300:
            time.sleep(2)
            board = board_desks(central.http_port)
        filled = time.monotonic() - began
        full = status_kb(central.pid) / 1024
        log(f"memory: and {board['centre']['calls']:,} calls, the board's runs and listed calls at their bounds "
            f"after {filled:.0f} s: {full:.1f} MB")

        # Each of the first desks most of an extended record without its end, 60 KB; none reads its echo.
        tail = b"\x1bs 0123456789abcdef " + b"57" * 30000
        _send_each(desks, tail)
        time.sleep(5)
        tails = status_kb(central.pid) / 1024
        log(f"memory: and each desk holding 60 KB of a record: {tails:.1f} MB")
        # Then more, never reading the echo: the echo the kernel cannot take waits in the central.
        for _ in range(4):
            _send_each(desks, b"\n" + tail)
            time.sleep(2)
        time.sleep(5)
        echo = status_kb(central.pid) / 1024
        peak = status_kb(central.pid, "VmHWM") / 1024
        log(f"memory: and 240 KB more each, echo unread: {echo:.1f} MB, peak {peak:.1f} MB")
        close_all(desks)
        close_all(counters)
        # What they sent is read at their rates, all of them at once: how long the board waits meanwhile.
        slowest, began = 0.0, time.monotonic()
        while time.monotonic() - began < 600:
            took = health_ms(central.http_port, timeout=300)
            slowest = max(slowest, took)
            if took < 100 and queued(central.http_port) == 0:
                break
            time.sleep(1)
        drained = time.monotonic() - began
        peak = status_kb(central.pid, "VmHWM") / 1024
        after = status_kb(central.pid) / 1024
        log(f"memory: read and stored in {drained:.0f} s; /api/health took up to {slowest:.0f} ms meanwhile; "
            f"{after:.1f} MB, peak {peak:.1f} MB")
        bounds = [line.split(": ", 1)[-1].strip() for line in central.lines if "the most" in line]
    finally:
        central.stop()
    rows.append(Row(f"resident memory, {n:,} desks connected, quiet", "MB", quiet, f"< {MemoryBoundMB} MB", quiet < MemoryBoundMB, None,
                    None))
    rows.append(Row(f"resident memory, and 1,000 desks more filling the day's bounds", "MB", full, f"< {MemoryBoundMB} MB",
                    full < MemoryBoundMB, None, None,
                    note=f"{board['centre']['calls']:,} calls on the board after {filled:.0f} s, 100 runs from "
                         f"each of the 1,000 desks"))
    rows.append(Row(f"resident memory, and the {n:,} desks each holding 60 KB of a record", "MB", tails,
                    f"< {MemoryBoundMB} MB", tails < MemoryBoundMB, None, None, note="an extended record without its end from every desk"))
    rows.append(Row(f"resident memory, and each sending 240 KB more, echo never read", "MB", echo, f"< {MemoryBoundMB} MB",
                    peak < MemoryBoundMB, None, None, worst=peak,
                    note=f"peak (VmHWM) of the whole run {peak:.1f} MB; the {n * 300 // 1024:,} MB they sent read "
                         f"and stored {drained:.0f} s after they closed, /api/health taking up to {slowest:.0f} ms "
                         f"meanwhile; {after:.1f} MB then; the log: " + " / ".join(bounds)))


def store_growth(args, tmp, rows):
    """What the store takes from one address in a minute: the most records (16
    connections of the shortest records) and the most bytes (records of 32,000
    control bytes, each stored as four)."""
    for name, record, connections in (
            ("16 connections of 10-byte records", b"li01000:00" * 1000, 16),
            ("32,000 control bytes a record", b"\x01" * 32000 + b"00101:05", 1)):
        path = os.path.join(tmp, f"growth-{connections}.sqlite")
        central = Central(args.central, path)
        try:
            time.sleep(2)
            size0 = sum(os.path.getsize(p) for p in (path, path + "-wal") if os.path.exists(p))
            began = time.monotonic()
            deadline = time.time() + args.growth_seconds
            attacker = multiprocessing.Process(
                target=_pump, args=("127.2.1.1", central.desk_port, deadline, lambda: record), kwargs={
                    "read_echo": True, "connections": connections}, daemon=True)
            attacker.start()
            attacker.join(args.growth_seconds + 30)
            while queued(central.http_port) > 0:
                time.sleep(0.5)
        finally:
            central.stop()
        # What TCP held when the attacker ended was read on at the address's rates until the stop.
        seconds = time.monotonic() - began
        db = sqlite3.connect(path)
        try:
            stored, text = db.execute("SELECT COUNT(*), SUM(LENGTH(CAST(raw AS BLOB)) + "
                                      "LENGTH(CAST(initials AS BLOB))) FROM records").fetchone()
            db.execute("PRAGMA wal_checkpoint(TRUNCATE)")
        finally:
            db.close()
        size = sum(os.path.getsize(p) for p in (path, path + "-wal") if os.path.exists(p)) - size0
        # The bursts (1,000 records, 256 KB) and the rates (200 records, 64 KB a second) for the time read.
        met = stored <= 1000 + 200 * seconds and text <= 256 * 1024 + 64 * 1024 * seconds + 8 * 32008
        rows.append(Row(f"what the store takes from one address, {name}", "KB/s", size / 1024 / seconds,
                        "≤ 64 KB/s of text, ≤ 200 records/s (after the bursts)", met, None, None,
                        note=f"{stored:,} records ({stored / seconds:.0f} /s), {text / 1024 / seconds:.1f} KB/s "
                             f"of their text and initials, read for {seconds:.0f} s; the file grew "
                             f"{size / 1024 / 1024:.1f} MB, {size / seconds * 86400 / 1e9:.2f} GB a day at that "
                             f"rate"))
