"""The printer application's web pages in a real browser (headless chromium
through chromedriver): the printer's page names the model and the connection;
the printing defaults page shows each setting once, by its label, in the
section of the paper it applies to, with a line of help, darkness in the
printer's levels, and changes what the next job prints; the media page names
its choices and refuses a size the printer does not take; the supplies page
says that the paper's level is unknown; Add Printer takes a network printer's
address and port and a folder; a printer whose address does not answer says
so; the Delete page says what it does. A screenshot of each page is kept in
--screenshots for a person to look at."""

import argparse
import base64
import html
import os
import re
import sys
import traceback
import urllib.request

from selenium import webdriver
from selenium.common.exceptions import TimeoutException, WebDriverException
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

    def submit(self, validate=True):
        """Sends the page's form (without the browser's own checks of its
        fields when not `validate`, as a client other than a browser may);
        the banner of the page that answers, or "" when it has none."""
        button = self.browser.find_element(By.CSS_SELECTOR, "form input[type=submit]")
        if not validate:
            self.browser.execute_script("document.forms['form'].noValidate = true")
        # Out of the way of the page's fixed footer.
        self.browser.execute_script("arguments[0].scrollIntoView({block: 'center'})", button)
        button.click()
        # While the old page goes, chromium may answer for its button with an
        # inspector error ("Node ... does not belong to the document") instead
        # of a stale element: both mean the page has been replaced.
        WebDriverWait(self.browser, PAGE_TIMEOUT, ignored_exceptions=[WebDriverException]).until(
            expected_conditions.staleness_of(button))
        WebDriverWait(self.browser, PAGE_TIMEOUT).until(
            expected_conditions.presence_of_element_located((By.CLASS_NAME, "content")))
        banners = self.browser.find_elements(By.CLASS_NAME, "banner")
        return banners[0].text if banners else ""

    def row_label(self, field_name):
        """The text of the form row's heading for the field named `field_name`."""
        return self.browser.find_element(
            By.XPATH, "//*[@name='%s']/ancestor::tr[1]/th" % field_name).text

    def row_help(self, field_name):
        """The line of help in the form row of the field named `field_name`."""
        helps = self.browser.find_elements(
            By.XPATH, "//*[@name='%s']/ancestor::tr[1]//*[contains(@class, 'help')]" % field_name)
        return helps[0].text if helps else ""

    def select(self, name):
        return Select(self.browser.find_element(By.NAME, name))

    def type_into(self, name, text):
        field = self.browser.find_element(By.NAME, name)
        field.clear()
        field.send_keys(text)


def check_printer_page(pages, checks, labels, device_uri):
    """The printer's page names the model and the device, with a line of
    help; its link leads to the connection page."""
    pages.open("/%s/" % PRINTER)
    text = pages.text()
    checks.expect("QRVN TK51" in text, "the printer's page names the model:\n" + text)
    checks.expect(labels["/"] in text, "the printer's page has its line of help")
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
    for key in ("kestrel-print-mode", "kestrel-print-mode.graphics-fine", "kestrel-feed-before-page",
                "help.kestrel-print-mode"):
        checks.expect(labels[key] in page, "the German page shows %r" % labels[key])
    checks.expect("Änderungen speichern" in page, "the German page has PAPPL's German")
    checks.expect(">kestrel-" not in page and ">help." not in page,
                  "the German page shows an attribute name or a strings key")


def check_labels(pages, checks, page, labels):
    """Every kestrel setting on the page and each of its choices show the
    label of the strings file, with its line of help under it; no row heading
    is an attribute name. The number of kestrel settings."""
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
        checks.equal(pages.row_help(name), labels.get("help." + name, "(none)"),
                     "%s: help of %s" % (page, name))
        if element.tag_name != "select":
            continue
        for option in Select(element).options:
            value = option.get_attribute("value")
            if not value.isdigit():
                checks.equal(option.text, labels.get(name + "." + value, "(none)"),
                             "%s: label of %s choice %s" % (page, name, value))
    return fields


