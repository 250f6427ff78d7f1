#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs the libFuzzer targets of tests/fuzz for a fixed time each and prints
one table: executions, their rate, the coverage reached, the corpus kept and
the crashes found (with the input that gave each).

Run by ../bench.sh when ORLAVID_BENCH_FUZZ is set, or alone:
  bench/fuzz.py [--seconds 600] [--only record_splitter_fuzz]
It builds the targets itself (the preset "fuzz": clang, libFuzzer, the address
and undefined-behaviour sanitizers). The corpus of each target is kept in
build/fuzz/corpus/<target> and grows from run to run; every run starts from
the seeds below as well. A crash, a sanitizer report, an input slower than
10 s or a process above 2 GB ends that target's run; its input is kept in
build/fuzz/crashes/ and the table says so.
"""

import argparse
import datetime
import os
import re
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build", "fuzz")

# Streams a desk sends, honest and hostile, for both targets to start from.
# The splitter's target reads its first byte as where to cut the stream.
STREAMS = [
    b"li01100:00AB00101:05li00100:00",
    b"\x1bs 0123456789abcdef 4142\nli01000:00AB00102:05li00000:00\x1bh 0\n\x1bt 1 r 75\n",
    b"\x1bv 2\n\x1bn 00000000000000ab 4142 1 0\n\x1bb 1 0 0 0\n\x1bp 2 100 0 5\n\x1bb 3 50 0 5\n"
    b"\x1be 4 0 0 60 10 1 1 60\n\x1bu 5 0 0 0\n\x1bw 1000\n\x1bw - 0 h 12 3000 2 r 4 100\n",
    b"AB100000000000001:00AB00101:00",
    b"GH500000000000000000099:59",
    b"ZZ" + b"9" * 2000 + b":00",
    b"A100101:40A1" + b"1" * 500 + b":00",
    b"W" * 3000 + b"00101:05",
    b"\x1bv 2\n\x1bn 00000000000000ab 4142 1 0\n\x1be 1 90000000 0 60 0 0 1 60\n\x1be 5 100 0 60 0 0 1 60\n"
    b"\x1be 3 100 0 60 0 0 2 60\n\x1be 1000000000000001 100 0 60 0 0 2 60\n\x1bu 1 100 0 0\n",
]

TARGETS = {
    # Long enough for the longest record (32,767 bytes) and the longest extended one (65,598).
    "record_splitter_fuzz": ["-max_len=70000"],
    "desk_day_fuzz": ["-max_len=8192"],
}


def log(text):
    print(f"[{datetime.datetime.now():%H:%M:%S}] {text}", file=sys.stderr, flush=True)


def build():
    subprocess.run(["cmake", "--preset", "fuzz"], cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", "--preset", "fuzz", "--parallel", str(os.cpu_count() or 1)], cwd=ROOT,
                   check=True)


def seed(target, folder):
    os.makedirs(folder, exist_ok=True)
    for i, stream in enumerate(STREAMS):
        data = stream
        if target == "desk_day_fuzz":
            # One desk, bytes to feed: the provider reads its choices from the end.
            data = stream + bytes([0, 0])
        else:
            data = bytes([i]) + stream
        with open(os.path.join(folder, f"seed-{i}"), "wb") as f:
            f.write(data)


def run(target, seconds):
    corpus = os.path.join(BUILD, "corpus", target)
    crashes = os.path.join(BUILD, "crashes")
    os.makedirs(crashes, exist_ok=True)
    seed(target, corpus)
    before = set(os.listdir(crashes))
    command = [os.path.join(BUILD, "bin", target), corpus, f"-max_total_time={seconds}", "-timeout=10",
               "-rss_limit_mb=2048", "-print_final_stats=1", "-print_pcs=0",
               f"-dict={os.path.join(ROOT, 'tests', 'fuzz', 'records.dict')}",
               f"-artifact_prefix={crashes}/{target}-", *TARGETS[target]]
    log(f"{target} for {seconds} s ...")
    with open(os.path.join(BUILD, f"{target}.log"), "w") as out:
        finished = subprocess.run(command, stdout=out, stderr=subprocess.STDOUT)
    with open(os.path.join(BUILD, f"{target}.log"), errors="replace") as f:
        text = f.read()
    stat = lambda name: int((re.search(rf"stat::{name}:\s+(\d+)", text) or [0, 0])[1])
    progress = re.findall(r"#(\d+)\s+\w+\s+cov: (\d+) ft: (\d+) corp: (\d+)/(\S+)", text)
    last = progress[-1] if progress else ("0", "0", "0", "0", "0b")
    new = sorted(set(os.listdir(crashes)) - before)
    found = [name for name in new if "-slow-unit-" not in name]
    # An input libFuzzer found slow once (over 10 s): timed again alone, so
    # that a pause of a busy machine is told from a slow input.
    slow = []
    for name in new:
        if "-slow-unit-" in name:
            began = time.monotonic()
            subprocess.run([command[0], os.path.join(crashes, name)], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            slow.append(f"{name} again alone: {time.monotonic() - began:.2f} s")
    seconds_run = re.findall(r"Done \d+ runs in (\d+) second", text)
    reason = ""
    if finished.returncode != 0:
        reason = (re.search(r"==\d+==\s*(ERROR: .*|WARNING: .*)", text) or
                  re.search(r"(\w+_fuzz: .*)", text) or re.search(r"(SUMMARY: .*)", text))
        reason = reason[1].strip() if reason else f"exit code {finished.returncode}"
    return {
        "target": target,
        "seconds": int(seconds_run[-1]) if seconds_run else None,
        "execs": stat("number_of_executed_units") or int(last[0]),
        "rate": stat("average_exec_per_sec"),
        "cov": int(last[1]),
        "ft": int(last[2]),
        "corpus": f"{last[3]} inputs, {last[4]}",
        "rss": stat("peak_rss_mb"),
        "crashes": found,
        "slow": slow,
        "reason": reason,
    }


def table(results):
    lines = ["| target | time | executions | per second | coverage (edges) | features | corpus | peak RSS | crashes |",
             "|---|---|---|---|---|---|---|---|---|"]
    for r in results:
        crashes = "none" if not r["crashes"] else f"**{len(r['crashes'])}**: {r['reason']} ({', '.join(r['crashes'])})"
        if r["slow"]:
            crashes += "; slow once: " + "; ".join(r["slow"])
        lines.append(f"| {r['target']} | {r['seconds'] if r['seconds'] is not None else '—'} s | {r['execs']:,} | "
                     f"{r['rate']:,} | {r['cov']:,} | {r['ft']:,} | {r['corpus']} | {r['rss']} MB | {crashes} |")
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--seconds", type=int, default=600, help="per target (default 600)")
    parser.add_argument("--only", action="append", choices=sorted(TARGETS), help="run only this target")
    parser.add_argument("--no-build", action="store_true", help="use the targets as built")
    parser.add_argument("--table", default=os.path.join(ROOT, "build", "bench", "fuzz-table.md"))
    args = parser.parse_args()
    if not args.no_build:
        build()
    results = [run(target, args.seconds) for target in TARGETS if not args.only or target in args.only]
    stamp = f"{datetime.date.today().isoformat()}, {os.cpu_count()} cores (nproc), {args.seconds} s a target"
    text = table(results)
    print(f"\nFuzzing — {stamp}\n\n{text}")
    os.makedirs(os.path.dirname(args.table), exist_ok=True)
    with open(args.table, "w") as f:
        f.write(f"Measured {stamp}.\n\n{text}\n")
    return 1 if any(r["crashes"] for r in results) else 0


if __name__ == "__main__":
    sys.exit(main())
