#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The wallboard in a real headless Chromium (Debian's chromium and
chromedriver, driven by python3-selenium): a desk sends a record and the
board shows it (how soon is printed); initials that look like markup appear
as text; a browser without the token is refused. Then the floor: 8, 40, 60
and 75 desks on 1920x1080 and 1280x720 fit without a scroll bar or turn
pages, no text is under 2.2 % of the screen's height, a long call turns
amber then red at the thresholds set (and at the defaults, for calls whose
time returning desks tell), the times are the central's, a lost central dims
the page and stops its clocks, a changed token says so, the page of a past
day shows that day's table, its record log and its call list, and today's board in
English sorts by name or by state as its address says. Then the day report of
80 agents in three teams of a roster: names, teams and places, each team's
and the total row the rows added up and the total the live board's, the calls
per hour and per 15 minutes, sorted by a click on a column's head, and printed
on one A4 landscape page per 40 agents.

With --screenshot FILE it instead fills a board with several desks and saves
a picture of it (docs/wallboard.png); with --day-screenshot FILE, a picture of
the day report of three teams (docs/day-report.png).

A missing tool fails the test loudly: CI installs everything.
"""

import argparse
import base64
import json
import os
import re
import shutil
import socket
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
TOKEN = "board-test-token"
# How long the test waits for what must come: the program's start, the page,
# a change on it. It costs nothing when things come at once and leaves a busy
# machine, or a sanitizer build, all the time it needs.
PATIENCE = 30
# How late a record may show on the board before the test fails. The board is
# to show it within a second, and the benchmark of record to board holds that
# figure; this test prints what it measures. It fails only beyond five seconds,
# which no pause of a busy machine comes near, and which a board that misses
# the record (showing it only when the page loads again, or never) does not meet.
BOARD_BOUND = 5.0
# What orlavid-central writes first to every desk: a desk that reads it may use the extended records.
GREETING = b"\x1bORLAVID 1\r\n"
# The chart's calls in no hour, read in one go (the chart may be drawn again between two reads of the driver).
UNSEEN = "return [...document.querySelectorAll('#chart text.unseen')].map((e) => e.textContent)"


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


try:
    from selenium import webdriver
    from selenium.common.exceptions import NoAlertPresentException, TimeoutException
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select, WebDriverWait
except ImportError as error:
    fail(f"python3-selenium is missing ({error}): apt-get install python3-selenium")
for tool in (CHROMIUM, CHROMEDRIVER):
    if not os.access(tool, os.X_OK):
        fail(f"{tool} is missing: apt-get install chromium chromium-driver")


class Central:
    """orlavid-central in a process of its own, on ports the system chooses."""

    def __init__(self, program, folder, *extra, env=None, http_port=0):
        self.log = []
        self.process = subprocess.Popen(
            [program, "--listen", "127.0.0.1:0", "--http", f"127.0.0.1:{http_port}",
             "--database", os.path.join(folder, "central.sqlite"), *extra],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, env=env)
        threading.Thread(target=self._read, daemon=True).start()
        deadline = time.monotonic() + PATIENCE
        self.desk_port = self.http_port = None
        while time.monotonic() < deadline and not (self.desk_port and self.http_port):
            text = "".join(self.log)
            desks = re.search(r"listening for desks on \S+ port (\d+)", text)
            board = re.search(r"board at http://[^:]+:(\d+)/", text)
            self.desk_port = desks and int(desks.group(1))
            self.http_port = board and int(board.group(1))
            if self.process.poll() is not None:
                break
            time.sleep(0.05)
        if not (self.desk_port and self.http_port):
            fail("orlavid-central did not start: " + "".join(self.log))

    def _read(self):
        for line in self.process.stderr:
            self.log.append(line)

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(PATIENCE)
        except subprocess.TimeoutExpired:
            self.process.kill()


def desk(port, address):
    """A desk's connection from its own loopback address."""
    connection = socket.socket()
    connection.bind((address, 0))
    connection.connect(("127.0.0.1", port))
    connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return connection


def browser(folder, env_tz=None):
    """A headless Chromium; its zone is @p env_tz, else this process's."""
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--disable-dev-shm-usage", "--window-size=1600,820", "--hide-scrollbars",
                 f"--user-data-dir={os.path.join(folder, 'profile')}"):
        options.add_argument(flag)
    env = dict(os.environ)
    if env_tz:
        env["TZ"] = env_tz
    service = Service(CHROMEDRIVER, env=env)
    return webdriver.Chrome(service=service, options=options)


