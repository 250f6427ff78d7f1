#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""orlavid-central's benchmarks: one table, each figure against a reference
measured in the same run.

Run by ../../bench.sh (inside a network namespace of its own when root),
after it built orlavid-central in Release and the floor helper of this folder.
The load generator is this script: desks are TCP connections from addresses
of their own (127.1.x.y; all of 127/8 is loopback), since orlavid-central
takes at most 16 connections from one address, as from one desk.

A slow machine makes figures miss their goals; it never makes this script
fail. It exits non-zero only when a benchmark could not run at all.
"""

import argparse
import datetime
import json
import os
import re
import resource
import selectors
import shutil
import signal
import socket
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import traceback
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
TICKS = os.sysconf("SC_CLK_TCK")


def log(text):
    print(f"[{datetime.datetime.now():%H:%M:%S}] {text}", file=sys.stderr, flush=True)


def desk_address(i):
    return f"127.1.{i // 250}.{i % 250 + 1}"


def status_kb(pid, field="VmRSS"):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


class Central:
    """orlavid-central in a process of its own, on ports the system chooses."""

    def __init__(self, program, database, *extra, state=None):
        self.lines = []
        # A state folder of its own: where its spool lives.
        env = dict(os.environ, STATE_DIRECTORY=state or tempfile.mkdtemp(prefix="orlavid-central-state-"))
        self.proc = subprocess.Popen([program, "--listen", "127.0.0.1:0", "--http", "127.0.0.1:0",
                                      "--database", database, *extra],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, env=env)
        threading.Thread(target=self._read, daemon=True).start()
        deadline = time.monotonic() + 20
        self.desk_port = self.http_port = None
        while time.monotonic() < deadline:
            text = "".join(self.lines)
            d = re.search(r"listening for desks on \S+ port (\d+)", text)
            b = re.search(r"board at http://[^:]+:(\d+)/", text)
            if d and b:
                self.desk_port, self.http_port = int(d.group(1)), int(b.group(1))
                return
            if self.proc.poll() is not None:
                break
            time.sleep(0.05)
        raise RuntimeError("orlavid-central did not start: " + "".join(self.lines)[-500:])

    def _read(self):
        for line in self.proc.stderr:
            self.lines.append(line)

    @property
    def pid(self):
        return self.proc.pid

    def desks(self):
        with urllib.request.urlopen(f"http://127.0.0.1:{self.http_port}/api/desks", timeout=30) as answer:
            return json.load(answer)

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(20)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


class Floor:
    """The bare Qt echo server of central_floor."""

    def __init__(self, helper):
        self.proc = subprocess.Popen([helper, "echo"], stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        self.desk_port = int(line.split()[1])
        self.pid = self.proc.pid

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)


def connect_desks(port, count, first_record, first=0):
    """Opens count desks at once (addresses from desk_address(first)); each sends
    first_record. Returns the sockets and the seconds until every one was
    connected and had its echo back."""
    began = time.monotonic()
    sel = selectors.DefaultSelector()
    desks = []
    for i in range(count):
        s = socket.socket()
        s.setblocking(False)
        s.bind((desk_address(first + i), 0))
        s.connect_ex(("127.0.0.1", port))
        desks.append(s)
        sel.register(s, selectors.EVENT_WRITE, i)
    waiting_echo = 0
    echoed = 0
    deadline = time.monotonic() + 120
    pending = {}
    while (waiting_echo < count or echoed < count) and time.monotonic() < deadline:
        for key, events in sel.select(timeout=1):
            s = key.fileobj
            if events & selectors.EVENT_WRITE:
                error = s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR)
                if error:
                    raise RuntimeError(f"desk {key.data} could not connect: {os.strerror(error)}")
                s.send(first_record)
                pending[s] = len(first_record)
                waiting_echo += 1
                sel.modify(s, selectors.EVENT_READ, key.data)
            elif events & selectors.EVENT_READ:
                got = s.recv(4096)
                if not got:
                    raise RuntimeError(f"desk {key.data} was closed")
                pending[s] -= len(got)
                if pending[s] <= 0:
                    echoed += 1
                    sel.unregister(s)
    sel.close()
    if echoed < count:
        raise RuntimeError(f"only {echoed} of {count} desks had their echo within 120 s")
    return desks, time.monotonic() - began


def close_all(desks):
    for s in desks:
        s.close()


class Row:
    def __init__(self, figure, unit, value, goal, met, reference, ref_value, ratio=None, note="", worst=None, runs=1):
        self.figure, self.unit, self.value, self.goal, self.met = figure, unit, value, goal, met
        self.reference, self.ref_value, self.note, self.worst, self.runs = reference, ref_value, note, worst, runs
        self.ratio = ratio if ratio is not None else (value / ref_value if value is not None and ref_value else None)


def fmt(value, unit):
    if value is None:
        return "—"
    if unit == "ms":
        return f"{value:.1f} ms" if value < 100 else f"{value:.0f} ms"
    if unit == "s":
        return f"{value:.2f} s"
    if unit == "MB":
        return f"{value:.1f} MB"
    if unit == "%":
        return f"{value:.3f} %"
    if unit == "KB/s":
        return f"{value:,.1f} KB/s"
    if unit == "/s":
        return f"{value:,.0f} /s"
    return f"{value:g} {unit}"


def table(rows):
    head = ["benchmark", "figure", "runs", "median", "worst", "goal", "reference (median)", "ratio", "met"]
    lines = ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
    for r in rows:
        met = {True: "yes", False: "**no**", None: "—"}[r.met]
        ratio = f"{r.ratio:.2f}" if r.ratio is not None else "—"
        ref = f"{r.reference}: {fmt(r.ref_value, r.unit)}" if r.reference else "—"
        worst = fmt(r.worst if r.worst is not None else r.value, r.unit)
        lines.append("| " + " | ".join(["central", r.figure, str(r.runs), fmt(r.value, r.unit), worst, r.goal, ref,
                                          ratio, met]) + " |")
    return "\n".join(lines)


# --- the benchmarks -------------------------------------------------------------------------

def bench_desks(args, tmp, rows):
    """10,000 desks at once; resident memory with them; CPU idle with 1,000."""
    n = args.desks
    floor = Floor(args.floor)
    try:
        floor_desks, floor_time = connect_desks(floor.desk_port, n, b"AB00102:05li01000:00")
        time.sleep(1)
        floor_rss = status_kb(floor.pid) / 1024
        close_all(floor_desks[args.idle_desks:])
        time.sleep(1)
        t0, c0 = time.monotonic(), cpu_ticks(floor.pid)
        time.sleep(args.idle)
        floor_cpu = (cpu_ticks(floor.pid) - c0) / TICKS / (time.monotonic() - t0) * 100
        close_all(floor_desks[:args.idle_desks])
    finally:
        floor.stop()

    central = Central(args.central, os.path.join(tmp, "desks.sqlite"))
    try:
        desks, central_time = connect_desks(central.desk_port, n, b"AB00102:05li01000:00")
        deadline = time.monotonic() + 30
        board = central.desks()
        while board["centre"]["connected"] < n and time.monotonic() < deadline:
            time.sleep(0.5)
            board = central.desks()
        connected = board["centre"]["connected"]
        time.sleep(1)
        rss = status_kb(central.pid) / 1024
        limit = [line.strip() for line in central.lines if "open-files limit" in line]
        rows.append(Row(f"{n:,} desks connect at once, each sends a record: all echoed", "s", central_time,
                        f"all {n:,} connected", connected == n, "bare Qt echo server", floor_time,
                        note=f"{connected:,} desks shown connected on the board; "
                             f"{limit[0].split(': ', 1)[-1] if limit else ''}"))
        rows.append(Row(f"resident memory with {n:,} desks connected", "MB", rss, "< 150 MB", rss < 150,
                        "bare Qt echo server", floor_rss))
        # Idle: 1,000 desks stay, a board is open, nothing is sent.
        close_all(desks[args.idle_desks:])
        import websocket  # python3-websocket
        board_socket = websocket.create_connection(f"ws://127.0.0.1:{central.http_port}/ws", timeout=30)
        board_socket.recv()
        time.sleep(3)  # the closed desks' updates have gone out
        t0, c0 = time.monotonic(), cpu_ticks(central.pid)
        time.sleep(args.idle)
        cpu = (cpu_ticks(central.pid) - c0) / TICKS / (time.monotonic() - t0) * 100
        board_socket.close()
        close_all(desks[:args.idle_desks])
        rows.append(Row(f"CPU while idle, {args.idle_desks:,} desks connected and a board open ({args.idle} s)", "%",
                        cpu, "< 0.2 % of one core", cpu < 0.2, "bare Qt echo server", floor_cpu,
                        ratio=(cpu / floor_cpu) if floor_cpu else None,
                        note=f"ticks of 1/{TICKS} s; the echo server {floor_cpu:.3f} %"))
    finally:
        central.stop()


def stored_sqlite(path):
    try:
        db = sqlite3.connect(f"file:{path}?mode=ro", uri=True, timeout=5)
        try:
            return db.execute("SELECT COUNT(*) FROM records").fetchone()[0]
        finally:
            db.close()
    except sqlite3.Error:
        return -1


def flood_records(port, desks, per_desk, count_stored, timeout=300):
    """desks desks send per_desk records each as fast as they go (never reading
    their echo, as a desk does); returns (records sent, seconds until all were
    stored, records stored)."""
    # Calls as a desk sends them: start, summary, end; ten bytes each.
    call = b"li01000:00AB00102:05li00000:00"
    chunk = call * 1000
    sockets = []
    for i in range(desks):
        s = socket.socket()
        s.bind((desk_address(i), 0))
        s.connect(("127.0.0.1", port))
        sockets.append(s)
    calls_each = per_desk // 3
    sent = calls_each * 3 * desks
    began = time.monotonic()

    def send(s):
        left = calls_each
        while left > 0:
            n = min(left, 1000)
            s.sendall(chunk if n == 1000 else call * n)
            left -= n

    senders = [threading.Thread(target=send, args=(s,)) for s in sockets]
    for t in senders:
        t.start()
    for t in senders:
        t.join()
    deadline = time.monotonic() + timeout
    stored = count_stored()
    while stored < sent and time.monotonic() < deadline:
        time.sleep(0.05)
        stored = count_stored()
    took = time.monotonic() - began
    for s in sockets:
        s.close()
    return sent, took, stored


def bench_store_sqlite(args, tmp, rows):
    path = os.path.join(tmp, "store.sqlite")
    central = Central(args.central, path)
    try:
        sent, took, stored = flood_records(central.desk_port, 100, args.records // 100, lambda: stored_sqlite(path))
    finally:
        central.stop()
    final = stored_sqlite(path)
    floor_path = os.path.join(tmp, "floor.sqlite")
    out = subprocess.run([args.floor, "store", floor_path, str(sent)], capture_output=True, text=True, check=True)
    floor_ms = int(re.search(r"in (\d+) ms", out.stdout).group(1))
    rate = sent / took
    rows.append(Row(f"records/s into SQLite, {sent:,} records from 100 desks at full speed", "/s", rate,
                    "≥ 20,000 /s, 0 lost", rate >= 20000 and final == sent, "QtSql inserts alone, same rows",
                    sent / (floor_ms / 1000),
                    note=f"sent {sent:,}, stored {final:,} ({sent - final:,} lost); {took:.2f} s from the first "
                         f"byte sent to the last record committed"))


class PrivatePostgres:
    BIN = "/usr/lib/postgresql/15/bin"

    def __init__(self, tmp):
        self.dir = os.path.join(tmp, "pg")
        os.makedirs(self.dir)
        self.user = []
        if os.geteuid() == 0:
            shutil.chown(tmp, "postgres")
            shutil.chown(self.dir, "postgres")
            self.user = ["runuser", "-u", "postgres", "--"]
        probe = socket.socket()
        probe.bind(("127.0.0.1", 0))
        self.port = probe.getsockname()[1]
        probe.close()
        self._run("initdb", "-D", self.dir + "/data", "-A", "trust", "-U", "postgres", "--no-sync")
        self._run("pg_ctl", "-D", self.dir + "/data", "-l", self.dir + "/log", "-w", "-o",
                  f"-p {self.port} -k {self.dir} -c listen_addresses=127.0.0.1", "start")
        self._run("createdb", "-h", "127.0.0.1", "-p", str(self.port), "-U", "postgres", "orlavid")

    def _run(self, tool, *arguments):
        subprocess.run(self.user + [f"{self.BIN}/{tool}", *arguments], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE)

    def url(self):
        return f"postgresql://postgres@127.0.0.1:{self.port}/orlavid"

    def count(self):
        out = subprocess.run(self.user + ["/usr/bin/psql", "-h", "127.0.0.1", "-p", str(self.port), "-U", "postgres",
                                          "-d", "orlavid", "-tAc", "SELECT COUNT(*) FROM records"],
                             capture_output=True, text=True)
        return int(out.stdout.strip() or -1) if out.returncode == 0 else -1

    def stop(self):
        self._run("pg_ctl", "-D", self.dir + "/data", "-m", "fast", "-w", "stop")

    def freeze(self, frozen):
        """SIGSTOP (or SIGCONT) every process of the server: nothing answers, connections stay."""
        with open(self.dir + "/data/postmaster.pid") as f:
            postmaster = int(f.readline())
        pids = [postmaster]
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    with open(f"/proc/{entry}/stat") as f:
                        if int(f.read().rsplit(")", 1)[1].split()[1]) == postmaster:
                            pids.append(int(entry))
                except (OSError, ValueError, IndexError):
                    pass
        for pid in pids:
            os.kill(pid, signal.SIGSTOP if frozen else signal.SIGCONT)


def bench_store_postgres(args, tmp, rows):
    pg_tmp = tempfile.mkdtemp(prefix="orlavid-pg-")
    os.chmod(pg_tmp, 0o755)
    pg = PrivatePostgres(pg_tmp)
    try:
        central = Central(args.central, pg.url())
        try:
            sent, took, stored = flood_records(central.desk_port, 100, args.pg_records // 100, pg.count)
        finally:
            central.stop()
        final = pg.count()
        out = subprocess.run([args.floor, "store", pg.url(), str(sent)], capture_output=True, text=True, check=True)
        floor_ms = int(re.search(r"in (\d+) ms", out.stdout).group(1))
        rate = sent / took
        rows.append(Row(f"records/s into PostgreSQL 15, {sent:,} records from 100 desks at full speed", "/s", rate,
                        "0 lost (rate reported)", final == sent, "QtSql inserts alone, same rows",
                        sent / (floor_ms / 1000),
                        note=f"sent {sent:,}, stored {final:,} ({sent - final:,} lost); {took:.2f} s; a private "
                             f"PostgreSQL 15 with its default fsync"))
    finally:
        pg.stop()
        shutil.rmtree(pg_tmp, ignore_errors=True)


def bench_latency(args, tmp, rows):
    """1,000 desks, each a call every 2 s (a start, then the summary and the end
    of the call 2 s later); a WebSocket board client times each record's arrival."""
    n = args.latency_desks
    central = Central(args.central, os.path.join(tmp, "latency.sqlite"))

    def call(count):
        # Odd sends start a call, even ones end it with the summary.
        return (f"AB{count // 2 % 1000:03d}02:05".encode() + b"li00000:00") if count % 2 == 0 else b"li01000:00"

    def numbered(count):
        # The same calls on the numbered link: a start, then the call's end with its figures.
        if count % 2:
            return f"\x1bb {count} 0 0 0\n".encode()
        return f"\x1be {count} 0 0 2 0 0 {count // 2} 125\n".encode()

    def measure(name, what, record, opening):
        values, echo_times, sent_records, lost = board_latencies(central.desk_port, central.http_port, "", n,
                                                                 args.latency_seconds, 2.0, record=record,
                                                                 opening=opening)
        if not values:
            raise RuntimeError("no update reached the board")
        median = statistics.median(values)
        worst = values[-1]
        rows.append(Row(f"record → board (WebSocket), {n:,} {name} each sending a call every 2 s", "ms", median,
                        "median < 100 ms, worst < 1 s", median < 100 and worst < 1000 and lost == 0,
                        "the record's echo back at the desk", statistics.median(echo_times), worst=worst,
                        runs=len(values),
                        note=f"{sent_records:,} sends ({what}) over "
                             f"{args.latency_seconds} s; 95th percentile {values[int(len(values) * 0.95)]:.1f} ms; "
                             f"{lost} never seen on the board; echo worst {max(echo_times):.1f} ms"))

    try:
        measure("desks", "a start, or a summary with its end", call, b"AB00102:05")
    finally:
        central.stop()
    # Numbered desks: each offers the link and says its run first; every record is acknowledged.
    central = Central(args.central, os.path.join(tmp, "latency-numbered.sqlite"))
    try:
        measure("desks on the numbered link", "a start, or a call's end with its figures", numbered,
                b"\x1bv 2\n\x1bn 00000000000000aa 4142 1 0\n")
    finally:
        central.stop()