def form_rows(pages):
    """The printing defaults form as (section heading, row heading, field
    names, help) in page order."""
    rows = []
    section = ""
    for tr in pages.browser.find_elements(By.CSS_SELECTOR, "form table.form tr"):
        headings = tr.find_elements(By.TAG_NAME, "h2")
        if headings:
            section = headings[0].text
            continue
        fields = sorted({e.get_attribute("name") for e in
                         tr.find_elements(By.CSS_SELECTOR, "select, input:not([type=submit])")})
        helps = tr.find_elements(By.CSS_SELECTOR, ".help")
        rows.append((section, tr.find_element(By.TAG_NAME, "th").text, fields,
                     helps[0].text if helps else ""))
    return rows


# The section each kestrel setting is shown in: the paper it applies to.
SECTIONS = dict([(name, "Every job") for name in
                 ("kestrel-print-mode", "kestrel-rotate", "kestrel-mirror", "kestrel-negative")] +
                [(name, "Labels (Media Tracking Gap or Mark)") for name in
                 ("kestrel-alignment", "kestrel-label-locate")] +
                [("kestrel-%s-%s" % (what, where), "Continuous roll (Media Tracking Continuous)")
                 for what, places in (("feed", ("before-document", "after-document", "before-page",
                                                 "after-page")),
                                      ("trim", ("top", "bottom", "left", "right")))
                 for where in places])
PAPER_WORDS = {"Labels (Media Tracking Gap or Mark)": "label",
               "Continuous roll (Media Tracking Continuous)": "roll"}
DARKNESS_CHOICES = ["1 (lightest)", "2", "3", "4", "5", "6", "7", "8 (darkest)"]
ORIENTATIONS = ["Portrait", "Landscape", "Reverse landscape", "Reverse portrait", "Automatic"]


def check_printing_defaults(app, pages, checks, labels):
    """Each setting once, under its own name, in the section of the paper it
    applies to, with a line of help; darkness in the printer's levels; the
    orientations named; a value the printer does not take refused."""
    pages.open("/%s/printing" % PRINTER)
    checks.equal(check_labels(pages, checks, "printing defaults", labels), 14,
                 "kestrel settings on the printing defaults page")
    rows = form_rows(pages)
    headings = [heading.rstrip(":").casefold() for _, heading, _, _ in rows]
    checks.equal(sorted(h for h in set(headings) if headings.count(h) > 1), [],
                 "row headings shown twice")
    names = [name for _, _, fields, _ in rows for name in fields]
    checks.equal(sorted(n for n in set(names) if names.count(n) > 1), [], "fields shown twice")
    for section, heading, fields, help_line in rows:
        if fields or heading:  # not the row of the submit button
            checks.expect(help_line != "", "printing defaults: no help under %r" % heading)
        for name in fields:
            if name in SECTIONS:
                checks.equal(section, SECTIONS[name], "the section of %s" % name)
                # The name itself says on which paper, where it is not any.
                word = PAPER_WORDS.get(SECTIONS[name], "")
                checks.expect(word in heading.lower(), "%r names the paper" % heading)
    # Defaults nothing here prints differently for are not offered.
    for gone in ("print-color-mode", "print-quality", "print-content-optimize",
                 "printer-resolution"):
        checks.expect(gone not in names, "printing defaults offers %s" % gone)

    darkness = pages.select("print-darkness")
    checks.equal(pages.row_label("print-darkness"), "Darkness:", "darkness's label")
    checks.equal([o.text for o in darkness.options], DARKNESS_CHOICES, "darkness's choices")
    checks.equal(darkness.first_selected_option.text, "1 (lightest)",
                 "darkness shown for the PPD's default, level 1")
    orientations = pages.browser.find_elements(By.CSS_SELECTOR,
                                               "input[name=orientation-requested]")
    checks.equal([o.find_element(By.XPATH, "..").text.strip() for o in orientations],
                 ORIENTATIONS, "the orientations' labels")
    mode = pages.select("kestrel-print-mode")
    checks.equal([o.text for o in mode.options], PRINT_MODES, "print mode's choices")
    checks.expect("Optimize For" in pages.row_help("kestrel-print-mode"),
                  "print mode's help says what a job's Optimize For does")
    pages.screenshot("printing-defaults")

    # A level the page does not offer, as another client may post it.
    before = app.printer_attributes(PRINTER)["printer-darkness-configured"]
    pages.browser.execute_script(
        "arguments[0].options[0].value = '9'; arguments[0].selectedIndex = 0",
        pages.browser.find_element(By.NAME, "print-darkness"))
    banner = pages.submit()
    checks.equal(banner, "Darkness: 9 is not a value this printer takes. Nothing was saved.",
                 "a darkness level of 9")
    checks.equal(app.printer_attributes(PRINTER)["printer-darkness-configured"], before,
                 "printer-darkness-configured after the refused level")
    pages.screenshot("printing-defaults-refused")

    pages.select("kestrel-print-mode").select_by_visible_text("Graphics, fine")
    pages.select("print-darkness").select_by_visible_text("6")
    checks.equal(pages.submit(), "Changes saved.", "printing defaults saved")
    checks.equal(pages.select("kestrel-print-mode").first_selected_option.text, "Graphics, fine",
                 "print mode after saving")
    checks.equal(pages.select("print-darkness").first_selected_option.text, "6",
                 "darkness after saving")


