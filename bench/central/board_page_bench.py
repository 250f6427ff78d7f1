#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The overview in a browser with a large floor: headless Chromium (Debian's
chromium and chromedriver through python3-selenium) opens the board of an
orlavid-central with 1,000 desks (--desks), a fifth of them in a call and
records arriving all the time (one desk every 0.2 s starts or ends a call),
for 10 minutes (--minutes) at 1920x1080.

The page opens as a TV opens it (--query adds to its address, sort=status
for the view sorted by state, say).

It prints: the time to the first contentful paint and until the tiles count
every desk on a page load (--loads of them, median and worst); the browser's CPU
time (every Chromium process, utime + stime of /proc/<pid>/stat) as a share
of one core from the first minute to the end; every minute, the proportional
memory (PSS) of the Chromium processes by kind, the page's JavaScript heap
and its DOM nodes and listeners; and where
the page's main thread spent its time over the same span (Chromium's own
Performance.getMetrics: script, style, layout and all its tasks, the rest
being paint and the like), to tell
which of them to cut.
"""

import argparse
import os
import random
import resource
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "central"))
import board_browser_test as board  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402

TICK = os.sysconf("SC_CLK_TCK")


def descendants(pid):
    """Every process below @p pid."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                children.setdefault(int(fields[1]), []).append(int(entry))
            except OSError:
                pass
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        for c in children.get(p, []):
            found.append(c)
            todo.append(c)
    return found


def kind(pid):
    """A Chromium process's --type (renderer, gpu-process, utility...), 'browser' for the main one."""
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            # Chromium rewrites its processes' titles: the arguments may be one string with blanks.
            arguments = f.read().decode(errors="replace").replace("\0", " ").split()
    except OSError:
        return "gone"
    for argument in arguments:
        if argument.startswith("--type="):
            return argument[len("--type="):]
    return "browser"


def cpu(pids, per_kind):
    """CPU seconds of @p pids, and per process kind into @p per_kind."""
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        seconds = (int(fields[11]) + int(fields[12])) / TICK
        total += seconds
        name = kind(pid)
        per_kind[name] = per_kind.get(name, 0) + seconds
    return total


def pss_per_kind(pids):
    """Proportional set size (shared pages split among their users, so the sum is honest) per process kind."""
    sizes = {}
    for pid in pids:
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        name = kind(pid)
                        sizes[name] = sizes.get(name, 0) + int(line.split()[1]) * 1024
                        break
        except OSError:
            pass
    return sizes


def page_memory(driver):
    """The page's JavaScript heap and its DOM (nodes and listeners, detached ones included), after a
    garbage collection: what the page holds, not what it let go of and the collector has not yet taken."""
    driver.execute_cdp_cmd("HeapProfiler.collectGarbage", {})
    counters = driver.execute_cdp_cmd("Memory.getDOMCounters", {})
    return (driver.execute_script("return performance.memory.usedJSHeapSize"),
            counters["nodes"], counters["jsEventListeners"])


# Chromium's counters of the page's main thread (seconds, cumulative).
THREAD = {"script": "ScriptDuration", "style": "RecalcStyleDuration", "layout": "LayoutDuration",
          "tasks": "TaskDuration"}