def summary(count):
    return f"AB{count % 1000:03d}02:05".encode()


def board_latencies(desk_port, board_port, query, n, seconds, period, first=0, record=summary,
                    opening=b"AB00102:05"):
    """n desks (addresses from desk_address(first)) each send opening, then
    record(count) every period seconds, spread evenly; a WebSocket board client
    on board_port (with query) times each record until the board shows it.
    Returns (latencies ms, echo ms, records sent, records never seen on the board)."""
    import websocket  # python3-websocket
    desks, _ = connect_desks(desk_port, n, opening, first)
    for s in desks:
        s.setblocking(True)
    board = websocket.create_connection(f"ws://127.0.0.1:{board_port}/ws{query}", timeout=30)
    board.recv()
    pending, latencies, lock, running = {}, [], threading.Lock(), [True]

    def listen():
        while running[0]:
            try:
                message = board.recv()
            except Exception:
                return
            if not message:
                return
            now = time.time() * 1000
            with lock:
                for desk in json.loads(message).get("desks", []):
                    sent = pending.get(desk["desk"])
                    if sent is not None and (desk["lastRecord"] or 0) >= sent - 1:
                        latencies.append(now - sent)
                        del pending[desk["desk"]]

    threading.Thread(target=listen, daemon=True).start()
    echo, sel, echo_pending = [], selectors.DefaultSelector(), {}
    for i, s in enumerate(desks):
        sel.register(s, selectors.EVENT_READ, i)
    count, sent_records, step, k = [0] * n, 0, period / n, 0
    started = time.monotonic()
    end = started + seconds
    while True:
        due = started + k * step
        if due >= end:
            break
        while time.monotonic() < due:
            for key, _ in sel.select(timeout=max(0.0, due - time.monotonic())):
                i = key.data
                got = desks[i].recv(4096)
                if i in echo_pending:
                    echo_pending[i][1] -= len(got)
                    if echo_pending[i][1] <= 0:
                        echo.append((time.monotonic() - echo_pending[i][0]) * 1000)
                        del echo_pending[i]
        i = k % n
        count[i] += 1
        data = record(count[i])
        with lock:
            pending[desk_address(first + i)] = time.time() * 1000
        echo_pending[i] = [time.monotonic(), len(data)]
        desks[i].send(data)
        sent_records += 1
        k += 1
    time.sleep(1.5)
    running[0] = False
    board.close()
    close_all(desks)
    with lock:
        return sorted(latencies), sorted(echo), sent_records, len(pending)


