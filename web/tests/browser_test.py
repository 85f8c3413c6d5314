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


def wait_for(what, check, seconds=20):
    until = time.monotonic() + seconds
    while time.monotonic() < until:
        value = check()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError(f"gave up waiting for {what}")


def main():
    host_program, web_program, screenshot = sys.argv[1:4]
    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
        from selenium.webdriver.common.by import By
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
    for folder in (pictures, other, frames):
        os.mkdir(folder)
    env = dict(os.environ, XDG_RUNTIME_DIR=runtime)
    port = free_port()
    host = start([host_program, "--output-dir", pictures], env, "ready")
    web = start([web_program, "--listen", f"127.0.0.1:{port}", "--lapse-dir", frames], env, "serving")
    url = f"http://127.0.0.1:{port}/"

    options = webdriver.ChromeOptions()
    options.binary_location = browser
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                     "--window-size=412,1400", f"--user-data-dir={os.path.join(work, 'profile')}"):
        options.add_argument(argument)
    try:
        driver = webdriver.Chrome(service=Service(driver_path), options=options)
    except Exception as error:  # a browser that cannot start here (no namespaces, no display libraries)
        host.send_signal(signal.SIGINT)
        web.send_signal(signal.SIGINT)
        skip(f"chromium could not start: {str(error).splitlines()[0]}")
    try:
        driver.get(url)
        find = lambda id: driver.find_element(By.ID, id)
        wait_for("the page to show the host running", lambda: find("state").text == "running")

        # Shoot: the new picture is shown, loaded, with its path.
        find("shoot").click()
        wait_for("the picture", lambda: driver.execute_script(
            "const i = document.getElementById('last-image'); return i.complete && i.naturalWidth > 0;"))
        path = find("last-path").text
        assert os.path.dirname(path) == pictures, path
        assert os.path.getsize(path) > 0
        assert len(find("strip").find_elements(By.TAG_NAME, "img")) == 1

        # A setting made on the page reaches the host: its next picture goes
        # to the directory typed in.
        find("output-dir").clear()
        find("output-dir").send_keys(other)
        find("comment").send_keys("from the browser")
        assert find("comment-count").text == "16/255 bytes", find("comment-count").text
        find("apply").click()
        wait_for("the settings", lambda: find("settings-message").text.startswith("applied"))
        assert find("settings-message").text == "applied: comment, output-dir", find("settings-message").text
        find("shoot").click()
        wait_for("the second picture", lambda: find("last-path").text.startswith(other))
        assert len(find("strip").find_elements(By.TAG_NAME, "img")) == 2

        # A refusal is said in words.
        find("comment").clear()
        find("comment").send_keys("x" * 256)
        assert "over" in find("comment-count").get_attribute("class")
        find("apply").click()
        wait_for("the refusal", lambda: "longer than 255 bytes" in find("settings-message").text)

        # A time-lapse started on the page files its frames.
        find("lapse-every").clear()
        find("lapse-every").send_keys("0.7")
        find("lapse-frames").send_keys("2")
        find("lapse-name").send_keys("run/%04n.jpg")
        find("lapse-start").click()
        wait_for("the time-lapse to end", lambda: find("lapse-progress").get_attribute("data-running") == "no"
                 and find("lapse-progress").get_attribute("data-frame") == "2", seconds=30)
        for name in ("0001.jpg", "0002.jpg"):
            frame = os.path.join(frames, "run", name)
            assert os.path.getsize(frame) > 0, frame
        driver.save_screenshot(screenshot)

        # The host stops: the page says so.
        host.send_signal(signal.SIGINT)
        host.wait(timeout=30)
        stopped = time.monotonic()
        wait_for("'not running'", lambda: find("state").text == "not running", seconds=20)
        took = time.monotonic() - stopped
        print(f"the page showed 'not running' {took:.2f} s after the host stopped (goal: within 2 s)")
        status = json.load(urllib.request.urlopen(url + "api/status"))
        assert status["code"] == "REMOTE_NOT_RUNNING", status
        print(f"browser test passed; screenshot: {screenshot}")
    finally:
        driver.quit()
        for process in (web, host):
            if process.poll() is None:
                process.send_signal(signal.SIGINT)
                try:
                    process.wait(timeout=30)
                except subprocess.TimeoutExpired:
                    process.kill()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