def test(program):
    folder = tempfile.mkdtemp(prefix="orlavid-board-")
    env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(folder, "config"))
    central = Central(program, folder, "--token", TOKEN, env=env)
    driver = None
    try:
        base = f"http://127.0.0.1:{central.http_port}"
        try:
            urllib.request.urlopen(base + "/api/desks", timeout=5)
            fail("/api/desks answered without the token")
        except urllib.error.HTTPError as error:
            if error.code != 401:
                fail(f"/api/desks without the token answered {error.code}, not 401")

        driver = browser(folder)
        driver.set_page_load_timeout(PATIENCE)
        # Without the token: refused, no board.
        driver.get(base + "/")
        if "Geen toegang" not in driver.find_element(By.TAG_NAME, "body").text:
            fail("the board without its token was not refused: " + driver.page_source[:300])
        if driver.find_elements(By.ID, "desks"):
            fail("the board showed without its token")

        # The one link a TV opens: the token becomes a cookie and leaves the address.
        driver.get(base + "/?token=" + TOKEN)
        if driver.current_url != base + "/":
            fail("the token stayed in the address: " + driver.current_url)
        wait = WebDriverWait(driver, PATIENCE, poll_frequency=0.02)
        wait.until(lambda d: d.find_element(By.ID, "offline").get_attribute("hidden") is not None
                   and d.find_element(By.ID, "empty").is_displayed())

        # A desk starts a call on line 2: the board shows it.
        agent = desk(central.desk_port, "127.0.0.21")
        sent = time.monotonic()
        agent.sendall(b"li01100:00")
        selector = '[data-desk="127.0.0.21"][data-state="call"] .timer'
        try:
            WebDriverWait(driver, BOARD_BOUND, poll_frequency=0.02).until(
                lambda d: d.find_elements(By.CSS_SELECTOR, selector))
        except TimeoutException:
            fail(f"the call did not show on the board within {BOARD_BOUND:.0f} s")
        shown = time.monotonic() - sent
        state = driver.find_element(By.CSS_SELECTOR, '[data-desk="127.0.0.21"] .state').text
        if state != "in gesprek":
            fail("the open call shows as " + repr(state))
        print(f"record -> board: {shown * 1000:.0f} ms")
        # ... and counts up in the browser.
        wait.until(lambda d: d.find_element(By.CSS_SELECTOR, selector).text.endswith("0:01"))

        # Initials that look like markup are shown as those very characters.
        markup = "<img src=x onerror=alert(1)>"
        sent = time.monotonic()
        agent.sendall(markup.encode() + b"00101:05li00100:00")
        initials = '[data-desk="127.0.0.21"] .initials'
        try:
            WebDriverWait(driver, BOARD_BOUND, poll_frequency=0.02).until(
                lambda d: d.find_element(By.CSS_SELECTOR, initials).text == markup)
        except TimeoutException:
            fail("the initials show as " + repr(driver.find_element(By.CSS_SELECTOR, initials).text))
        print(f"record -> board: {(time.monotonic() - sent) * 1000:.0f} ms")
        if driver.execute_script("return document.querySelectorAll('img').length") != 0:
            fail("the initials became an element")
        try:
            driver.switch_to.alert
            fail("the initials ran a script")
        except NoAlertPresentException:
            pass
        wait.until(lambda d: not d.find_elements(By.CSS_SELECTOR, selector))
        if driver.find_element(By.ID, "centre-calls").text != "1":
            fail("the centre's calls show " + driver.find_element(By.ID, "centre-calls").text)
        if driver.find_element(By.CSS_SELECTOR, '[data-desk="127.0.0.21"] .average').text.split()[-1] != "1:05":
            fail("the average is not 1:05")
        if not driver.find_elements(By.CSS_SELECTOR, "#chart rect.bar"):
            fail("no bar chart")
        # Everything came from the program itself.
        sources = driver.execute_script(
            "return performance.getEntriesByType('resource').map(e => e.name)")
        foreign = [s for s in sources if not s.startswith(base) and not s.startswith(base.replace("http", "ws"))]
        if foreign:
            fail("the page loaded from elsewhere: " + ", ".join(foreign))
        if TOKEN in "".join(central.log):
            fail("the token was logged")
        agent.close()

        # A desk on the extended link: it reads the central's greeting, says it had
        # made 4 calls already today (3 of them the central never saw), holds a line,
        # starts another and holds that one too.
        extended = desk(central.desk_port, "127.0.0.22")
        extended.settimeout(PATIENCE)
        greeting = b""
        while len(greeting) < len(GREETING):
            part = extended.recv(len(GREETING) - len(greeting))
            if not part:
                break
            greeting += part
        if greeting != GREETING:
            fail(f"the central greeted with {greeting!r}")
        extended.sendall(b"HI00402:00li00000:00li01000:00\x1bh 0\nli01100:00\x1bh 1\n")
        held = '[data-desk="127.0.0.22"][data-state="hold"]'
        wait.until(lambda d: d.find_elements(By.CSS_SELECTOR, held + " .timer")
                   and d.find_element(By.CSS_SELECTOR, held + " .timer").text.endswith("0:01"))
        word = driver.find_element(By.CSS_SELECTOR, held + " .state").text
        if word != "in de wacht":
            fail("the held line shows as " + repr(word))
        colour = driver.execute_script(f"return getComputedStyle(document.querySelector('{held} .state')).color")
        if colour in ("rgb(255, 191, 71)", "rgb(74, 163, 255)"):
            fail("the held line has the colour of a call or of an alarm: " + colour)
        # The tile counts the agents on hold: one agent, with two lines held.
        wait.until(lambda d: d.find_element(By.ID, "centre-held").text == "1")
        request = urllib.request.Request(base + "/api/desks", headers={"Authorization": "Bearer " + TOKEN})
        board = json.load(urllib.request.urlopen(request, timeout=PATIENCE))
        if (board["centre"]["held"], board["centre"]["agents"]["holding"]) != (2, 1):
            fail(f"the central counts {board['centre']['held']} lines held by "
                 f"{board['centre']['agents']['holding']} agents, not 2 by 1")
        tiles = [driver.find_element(By.ID, "centre-" + tile).text for tile in ("incall", "held", "free", "offline")]
        if sum(map(int, tiles)) != len(board["desks"]):
            fail(f"the tiles {tiles} do not add up to the {len(board['desks'])} agents")
        unseen = board["unseen"]
        if unseen != 3:
            fail(f"the central counts {unseen} calls it did not see")
        wait.until(lambda d: d.execute_script(UNSEEN) == [str(unseen), "buiten beeld"])
        print(f"held line shown held, {unseen} calls apart as 'buiten beeld'")
        extended.close()
        print("PASS: board in Chromium")
    finally:
        if driver:
            driver.quit()
        central.stop()
        shutil.rmtree(folder, ignore_errors=True)