def bench_freeze(args, tmp, rows):
    """Record → board with PostgreSQL answering, then while it is frozen (SIGSTOP) for 10 s."""
    pg_tmp = tempfile.mkdtemp(prefix="orlavid-pg-")
    os.chmod(pg_tmp, 0o755)
    pg = PrivatePostgres(pg_tmp)
    try:
        central = Central(args.central, pg.url())
        try:
            n, period = 200, 1.0
            healthy, _, sent_a, _ = board_latencies(central.desk_port, central.http_port, "", n, 10, period)
            pg.freeze(True)
            try:
                frozen, echo, sent_b, unseen = board_latencies(central.desk_port, central.http_port, "", n, 10,
                                                               period, first=n)
            finally:
                pg.freeze(False)
            deadline = time.monotonic() + 60
            while pg.count() < sent_a + sent_b + 2 * n and time.monotonic() < deadline:
                time.sleep(0.2)
            stored = pg.count()
        finally:
            central.stop()
        median, worst = statistics.median(frozen), frozen[-1]
        rows.append(Row(f"record → board during a 10 s PostgreSQL freeze, {n} desks each a record a second", "ms",
                        median, "median < 100 ms, the board never waits for the store",
                        median < 100 and unseen == 0 and stored == sent_a + sent_b + 2 * n,
                        "the same with PostgreSQL answering", statistics.median(healthy), worst=frozen[-1],
                        runs=len(frozen),
                        note=f"{sent_b:,} records during the freeze, {unseen} never seen on the board; echo median "
                             f"{statistics.median(echo):.1f} ms, worst {echo[-1]:.1f} ms; afterwards "
                             f"{stored:,} of {sent_a + sent_b + 2 * n:,} records stored (with each desk's record on connecting)"))
    finally:
        pg.stop()
        shutil.rmtree(pg_tmp, ignore_errors=True)


