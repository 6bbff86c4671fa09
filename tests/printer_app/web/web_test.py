"""The printer application's web pages in a real browser (headless chromium
through chromedriver): the printer's page names the model and the connection,
the printing defaults and media pages show every kestrel setting by its label
and change what the next job prints, and the jobs page lists the jobs. A
screenshot of each page is kept in --screenshots for a person to look at."""

import argparse
import base64
import html
import os
import re
import sys
import traceback
import urllib.request

from selenium import webdriver
from selenium.common.exceptions import TimeoutException
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions
from selenium.webdriver.support.ui import Select, WebDriverWait

import app_harness
import ipp_client as ipp
import kestrel_tools

PRINTER = "tk51"
PAGE_TIMEOUT = 20
# The labels of the print modes, in the order of the modes 0 to 4.
PRINT_MODES = ["Text", "Bold text", "Graphics, fine", "Graphics, clustered", "Photo"]


class Checks:
    def __init__(self):
        self.failures = []

    def expect(self, condition, what):
        if not condition:
            self.failures.append(what)
            print("FAIL:", what)
        return condition

    def equal(self, got, want, what):
        return self.expect(got == want, "%s: got %r, wanted %r" % (what, got, want))


def read_labels(path):
    """The labels of a strings file ("key" = "text";), read independently of
    PAPPL's reader."""
    with open(path, encoding="utf-8") as f:
        text = re.sub(r"/\*.*?\*/", "", f.read(), flags=re.S)
    pairs = re.findall(r'"((?:[^"\\]|\\.)*)"\s*=\s*"((?:[^"\\]|\\.)*)";', text)
    return dict(pairs)


def start_browser(args, workdir):
    options = Options()
    options.binary_location = args.chromium
    for flag in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--disable-dev-shm-usage", "--lang=en-US",
                 "--window-size=1280,1024",
                 "--user-data-dir=" + os.path.join(workdir, "chromium-profile")]:
        options.add_argument(flag)
    # Chromium's sandbox refuses to start as root; a plain user keeps it.
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    options.add_experimental_option("prefs", {"intl.accept_languages": "en-US,en"})
    # The browser's own files (NSS database, caches, temporary files) stay
    # in the test's directory.
    env = dict(os.environ, HOME=os.path.join(workdir, "home"), TMPDIR=os.path.join(workdir, "tmp"))
    os.makedirs(env["HOME"], exist_ok=True)
    os.makedirs(env["TMPDIR"], exist_ok=True)
    service = Service(executable_path=args.chromedriver,
                      log_path=os.path.join(workdir, "chromedriver.log"), env=env)
    return webdriver.Chrome(service=service, options=options)


class Pages:
    def __init__(self, browser, app, screenshots):
        self.browser = browser
        self.app = app
        self.screenshots = screenshots

    def open(self, path):
        self.browser.get(self.app.url(path))
        WebDriverWait(self.browser, PAGE_TIMEOUT).until(
            expected_conditions.presence_of_element_located((By.CLASS_NAME, "content")))

    def text(self):
        return self.browser.find_element(By.TAG_NAME, "body").text

    def screenshot(self, name):
        """The whole page, also what lies below the window, as NAME.png in the
        screenshot directory; the window grows to the page for it, so that
        the fixed footer stays at the bottom."""
        size = self.browser.execute_cdp_cmd("Page.getLayoutMetrics", {})["cssContentSize"]
        width, height = int(size["width"]), max(int(size["height"]), 600)
        self.browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": width, "height": height, "deviceScaleFactor": 1, "mobile": False})
        try:
            shot = self.browser.execute_cdp_cmd("Page.captureScreenshot", {"format": "png"})
        finally:
            self.browser.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})
        path = os.path.join(self.screenshots, name + ".png")
        with open(path, "wb") as f:
            f.write(base64.b64decode(shot["data"]))
        print("screenshot:", path)

    def save(self):
        """Presses the form's submit button; the banner it answers with."""
        button = self.browser.find_element(By.CSS_SELECTOR, "form input[type=submit]")
        # Out of the way of the page's fixed footer.
        self.browser.execute_script("arguments[0].scrollIntoView({block: 'center'})", button)
        button.click()
        try:
            banner = WebDriverWait(self.browser, PAGE_TIMEOUT).until(
                expected_conditions.presence_of_element_located((By.CLASS_NAME, "banner")))
        except TimeoutException:
            return ""
        return banner.text

    def row_label(self, field_name):
        """The text of the form row's heading for the field named `field_name`."""
        return self.browser.find_element(
            By.XPATH, "//*[@name='%s']/ancestor::tr[1]/th" % field_name).text