def main_thread(driver):
    metrics = {m["name"]: m["value"] for m in driver.execute_cdp_cmd("Performance.getMetrics", {})["metrics"]}
    return {name: metrics.get(key, 0.0) for name, key in THREAD.items()}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--central", required=True)
    parser.add_argument("--desks", type=int, default=1000)
    parser.add_argument("--minutes", type=float, default=10)
    parser.add_argument("--loads", type=int, default=5)
    parser.add_argument("--query", default="", help="added to the page's address, as sort=status")
    args = parser.parse_args()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

    folder = tempfile.mkdtemp(prefix="orlavid-page-bench-")
    env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(folder, "config"))
    central = board.Central(args.central, folder, env=env)
    desks = board.fill(central.desk_port, args.desks, first_call_every=5)
    in_call = {i for i in range(args.desks) if i % 5 == 0}
    driver = board.browser(folder)
    try:
        board.viewport(driver, 1920, 1080)
        url = f"http://127.0.0.1:{central.http_port}/" + (f"?{args.query}" if args.query else "")
        paints, cards = [], []
        for _ in range(args.loads):
            driver.get(url)
            # Every desk on the board: the tiles count them all, whichever page shows.
            WebDriverWait(driver, 60, poll_frequency=0.02).until(
                lambda d: d.execute_script(board.TILES) == [args.desks, 0]
                and d.find_elements(By.CSS_SELECTOR, "#desks .desk"))
            paint, shown = driver.execute_script(
                "const p = performance.getEntriesByName('first-contentful-paint')[0];"
                "const n = performance.getEntriesByType('navigation')[0];"
                "return [p ? p.startTime : -1, performance.now()]")
            paints.append(paint)
            cards.append(shown)
        print(f"first contentful paint: median {statistics.median(paints):.0f} ms, worst {max(paints):.0f} ms "
              f"({args.loads} loads)")
        print(f"until all {args.desks} desks are on the board (upper bound, polled): "
              f"median {statistics.median(cards):.0f} ms, worst {max(cards):.0f} ms")

        driver.execute_cdp_cmd("Performance.enable", {"timeDomain": "threadTicks"})
        browser_pid = driver.service.process.pid
        began = time.monotonic()
        end = began + args.minutes * 60
        start_sample = None
        next_send = began
        next_minute = began + 60
        rng = random.Random(7)
        sent = 0
        memory = []  # (minute, PSS per kind, heap, DOM nodes, listeners)
        while time.monotonic() < end:
            now = time.monotonic()
            if now >= next_send:
                i = rng.randrange(args.desks)
                desks[i].sendall(b"li00000:00" if i in in_call else b"li01000:00")
                in_call ^= {i}
                sent += 1
                next_send += 0.2
            if now >= next_minute:
                next_minute += 60
                pids = descendants(browser_pid)
                memory.append((round((now - began) / 60), pss_per_kind(pids), *page_memory(driver)))
                if start_sample is None:
                    kinds0 = {}
                    start_sample = (time.monotonic(), cpu(pids, kinds0), main_thread(driver))
            time.sleep(max(0, min(next_send, next_minute, end) - time.monotonic()))
        pids = descendants(browser_pid)
        kinds1 = {}
        t1, cpu1 = time.monotonic(), cpu(pids, kinds1)
        memory.append((round((t1 - began) / 60, 1), pss_per_kind(pids), *page_memory(driver)))
        thread1 = main_thread(driver)
        t0, cpu0, thread0 = start_sample
        print(f"records sent: {sent}")
        print(f"browser CPU: {100 * (cpu1 - cpu0) / (t1 - t0):.1f} % of a core over {(t1 - t0) / 60:.1f} min")
        print("browser CPU per process kind, % of a core: " + ", ".join(
            f"{name} {100 * (kinds1[name] - kinds0.get(name, 0)) / (t1 - t0):.1f}" for name in sorted(kinds1)))
        print("page's main thread, % of a core: " + ", ".join(
            f"{name} {100 * (thread1[name] - thread0[name]) / (t1 - t0):.1f}" for name in thread1))
        print("memory by minute: PSS of all Chromium processes (per kind), the page's JS heap, DOM nodes, listeners")
        for minute, pss, heap, nodes, listeners in memory:
            print(f"  {minute:>4} min: {sum(pss.values()) / 1e6:6.1f} MB ("
                  + ", ".join(f"{name} {size / 1e6:.1f}" for name, size in sorted(pss.items()))
                  + f"), heap {heap / 1e6:.1f} MB, {nodes} nodes, {listeners} listeners")
    finally:
        driver.quit()
        for d in desks:
            d.close()
        central.stop()
        subprocess.run(["rm", "-rf", folder])


if __name__ == "__main__":
    main()