def bench_sites(args, tmp, rows):
    """A record at site A until site B's ?site=all board shows it, over one PostgreSQL."""
    pg_tmp = tempfile.mkdtemp(prefix="orlavid-pg-")
    os.chmod(pg_tmp, 0o755)
    pg = PrivatePostgres(pg_tmp)
    try:
        a = Central(args.central, pg.url(), "--site", "A")
        b = Central(args.central, pg.url(), "--site", "B")
        try:
            n, period, seconds = 50, 1.0, 15
            own, _, _, _ = board_latencies(a.desk_port, a.http_port, "", n, seconds, period)
            other, _, sent, unseen = board_latencies(a.desk_port, b.http_port, "?site=all", n, seconds, period,
                                                     first=n)
        finally:
            a.stop()
            b.stop()
        median, worst = statistics.median(other), other[-1]
        rows.append(Row(f"record at site A → site B's board, one PostgreSQL, {n} desks each a record a second",
                        "ms", median, "median < 200 ms, worst < 1 s", median < 200 and worst < 1000 and unseen == 0,
                        "record → site A's own board", statistics.median(own), worst=worst, runs=len(other),
                        note=f"{sent:,} records, {unseen} never seen at site B; through LISTEN/NOTIFY, no polling"))
    finally:
        pg.stop()
        shutil.rmtree(pg_tmp, ignore_errors=True)