def check_printer_page(pages, checks, device_uri):
    """The printer's page names the model and the device; its link leads to
    the connection page."""
    pages.open("/%s/" % PRINTER)
    text = pages.text()
    checks.expect("QRVN TK51" in text, "the printer's page names the model:\n" + text)
    checks.expect("Printing to a file: " + device_uri in text,
                  "the printer's page shows the device %s:\n%s" % (device_uri, text))
    pages.screenshot("printer")
    pages.browser.find_element(By.PARTIAL_LINK_TEXT, "Printing to a file").click()
    WebDriverWait(pages.browser, PAGE_TIMEOUT).until(expected_conditions.url_contains("/connection"))
    rows = {tr.find_element(By.TAG_NAME, "th").text: tr.find_element(By.TAG_NAME, "td").text
            for tr in pages.browser.find_elements(By.CSS_SELECTOR, "table.form tr")}
    device_id = rows.pop("Device ID:", "")
    checks.equal(rows, {"Printer model:": "QRVN TK51", "Driver:": "kestrel_tk51",
                        "Connected at:": device_uri}, "the connection page")
    checks.expect(device_id.startswith("MFG:QRVN;MDL:TK51;"), "the device ID: " + device_id)
    pages.screenshot("connection")


def check_other_language(app, checks, labels):
    """A browser asking for German gets PAPPL's German and the printer's own
    labels in English, never their attribute names."""
    request = urllib.request.Request(app.url("/%s/printing" % PRINTER),
                                     headers={"Accept-Language": "de-DE,de;q=0.9"})
    with urllib.request.urlopen(request, timeout=PAGE_TIMEOUT) as answer:
        page = html.unescape(answer.read().decode())
    for key in ("kestrel-print-mode", "kestrel-print-mode.graphics-fine", "kestrel-feed-before-page"):
        checks.expect(labels[key] in page, "the German page shows %r" % labels[key])
    checks.expect("<th>kestrel-" not in page, "the German page shows an attribute name")


def check_labels(pages, checks, page, labels):
    """Every kestrel setting on the page and each of its choices show the
    label of the strings file; no row heading is an attribute name."""
    for th in pages.browser.find_elements(By.TAG_NAME, "th"):
        checks.expect("kestrel" not in th.text.lower(), "%s: row heading %r" % (page, th.text))
    fields = 0
    for element in pages.browser.find_elements(By.CSS_SELECTOR, "select, input"):
        name = element.get_attribute("name") or ""
        if not name.startswith("kestrel-"):
            continue
        fields += 1
        checks.equal(pages.row_label(name), labels.get(name, "(none)") + ":",
                     "%s: label of %s" % (page, name))
        if element.tag_name != "select":
            continue
        for option in Select(element).options:
            value = option.get_attribute("value")
            if not value.isdigit():
                checks.equal(option.text, labels.get(name + "." + value, "(none)"),
                             "%s: label of %s choice %s" % (page, name, value))
    return fields


def check_printing_defaults(pages, checks, labels):
    pages.open("/%s/printing" % PRINTER)
    # The driver's fourteen settings of its own.
    checks.equal(check_labels(pages, checks, "printing defaults", labels), 14,
                 "kestrel settings on the printing defaults page")
    checks.equal(pages.row_label("kestrel-print-mode"), "Print mode:", "print mode's label")
    mode = Select(pages.browser.find_element(By.NAME, "kestrel-print-mode"))
    checks.equal([o.text for o in mode.options], PRINT_MODES, "print mode's choices")
    checks.equal(pages.row_label("kestrel-feed-before-page"), "Feed before each label (mm):",
                 "feed before each label's label")
    mode.select_by_visible_text("Graphics, fine")
    # 71 % of the darkness range is the printer's level 6 of 8.
    Select(pages.browser.find_element(By.NAME, "print-darkness")).select_by_visible_text("71%")
    checks.equal(pages.save(), "Changes saved.", "printing defaults saved")
    checks.equal(Select(pages.browser.find_element(By.NAME, "kestrel-print-mode"))
                 .first_selected_option.text, "Graphics, fine", "print mode after saving")
    pages.screenshot("printing-defaults")


def check_media(pages, checks, labels):
    pages.open("/%s/media" % PRINTER)
    size = Select(pages.browser.find_element(By.NAME, "ready0-size"))
    for option in size.options:
        value = option.get_attribute("value")
        if value != "custom":
            checks.equal(option.text, labels.get("media." + value, "(none)"), "label of " + value)
    size.select_by_visible_text("Label 50 x 30 mm")
    Select(pages.browser.find_element(By.NAME, "ready0-tracking")).select_by_value("gap")
    checks.equal(pages.save(), "Changes saved.", "ready media saved")
    checks.equal(Select(pages.browser.find_element(By.NAME, "ready0-size"))
                 .first_selected_option.text, "Label 50 x 30 mm", "ready media after saving")
    pages.screenshot("media")


