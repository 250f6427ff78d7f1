#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs Orlavid's benchmarks and prints one table.

Run by ../bench.sh, which installs what is needed, builds the program and the
helpers in Release and starts this inside a network namespace of its own, so
that the program's central-PC port (7, the "echo" service) is ours alone.
Each figure is printed with its median and worst over its runs, its goal,
and the ratio to a reference measured in the same run. A slow machine makes
figures miss goals; it never makes this script fail. It exits non-zero only
when a benchmark could not run at all.
"""

import argparse
import datetime
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import (TICKS_PER_SECOND, Display, KeySender, PeerProcess, PrivateCupsd, Stream, Xvfb,  # noqa: E402
                     context_switches, thread_switches, cpu_ns, cpu_ticks, free_port, ms, now_ns, port_free, reset_peak, start,
                     status_kb, stop_process)

CENTRAL_PC_PORT = 7
INITIALS = b"AB"
START_RECORD = b"li01000:00"  # line index 0 starts
STOP_STATUS = b"li00000:00"  # line index 0 ends
SUMMARY = re.compile(rb"AB(\d{3,})(\d{2,}):(\d{2})$")
# Client-area centres of the buttons the benchmarks click, in pixels.
STATS_BUTTON = (320, 284)
PRINT_BUTTON = (204, 48)
CANCEL_BUTTON = (204, 88)


class Row:
    """One line of the table."""

    def __init__(self, bench, figure, unit, values, goal, met=None, reference=None, ref_value=None,
                 ref_text=None, ratio=None, note=""):
        self.bench, self.figure, self.unit, self.values = bench, figure, unit, list(values)
        self.goal, self.met, self.reference, self.ref_value = goal, met, reference, ref_value
        self.ref_text, self.fixed_ratio, self.note = ref_text, ratio, note

    @property
    def median(self):
        return statistics.median(self.values) if self.values else None

    @property
    def worst(self):
        return max(self.values) if self.values else None

    @property
    def ratio(self):
        """The median over the reference's median, unless the row says otherwise."""
        if self.fixed_ratio is not None:
            return self.fixed_ratio
        if self.median is None or not self.ref_value:
            return None
        return self.median / self.ref_value


def fmt(value, unit):
    if value is None:
        return "—"
    if unit == "ms":
        return f"{value:.2f} ms" if value < 10 else f"{value:.1f} ms"
    if unit == "MB":
        return f"{value:.2f} MB" if abs(value) < 10 else f"{value:.1f} MB"
    if unit == "%":
        return f"{value:.3f} %"
    if unit == "s":
        return f"{value:+.0f} s" if value else "0 s"
    if unit == "/s":
        return f"{value:.1f} /s"
    if unit == "stops":
        return f"{value:.0f}"
    return f"{value:g} {unit}"


def table(rows):
    head = ["benchmark", "figure", "runs", "median", "worst", "goal", "reference (median)", "ratio", "met"]
    lines = ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
    for r in rows:
        met = {True: "yes", False: "**no**", None: "—"}[r.met]
        ref = f"{r.reference}: {r.ref_text or fmt(r.ref_value, r.unit)}" if r.reference else "—"
        ratio = f"{r.ratio:.2f}" if r.ratio is not None else "—"
        cells = [r.bench, r.figure, str(len(r.values)), fmt(r.median, r.unit), fmt(r.worst, r.unit), r.goal, ref,
                 ratio, met]
        lines.append("| " + " | ".join(cells) + " |")
    return "\n".join(lines)


