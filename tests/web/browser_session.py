"""What the browser tests share: strokecut-web on a free port, headless Chromium driven by
Selenium (with --no-sandbox only when running as root), and polling waits."""
import contextlib
import os
import shutil
import subprocess
import tempfile
import time
from types import SimpleNamespace

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.support.ui import WebDriverWait


def start_server(binary, work):
    """Starts `binary --port 0`; returns the process and the address it prints."""
    out = open(os.path.join(work, "server.out"), "w+")
    server = subprocess.Popen([binary, "--port", "0"], stdout=out, stderr=subprocess.STDOUT)
    deadline = time.time() + 15
    while time.time() < deadline:
        out.seek(0)
        for line in out.read().splitlines():
            if line.startswith("strokecut-web: open "):
                return server, line.split("open ", 1)[1].strip()
        if server.poll() is not None:
            break
        time.sleep(0.05)
    server.kill()
    out.seek(0)
    raise SystemExit("strokecut-web did not start: " + out.read())


def stop_server(server):
    if server.poll() is None:
        server.terminate()
        try:
            server.wait(timeout=10)
        except subprocess.TimeoutExpired:
            server.kill()


def start_browser(work, width, height):
    """Headless Chromium with a window of `width` x `height`; returns the driver and the folder
    downloads go to."""
    chromium = shutil.which("chromium") or shutil.which("chromium-browser") or "/usr/bin/chromium"
    driver_binary = shutil.which("chromedriver") or "/usr/bin/chromedriver"
    options = webdriver.ChromeOptions()
    options.binary_location = chromium
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--window-size=%d,%d" % (width, height),
                 "--user-data-dir=" + os.path.join(work, "profile")):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    downloads = os.path.join(work, "downloads")
    os.makedirs(downloads)
    options.add_experimental_option("prefs", {
        "download.default_directory": downloads, "download.prompt_for_download": False})
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    driver = webdriver.Chrome(service=Service(driver_binary), options=options)
    driver.execute_cdp_cmd("Browser.setDownloadBehavior",
                           {"behavior": "allow", "downloadPath": downloads})
    return driver, downloads


def wait_for(driver, what, condition, timeout=20):
    return WebDriverWait(driver, timeout, poll_frequency=0.02).until(
        lambda d: condition(d), message="timed out waiting for " + what)


def script_errors(driver):
    """The page's script errors and refused resources (answers such as a superseded preview's
    409 are logged by the browser too, and are expected)."""
    return [entry["message"] for entry in driver.get_log("browser")
            if entry["level"] == "SEVERE" and "the server responded with a status of"
            not in entry["message"]]


@contextlib.contextmanager
def running_editor(server_binary, width, height):
    """The server and a browser window of `width` x `height` on a fresh work folder; yields
    them as `.work`, `.server`, `.url`, `.driver`, `.downloads`. On leaving, the browser (unless
    `.driver` was set to None) and the server are stopped and the folder removed."""
    work = tempfile.mkdtemp(prefix="strokecut-browser-test-")
    editor = SimpleNamespace(work=work, server=None, driver=None)
    try:
        editor.server, editor.url = start_server(server_binary, work)
        editor.driver, editor.downloads = start_browser(work, width, height)
        yield editor
    finally:
        if editor.driver is not None:
            editor.driver.quit()
        if editor.server is not None:
            stop_server(editor.server)
        shutil.rmtree(work, ignore_errors=True)
