#!/usr/bin/env python3
"""quenby-web in a real browser: headless Chromium driven by Selenium against
quenby-host and quenby-web started for the test, each in a world of its own.

Usage: browser_test.py QUENBY_HOST QUENBY_WEB SCREENSHOT.png
Exit status 77 (with a SKIPPED: line saying why) when no browser can run here.
"""
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

SKIP = 77


def skip(why):
    print(f"SKIPPED: the browser test did not run: {why}", flush=True)
    sys.exit(SKIP)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start(args, env, ready):
    process = subprocess.Popen(args, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    line = process.stdout.readline()
    if ready not in line:
        process.kill()
        raise SystemExit(f"FAILED: {args[0]} did not start: {line!r}")
    return process


def wait_for(what, check, seconds=20, shown=None):
    """Polls `check`; on giving up, says what `shown` (the page's words) held."""
    until = time.monotonic() + seconds
    while time.monotonic() < until:
        value = check()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError(f"gave up waiting for {what}" + (f"; the page showed {shown()!r}" if shown else ""))


PHONE = {"width": 390, "height": 844, "deviceScaleFactor": 1, "mobile": True}
DESKTOP = {"width": 1280, "height": 800, "deviceScaleFactor": 1, "mobile": False}

# Every word (a run of letters and digits) of the page's text that is split
# over two lines; a break after '/', '-' or a space is no break in a word.
BROKEN_WORDS = """
const broken = [];
const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
for (let node; (node = walker.nextNode());) {
  if (!node.parentElement.offsetParent && node.parentElement !== document.body) continue;
  for (const match of node.data.matchAll(/[\\p{L}\\p{N}]+/gu)) {
    const range = document.createRange();
    range.setStart(node, match.index);
    range.setEnd(node, match.index + match[0].length);
    const tops = new Set([...range.getClientRects()].map((r) => Math.round(r.top)));
    if (tops.size > 1) broken.push(match[0]);
  }
}
return broken;
"""

# The pictures the page fetched, by what: "thumb" or "full" -> the ids.
FETCHED = """
const fetched = { thumb: [], full: [] };
for (const entry of performance.getEntriesByType('resource')) {
  const match = /\\/api\\/pictures\\/([0-9a-z]+)(\\/thumb)?$/.exec(new URL(entry.name).pathname);
  if (match) fetched[match[2] ? 'thumb' : 'full'].push(match[1]);
}
return fetched;
"""

# The luminance (0 to 1) of an element's computed colour or background.
LUMINANCE = """
const style = getComputedStyle(arguments[0]);
const [r, g, b] = style[arguments[1]].match(/\\d+(\\.\\d+)?/g).map(Number);
return (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255;
"""


def view(driver, metrics, scheme="light"):
    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", metrics)
    driver.execute_cdp_cmd("Emulation.setEmulatedMedia",
                           {"features": [{"name": "prefers-color-scheme", "value": scheme}]})


def check_layout(driver, size):
    """No word broken over two lines, nothing wider than the screen."""
    broken = driver.execute_script(BROKEN_WORDS)
    assert not broken, f"words broken over two lines at {size}: {broken}"
    wide = driver.execute_script("return document.documentElement.scrollWidth - innerWidth;")
    assert wide <= 0, f"the page is {wide} px wider than the screen at {size}"


def compose(driver, shots, out):
    """The screenshots side by side in one PNG (the one web/README.md shows)."""
    import base64
    images = "".join(f'<img src="data:image/png;base64,{base64.b64encode(open(shot, "rb").read()).decode()}">'
                     for shot in shots)
    html = ("<!DOCTYPE html><body style='margin:0;background:#888;display:flex;gap:16px;padding:16px;"
            f"align-items:flex-start'>{images}</body>")
    width = 16 + sum(16 + w for w in (PHONE["width"], PHONE["width"], DESKTOP["width"]))
    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                           {"width": width, "height": PHONE["height"] + 32, "deviceScaleFactor": 1, "mobile": False})
    driver.get("data:text/html;base64," + base64.b64encode(html.encode()).decode())
    wait_for("the screenshots side by side", lambda: driver.execute_script(
        "return [...document.images].every((i) => i.complete && i.naturalWidth > 0);"))
    driver.save_screenshot(out)