class Context:
    """What the benchmarks share: the display, the key sender, the built
    programs, the environment they run in and the private print server."""

    def __init__(self, args):
        self.args = args
        self.started = []
        self.xvfb = self.keys = self.cupsd = None
        self.tmp = tempfile.mkdtemp(prefix="orlavid-bench-")
        os.chmod(self.tmp, 0o755)  # the print server's backends run as lp
        try:
            self._open()
        except BaseException:
            self.close()
            raise

    def _open(self):
        args = self.args
        self.xvfb = Xvfb()
        self.display = Display(self.xvfb.display)
        self.keys = KeySender(self.xvfb.display)
        self.keys.num_lock_on(self.xvfb.display)
        home = os.path.join(self.tmp, "home")
        runtime = os.path.join(self.tmp, "runtime")
        os.makedirs(home)
        os.makedirs(runtime, mode=0o700)
        self.cupsd = PrivateCupsd(os.path.join(self.tmp, "cups"))
        env = dict(os.environ, DISPLAY=self.xvfb.display, HOME=home, XDG_RUNTIME_DIR=runtime,
                   QT_QPA_PLATFORM="xcb")
        for name in ("WAYLAND_DISPLAY", "QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS"):
            env.pop(name, None)
        self.env = self.cupsd.env(env)
        self.program = os.path.join(args.build_dir, "bin", "orlavid")
        self.pictures = os.path.join(args.build_dir, "share", "orlavid", "pictures")
        self.empty = os.path.join(args.helper_dir, "empty_window")
        self.churn = os.path.join(args.helper_dir, "call_churn")

    def launch(self, argv):
        proc = start(argv, env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.started.append(proc)
        return proc

    def close(self):
        for proc in self.started:
            stop_process(proc)
        for part in (self.keys, self.cupsd, self.xvfb):
            if part:
                part.stop()
        shutil.rmtree(self.tmp, ignore_errors=True)


def log(text):
    print(f"[{datetime.datetime.now():%H:%M:%S}] {text}", file=sys.stderr, flush=True)


# --- the program as an agent meets it ----------------------------------------

class Program:
    """One run of Orlavid: launched, its initials prompt answered, its
    message boxes dismissed."""

    def __init__(self, ctx):
        self.ctx = ctx
        self.d = ctx.display
        self.launched = now_ns()
        self.proc = ctx.launch([ctx.program])
        self.prompt = None
        self.main = None

    @property
    def pid(self):
        return self.proc.pid

    def wait_prompt(self):
        """ns from launch until the initials prompt is visible."""
        self.prompt, seen = self.d.wait_window(self.pid, proc=self.proc)
        if self.prompt is None:
            raise RuntimeError("the initials prompt never showed")
        return seen - self.launched

    def answer(self):
        """Types the initials and presses Return; ns until the main window is visible."""
        self.d.focus(self.prompt)
        self.ctx.keys.send("type --delay 0 " + INITIALS.decode())
        time.sleep(0.2)  # the typing is done before the clock starts
        sent = self.ctx.keys.key("Return")
        self.main, seen = self.d.wait_window(self.pid, "^Orlavid$", exclude=(self.prompt,), proc=self.proc)
        if self.main is None:
            raise RuntimeError("the main window never showed")
        return seen - sent

    def dismiss(self, title, key="Return", timeout=30.0, hold=0.0):
        """Waits for the window titled title, leaves it open hold seconds, and
        answers it with key. Returns the ns at which it was seen."""
        box, seen = self.d.wait_window(self.pid, f"^{title}$", timeout=timeout, proc=self.proc)
        if box is None:
            raise RuntimeError(f'no "{title}" window showed')
        time.sleep(hold)
        self.d.focus(box)
        self.ctx.keys.key(key)
        if not self.d.wait_gone(box):
            raise RuntimeError(f'the "{title}" window stayed open')
        return seen

    def start_up(self):
        """Launch, answer, and the "Verbinding OK" box dismissed: ready for keys."""
        self.wait_prompt()
        self.answer()
        self.dismiss("Verbinding")
        self.d.focus(self.main)

    def stop(self):
        stop_process(self.proc)


def launch_to_window(ctx, argv, name=".*"):
    """Launches argv; returns (process, window, ns until it was visible)."""
    started = now_ns()
    proc = ctx.launch(argv)
    window, seen = ctx.display.wait_window(proc.pid, name, proc=proc)
    if window is None:
        stop_process(proc)
        raise RuntimeError(f"{os.path.basename(argv[0])} showed no window")
    return proc, window, seen - started


def central_pc(case):
    """A stand-in on port 7 for one case: listening, refusing (nothing there)
    or not answering (a full accept queue)."""
    if not port_free(CENTRAL_PC_PORT):
        raise RuntimeError("port 7 is busy")
    if case == "listening":
        return PeerProcess("record", CENTRAL_PC_PORT)
    if case == "not answering":
        return PeerProcess("silent", CENTRAL_PC_PORT)
    return None


# --- start-up and memory after start-up --------------------------------------

def bench_start_up(ctx, rows):
    cases = ("listening", "refusing", "not answering")
    empty, empty_rss, second, text_prompt, text_prompt_rss = [], [], [], [], []
    prompt, program_rss, prompt_rss = [], [], []
    answered = {case: [] for case in cases}
    rounds = ctx.args.runs
    for n in range(rounds + 1):
        counted = n > 0  # the first round warms the caches and is not counted
        proc, _, took = launch_to_window(ctx, [ctx.empty])
        time.sleep(1.0)
        if counted:
            empty.append(ms(took))
            empty_rss.append(status_kb(proc.pid) / 1024)
        stop_process(proc)

        proc, _, took = launch_to_window(ctx, [ctx.empty, "--prompt"])
        time.sleep(1.0)
        if counted:
            text_prompt.append(ms(took))
            text_prompt_rss.append(status_kb(proc.pid) / 1024)
        stop_process(proc)

        proc, first, _ = launch_to_window(ctx, [ctx.empty, "--second"])
        ctx.display.focus(first)
        sent = ctx.keys.key("Return")
        window, seen = ctx.display.wait_window(proc.pid, "^Empty Qt window 2$", proc=proc)
        if window is None:
            raise RuntimeError("the empty second window never showed")
        if counted:
            second.append(ms(seen - sent))
        stop_process(proc)

        for case in cases:
            peer = central_pc(case)
            program = Program(ctx)
            try:
                took_prompt = program.wait_prompt()
                if case == "listening":
                    # Resident at the prompt, as long after it showed as the bare dialog's.
                    time.sleep(1.0)
                    if counted:
                        prompt_rss.append(status_kb(program.pid) / 1024)
                took_main = program.answer()
                if counted:
                    prompt.append(ms(took_prompt))
                    answered[case].append(ms(took_main))
                if case == "listening":
                    program.dismiss("Verbinding")
                    time.sleep(1.0)
                    if counted:
                        program_rss.append(status_kb(program.pid) / 1024)
            finally:
                program.stop()
                if peer:
                    peer.stop()
        log(f"start-up round {n}/{rounds} done")

    empty_median = statistics.median(empty)
    ratio = statistics.median(prompt) / empty_median
    rows.append(Row("start-up", "launch → initials prompt visible", "ms", prompt, "≤ 1.3 × empty window",
                    met=ratio <= 1.3, reference="empty Qt window", ref_value=empty_median))
    floor_median = statistics.median(text_prompt)
    rows.append(Row("start-up", "launch → initials prompt visible, against the bare dialog", "ms", prompt,
                    "≤ 1.02 × a Qt input dialog alone", met=statistics.median(prompt) <= 1.02 * floor_median,
                    reference="a Qt input dialog alone", ref_value=floor_median))
    dialog_rss = statistics.median(text_prompt_rss)
    rows.append(Row("memory", "resident at the initials prompt, against the bare dialog", "MB", prompt_rss,
                    "≤ 1.05 × a Qt input dialog alone", met=statistics.median(prompt_rss) <= 1.05 * dialog_rss,
                    reference="a Qt input dialog alone", ref_value=dialog_rss,
                    note="both 1 s after they showed"))
    rows.append(Row("start-up", "floor: a Qt input dialog alone, launch → visible", "ms", text_prompt,
                    "— (reference)", reference="empty Qt window", ref_value=empty_median,
                    note="the same dialog class and text as the initials prompt, shown at once by an "
                         "otherwise empty application: what any first window with text costs"))
    for case in cases:
        values = answered[case]
        rows.append(Row("start-up", f"prompt answered → main window visible, central PC {case}", "ms", values,
                        "< 50 ms every run", met=max(values) < 50, reference="empty window → second window",
                        ref_value=statistics.median(second)))
    rss_ratio = statistics.median(program_rss) / statistics.median(empty_rss)
    rows.append(Row("memory", "resident after start-up", "MB", program_rss, "≤ 1.5 × empty window",
                    met=rss_ratio <= 1.5, reference="empty Qt window", ref_value=statistics.median(empty_rss)))
    ctx.empty_launch = empty
    ctx.empty_rss = empty_rss


# --- click to wire ------------------------------------------------------------

def press_and_wait(ctx, stream, wanted_length, timeout=10.0):
    """Presses keypad 1; returns (ns sent, data, chunk stamps) once
    wanted_length bytes have come in."""
    sent = ctx.keys.keypad(1)
    got = stream.expect_length(wanted_length, timeout)
    if got is None:
        raise RuntimeError(f"no record came for a key press (had {stream.buffer!r})")
    data, stamps = got
    return sent, data, stamps


def arrival(stamps, offset):
    """The ns at which the byte before offset arrived."""
    for ns, end in stamps:
        if end >= offset:
            return ns
    return stamps[-1][0]


def bench_click_to_wire(ctx, rows):
    presses = ctx.args.clicks
    # The floor: an empty window that writes ten bytes for every key press.
    port = free_port()
    peer = PeerProcess("record", port)
    floor = []
    try:
        proc, window, _ = launch_to_window(ctx, [ctx.empty, "--keys", str(port)])
        ctx.display.focus(window)
        stream = Stream(peer)
        for _ in range(2 * presses):
            sent, data, stamps = press_and_wait(ctx, stream, 10)
            floor.append(ms(arrival(stamps, 10) - sent))
        stop_process(proc)
    finally:
        peer.stop()
    log("click to wire: floor measured")

    peer = central_pc("listening")
    program = Program(ctx)
    latencies, apart, gaps, wrong = [], 0, [], 0
    try:
        program.start_up()
        stream = Stream(peer)
        for call in range(1, presses + 1):
            sent, data, stamps = press_and_wait(ctx, stream, len(START_RECORD))
            latencies.append(ms(arrival(stamps, len(data)) - sent))
            wrong += data != START_RECORD
            summary_length = len(INITIALS) + max(3, len(str(call))) + 5
            sent, data, stamps = press_and_wait(ctx, stream, summary_length + len(STOP_STATUS))
            first, second = arrival(stamps, summary_length), arrival(stamps, len(data))
            latencies.append(ms(second - sent))
            gaps.append(ms(second - first))
            apart += first != second
            match = SUMMARY.match(data[:summary_length])
            wrong += not (match and int(match.group(1)) == call and data[summary_length:] == STOP_STATUS)
        if stream.take_all(0.5):
            wrong += 1
    finally:
        program.stop()
        peer.stop()
    log("click to wire: program measured")
    floor_median = statistics.median(floor)
    rows.append(Row("click to wire", f"keypad start/stop → records at the peer ({presses} calls)", "ms", latencies,
                    "median < 1 ms, worst < 10 ms", met=statistics.median(latencies) < 1 and max(latencies) < 10,
                    reference="empty window, key → 10 bytes", ref_value=floor_median))
    # Nagle's algorithm would hold the second record back until the first is
    # acknowledged: tens of milliseconds. A gap under a millisecond is none.
    rows.append(Row("click to wire", "gap between the two records of a stop", "ms", gaps,
                    "together: < 1 ms", met=max(gaps) < 1 and wrong == 0,
                    note=f"{presses - apart} of {presses} stops came in one piece; {wrong} records "
                         "differed from the expected bytes"))


# --- seconds kept -------------------------------------------------------------

def cpu_load(count):
    """count processes that spin on a core each."""
    return [start([sys.executable, "-c", "while True: pass"]) for _ in range(count)]


def disturb(ctx, program, print_waits):
    """One round of what an agent does during a long call: asks to close the
    window and cancels, then prints while the print server is frozen and
    dismisses the failure message. Adds the seconds the print took to give
    up to print_waits."""
    d = ctx.display
    d.request_close(program.main)
    program.dismiss("Afsluiten", key="Escape", hold=2.0)
    if program.proc.poll() is not None:
        raise RuntimeError("the program ended on the shut-down question's Cancel")

    ctx.cupsd.freeze()
    try:
        d.click(program.main, *STATS_BUTTON)
        stats, _ = d.wait_window(program.pid, "^Rapport$", timeout=10, proc=program.proc)
        if stats is None:
            raise RuntimeError("the Stats window never showed")
        d.click(stats, *PRINT_BUTTON)
        clicked = now_ns()
        # The print server does not answer: the print gives up and says so.
        seen = program.dismiss("Afdrukken", timeout=60, hold=1.0)
        print_waits.append((seen - clicked) / 1e9)
    finally:
        ctx.cupsd.resume()
    d.click(stats, *CANCEL_BUTTON)
    d.wait_gone(stats)
    d.focus(program.main)


def bench_seconds_kept(ctx, rows):
    seconds = 3600 if ctx.args.long else ctx.args.seconds
    peer = central_pc("listening")
    program = Program(ctx)
    load = []
    rounds, prints = 0, []
    try:
        program.start_up()
        stream = Stream(peer)
        load = cpu_load(os.cpu_count() or 2)
        time.sleep(1.0)
        start_sent, data, stamps = press_and_wait(ctx, stream, len(START_RECORD))
        start_seen = arrival(stamps, len(data))
        if data != START_RECORD:
            raise RuntimeError(f"unexpected start record {data!r}")
        # The stop goes half a second past the last whole second, far from
        # any tick, so the expected count is unambiguous.
        stop_at = start_seen + int((seconds + 0.5) * 1e9)
        while stop_at - now_ns() > 45e9:
            disturb(ctx, program, prints)
            rounds += 1
            time.sleep(2.0)
        while now_ns() < stop_at:
            time.sleep(min(0.05, max(0.0, (stop_at - now_ns()) / 1e9)))
        ctx.display.focus(program.main)
        stop_sent = ctx.keys.keypad(1)
        got = stream.expect_suffix(STOP_STATUS, 30.0)
        if got is None:
            raise RuntimeError(f"no call summary came (had {stream.buffer!r})")
        data, stamps = got
        stop_seen = arrival(stamps, len(data))
    finally:
        for proc in load:
            stop_process(proc)
        program.stop()
        peer.stop()
    # Minutes may take more than two digits: read the record by its pattern.
    summary = data[:-len(STOP_STATUS)]
    match = SUMMARY.match(summary)
    if not match or int(match.group(1)) != 1 or data[-len(STOP_STATUS):] != STOP_STATUS:
        raise RuntimeError(f"unexpected call summary {data!r}")
    reported = int(match.group(2)) * 60 + int(match.group(3))
    shortest = (stop_sent - start_seen) / 1e9
    longest = (stop_seen - start_sent) / 1e9
    # The call ran from the handling of the start key, somewhere between its
    # sending and its record's arrival, to the same moment of the stop key.
    if reported < int(shortest):
        off = reported - int(shortest)
    elif reported > int(longest):
        off = reported - int(longest)
    else:
        off = 0
    waits = ", ".join(f"{w:.1f}" for w in prints) or "none"
    rows.append(Row("seconds kept", f"one call of {seconds} s under load, dialogs and a frozen print server",
                    "s", [off], "0 s lost or gained", met=off == 0, reference="monotonic clock",
                    ref_text=f"{shortest:.2f}–{longest:.2f} s",
                    note=f"the summary record said {reported // 60}:{reported % 60:02d}; {rounds} rounds of the "
                         f"shut-down question answered Cancel and a print to the frozen cupsd, which gave up "
                         f"after {waits} s; {os.cpu_count()} CPU-bound processes ran throughout"))


# --- memory over many calls and under a flood ---------------------------------

def bench_memory(ctx, rows):
    calls, warm_up = ctx.args.calls, 1000
    port = free_port()
    peer = PeerProcess("drain", port)
    try:
        result = subprocess.run([ctx.churn, str(port), str(calls), str(warm_up), ctx.pictures], env=ctx.env,
                                capture_output=True, text=True, timeout=1800)
        received = peer.next_line(60)
    finally:
        peer.stop()
    if result.returncode != 0:
        raise RuntimeError(f"call_churn failed: {result.stderr.strip()}")
    figures = dict(line.split() for line in result.stdout.split("\n") if line.strip())
    growth = (int(figures["rss_end_kb"]) - int(figures["rss_warm_kb"])) / 1024
    received_bytes = int(received.split()[1]) if received and received.startswith("received") else -1
    lost = int(figures["bytes_written"]) - received_bytes
    warm = int(figures["rss_warm_kb"]) / 1024
    rows.append(Row("memory", f"growth over {calls:,} calls ended (the Desk in-process)", "MB", [growth],
                    "< 1 MB", met=growth < 1 and lost == 0, reference="resident after 1,000 calls",
                    ref_value=warm, ratio=(warm + growth) / warm,
                    note=f"{figures['seconds']} s; records {figures['bytes_written']} bytes written, "
                         f"{received_bytes} received"))
    log("memory: calls done")

    megabytes = 100
    peer = PeerProcess("flood", CENTRAL_PC_PORT, megabytes, 30) if port_free(CENTRAL_PC_PORT) else None
    if peer is None:
        raise RuntimeError("port 7 is busy")
    program = Program(ctx)
    try:
        program.start_up()
        stream = Stream(peer)
        # One whole call first, so what it allocates once is in the baseline.
        press_and_wait(ctx, stream, len(START_RECORD))
        press_and_wait(ctx, stream, len(INITIALS) + 3 + 5 + len(STOP_STATUS))
        time.sleep(1.0)
        before = status_kb(program.pid)
        peak_kept = reset_peak(program.pid)
        press_and_wait(ctx, stream, len(START_RECORD))  # the flood begins
        ctx.keys.keypad(1)  # and the call ends while the bytes pour in
        samples, flooded, flood_seconds = [], None, None
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline:
            samples.append(status_kb(program.pid))
            line = peer.next_line(0.02)
            if line and line.startswith("flooded"):
                flooded, flood_seconds = int(line.split()[1]), float(line.split()[2])
                break
        got = stream.expect_suffix(STOP_STATUS, 10.0)
        ok = got is not None and SUMMARY.match(got[0][:-len(STOP_STATUS)]) is not None
        settle = time.monotonic() + 1.0
        while time.monotonic() < settle:
            samples.append(status_kb(program.pid))
            time.sleep(0.02)
        alive = program.proc.poll() is None
        if peak_kept:
            samples.append(status_kb(program.pid, "VmHWM"))
    finally:
        program.stop()
        peer.stop()
    growth = (max(samples) - before) / 1024
    rows.append(Row("memory", f"growth while a peer floods {megabytes} MB at the link", "MB", [growth], "< 2 MB",
                    met=growth < 2 and flooded == megabytes << 20 and ok and alive,
                    reference="resident before the flood", ref_value=before / 1024,
                    ratio=max(samples) / before,
                    note=f"{flooded} bytes taken in {flood_seconds:.2f} s, peak from "
                         f"{'VmHWM' if peak_kept else 'samples'}; the call ended during the flood gave "
                         f"{'the right' if ok else 'wrong'} records; the program {'ran on' if alive else 'ended'}"))
    log("memory: flood done")


# --- idle cost ----------------------------------------------------------------

def bench_idle(ctx, rows):
    seconds = ctx.args.idle
    peer = central_pc("listening")
    program = Program(ctx)
    references = {}
    try:
        program.start_up()
        stream = Stream(peer)
        press_and_wait(ctx, stream, len(START_RECORD))
        # The references idle beside the program, over the same seconds.
        references["empty"], _, _ = launch_to_window(ctx, [ctx.empty])
        references["clock"], _, _ = launch_to_window(ctx, [ctx.empty, "--clock"])
        time.sleep(2.0)
        pids = {"program": program.pid, **{k: p.pid for k, p in references.items()}}
        ticks0 = {k: cpu_ticks(p) for k, p in pids.items()}
        ns0 = {k: cpu_ns(p) for k, p in pids.items()}
        waits0 = {k: context_switches(p) for k, p in pids.items()}
        threads0 = {k: thread_switches(p) for k, p in pids.items()}
        began = time.monotonic()
        time.sleep(seconds)
        took = time.monotonic() - began
        ticks = {k: cpu_ticks(p) - ticks0[k] for k, p in pids.items()}
        fine = {k: 100.0 * (cpu_ns(p) - ns0[k]) / 1e9 / took for k, p in pids.items()}
        waits = {k: context_switches(p) - waits0[k] for k, p in pids.items()}
        threads = {k: {t: n - threads0[k].get(t, 0) for t, n in thread_switches(p).items()}
                   for k, p in pids.items()}
        running = stream.take_all(0.1) == b"" and program.proc.poll() is None
    finally:
        for proc in references.values():
            stop_process(proc)
        program.stop()
        peer.stop()
    cpu = {k: 100.0 * v / TICKS_PER_SECOND / took for k, v in ticks.items()}
    rate = {k: v / took for k, v in waits.items()}
    # An empty window does nothing at all when idle; the clock window, which
    # repaints once a second, is the floor a ratio can be taken to.
    def per_thread(key):
        return ", ".join(f"{name} {count / took:.1f}" for name, count in
                         sorted(threads[key].items(), key=lambda item: -item[1]) if count)
    rows.append(Row("idle cost", f"CPU over {seconds} s with one line running", "%", [cpu["program"]],
                    # Judged on the schedstat figures: a tick is too coarse for a few hundredths of a percent.
                    "≤ 2 × the clock window (schedstat)", met=fine["program"] <= 2 * fine["clock"] and running,
                    reference="window with a clock", ref_value=cpu["clock"],
                    note=f"{ticks['program']} ticks of 1/{TICKS_PER_SECOND} s (schedstat: {fine['program']:.3f} %); "
                         f"the clock window {ticks['clock']} ticks ({fine['clock']:.3f} %), the empty window "
                         f"{ticks['empty']} ({fine['empty']:.3f} %)"))
    rows.append(Row("idle cost", "wake-ups (context switches, all threads)", "/s", [rate["program"]],
                    "≤ 2 × the clock window", met=rate["program"] <= 2 * rate["clock"],
                    reference="window with a clock", ref_value=rate["clock"],
                    note=f"per thread, /s: {per_thread('program')}; the clock window: {per_thread('clock')}; "
                         f"the empty window {rate['empty']:.1f} /s"))


# --- other stopwatch programs -------------------------------------------------

def bench_peers(ctx, rows):
    session_bus = None
    if shutil.which("dbus-daemon"):
        session_bus = start(["dbus-daemon", "--session", "--nofork", "--print-address"],
                                       env=ctx.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        ctx.env["DBUS_SESSION_BUS_ADDRESS"] = session_bus.stdout.readline().strip()
    try:
        for name in ("kronometer", "gnome-clocks"):
            path = shutil.which(name)
            if not path:
                rows.append(Row("peer", f"{name}: not installed", "ms", [], "—"))
                continue
            launch, rss, first = [], [], None
            for n in range(ctx.args.runs + 1):
                proc, _, took = launch_to_window(ctx, [path])
                time.sleep(1.0)
                if n == 0:
                    first = ms(took)
                else:
                    launch.append(ms(took))
                    rss.append(status_kb(proc.pid) / 1024)
                stop_process(proc)
                proc.wait()
            rows.append(Row("peer", f"{name}: launch → window visible", "ms", launch, "— (beside start-up)",
                            reference="empty Qt window", ref_value=statistics.median(ctx.empty_launch),
                            note=f"first start {first:.0f} ms"))
            rows.append(Row("peer", f"{name}: resident after start-up", "MB", rss, "— (beside memory)",
                            reference="empty Qt window", ref_value=statistics.median(ctx.empty_rss)))
            log(f"peer {name} measured")
    finally:
        if session_bus:
            stop_process(session_bus)
        ctx.env.pop("DBUS_SESSION_BUS_ADDRESS", None)


# --- main ---------------------------------------------------------------------

def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    here = os.path.dirname(os.path.abspath(__file__))
    root = os.path.dirname(here)
    parser.add_argument("--long", action="store_true", help="seconds kept over a call of 3600 s")
    parser.add_argument("--peers", action="store_true", help="also measure kronometer and gnome-clocks")
    parser.add_argument("--runs", type=int, default=10, help="start-up runs per case (default 10)")
    parser.add_argument("--clicks", type=int, default=1000, help="calls started and stopped (default 1000)")
    parser.add_argument("--seconds", type=int, default=120, help="length of the seconds-kept call (default 120)")
    parser.add_argument("--calls", type=int, default=100000, help="calls of the memory churn (default 100000)")
    parser.add_argument("--idle", type=int, default=60, help="seconds of the idle measurement (default 60)")
    parser.add_argument("--only", action="append", help="run only these benchmarks (start-up, click, seconds, "
                        "memory, idle, peers)")
    parser.add_argument("--build-dir", default=os.path.join(root, "build", "release"))
    parser.add_argument("--helper-dir", default=os.path.join(root, "build", "bench"))
    parser.add_argument("--table", help="also write the table, with date and cores, to this file")
    args = parser.parse_args()

    own_namespace = os.environ.get("ORLAVID_BENCH_NETNS") == "1"  # set by ../bench.sh
    if port_free(CENTRAL_PC_PORT):
        where = "in a network namespace of its own" if own_namespace else "on this machine's loopback"
        port_state = f"port 7 of 127.0.0.1 was free ({where})"
    else:
        port_state = "port 7 of 127.0.0.1 was BUSY: the benchmarks that need it could not run"
        print(f"Something else listens on {port_state}. ./bench.sh runs the benchmarks in a network "
              "namespace of their own, where it is free.", file=sys.stderr)

    ctx = Context(args)
    rows, failed = [], []
    benches = [("start-up", bench_start_up), ("click", bench_click_to_wire), ("seconds", bench_seconds_kept),
               ("memory", bench_memory), ("idle", bench_idle)]
    if args.peers:
        benches.append(("peers", bench_peers))
    began = time.monotonic()
    try:
        for key, bench in benches:
            if args.only and key not in args.only:
                continue
            if key == "peers" and not hasattr(ctx, "empty_launch"):
                bench_start_up(ctx, [])
            log(f"{key} ...")
            try:
                bench(ctx, rows)
            except Exception as error:  # a benchmark that cannot run says why and the others go on
                traceback.print_exc()
                failed.append(f"{key}: {error}")
                rows.append(Row(key, f"could not run: {error}", "ms", [], "—"))
    finally:
        ctx.close()

    cores = os.cpu_count()
    stamp = (f"{datetime.date.today().isoformat()}, {cores} cores (nproc), {time.monotonic() - began:.0f} s, "
             f"{port_state}")
    text = table(rows)
    notes = [f"- {r.bench}, {r.figure}: {r.note}" for r in rows if r.note]
    print()
    print(f"Orlavid benchmarks — {stamp}")
    print()
    print(text)
    if notes:
        print()
        print("\n".join(notes))
    if args.table:
        with open(args.table, "w") as f:
            f.write(f"Measured {stamp}.\n\n{text}\n\n" + "\n".join(notes) + "\n")
    if failed:
        print("\nCould not run: " + "; ".join(failed), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    sys.exit(main())
