#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The wallboard in a real headless Chromium (Debian's chromium and
chromedriver, driven by python3-selenium): a desk sends a record and the
board shows it (how soon is printed); initials that look like markup appear
as text; a browser without the token is refused.

With --screenshot FILE it instead fills a board with several desks and saves
a picture of it (docs/wallboard.png).

A missing tool fails the test loudly: CI installs everything.
"""

import argparse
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


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


try:
    from selenium import webdriver
    from selenium.common.exceptions import NoAlertPresentException, TimeoutException
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError as error:
    fail(f"python3-selenium is missing ({error}): apt-get install python3-selenium")
for tool in (CHROMIUM, CHROMEDRIVER):
    if not os.access(tool, os.X_OK):
        fail(f"{tool} is missing: apt-get install chromium chromium-driver")


class Central:
    """orlavid-central in a process of its own, on ports the system chooses."""

    def __init__(self, program, folder, *extra, env=None):
        self.log = []
        self.process = subprocess.Popen(
            [program, "--listen", "127.0.0.1:0", "--http", "127.0.0.1:0",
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
        selector = '[data-desk="127.0.0.21"] .lines li.open'
        try:
            WebDriverWait(driver, BOARD_BOUND, poll_frequency=0.02).until(
                lambda d: d.find_elements(By.CSS_SELECTOR, selector))
        except TimeoutException:
            fail(f"the call did not show on the board within {BOARD_BOUND:.0f} s")
        shown = time.monotonic() - sent
        line = driver.find_element(By.CSS_SELECTOR, selector).text
        if not line.startswith("Lijn 2"):
            fail("the open call shows as " + repr(line))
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
        if driver.find_element(By.CSS_SELECTOR, '[data-desk="127.0.0.21"] .average').text != "1:05":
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
        print("PASS: board in Chromium")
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
        live = [("127.0.0.11", b"li01000:00"), ("127.0.0.12", b"li01200:00"), ("127.0.0.13", b""),
                ("127.0.0.14", b"li01100:00"), ("127.0.0.15", b""), ("127.0.0.17", b"li01300:00")]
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
        height = driver.execute_script("return document.documentElement.scrollHeight")
        driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                               {"width": 1600, "height": height, "deviceScaleFactor": 1, "mobile": False})
        time.sleep(0.3)
        driver.save_screenshot(path)
        print("saved " + path)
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
    arguments = parser.parse_args()
    if arguments.screenshot:
        screenshot(arguments.central, arguments.screenshot)
    else:
        test(arguments.central)


if __name__ == "__main__":
    main()