def media_size(attrs, name):
    size = attrs.get(name, [{}])[0].get("media-size", [{}])[0]
    return size.get("x-dimension", [0])[0], size.get("y-dimension", [0])[0]


def check_media(app, pages, checks, labels):
    """The sizes by their labels, the tracking named, no choice of one media
    type, the custom size's limits in its own unit, and a size outside them
    refused with a sentence."""
    pages.open("/%s/media" % PRINTER)
    checks.expect(labels["/media"] in pages.text(), "the media page's help")
    for option in pages.select("ready0-size").options:
        value = option.get_attribute("value")
        if value != "custom":
            checks.equal(option.text, labels.get("media." + value, "(none)"), "label of " + value)
    checks.equal(len(pages.browser.find_elements(By.CSS_SELECTOR, "select[name=ready0-type]")), 0,
                 "choices of the one media type")
    tracking = pages.browser.find_element(By.NAME, "ready0-tracking")
    checks.expect("Media Tracking" in tracking.find_element(By.XPATH, "..").text,
                  "the tracking choice is named")

    pages.select("ready0-size").select_by_visible_text("Custom Size")
    width = pages.browser.find_element(By.NAME, "ready0-custom-width")
    length = pages.browser.find_element(By.NAME, "ready0-custom-length")

    def limits():
        return [(f.get_attribute("min"), f.get_attribute("max")) for f in (width, length)]
    checks.equal(limits(), [("25.40", "80.00"), ("12.70", "2000.00")], "custom size limits in mm")
    pages.browser.find_element(By.CSS_SELECTOR, "label[for=ready0-custom-units-in]").click()
    checks.equal(limits(), [("1", "3.14"), ("0.5", "78.74")], "custom size limits in inches")
    pages.browser.find_element(By.CSS_SELECTOR, "label[for=ready0-custom-units-mm]").click()
    checks.equal(limits(), [("25.4", "80"), ("12.7", "2000")], "custom size limits in mm again")

    before = app.printer_attributes(PRINTER)
    pages.type_into("ready0-custom-width", "20")
    pages.type_into("ready0-custom-length", "10")
    banner = pages.submit(validate=False)
    checks.equal(banner, "A custom size of 20 x 10 mm is not one this printer takes: it must be "
                 "25.4 to 80 mm wide and 12.7 to 2000 mm long. Nothing was saved.",
                 "a custom size of 20 x 10 mm")
    after = app.printer_attributes(PRINTER)
    for name in ("media-col-ready", "media-col-default"):
        checks.equal(media_size(after, name), media_size(before, name), name + " after 20 x 10 mm")
    pages.screenshot("media-refused")

    pages.select("ready0-size").select_by_visible_text("Custom Size")
    pages.type_into("ready0-custom-width", "58")
    pages.type_into("ready0-custom-length", "100")
    checks.equal(pages.submit(), "Changes saved.", "a custom size of 58 x 100 mm")
    after = app.printer_attributes(PRINTER)
    for name in ("media-col-ready", "media-col-default"):
        checks.equal(media_size(after, name), (5800, 10000), name + " after 58 x 100 mm")

    pages.select("ready0-size").select_by_visible_text("Label 50 x 30 mm")
    pages.select("ready0-tracking").select_by_value("gap")
    checks.equal(pages.submit(), "Changes saved.", "ready media saved")
    checks.equal(pages.select("ready0-size").first_selected_option.text, "Label 50 x 30 mm",
                 "ready media after saving")
    pages.screenshot("media")

    # The printing defaults page names what is loaded, without a media type.
    pages.open("/%s/printing" % PRINTER)
    paper = [heading for _, heading, _, _ in form_rows(pages)]
    checks.expect("Paper loaded:" in paper, "the printing defaults name the paper loaded")
    checks.expect("Label 50 x 30 mm, labels with gaps" in pages.text(),
                  "the paper loaded, on the printing defaults page")