def check_jobs_page(pages, checks, job_names):
    pages.open("/%s/jobs" % PRINTER)
    rows = [tr.text for tr in pages.browser.find_elements(By.CSS_SELECTOR, "table.list tbody tr")]
    for name in job_names:
        checks.expect(any(name in row for row in rows), "jobs page lists %s: %r" % (name, rows))
    pages.screenshot("jobs")


def print_and_compare(app, tools, checks, raster_path, job_name, filter_options):
    """Prints the raster with the printer's defaults; checks that the device
    got the filter's stream for `filter_options`; the stream's path."""
    with open(raster_path, "rb") as f:
        raster = f.read()
    http_status, ipp_status, job_id = app.print_job(PRINTER, job_name, raster)
    if not checks.expect(http_status == 200 and ipp_status == ipp.OK and job_id > 0,
                         "Print-Job %s: HTTP %s, IPP %s" % (job_name, http_status, ipp_status)):
        return None
    job = app.wait_for_job(PRINTER, job_id)
    checks.equal(job["job-state"][0], ipp.JOB_COMPLETED, job_name + " completed")
    got = app.device_output(PRINTER, job_name)
    want = tools.filter_stream(raster_path, filter_options)
    checks.expect(got == want, "%s: the device got %d bytes, kestrelfilter with %r gives %d, first "
                  "difference at %s" % (job_name, len(got), filter_options, len(want),
                                        next((i for i, (a, b) in enumerate(zip(got, want)) if a != b),
                                             min(len(got), len(want)))))
    path = os.path.join(app.dir, job_name + ".prn")
    with open(path, "wb") as f:
        f.write(got)
    return path


def run(args):
    checks = Checks()
    tools = kestrel_tools.Tools(args)
    os.makedirs(args.screenshots, exist_ok=True)
    workdir = app_harness.TestDir("kestrel-web")
    app = browser = None
    try:
        app = app_harness.PrinterApp(args.app, args.ppd, os.path.join(workdir.path, "app"))
        print("the application answered after %.2f s" % app.time_to_answer)
        app.add_printer(PRINTER)
        receipt = os.path.join(workdir.path, "receipt.pwg")
        tools.pwg_sample(receipt, 576, 400)
        label = os.path.join(workdir.path, "label.pwg")
        tools.pwg_sample(label, 400, 240)

        before = print_and_compare(app, tools, checks, receipt, "before", "")
        browser = start_browser(args, workdir.path)
        pages = Pages(browser, app, args.screenshots)
        check_printer_page(pages, checks, "file://" + app.device_dir(PRINTER))

        labels = read_labels(args.strings)
        check_printing_defaults(pages, checks, labels)
        check_other_language(app, checks, labels)
        after = print_and_compare(app, tools, checks, receipt, "after-defaults",
                                  "PrintMode=2 Darkness=6")
        if before and after:
            checks.equal(tools.prologue(before)[1], 1, "darkness before the change")
            checks.equal(tools.prologue(after)[1], 6, "darkness after the change")
            checks.expect(tools.summary(before)["dots"] != tools.summary(after)["dots"],
                          "the print mode changed the dots")

        check_media(pages, checks, labels)
        labelled = print_and_compare(app, tools, checks, label, "on-labels",
                                     "PrintMode=2 Darkness=6 PageSize=Custom.50x30mm MediaType=1")
        if labelled:
            checks.equal(tools.prologue(labelled), (1, 6), "media type and darkness on labels")
        attrs = app.printer_attributes(PRINTER)
        ready = attrs.get("media-col-ready", [{}])[0]
        size = ready.get("media-size", [{}])[0]
        checks.equal((size.get("x-dimension", [0])[0], size.get("y-dimension", [0])[0]),
                     (5000, 3000), "media-col-ready size")
        checks.equal(ready.get("media-tracking", [""])[0], "gap", "media-col-ready tracking")

        check_jobs_page(pages, checks, ["before", "after-defaults", "on-labels"])
        # The labels come with no attribute that grows from one answer to the next.
        counts = [{name: len(values) for name, values in app.printer_attributes(PRINTER).items()}
                  for _ in range(2)]
        checks.equal(counts[1], counts[0], "the printer's attributes, asked twice")
    except Exception:
        checks.failures.append(traceback.format_exc())
        print(traceback.format_exc())
        if app:
            print(app.log()[-4000:])
    finally:
        if browser:
            browser.quit()
        # A fault the sanitizers find in the application ends it with another status.
        if app:
            checks.equal(app.stop(), 0, "the application's exit status")
        workdir.close()
    if checks.failures:
        print("%d checks failed" % len(checks.failures))
        return 1
    print("web page checks passed")
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    kestrel_tools.add_tool_arguments(parser)
    parser.add_argument("--chromium", required=True)
    parser.add_argument("--chromedriver", required=True)
    parser.add_argument("--screenshots", required=True)
    parser.add_argument("--strings", required=True, help="the labels' strings file")
    return run(parser.parse_args())


if __name__ == "__main__":
    sys.exit(main())