def bench_company(args, tmp, rows):
    """10 centrals (sites) with 1,000 desks each on one PostgreSQL; every desk sends calls at full speed."""
    sites, per_site = args.company_sites, args.company_desks
    pg_tmp = tempfile.mkdtemp(prefix="orlavid-pg-")
    os.chmod(pg_tmp, 0o755)
    pg = PrivatePostgres(pg_tmp)
    centrals = []
    try:
        centrals = [Central(args.central, pg.url(), "--site", f"site{c}") for c in range(sites)]
        desks = []
        for c, central in enumerate(centrals):
            socks, _ = connect_desks(central.desk_port, per_site, b"AB00102:05", first=c * per_site)
            for sock in socks:
                sock.setblocking(True)
            desks.append(socks)
        first = sites * per_site  # the record each desk sent on connecting
        deadline = time.monotonic() + 60
        while pg.count() < first and time.monotonic() < deadline:
            time.sleep(0.2)
        log(f"company: {pg.count():,} of the desks' first {first:,} records stored")
        call = b"li01000:00AB00102:05li00000:00"
        calls_each = max(1, args.company_records // (sites * per_site * 3))
        sent = first + calls_each * 3 * sites * per_site
        began = time.monotonic()

        def send(socks):
            for _ in range(calls_each):
                for sock in socks:
                    sock.sendall(call)

        senders = [threading.Thread(target=send, args=(socks,)) for socks in desks]
        for t in senders:
            t.start()
        for t in senders:
            t.join()
        deadline = time.monotonic() + 120
        stored = pg.count()
        while stored < sent and time.monotonic() < deadline:
            time.sleep(0.1)
            stored = pg.count()
        took = time.monotonic() - began
        log(f"company: {stored:,} of {sent:,} stored after {took:.1f} s")
        rss = sorted(status_kb(c.pid) / 1024 for c in centrals)
        for socks in desks:
            close_all(socks)
        out = subprocess.run([args.floor, "store", pg.url(), str(sent - first)], capture_output=True, text=True,
                             check=True)
        floor_ms = int(re.search(r"in (\d+) ms", out.stdout).group(1))
        rate = (sent - first) / took
        rows.append(Row(f"a company: {sites} centrals × {per_site:,} desks on one PostgreSQL 15, every desk sending "
                        f"calls at full speed: records/s stored", "/s", rate, "0 lost (rate reported)", stored == sent,
                        "QtSql inserts alone, same rows, one connection", (sent - first) / (floor_ms / 1000),
                        note=f"sent {sent:,}, stored {stored:,} ({sent - stored:,} lost); {took:.2f} s"))
        rows.append(Row(f"a company: resident memory of each of the {sites} centrals with {per_site:,} desks, after "
                        f"the flood", "MB", statistics.median(rss), "< 150 MB each", rss[-1] < 150, None, None,
                        worst=rss[-1], runs=sites,
                        note="each central: " + ", ".join(f"{m:.1f}" for m in rss) + " MB"))
    finally:
        for central in centrals:
            central.stop()
        pg.stop()
        shutil.rmtree(pg_tmp, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--central", default=os.path.join(ROOT, "build", "release", "bin", "orlavid-central"))
    parser.add_argument("--floor", default=os.path.join(ROOT, "build", "bench-central", "central_floor"))
    parser.add_argument("--desks", type=int, default=10000, help="desks connected at once (default 10000)")
    parser.add_argument("--idle-desks", type=int, default=1000, help="desks of the idle measurement (default 1000)")
    parser.add_argument("--idle", type=int, default=30, help="seconds of the idle measurement (default 30)")
    parser.add_argument("--records", type=int, default=600000, help="records into SQLite (default 600000)")
    parser.add_argument("--pg-records", type=int, default=300000, help="records into PostgreSQL (default 300000)")
    parser.add_argument("--latency-desks", type=int, default=1000)
    parser.add_argument("--latency-seconds", type=int, default=20)
    parser.add_argument("--company-sites", type=int, default=10, help="centrals of the company (default 10)")
    parser.add_argument("--company-desks", type=int, default=1000, help="desks per central (default 1000)")
    parser.add_argument("--company-records", type=int, default=300000,
                        help="records of the 10 centrals together (default 300000)")
    parser.add_argument("--attack-seconds", type=int, default=600,
                        help="the mixed attack's length (default 600)")
    parser.add_argument("--growth-seconds", type=int, default=60,
                        help="how long one address floods the store in store-growth (default 60)")
    parser.add_argument("--only", action="append",
                        help="desks, sqlite, postgres, latency, freeze, sites, company; and, only when named: "
                             "attack (hostile desks and browsers beside honest desks, attack.py), "
                             "hostile-memory (memory with 10,000 desks that hold long records, and the day's "
                             "runs and calls at their bounds), store-growth (what the store takes from one "
                             "address)")
    parser.add_argument("--table", help="also write the table to this file")
    args = parser.parse_args()

    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    if hard < args.desks + 100:
        print(f"The open-files hard limit is {hard}: fewer than {args.desks} desks fit.", file=sys.stderr)

    rows, failed = [], []
    tmp = tempfile.mkdtemp(prefix="orlavid-central-bench-")
    began = time.monotonic()
    try:
        import attack  # the benchmarks only run when named
        for key, bench in (("desks", bench_desks), ("sqlite", bench_store_sqlite), ("postgres", bench_store_postgres),
                           ("latency", bench_latency), ("freeze", bench_freeze), ("sites", bench_sites),
                           ("company", bench_company), ("attack", attack.mixed_attack),
                           ("hostile-memory", attack.hostile_memory), ("store-growth", attack.store_growth)):
            if (args.only and key not in args.only) or (
                    not args.only and key in ("attack", "hostile-memory", "store-growth")):
                continue
            log(f"central {key} ...")
            try:
                bench(args, tmp, rows)
            except Exception as error:
                traceback.print_exc()
                failed.append(f"{key}: {error}")
                rows.append(Row(f"{key}: could not run: {error}", "ms", None, "—", None, None, None))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    stamp = (f"{datetime.date.today().isoformat()}, {os.cpu_count()} cores (nproc), "
             f"{time.monotonic() - began:.0f} s, open-files hard limit {hard}")
    text = table(rows)
    notes = "\n".join(f"- {r.figure}: {r.note}" for r in rows if r.note)
    print(f"\norlavid-central benchmarks — {stamp}\n\n{text}\n\n{notes}")
    if args.table:
        with open(args.table, "w") as f:
            f.write(f"Measured {stamp}.\n\n{text}\n\n{notes}\n")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