def check_supplies(pages, checks):
    """An unknown level is said to be unknown, not drawn as an empty bar."""
    pages.open("/%s/supplies" % PRINTER)
    rows = {tr.find_element(By.TAG_NAME, "th").text: tr for tr in
            pages.browser.find_elements(By.CSS_SELECTOR, "table.meter tbody tr")}
    roll = rows.get("Paper Roll")
    if checks.expect(roll is not None, "the supplies page lists the paper roll: %r" % list(rows)):
        checks.equal(roll.find_element(By.TAG_NAME, "td").text,
                     "Level unknown: the printer does not report it.", "the paper roll's level")
        checks.equal(len(roll.find_elements(By.CSS_SELECTOR, "span.bar")), 0,
                     "bars drawn for the paper roll")
    pages.screenshot("supplies")


def check_jobs_page(pages, checks, labels, job_names):
    pages.open("/%s/jobs" % PRINTER)
    checks.expect(labels["/jobs"] in pages.text(), "the jobs page's help")
    rows = [tr.text for tr in pages.browser.find_elements(By.CSS_SELECTOR, "table.list tbody tr")]
    for name in job_names:
        checks.expect(any(name in row for row in rows), "jobs page lists %s: %r" % (name, rows))
    pages.screenshot("jobs")


def add_printer(pages, name, connection, fields, validate=True):
    """Fills the Add Printer form; the banner it answers with ("" once the
    printer is made and the browser is on its page)."""
    pages.open("/addprinter")
    pages.type_into("printer_name", name)
    pages.select("connection").select_by_value(connection)
    for field, text in fields.items():
        pages.type_into(field, text)
    return pages.submit(validate)


def check_add_printer(app, pages, checks, closed_port, folder):
    """Add Printer without avahi-daemon: a network printer by address and
    port, files in a folder; a port out of range refused with a sentence."""
    pages.open("/addprinter")
    text = pages.text()
    checks.expect("QRVN TK51" in text, "Add Printer names the driver")
    checks.equal(pages.browser.find_element(By.NAME, "port").get_attribute("value"), "9100",
                 "Add Printer's port")
    for field in ("printer_name", "connection", "hostname", "port"):
        checks.expect(pages.row_help(field) != "", "Add Printer: no help under %s" % field)
    checks.equal([o.get_attribute("value") for o in pages.select("connection").options
                  if o.get_attribute("value") in ("network", "folder")], ["network", "folder"],
                 "Add Printer's connections")
    pages.select("connection").select_by_value("folder")
    checks.expect(pages.browser.find_element(By.NAME, "folder").is_displayed()
                  and not pages.browser.find_element(By.NAME, "hostname").is_displayed(),
                  "the folder's field shown for files in a folder, not the address")
    pages.select("connection").select_by_value("network")
    pages.screenshot("add-printer")

    banner = add_printer(pages, "net", "network", {"hostname": "127.0.0.1", "port": "70000"},
                         validate=False)
    checks.equal(banner, "Enter the printer's network address (an IP address or a host name) "
                 "and its port (1 to 65535; usually 9100).", "a port of 70000")
    checks.equal(pages.browser.find_element(By.NAME, "printer_name").get_attribute("value"), "net",
                 "the name kept after a refusal")
    pages.screenshot("add-printer-refused")

    checks.equal(add_printer(pages, "net", "network",
                             {"hostname": "127.0.0.1", "port": str(closed_port)}), "",
                 "adding a network printer")
    uri = "socket://127.0.0.1:%d" % closed_port
    checks.expect("Network printer: " + uri in pages.text(),
                  "the new printer's page names its address %s:\n%s" % (uri, pages.text()))

    checks.equal(add_printer(pages, "files", "folder", {"folder": folder}), "",
                 "adding files in a folder")
    checks.expect("Printing to a file: file://" + folder in pages.text(),
                  "the folder printer's page names its folder:\n" + pages.text())