def fill(port, count, first_call_every=3):
    """@p count desks on the floor, each with a day's summary; every few are in a call."""
    desks = []
    for i in range(count):
        connection = desk(port, f"127.0.{1 + i // 200}.{1 + i % 200}")
        initials = chr(65 + i % 26) + chr(65 + (i * 7 + i // 26) % 26)
        record = f"{initials}{1 + i % 20:03d}03:{i % 60:02d}".encode()
        if first_call_every and i % first_call_every == 0:
            record += b"li01000:00"
        connection.sendall(record)
        desks.append(connection)
    return desks


def viewport(driver, width, height):
    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                           {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": False})
    WebDriverWait(driver, PATIENCE).until(lambda d: d.execute_script("return window.innerHeight") == height)


# The board as a TV sees it: the size of the page, of its smallest visible
# text (the element holding each visible text node, SVG text included), and
# how many cards show.
MEASURE = """
const texts = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
let smallest = Infinity, smallestText = '';
for (let node = texts.nextNode(); node; node = texts.nextNode()) {
  const holder = node.parentElement;
  if (!node.textContent.trim() || !holder || holder.closest('[hidden]') || holder.closest('title')) continue;
  if (holder.getClientRects().length === 0) continue;
  const size = parseFloat(getComputedStyle(holder).fontSize);
  if (size < smallest) { smallest = size; smallestText = node.textContent.trim(); }
}
const cards = [...document.querySelectorAll('.desk')];
return {scroll: document.documentElement.scrollHeight, height: innerHeight,
        bodyScroll: document.body.scrollHeight, smallest, smallestText,
        shown: cards.filter((c) => !c.hidden && c.getClientRects().length > 0).length,
        lastBottom: Math.max(0, ...cards.filter((c) => !c.hidden).map((c) => c.getBoundingClientRect().bottom)),
        indicator: document.getElementById('page-indicator').hidden ? '' : document.getElementById('page-indicator').textContent};
"""


def floor(program):
    folder = tempfile.mkdtemp(prefix="orlavid-floor-")
    # The central three hours east of the browser's UTC: every time on the page must be the central's.
    env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(folder, "config"), TZ="Etc/GMT-3")
    driver = browser(folder, "UTC")
    driver.set_page_load_timeout(PATIENCE)
    wait = WebDriverWait(driver, PATIENCE, poll_frequency=0.05)
    central = None
    connections = []
    try:
        for count in (8, 40, 60, 75):
            database = os.path.join(folder, f"floor-{count}")
            os.makedirs(database)
            central = Central(program, database, "--token", TOKEN, env=env)
            connections = fill(central.desk_port, count)
            base = f"http://127.0.0.1:{central.http_port}"
            driver.get(base + "/?wissel=3&token=" + TOKEN)
            wait.until(lambda d: len(d.find_elements(By.CSS_SELECTOR, ".desk")) == count)
            for width, height in ((1920, 1080), (1280, 720)):
                viewport(driver, width, height)
                time.sleep(0.2)
                m = driver.execute_script(MEASURE)
                where = f"{count} desks at {width}x{height}"
                if m["scroll"] > height or m["lastBottom"] > height + 0.5:
                    fail(f"{where}: the page scrolls ({m['scroll']} px, last card to {m['lastBottom']:.0f} px)")
                if count <= 60:
                    if m["shown"] != count or m["indicator"]:
                        fail(f"{where}: {m['shown']} cards show, pages {m['indicator']!r}")
                else:
                    if m["shown"] >= count or not m["indicator"].startswith("pagina 1 van"):
                        fail(f"{where}: {m['shown']} cards show without pages ({m['indicator']!r})")
                if height == 1080 and m["smallest"] < 0.022 * height:
                    fail(f"{where}: text of {m['smallest']} px ({m['smallestText']!r}) is under 2.2 % of the height")
                print(f"{where}: {m['shown']} cards, smallest text {m['smallest']:.1f} px, "
                      f"{m['indicator'] or 'one page'}")
            if count > 60:
                first = driver.execute_script(
                    "return [...document.querySelectorAll('.desk')].filter(c => !c.hidden).map(c => c.title)")
                wait.until(lambda d: d.find_element(By.ID, "page-indicator").text.startswith("pagina 2 van"))
                second = driver.execute_script(
                    "return [...document.querySelectorAll('.desk')].filter(c => !c.hidden).map(c => c.title)")
                if set(first) & set(second) or len(first) + len(second) != count:
                    fail(f"the pages do not share out the {count} desks: {len(first)} and {len(second)}")
            if count < 75:
                for connection in connections:
                    connection.close()
                central.stop()

        # A long call: amber from 0:02, red from 0:04, as the options set; a word besides the colour.
        # (The 75 desks' central is still up: restarted with low thresholds on the same port.)
        port = central.http_port
        for connection in connections:
            connection.close()
        central.stop()
        database = os.path.join(folder, "floor-alarm")
        os.makedirs(database)
        central = Central(program, database, "--token", TOKEN, "--long-call", "0:02,0:04",
                          env=env, http_port=port)
        connections = fill(central.desk_port, 3, first_call_every=0)
        base = f"http://127.0.0.1:{port}"
        driver.get(base + "/")
        viewport(driver, 1920, 1080)
        wait.until(lambda d: len(d.find_elements(By.CSS_SELECTOR, ".desk")) == 3)
        connections[0].sendall(b"li01000:00")
        card = '[data-desk="127.0.1.1"]'
        wait.until(lambda d: d.find_element(By.CSS_SELECTOR, card).get_attribute("data-state") == "call")
        seen = []
        deadline = time.monotonic() + PATIENCE
        while time.monotonic() < deadline and "red" not in seen:
            alarm, timer, word = driver.execute_script(
                f"const c = document.querySelector('{card}'); "
                "return [c.dataset.alarm, c.querySelector('.timer').textContent, c.querySelector('.state').textContent]")
            if not seen or seen[-1] != alarm:
                seen.append(alarm)
                print(f"long call: {alarm or 'none'} at {timer} ({word})")
                seconds = int(timer.split(":")[-1])
                if alarm == "amber" and not (2 <= seconds < 4 and "lang gesprek" in word):
                    fail(f"amber at {timer}, shown as {word!r}")
                if alarm == "red" and not (seconds >= 4 and "te lang gesprek" in word):
                    fail(f"red at {timer}, shown as {word!r}")
            time.sleep(0.05)
        if seen != ["", "amber", "red"]:
            fail(f"the long call went {seen}, not none, amber, red")

        # The central's time, not the browser's (UTC here, UTC+3 there).
        clock = driver.find_element(By.ID, "clock").text
        expected = {time.strftime("%H:%M", time.gmtime(time.time() + 3 * 3600 + d)) for d in (-60, 0, 60)}
        if clock[:5] not in expected:
            fail(f"the clock shows {clock}, not the central's time {sorted(expected)}")

        # The central goes away: the page dims, its clocks stand still, a banner says since when.
        central.stop()
        wait.until(lambda d: "lost" in d.find_element(By.TAG_NAME, "body").get_attribute("class"))
        banner = driver.find_element(By.ID, "offline").text
        if not re.match(r"Verbinding met de centrale PC verbroken sinds \d\d:\d\d:\d\d — opnieuw verbinden", banner):
            fail("the banner says " + repr(banner))
        frozen = (driver.find_element(By.ID, "clock").text, driver.find_element(By.CSS_SELECTOR, card + " .timer").text)
        time.sleep(1.5)
        if (driver.find_element(By.ID, "clock").text,
                driver.find_element(By.CSS_SELECTOR, card + " .timer").text) != frozen:
            fail("the clocks ran on without the central")
        if float(driver.execute_script("return getComputedStyle(document.getElementById('desks')).opacity")) > 0.5:
            fail("the board did not dim")

        # It comes back by itself.
        central = Central(program, database, "--token", TOKEN, env=env, http_port=port)
        wait.until(lambda d: not d.find_element(By.ID, "offline").is_displayed()
                   and "lost" not in d.find_element(By.TAG_NAME, "body").get_attribute("class"))

        # The site's own thresholds (10:00 amber, 20:00 red), the time injected by the desks
        # themselves: a desk that comes back says how long its running line has been in a call.
        returning = {}
        for n, (elapsed, before, after, threshold) in enumerate(((598, "", "amber", 600),
                                                                 (1198, "amber", "red", 1200))):
            connection = desk(central.desk_port, f"127.0.2.{n + 1}")
            connection.sendall(b"\x1bs %016x -\n\x1bt 0 r %d\n" % (n + 1, elapsed))
            connections.append(connection)
            returning[f'[data-desk="127.0.2.{n + 1}"]'] = ([(before, False), (after, True)], threshold, [])
        deadline = time.monotonic() + PATIENCE
        while time.monotonic() < deadline and any(seen[-1:] != way[-1:] for way, _, seen in returning.values()):
            for card, (way, threshold, seen) in returning.items():
                shown = driver.execute_script(
                    f"const c = document.querySelector('{card}'); "
                    "return c && [c.dataset.alarm, c.querySelector('.timer').textContent]")
                if not shown:
                    continue
                minutes, seconds = shown[1].split(":")
                state = (shown[0], int(minutes) * 60 + int(seconds) >= threshold)
                if state not in way:
                    fail(f"a call of {shown[1]} shows the alarm {shown[0]!r}")
                if seen[-1:] != [state]:
                    seen.append(state)
            time.sleep(0.05)
        for card, (way, threshold, seen) in returning.items():
            if seen != way:
                fail(f"the call of {card} went {seen}, not {way} at {threshold // 60}:00")
        print("long calls told by returning desks: amber at 10:00, red at 20:00")

        # A new token: the page says its key no longer fits, and stops asking.
        central.stop()
        central = Central(program, database, "--token", TOKEN + "-new", env=env, http_port=port)
        wait.until(lambda d: "Geen toegang" in d.find_element(By.ID, "offline").text)
        asked = driver.execute_script("return performance.getEntriesByType('resource').length")
        time.sleep(2.5)
        if driver.execute_script("return performance.getEntriesByType('resource').length") != asked:
            fail("the refused page kept asking")
        for connection in connections:
            connection.close()
        central.stop()

        # Yesterday, from the store: its table and its spreadsheet files.
        os.environ["TZ"] = "Etc/GMT-3"
        time.tzset()
        yesterday = time.strftime("%Y-%m-%d", time.localtime(time.time() - 86400))
        midnight = time.mktime(time.strptime(yesterday, "%Y-%m-%d"))
        rows = []
        # CD's first summary of the day counts 5: 4 calls the central did not see, in no hour.
        for initials, address, starts, before in (("AB", "127.0.0.11", [9, 9.5, 14], 0),
                                                  ("CD", "127.0.0.12", [10], 4)):
            for n, hour in enumerate(starts, 1 + before):
                start = int((midnight + hour * 3600) * 1000)
                end = start + (100 + 50 * n) * 1000
                # As a desk sends them: the summary, then the end of the line.
                rows += [(start, yesterday, "", address, "start", 1, initials, None, None, "li01000:00"),
                         (end, yesterday, "", address, "summary", None, initials, n, 150, f"{initials}{n:03d}02:30"),
                         (end, yesterday, "", address, "end", 1, initials, None, None, "li00000:00")]
        db = sqlite3.connect(os.path.join(database, "central.sqlite"))
        db.executemany("INSERT INTO records (arrived_ms, day, site, desk, kind, line, initials, calls, average_s, raw) "
                       "VALUES (?,?,?,?,?,?,?,?,?,?)", rows)
        db.commit()
        db.close()
        # In English this time: the page and the API's errors follow --language.
        central = Central(program, database, "--token", TOKEN, "--language", "en", env=env, http_port=port)
        driver.get(base + "/dag?token=" + TOKEN + "&datum=" + yesterday)
        if "token" in driver.current_url:
            fail("the token stayed in the address: " + driver.current_url)
        wait.until(lambda d: len(d.find_elements(By.CSS_SELECTOR, "#agents tbody:not(.total) tr")) == 2)
        table = [[td.text for td in tr.find_elements(By.TAG_NAME, "td")]
                 for tr in driver.find_elements(By.CSS_SELECTOR, "#agents tbody tr")]
        # AB: calls of 2:30, 3:20 and 4:10 starting 9:00, 9:30 and 14:00 (the central's time), never
        # held; the average is the desks' own (2:30), as on the board, and handle time is it with the
        # hold added. CD: 5 calls, 4 of them not seen, and one of 5:50 seen. The calls per hour from 9:00 to 14:00; no roster, so no team
        # and the desk's address; then the total.
        if table[0] != ["AB", "127.0.0.11", "3", "–", "2:30", "0:00", "0", "2:30", "4:10", "09:00", "14:04",
                        "2", "0", "0", "0", "0", "1"]:
            fail(f"yesterday's row of AB reads {table[0]}")
        if table[1] != ["CD", "127.0.0.12", "5", "4", "2:30", "0:00", "0", "2:30", "5:50", "10:00", "10:05",
                        "0", "1", "0", "0", "0", "0"]:
            fail(f"yesterday's row of CD reads {table[1]}")
        if table[2] != ["total", "2 agents", "8", "4", "2:30", "0:00", "0", "2:30", "5:50", "09:00", "14:04",
                        "2", "1", "0", "0", "0", "1"]:
            fail(f"yesterday's total reads {table[2]}")
        chart = driver.execute_script(UNSEEN)
        if chart != ["4", "not seen"]:
            fail(f"yesterday's chart shows the unseen calls as {chart}")
        if not driver.find_element(By.TAG_NAME, "h1").text.startswith("Orlavid – day report") \
                or driver.title != "Orlavid – day report":
            fail("the page of a day is not in English: " + driver.find_element(By.TAG_NAME, "h1").text)
        try:
            urllib.request.urlopen(urllib.request.Request(base + "/api/day?date=2026-02-30",
                                                          headers={"Authorization": "Bearer " + TOKEN}), timeout=5)
            fail("a malformed date was answered")
        except urllib.error.HTTPError as error:
            text = error.read().decode()
            if error.code != 400 or "malformed date" not in text:
                fail(f"a malformed date answered {error.code}: {text}")
        if driver.find_element(By.ID, "date").get_attribute("value") != yesterday:
            fail("the date picker does not show the day")
        # An English page links the plain form: commas and decimal points.
        def download(link_id):
            link = driver.find_element(By.ID, link_id).get_attribute("href")
            request = urllib.request.Request(link, headers={"Authorization": "Bearer " + TOKEN})
            return urllib.request.urlopen(request, timeout=PATIENCE).read()
        data = download("csv")
        lines = data.split(b"\r\n")
        if not data.startswith(b"arrived_utc,local_time,site,") or len(lines) != 2 + len(rows):
            fail(f"the spreadsheet file starts {data[:60]!r} and has {len(lines)} lines")
        first = lines[1].decode().split(",")
        if len(first) != 10 or not re.fullmatch(r'"\d{4}-\d\d-\d\d 09:00:00\.000"', first[1]):
            fail(f"a row of the spreadsheet file reads {lines[1]!r}")
        # The call list: the four calls seen, in the order they ended.
        calls = download("calls").decode().split("\r\n")
        no_roster = ',"","",""'
        expected = ["agent,desk,site,line,start,end,talk_s,hold_s,holds,name,team,place",
                    f'"AB","127.0.0.11","","1","{yesterday} 09:00:00","{yesterday} 09:02:30","150","0","0"' + no_roster,
                    f'"AB","127.0.0.11","","1","{yesterday} 09:30:00","{yesterday} 09:33:20","200","0","0"' + no_roster,
                    f'"CD","127.0.0.12","","1","{yesterday} 10:00:00","{yesterday} 10:05:50","350","0","0"' + no_roster,
                    f'"AB","127.0.0.11","","1","{yesterday} 14:00:00","{yesterday} 14:04:10","250","0","0"' + no_roster,
                    ""]
        if calls != expected:
            fail(f"the call list reads {calls}")
        # The report's table as a spreadsheet, in English with commas: its heads and its total.
        sheet = download("sheet").decode().split("\r\n")
        if not sheet[0].startswith('"agent","initials","team","desk","calls","not seen","average talk",') \
                or not sheet[-2].startswith('"total","","","","8","4","0:02:30",'):
            fail(f"the report's spreadsheet reads {sheet}")
        print(f"yesterday: {len(table)} agents, spreadsheet file of {len(data)} bytes, {len(calls) - 2} calls")

        # Today's board in English, in the order of the address: by name, or by state by default.
        # AA and CO are in a call, BH is free.
        connections = fill(central.desk_port, 3, first_call_every=2)
        # Yesterday's AB and CD are no desks of today (the returning desks of 127.0.2.* are).
        today = ".desk:not([data-desk^=\"127.0.2.\"])"
        order = f"return [...document.querySelectorAll('{today}')].map(c => c.querySelector('.initials').textContent)"
        for query, expected, link in (("?sort=naam", ["AA", "BH", "CO"], "by state"),
                                      ("", ["AA", "CO", "BH"], "by name")):
            driver.get(base + "/" + query)
            try:
                wait.until(lambda d: d.execute_script(order) == expected)
            except TimeoutException:
                fail(f"the board {query or 'by state'} shows {driver.execute_script(order)}, not {expected}")
            sort = driver.find_element(By.ID, "sort")
            if sort.text != link or driver.current_url != base + "/" + query:
                fail(f"the board {query or 'by state'} links {sort.text!r}, at {driver.current_url}")
        words = driver.execute_script(f"return [...document.querySelectorAll('{today} .state')].map(s => s.textContent)")
        label = driver.find_element(By.CSS_SELECTOR, "#centre .label").text
        spoken = driver.find_element(By.ID, "desks").get_attribute("aria-label")
        if words != ["in a call", "in a call", "free"] or label != "in a call" or spoken != "Agents":
            fail(f"the board is not in English: cards {words}, tile {label!r}, read aloud as {spoken!r}")
        print("PASS: the floor in Chromium")
    finally:
        driver.quit()
        for connection in connections:
            connection.close()
        if central:
            central.stop()
        shutil.rmtree(folder, ignore_errors=True)


# Names of up to 12 characters, the longest the report is to show unclipped.
FIRST = ["Anna", "Bram", "Carla", "Daan", "Eva", "Femke", "Gijs", "Hanna", "Iris", "Joost", "Karin", "Lars",
         "Maud", "Niels", "Olga", "Pim", "Roos", "Sem", "Tess", "Vera"]
LAST = ["Bakker", "Visser", "Smit", "Mulder", "de Boer", "Bos", "Vos", "Dekker"]
TEAMS = [("Noord", 40), ("Zuid", 30), ("Oost", 10)]


def afternoon_zone(now):
    """A zone in which @p now is in the afternoon, so a day of calls from 8:00 lies before it."""
    offset_hours = (15 - time.gmtime(now).tm_hour) % 24
    sign = "-" if offset_hours <= 12 else "+"
    return f"Etc/GMT{sign}{offset_hours if offset_hours <= 12 else 24 - offset_hours}"


def report_day(folder, teams, tz):
    """A roster of @p teams [(team, agents)] and today's calls of every agent, stored as desks send them.
    Returns the agents as {address: (name, initials, team, place, [(start, end)])} and the roster's
    line that cannot be read."""
    os.environ["TZ"] = tz
    time.tzset()
    day = time.strftime("%Y-%m-%d")
    midnight = time.mktime(time.strptime(day, "%Y-%m-%d"))
    roster = ["# desk,address,place,team", "# agent,team,initials,name"]
    agents = {}
    i = 0
    for team, size in teams:
        for j in range(size):
            address = f"127.0.3.{10 + i}"
            name = f"{FIRST[i % len(FIRST)]} {LAST[(i // len(FIRST) + j) % len(LAST)]}"[:12]
            initials = chr(65 + j % 26) + chr(65 + (j // 26 + i) % 26)
            place = f"Plek {team[0]}{j + 1}"
            roster += [f"desk,{address},{place},{team}", f"agent,{team},{initials},{name}"]
            calls, t = [], midnight + 8 * 3600 + 60 * i
            for k in range(1 + (i * 7) % 9):
                length = 60 + (i * 31 + k * 17) % 300
                calls.append((t, t + length))
                t += length + 30 * 60 + ((i + k) % 5) * 60
            agents[address] = (name, initials, team, place, calls)
            i += 1
    bad = len(roster) + 1
    roster.append("agent,Noord,XY")  # no name: skipped and logged
    with open(os.path.join(folder, "roster.csv"), "w") as file:
        file.write("\n".join(roster) + "\n")
    rows = []
    for address, (name, initials, team, place, calls) in agents.items():
        total = 0
        for n, (start, end) in enumerate(calls, 1):
            total += end - start
            average = round(total / n)
            rows += [(int(start * 1000), day, "", address, "start", 1, initials, None, None, "li01000:00"),
                     (int(end * 1000), day, "", address, "summary", None, initials, n, average,
                      f"{initials}{n:03d}{average // 60:02d}:{average % 60:02d}"),
                     (int(end * 1000), day, "", address, "end", 1, initials, None, None, "li00000:00")]
    db = sqlite3.connect(os.path.join(folder, "central.sqlite"))
    db.executemany("INSERT INTO records (arrived_ms, day, site, desk, kind, line, initials, calls, average_s, raw) "
                   "VALUES (?,?,?,?,?,?,?,?,?,?)", rows)
    db.commit()
    db.close()
    return agents, bad


# The report's table as the page shows it: the heads, and each row's class and cells.
TABLE = """
const table = document.getElementById('agents');
return {heads: [...table.tHead.rows[0].cells].map((c) => c.textContent),
        rows: [...table.querySelectorAll('tbody tr')].map((r) => ({kind: r.className || 'agent',
                                                                   cells: [...r.cells].map((c) => c.textContent)}))};
"""


def seconds(text):
    """A length of time as the page writes it (m:ss or h:mm:ss)."""
    parts = [int(p) for p in text.split(":")]
    return parts[0] * 3600 + parts[1] * 60 + parts[2] if len(parts) == 3 else parts[0] * 60 + parts[1]


def report_central(program, teams):
    """orlavid-central with the roster and the stored day of report_day(): (folder, zone, agents, bad line, central)."""
    folder = tempfile.mkdtemp(prefix="orlavid-report-")
    tz = afternoon_zone(time.time())
    env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(folder, "config"), TZ=tz)
    Central(program, folder, env=env).stop()  # makes the database
    agents, bad = report_day(folder, teams, tz)
    return folder, tz, agents, bad, Central(program, folder, "--roster", os.path.join(folder, "roster.csv"), env=env)


def day_report(program):
    folder, tz, agents, bad, central = report_central(program, TEAMS)
    driver = None
    try:
        base = f"http://127.0.0.1:{central.http_port}"
        wait = WebDriverWait(driver := browser(folder, tz), PATIENCE)
        # The roster's line without a name is logged with its number; the board goes on.
        if not any(f"line {bad} skipped" in line for line in central.log):
            fail("the roster's bad line was not logged with its number: " + "".join(central.log))
        viewport(driver, 1920, 1080)
        driver.get(base + "/dag")
        wait.until(lambda d: len(d.find_elements(By.CSS_SELECTOR, "#agents tbody tr")) == 80 + 3 + 1)
        table = driver.execute_script(TABLE)
        heads = table["heads"]
        expected_heads = ["medewerker", "team", "werkplek", "gesprekken", "buiten beeld", "gem. gespreksduur",
                          "gem. wachttijd", "keer in de wacht", "gem. afhandeltijd", "langste", "eerste gesprek",
                          "laatste gesprek"]
        hours = sorted({time.localtime(end).tm_hour for *_, calls in agents.values() for _, end in calls})
        slots = [f"{h:02d}:00" for h in range(hours[0], hours[-1] + 1)]
        if heads != expected_heads + slots:
            fail(f"the report's columns are {heads}")
        first_slot = len(expected_heads)
        rows = table["rows"]
        by_name = {}
        team_rows = {}
        for row in rows:
            cells = row["cells"]
            if row["kind"] == "agent":
                by_name[cells[0]] = cells
            elif row["kind"] == "subtotal":
                team_rows[cells[1]] = cells
        total = rows[-1]["cells"]
        if rows[-1]["kind"] != "total" or total[0] != "totaal":
            fail(f"the report's last row is {rows[-1]}")
        # Each agent: the name and initials, the team, the place (never the address), the calls per hour.
        for address, (name, initials, team, place, calls) in agents.items():
            cells = by_name.get(f"{name} {initials}")
            per_hour = [sum(1 for _, end in calls if time.localtime(end).tm_hour == h)
                        for h in range(hours[0], hours[-1] + 1)]
            if not cells or cells[1] != team or cells[2] != place or int(cells[3]) != len(calls) \
                    or [int(c) for c in cells[first_slot:]] != per_hour:
                fail(f"the row of {name} reads {cells}, not {team}, {place}, {len(calls)} calls, {per_hour}")
        # The totals: each team's calls and calls per hour are its rows added up, and the total is the teams'.
        for team, _ in TEAMS:
            members = [c for c in by_name.values() if c[1] == team]
            summed = [sum(int(c[i]) for c in members) for i in [3] + list(range(first_slot, len(heads)))]
            if [int(team_rows[team][i]) for i in [3] + list(range(first_slot, len(heads)))] != summed:
                fail(f"team {team}'s row {team_rows[team]} is not its rows added up ({summed})")
        columns = [3] + list(range(first_slot, len(heads)))
        if [int(total[i]) for i in columns] != [sum(int(c[i]) for c in by_name.values()) for i in columns]:
            fail(f"the total row {total} is not the rows added up")
        # ... and the live board's: its calls and its average talk.
        live = json.loads(urllib.request.urlopen(base + "/api/desks", timeout=PATIENCE).read())
        if int(total[3]) != live["centre"]["calls"] or seconds(total[5]) != live["centre"]["average"]:
            fail(f"the total row {total} is not the board's {live['centre']}")
        longest = max(end - start for *_, calls in agents.values() for start, end in calls)
        if seconds(total[9]) != longest:
            fail(f"the longest call reads {total[9]}, not {longest} s")
        print(f"day report: {len(by_name)} agents in {len(team_rows)} teams, totals equal to the rows and the board")

        # Sorted by a click on a head: the calls, most first, within each team; again, fewest first.
        def calls_by_team():
            now_rows = driver.execute_script(TABLE)["rows"]
            return {team: [int(r["cells"][3]) for r in now_rows if r["kind"] == "agent" and r["cells"][1] == team]
                    for team, _ in TEAMS}
        driver.find_elements(By.CSS_SELECTOR, "#agents thead button")[3].click()
        for team, calls in calls_by_team().items():
            if calls != sorted(calls, reverse=True):
                fail(f"team {team} sorted by calls reads {calls}")
        driver.find_elements(By.CSS_SELECTOR, "#agents thead button")[3].click()
        for team, calls in calls_by_team().items():
            if calls != sorted(calls):
                fail(f"team {team} sorted by fewest calls reads {calls}")
        # Without the teams: one list, by name.
        driver.find_element(By.ID, "by-team").click()
        driver.find_elements(By.CSS_SELECTOR, "#agents thead button")[0].click()
        now_rows = driver.execute_script(TABLE)["rows"]
        names = [r["cells"][0] for r in now_rows if r["kind"] == "agent"]
        if len(now_rows) != 81 or names != sorted(names, key=str.casefold):
            fail(f"the report by name without teams reads {names[:5]}... in {len(now_rows)} rows")
        # The longest call first, by a click on its head.
        driver.find_elements(By.CSS_SELECTOR, "#agents thead button")[9].click()
        longest_first = [seconds(r["cells"][9]) for r in driver.execute_script(TABLE)["rows"] if r["kind"] == "agent"]
        if longest_first != sorted(longest_first, reverse=True):
            fail(f"the report by longest call reads {longest_first}")
        print("day report: sorted by calls both ways, by name, by longest call")

        # Per 15 minutes: four columns an hour, adding up to the hour's.
        Select(driver.find_element(By.ID, "interval")).select_by_value("15")
        table = driver.execute_script(TABLE)
        quarters = table["heads"][first_slot:]
        if len(quarters) != 4 * len(slots) or quarters[:2] != [slots[0], slots[0][:3] + "15"]:
            fail(f"the report per 15 minutes has the columns {quarters}")
        for row in table["rows"]:
            counts = [int(c) for c in row["cells"][first_slot:]]
            if len(counts) != len(quarters) or sum(counts) != int(row["cells"][3]):
                fail(f"a row per 15 minutes does not add up to its calls: {row}")
        if "per=15" not in driver.current_url:
            fail("the interval is not kept in the address: " + driver.current_url)
        sheet = driver.find_element(By.ID, "sheet").get_attribute("href")
        if "interval=15" not in sheet or "format=excel" not in sheet:
            fail("the report's spreadsheet link is " + sheet)
        print("day report: per 15 minutes, each row adding up to its calls")

        # Printed: one A4 landscape page for a team of 40, two for the floor of 80.
        def pages(path):
            driver.get(base + path)
            wait.until(lambda d: d.find_elements(By.CSS_SELECTOR, "#agents tbody.total tr"))
            pdf = driver.execute_cdp_cmd("Page.printToPDF", {"preferCSSPageSize": True})["data"]
            data = base64.b64decode(pdf)
            size = re.search(rb"/MediaBox \[0 0 ([\d.]+) ([\d.]+)\]", data)
            return len(re.findall(rb"/Type\s*/Page[^s]", data)), size and (float(size.group(1)), float(size.group(2)))
        for path, expected in (("/dag?team=Noord", 1), ("/dag", 2)):
            count, size = pages(path)
            # A4 landscape: 842 by 595 points.
            if count != expected or not size or abs(size[0] - 842) > 2 or abs(size[1] - 595) > 2:
                fail(f"{path} prints on {count} pages of {size} points, not {expected} of A4 landscape")
        print("day report: a team of 40 prints on one A4 landscape page, the floor of 80 on two")
        # The overview of one team links the report of that team.
        driver.get(base + "/?team=Oost")
        wait.until(lambda d: d.find_element(By.ID, "history").get_attribute("href") == base + "/dag?team=Oost")
        print("PASS: the day report in Chromium")
    finally:
        if driver:
            driver.quit()
        central.stop()
        shutil.rmtree(folder, ignore_errors=True)


def day_screenshot(program, path):
    """The day report of a floor of three teams, for the README."""
    folder, tz, _, _, central = report_central(program, [("Noord", 7), ("Zuid", 6), ("Oost", 4)])
    driver = None
    try:
        driver = browser(folder, tz)
        viewport(driver, 1920, 1080)
        driver.get(f"http://127.0.0.1:{central.http_port}/dag")
        WebDriverWait(driver, PATIENCE).until(lambda d: d.find_elements(By.CSS_SELECTOR, "#agents tbody.total tr"))
        time.sleep(0.5)
        driver.save_screenshot(path)
        print(f"saved {path}")
    finally:
        if driver:
            driver.quit()
        central.stop()
        shutil.rmtree(folder, ignore_errors=True)


def screenshot(program, path):
    """A board with several desks in the afternoon, for the README."""
    folder = tempfile.mkdtemp(prefix="orlavid-board-")
    # The board's afternoon, whatever the hour here: both the program and the browser run in this zone.
    now = time.time()
    offset_hours = (14 - time.gmtime(now).tm_hour) % 24
    tz = f"Etc/GMT{'-' if offset_hours <= 12 else '+'}{offset_hours if offset_hours <= 12 else 24 - offset_hours}"
    env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(folder, "config"), TZ=tz)
    central = Central(program, folder, "--site", "Utrecht", env=env)
    central.stop()
    # A morning's records, as desks would have sent them.
    local = time.localtime  # noqa: F841
    os.environ["TZ"] = tz
    time.tzset()
    day = time.strftime("%Y-%m-%d", time.localtime(now))
    midnight = time.mktime(time.strptime(day, "%Y-%m-%d"))
    agents = [("AB", "127.0.0.11", 190), ("CD", "127.0.0.12", 240), ("EF", "127.0.0.13", 150),
              ("GH", "127.0.0.14", 320), ("JK", "127.0.0.15", 205), ("LM", "127.0.0.16", 275),
              ("NP", "127.0.0.17", 180), ("RS", "127.0.0.18", 230)]
    rows = []
    figures = {}
    for i, (initials, address, average) in enumerate(agents):
        t = midnight + 8 * 3600 + 300 * i
        count = 0
        total = 0
        while t < now - 900:
            length = average * (0.6 + ((count * 37 + i * 11) % 9) / 10)
            rows.append((int(t * 1000), day, "Utrecht", address, "start", 1, initials, None, None, "li01000:00"))
            t += length
            count += 1
            total += length
            avg = int(total / count)
            raw = f"{initials}{count:03d}{avg // 60:02d}:{avg % 60:02d}"
            rows.append((int(t * 1000), day, "Utrecht", address, "summary", None, initials, count, avg, raw))
            rows.append((int(t * 1000), day, "Utrecht", address, "end", 1, initials, None, None, "li00000:00"))
            t += 120 + ((count * 53 + i * 29) % 7) * 60
            if 12 * 3600 < t - midnight < 12.75 * 3600:
                t += 45 * 60  # lunch
        figures[address] = (initials, count, total)
    db = sqlite3.connect(os.path.join(folder, "central.sqlite"))
    db.executemany("INSERT INTO records (arrived_ms, day, site, desk, kind, line, initials, calls, average_s, raw) "
                   "VALUES (?,?,?,?,?,?,?,?,?,?)", rows)
    db.commit()
    db.close()

    central = Central(program, folder, "--site", "Utrecht", env=env)
    driver = None
    desks = []
    try:
        # Six of the eight desks are on now (loopback addresses stand in for the desks' own).
        driver = browser(folder, tz)
        driver.get(f"http://127.0.0.1:{central.http_port}/")
        WebDriverWait(driver, PATIENCE).until(lambda d: d.find_elements(By.CSS_SELECTOR, ".desk"))
        # GH holds the call on its second line.
        live = [("127.0.0.11", b"li01000:00"), ("127.0.0.12", b"li01200:00"), ("127.0.0.13", b""),
                ("127.0.0.14", b"li01100:00\x1bh 1\n"), ("127.0.0.15", b""), ("127.0.0.17", b"li01300:00")]
        for address, record in live:
            connection = desk(central.desk_port, address)
            initials, count, total = figures[address]
            average = int((total + 200) / (count + 1))
            connection.sendall(f"{initials}{count + 1:03d}{average // 60:02d}:{average % 60:02d}".encode()
                               + b"li00000:00")
            desks.append((connection, record))
        time.sleep(0.5)
        for n, (connection, record) in enumerate(desks):
            if record:
                connection.sendall(record)
            time.sleep(0.3 + n * 0.4)
        time.sleep(1.2)
        viewport(driver, 1920, 1080)
        time.sleep(0.5)
        driver.save_screenshot(path)
        base = os.path.splitext(path)[0]
        # The page of the day, with its table.
        driver.get(f"http://127.0.0.1:{central.http_port}/dag")
        WebDriverWait(driver, PATIENCE).until(lambda d: d.find_elements(By.CSS_SELECTOR, "#agents tbody tr"))
        time.sleep(0.5)
        driver.save_screenshot(base + "-day.png")
        driver.get(f"http://127.0.0.1:{central.http_port}/")
        # A whole floor: 52 desks more, a third of them in a call.
        more = fill(central.desk_port, 52)
        desks += [(connection, b"") for connection in more]
        WebDriverWait(driver, PATIENCE).until(lambda d: len(d.find_elements(By.CSS_SELECTOR, ".desk")) == 60)
        time.sleep(2.5)
        driver.save_screenshot(base + "-60.png")
        print(f"saved {path}, {base}-60.png and {base}-day.png")
    finally:
        if driver:
            driver.quit()
        for connection, _ in desks:
            connection.close()
        central.stop()
        shutil.rmtree(folder, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--central", required=True, help="the orlavid-central program")
    parser.add_argument("--screenshot", help="save a picture of a board with several desks instead")
    parser.add_argument("--day-screenshot", help="save a picture of the day report of three teams instead")
    parser.add_argument("--only", choices=["board", "floor", "report"], help="run one part of the test")
    arguments = parser.parse_args()
    if arguments.screenshot:
        screenshot(arguments.central, arguments.screenshot)
    elif arguments.day_screenshot:
        day_screenshot(arguments.central, arguments.day_screenshot)
    else:
        for name, part in (("board", test), ("floor", floor), ("report", day_report)):
            if arguments.only in (None, name):
                part(arguments.central)


if __name__ == "__main__":
    main()