def main():
    host_program, web_program, screenshot = sys.argv[1:4]
    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
        from selenium.webdriver.common.by import By
        from selenium.webdriver.common.keys import Keys
    except ImportError as error:
        skip(f"python3-selenium is missing ({error})")
    browser = shutil.which("chromium")
    driver_path = shutil.which("chromedriver")
    if not browser or not driver_path:
        skip("chromium or chromium-driver is not installed")

    work = tempfile.mkdtemp(prefix="quenby-browser-")
    runtime = os.path.join(work, "runtime")
    os.mkdir(runtime, 0o700)
    pictures = os.path.join(work, "pictures")
    other = os.path.join(work, "other-pictures")
    frames = os.path.join(work, "frames")
    downloads = os.path.join(work, "downloads")
    for folder in (pictures, other, frames, downloads):
        os.mkdir(folder)
    token = "a1b2c3d4e5f60718293a4b5c6d7e8f90"
    token_file = os.path.join(work, "token")
    with open(token_file, "w") as f:
        f.write(token + "\n")
    env = dict(os.environ, XDG_RUNTIME_DIR=runtime)
    port = free_port()
    host = start([host_program, "--output-dir", pictures], env, "ready")
    web = start([web_program, "--listen", f"127.0.0.1:{port}", "--lapse-dir", frames, "--token-file", token_file],
                env, "serving")
    url = f"http://127.0.0.1:{port}/"
    shots = {name: os.path.join(os.path.dirname(screenshot), f"quenby-web-{name}.png")
             for name in ("phone", "phone-dark", "desktop")}

    options = webdriver.ChromeOptions()
    options.binary_location = browser
    arguments = ["--headless=new", "--disable-gpu", "--disable-dev-shm-usage", "--hide-scrollbars", "--window-size=1280,900",
                 f"--user-data-dir={os.path.join(work, 'profile')}"]
    if os.geteuid() == 0:
        arguments.append("--no-sandbox")  # Chromium refuses to run as root inside its sandbox
    for argument in arguments:
        options.add_argument(argument)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    options.add_experimental_option("prefs", {"download.default_directory": downloads,
                                              "download.prompt_for_download": False,
                                              # two downloads from one page, as the test makes
                                              "profile.default_content_setting_values.automatic_downloads": 1})
    try:
        driver = webdriver.Chrome(service=Service(driver_path), options=options)
    except Exception as error:  # a browser that cannot start here (no namespaces, no display libraries)
        host.send_signal(signal.SIGINT)
        web.send_signal(signal.SIGINT)
        skip(f"chromium could not start: {str(error).splitlines()[0]}")
    hosts = [host]
    try:
        find = lambda id: driver.find_element(By.ID, id)
        text = lambda id: find(id).text
        body = lambda: driver.find_element(By.TAG_NAME, "body").text
        driver.execute_cdp_cmd("Browser.setDownloadBehavior", {"behavior": "allow", "downloadPath": downloads})
        view(driver, PHONE)

        # The token: missing or wrong, the page says where to get it, never
        # that the server is unreachable; a right one put into the address
        # of the open page is taken without reloading it, and leaves the address.
        driver.get(url)
        driver.execute_script("window.notReloaded = true;")
        needs = "this page needs its token: open the address quenby-web printed"
        for case, address_tail in (("no token", None), ("a wrong token after #", "#token=" + "0" * 32)):
            if address_tail:
                driver.execute_script("location.hash = arguments[0];", address_tail)
            wait_for(f"the token asked for ({case})", lambda: find("token-needed").is_displayed()
                     and text("token-needed") == needs)
            time.sleep(1.5)  # past the event stream's retry, which must not say "unreachable"
            assert "unreachable" not in body(), (case, body())
            assert find("token-needed").is_displayed(), case
        driver.execute_script("location.hash = arguments[0];", "#token=" + token)
        wait_for("the page to show the host running", lambda: text("state") == "running")
        assert not find("token-needed").is_displayed()
        assert driver.execute_script("return window.notReloaded === true && location.hash === '';")

        # The tab's icon is there, and the page's policy let it load.
        assert driver.execute_script("""
            const link = document.querySelector('link[rel=icon]');
            if (!link) return false;
            const image = new Image();
            image.src = link.href;
            return image.decode().then(() => image.naturalWidth > 0, () => false);""")
        # ... and /favicon.ico, which browsers ask for without the page's header, is there too.
        assert driver.execute_script("return fetch('/favicon.ico').then((r) => r.ok && "
                                     "r.headers.get('Content-Type') === 'image/svg+xml');")

        # Shoot: the button is disabled while the shot runs; the new picture
        # is shown, loaded, with its path.
        find("shoot").click()
        assert not find("shoot").is_enabled(), "Shoot stayed enabled during the shot"
        wait_for("the picture", lambda: driver.execute_script(
            "const i = document.getElementById('last-image'); return i.complete && i.naturalWidth > 0;"))
        wait_for("Shoot enabled again", lambda: find("shoot").is_enabled())
        path = driver.execute_script("return document.getElementById('last-path').textContent;")
        assert os.path.dirname(path) == pictures, path
        assert os.path.getsize(path) > 0
        assert len(find("strip").find_elements(By.TAG_NAME, "img")) == 1
        first_id = find("last-image").get_attribute("data-id")
        # The strip shows the server's thumbnail; the large view, once it
        # has come, the picture itself.
        wait_for("the picture itself in the large view", lambda: find("last-image").get_attribute("data-full") == "yes")
        fetched = driver.execute_script(FETCHED)
        assert fetched["thumb"] == [first_id] and fetched["full"] == [first_id], fetched
        assert find("strip").find_element(By.TAG_NAME, "img").get_attribute("data-id") == first_id

        # Tapped, the picture opens full size; Close shuts it.
        find("last-open").click()
        wait_for("the full-size view", lambda: driver.execute_script(
            "const v = document.getElementById('viewer'), i = document.getElementById('viewer-image');"
            "return v.open && i.complete && i.naturalWidth > 0 && i.getBoundingClientRect().width >= innerWidth - 1;"))
        find("viewer-close").click()
        wait_for("the full-size view closed", lambda: not driver.execute_script(
            "return document.getElementById('viewer').open;"))

        # Download: the file saved is the host's picture, byte for byte,
        # though a plain link could not carry the token the server asks for;
        # the link names the picture, never the token. From the full-size
        # view too.
        saved = os.path.join(downloads, os.path.basename(path))
        for link in ("last-download", "viewer-download"):
            if os.path.exists(saved):
                os.remove(saved)
            if link == "viewer-download":
                find("last-open").click()
                wait_for("the full-size view", lambda: find("viewer-download").is_displayed())
            assert token not in (find(link).get_attribute("href") or ""), find(link).get_attribute("href")
            find(link).click()
            wait_for(f"the download from {link}", lambda: os.path.exists(saved)
                     and os.path.getsize(saved) == os.path.getsize(path))
            with open(saved, "rb") as a, open(path, "rb") as b:
                assert a.read() == b.read(), f"the download from {link} is not the host's picture"
            if link == "viewer-download":
                find("viewer-close").click()

        # A setting made on the page reaches the host: its next picture goes
        # to the directory typed in.
        find("output-dir").clear()
        find("output-dir").send_keys(other)
        find("comment").send_keys("from the browser")
        assert text("comment-count") == "16/255 bytes", text("comment-count")
        find("apply").click()
        wait_for("the settings", lambda: text("settings-message").startswith("applied"))
        assert text("settings-message") == "applied: comment, output-dir", text("settings-message")
        find("shoot").click()
        wait_for("the second picture", lambda: text("last-path").replace("\n", "").startswith(other))
        assert len(find("strip").find_elements(By.TAG_NAME, "img")) == 2

        # Refusals are said in words beside their field, by the page before
        # sending or by the host after; each goes when it no longer applies.
        for field, value, words in (
                ("comment", "x" * 256, "longer than 255 bytes"),
                ("shutter", "-1", "whole number from 0 to 2147483647"),
                ("aperture", "2147483648", "whole number from 0 to 2147483647"),
                ("output-dir", os.path.join(work, "no such folder"), "refused the output directory")):
            find(field).clear()
            find(field).send_keys(value)
            find("apply").click()
            wait_for(f"the refusal of {field}", lambda: words in text(f"{field}-error")
                     and words in text("settings-message"))
            assert find(field).get_attribute("aria-invalid") == "true", field
            find(field).clear()
            if field == "output-dir":
                find(field).send_keys(other)
                find("apply").click()
                wait_for("the directory applied", lambda: text("settings-message") == "applied: output-dir")
            assert text(f"{field}-error") == "", (field, text(f"{field}-error"))

        # The time-lapse's refusals, in the page's words (no option names,
        # no JSON keys), each beside its field; none starts a run.
        lapse_fields = ("lapse-every", "lapse-frames", "lapse-until", "lapse-name")
        for every, frames_, until, name, where, words in (
                ("0.05", "", "", "", "lapse-every", "from 0.1 to 86400 seconds"),
                ("1.0005", "", "", "", "lapse-every", "three decimals"),
                ("", "", "", "", "lapse-every", "number of seconds"),
                ("10", "0", "", "", "lapse-frames", "whole number from 1 to 1000000000"),
                ("10", "2", "10:00", "", "lapse-until", "Frames or Until, not both"),
                ("10", "", "24:00", "", "lapse-until", "HH:MM"),
                ("10", "", "", "/abs/%04n.jpg", "lapse-name", "must be relative"),
                ("10", "", "", "a/../%04n.jpg", "lapse-name", '".."'),
                ("10", "", "2026-02-30 10:00", "", "lapse-until", "Until needs a local time")):  # the server's
            for field, value in zip(lapse_fields, (every, frames_, until, name)):
                find(field).clear()
                if value:
                    find(field).send_keys(value)
            find("lapse-start").click()
            wait_for(f"the refusal ({where} {words})", lambda: words in text(f"{where}-error")
                     and words in text("lapse-message"))
            for shown in (text(f"{where}-error"), text("lapse-message")):
                for unwanted in ("--", "'until'", "'every'", "quenby-lapse"):
                    assert unwanted not in shown, (shown, unwanted)
            assert find("lapse-progress").get_attribute("data-running") == "no"

        # Values the API takes are taken: the run starts, and Stop ends it.
        for every in ("0.125", "86400"):
            for field in lapse_fields:
                find(field).clear()
            find("lapse-every").send_keys(every)
            find("lapse-start").click()
            wait_for(f"a run every {every} s", lambda: text("lapse-message") == "started")
            assert all(text(f"{field}-error") == "" for field in lapse_fields)
            find("lapse-stop").click()
            wait_for(f"the run every {every} s to end", lambda: find("lapse-progress").get_attribute(
                "data-running") == "no", seconds=30)

        # A time the run itself refuses (passed): said without the option's name.
        find("lapse-every").clear()
        find("lapse-every").send_keys("10")
        find("lapse-until").send_keys("2020-01-01 10:00")
        find("lapse-start").click()
        wait_for("the run refused", lambda: "problem" in text("lapse-state"), seconds=30,
                 shown=lambda: (text("lapse-message"), text("lapse-progress")))
        assert "Until 2020-01-01 10:00" in text("lapse-line"), text("lapse-line")
        assert "--" not in text("lapse-progress") and "quenby-lapse" not in text("lapse-progress")

        # A time-lapse started on the page files its frames, its progress
        # told frame by frame in words.
        driver.execute_script("""
            window.progressSeen = [];
            const p = document.getElementById('lapse-progress');
            new MutationObserver(() => window.progressSeen.push(p.textContent))
              .observe(p, { childList: true, subtree: true, characterData: true });""")
        find("lapse-until").clear()
        find("lapse-every").clear()
        find("lapse-every").send_keys("0.7")
        find("lapse-frames").send_keys("2")
        find("lapse-name").send_keys("run/%04n.jpg")
        find("lapse-start").click()
        wait_for("the time-lapse to end", lambda: find("lapse-progress").get_attribute("data-running") == "no"
                 and find("lapse-progress").get_attribute("data-frame") == "2", seconds=30)
        assert text("lapse-message") == "started" and "error" not in find("lapse-message").get_attribute("class")
        for name in ("0001.jpg", "0002.jpg"):
            frame = os.path.join(frames, "run", name)
            assert os.path.getsize(frame) > 0, frame
        seen = driver.execute_script("return window.progressSeen;")
        # Lines that come together are shown as one (the last); a frame's
        # release takes long enough for the first to be shown on its own.
        assert any(f"running: frame 1 of 2" in line and os.path.join(frames, "run", "0001.jpg") in line
                   for line in seen), seen
        assert not any("quenby-lapse" in line or "--" in line for line in seen), seen
        assert text("lapse-state") == "done: 2 frames", text("lapse-state")

        # After a reload the large view shows the picture it showed; a new
        # tab, given the token after '?', shows the newest.
        driver.find_element(By.CSS_SELECTOR, "#strip a:last-child").click()  # the oldest
        shown_id = find("last-image").get_attribute("data-id")
        assert shown_id == first_id, (shown_id, first_id)
        driver.refresh()
        wait_for("the large view after a reload", lambda: find("last-image").get_attribute("data-id") == shown_id
                 and find("last-image").get_attribute("data-full") == "yes"
                 and driver.execute_script("return document.getElementById('last-image').naturalWidth > 0;"))
        # Only thumbnails for the strip: the one picture fetched whole is
        # the one shown large.
        strip_ids = [image.get_attribute("data-id") for image in find("strip").find_elements(By.TAG_NAME, "img")]
        fetched = driver.execute_script(FETCHED)
        assert sorted(fetched["thumb"]) == sorted(strip_ids) and len(strip_ids) >= 4, (fetched, strip_ids)
        assert fetched["full"] == [shown_id], fetched
        # The time-lapse's frames came to the strip as they were filed: the
        # newest is its second.
        newest = driver.execute_script("return document.querySelector('#strip a:first-child').title;")
        assert newest.replace("\n", "") == os.path.join(frames, "run", "0002.jpg"), newest

        driver.switch_to.new_window("tab")
        driver.get(url + "?token=" + token)
        wait_for("the newest picture in a new tab", lambda: find("last-path").text.replace("\n", "") == newest)
        assert driver.execute_script("return location.search === '' && location.hash === '';")
        problems = [entry["message"] for entry in driver.get_log("browser")
                    if "Content Security Policy" in entry["message"]]
        assert not problems, problems

        # The page at a phone's size and a desktop's, light and dark: no word
        # broken, nothing wider than the screen, colours from the system's choice.
        for metrics, scheme, shot in ((PHONE, "light", "phone"), (PHONE, "dark", "phone-dark"),
                                      (DESKTOP, "light", "desktop")):
            view(driver, metrics, scheme)
            driver.execute_script("window.scrollTo(0, 0);")
            time.sleep(0.2)
            check_layout(driver, f"{metrics['width']}x{metrics['height']} {scheme}")
            page = driver.find_element(By.TAG_NAME, "html")
            background = driver.execute_script(LUMINANCE, page, "backgroundColor")
            foreground = driver.execute_script(LUMINANCE, page, "color")
            assert (background < 0.25 < 0.75 < foreground) if scheme == "dark" else \
                (foreground < 0.25 < 0.75 < background), (scheme, background, foreground)
            driver.save_screenshot(shots[shot])
        view(driver, PHONE)

        # The host stops: the page says so; once it is back, a shot refused
        # meanwhile is no longer said to have failed.
        host.send_signal(signal.SIGINT)
        host.wait(timeout=30)
        stopped = time.monotonic()
        wait_for("'not running'", lambda: text("state") == "not running", seconds=20)
        took = time.monotonic() - stopped
        print(f"the page showed 'not running' {took:.2f} s after the host stopped (goal: within 2 s)")
        request = urllib.request.Request(url + "api/status", headers={"X-Quenby-Token": token})
        status = json.load(urllib.request.urlopen(request))
        assert status["code"] == "REMOTE_NOT_RUNNING", status
        find("shoot").click()
        wait_for("the refused shot", lambda: "error" in find("shoot-message").get_attribute("class")
                 and text("shoot-message").startswith("cannot shoot"))
        host = start([host_program, "--output-dir", pictures], env, "ready")
        hosts.append(host)
        wait_for("'running' again", lambda: text("state") == "running", seconds=20)
        wait_for("the refusal cleared", lambda: text("shoot-message") == "")

        compose(driver, [shots["phone"], shots["phone-dark"], shots["desktop"]], screenshot)
        print(f"browser test passed; screenshots: {screenshot} (and {', '.join(shots.values())})")
    finally:
        driver.quit()
        for process in [web] + hosts:
            if process.poll() is None:
                process.send_signal(signal.SIGINT)
                try:
                    process.wait(timeout=30)
                except subprocess.TimeoutExpired:
                    process.kill()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