def check_stopped_reason(app, pages, checks, stream, closed_port):
    """A printer whose address does not answer says so where it is stopped:
    its page and the list of printers. (The job is a printer stream, which
    PAPPL spools before it prints; a raster job would hold its request until
    the printer answers.)"""
    status, ipp_status, job_id = app.print_job("net", "unreachable", stream,
                                               document_format="application/vnd.qrvn-tk51")
    checks.equal((status, ipp_status), (200, ipp.OK), "Print-Job to the unreachable printer")
    app.wait_for_printer_state("net", ipp.PRINTER_STOPPED)
    reason = ("The printer cannot be reached at socket://127.0.0.1:%d. Check that it is switched "
              "on and connected; the jobs wait and it is tried again every 5 seconds."
              % closed_port)
    for path, shot in (("/", "home-unreachable"), ("/net/", "printer-unreachable")):
        pages.open(path)
        checks.expect("Stopped" in pages.text() and reason in pages.text(),
                      "%s says why the printer is stopped:\n%s" % (path, pages.text()))
        pages.screenshot(shot)
    if job_id:
        app.cancel_job("net", job_id)
        checks.equal(app.wait_for_job("net", job_id)["job-state"][0], ipp.JOB_CANCELED,
                     "the job to the unreachable printer, cancelled")


def check_delete_page(app, pages, checks):
    """The Delete page says what deleting does, offers the way back, and
    deletes."""
    pages.open("/net/delete")
    text = pages.text()
    checks.expect("Delete the printer net?" in text and "This cannot be undone." in text,
                  "the Delete page says what it does:\n" + text)
    back = pages.browser.find_element(By.LINK_TEXT, "Keep the Printer")
    checks.expect(back.get_attribute("href").endswith("/net/"), "Keep the Printer leads back")
    pages.screenshot("delete")
    pages.submit()
    checks.expect(pages.browser.current_url == app.url("/"), "after deleting: the printers' list")
    status, response = app.client.printer_request("/ipp/print/net", ipp.GET_PRINTER_ATTRIBUTES)
    checks.expect(status != 200 or response.status != ipp.OK, "the deleted printer answers")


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
        labels = read_labels(args.strings)
        check_printer_page(pages, checks, labels, "file://" + app.device_dir(PRINTER))
        check_printing_defaults(app, pages, checks, labels)
        check_other_language(app, checks, labels)
        after = print_and_compare(app, tools, checks, receipt, "after-defaults",
                                  "PrintMode=2 Darkness=6")
        if before and after:
            checks.equal(tools.prologue(before)[1], 1, "darkness before the change")
            checks.equal(tools.prologue(after)[1], 6, "darkness after the change")
            checks.expect(tools.summary(before)["dots"] != tools.summary(after)["dots"],
                          "the print mode changed the dots")

        check_media(app, pages, checks, labels)
        labelled = print_and_compare(app, tools, checks, label, "on-labels",
                                     "PrintMode=2 Darkness=6 PageSize=Custom.50x30mm MediaType=1")
        if labelled:
            checks.equal(tools.prologue(labelled), (1, 6), "media type and darkness on labels")
        attrs = app.printer_attributes(PRINTER)
        checks.equal(media_size(attrs, "media-col-ready"), (5000, 3000), "media-col-ready size")
        checks.equal(attrs.get("media-col-ready", [{}])[0].get("media-tracking", [""])[0], "gap",
                     "media-col-ready tracking")

        check_supplies(pages, checks)
        check_jobs_page(pages, checks, labels, ["before", "after-defaults", "on-labels"])

        # A port nothing listens on: connections to it are refused at once.
        closed_port = app_harness.free_port()
        folder = os.path.join(workdir.path, "folder")
        os.makedirs(folder)
        check_add_printer(app, pages, checks, closed_port, folder)
        with open(receipt, "rb") as f:
            raster = f.read()
        status, ipp_status, job_id = app.print_job("files", "to-folder", raster)
        if checks.expect(job_id > 0, "Print-Job to the folder printer: %s %s" % (status, ipp_status)):
            checks.equal(app.wait_for_job("files", job_id)["job-state"][0], ipp.JOB_COMPLETED,
                         "the job to the folder printer")
            checks.expect(os.path.getsize(os.path.join(folder, "to-folder.prn")) > 0,
                          "the folder printer's file")
        if before:
            with open(before, "rb") as f:
                check_stopped_reason(app, pages, checks, f.read(), closed_port)
        check_delete_page(app, pages, checks)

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
