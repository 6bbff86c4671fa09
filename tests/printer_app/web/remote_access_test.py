"""Who may change the printer application's settings from where: in a
private network namespace of its own, whose loopback device also carries an
address outside 127.0.0.0/8, the application takes changes from 127.0.0.1,
refuses them (IPP Set-Printer-Attributes and the web forms) from the other
address, and prints from both; with an authentication service set, PAPPL
sends a change or a job from the other address to TLS, and one from 127.0.0.1
must authenticate. Skipped, saying why, where no namespace can be made."""

import argparse
import html
import os
import re
import subprocess
import sys
import traceback
import urllib.parse

import app_harness
import ipp_client as ipp
import kestrel_tools

SKIP = 77
PRINTER = "tk51"
# An address for documentation (RFC 5737): outside 127.0.0.0/8, so the
# application takes a client from it for a remote one.
REMOTE = "192.0.2.1"
LOCAL = "127.0.0.1"


def in_namespace_command():
    """The unshare command that runs a program in a network namespace of its
    own: as root directly, else inside a user namespace of the user's."""
    if os.geteuid() == 0:
        return ["unshare", "--net", "--"]
    return ["unshare", "--user", "--map-root-user", "--net", "--"]


def enter_namespace(argv):
    """Runs this script again inside a new network namespace; its status, or
    SKIP when no namespace can be made here."""
    unshare = in_namespace_command()
    try:
        probe = subprocess.run(unshare + ["true"], capture_output=True, timeout=30)
    except OSError as error:
        print("SKIP: network namespaces cannot be made here:", error)
        return SKIP
    if probe.returncode != 0:
        print("SKIP: network namespaces cannot be made here (%s): %s"
              % (" ".join(unshare[:-1]), probe.stderr.decode(errors="replace").strip()))
        return SKIP
    return subprocess.run(unshare + [sys.executable, "-B", os.path.abspath(__file__), "--inside"]
                          + argv).returncode


class Checks:
    def __init__(self):
        self.failures = 0

    def equal(self, got, want, what):
        if got != want:
            self.failures += 1
            print("FAIL: %s: got %r, wanted %r" % (what, got, want))
        else:
            print("ok: %s: %r" % (what, got))


def http_request(host, port, source, method, path, body=None, headers=None):
    """(status, body text) of one HTTP request made from `source`."""
    client = ipp.Client(host, port, source=source)
    conn = client.connection()
    try:
        conn.request(method, path, body, headers or {})
        answer = conn.getresponse()
        return answer.status, answer.read().decode(errors="replace")
    finally:
        conn.close()


def post_printing_form(app, source, values):
    """Gets the printing defaults page from `source` and posts its form back
    with `values` changed; (status of the GET, status of the POST, page)."""
    path = "/%s/printing" % PRINTER
    status, page = http_request(app.host if source == LOCAL else REMOTE, app.port, source, "GET", path)
    session = re.search(r'name="session" value="([^"]*)"', page)
    form = dict(values, session=html.unescape(session.group(1)) if session else "")
    status_post, page = http_request(
        app.host if source == LOCAL else REMOTE, app.port, source, "POST", path,
        urllib.parse.urlencode(form), {"Content-Type": "application/x-www-form-urlencoded"})
    return status, status_post, page


def set_print_mode(app, client, mode):
    """Set-Printer-Attributes of the default print mode; (HTTP status, IPP
    status)."""
    status, response = client.printer_request(
        app.printer_path(PRINTER), ipp.SET_PRINTER_ATTRIBUTES,
        groups=[(ipp.PRINTER, [("kestrel-print-mode-default", ipp.KEYWORD, mode)])])
    return status, response.status if response else None


def print_from(app, tools, client, job_name, raster, checks):
    status, ipp_status, job_id = app.print_job(PRINTER, job_name, raster, client=client)
    checks.equal((status, ipp_status), (200, ipp.OK), "Print-Job from %s" % client.source)
    if job_id:
        job = app.wait_for_job(PRINTER, job_id, client=client)
        checks.equal(job["job-state"][0], ipp.JOB_COMPLETED, "job from %s" % client.source)
        path = os.path.join(app.dir, job_name + ".prn")
        with open(path, "wb") as f:
            f.write(app.device_output(PRINTER, job_name))
        checks.equal(tools.summary(path)["rows"], 160, "rows printed for %s" % client.source)


def without_auth_service(args, tools, workdir, raster, checks):
    app = app_harness.PrinterApp(args.app, args.ppd, os.path.join(workdir, "open"), listen="*")
    try:
        app.add_printer(PRINTER)
        local = ipp.Client(LOCAL, app.port, source=LOCAL)
        remote = ipp.Client(REMOTE, app.port, source=REMOTE)

        checks.equal(set_print_mode(app, local, "graphics-fine"), (200, ipp.OK),
                     "Set-Printer-Attributes from 127.0.0.1")
        checks.equal(set_print_mode(app, remote, "graphics-clustered")[0], 403,
                     "HTTP status of Set-Printer-Attributes from 192.0.2.1")
        checks.equal(app.printer_attributes(PRINTER, client=remote).get("kestrel-print-mode-default"),
                     ["graphics-fine"], "kestrel-print-mode-default, read from 192.0.2.1")

        before = app.printer_attributes(PRINTER)
        get, post, _ = post_printing_form(app, REMOTE, {"kestrel-print-mode": "photo",
                                                        "print-darkness": "8"})
        checks.equal(post, 403, "web form POST from 192.0.2.1")
        after = app.printer_attributes(PRINTER)
        for name in ("kestrel-print-mode-default", "printer-darkness-configured"):
            checks.equal(after.get(name), before.get(name), name + " after the remote POST")

        # Every page that changes settings: refused from 192.0.2.1, shown on
        # 127.0.0.1; the printer's status page is shown to both.
        for path in ["/%s/%s" % (PRINTER, p) for p in
                     ("printing", "media", "jobs", "config", "cancelall", "delete")] + \
                ["/addprinter", "/config", "/security", "/logs", "/logfile.txt"]:
            remote_status = http_request(REMOTE, app.port, REMOTE, "GET", path)[0]
            local_status = http_request(LOCAL, app.port, LOCAL, "GET", path)[0]
            # The log file comes as a range of its bytes.
            if path == "/logfile.txt" and local_status == 206:
                local_status = 200
            checks.equal((remote_status, local_status), (403, 200),
                         "GET %s from 192.0.2.1 and 127.0.0.1" % path)
        checks.equal(app.process.poll(), None, "the application runs after every page")
        for source in (REMOTE, LOCAL):
            checks.equal(http_request(source, app.port, source, "GET", "/%s/" % PRINTER)[0], 200,
                         "the printer's status page for %s" % source)
        status, _ = http_request(REMOTE, app.port, REMOTE, "POST", "/%s/" % PRINTER,
                                 "action=pause-printer&session=x",
                                 {"Content-Type": "application/x-www-form-urlencoded"})
        checks.equal(status, 403, "pausing the printer from 192.0.2.1")

        get, post, page = post_printing_form(app, LOCAL, {"kestrel-print-mode": "photo",
                                                          "print-darkness": "8"})
        checks.equal((get, post, "Changes saved." in page), (200, 200, True),
                     "web form GET, POST and banner from 127.0.0.1")
        after = app.printer_attributes(PRINTER)
        checks.equal(after.get("kestrel-print-mode-default"), ["photo"],
                     "kestrel-print-mode-default after the local POST")
        checks.equal(after.get("printer-darkness-configured"), [100],
                     "printer-darkness-configured after the local POST of level 8")

        print_from(app, tools, remote, "from-remote", raster, checks)
        print_from(app, tools, local, "from-local", raster, checks)
        checks.equal("Accepted connection from '%s'" % REMOTE in app.log(), True,
                     "the application saw a client at %s" % REMOTE)
    finally:
        # A fault the sanitizers find in the application ends it with another status.
        checks.equal(app.stop(), 0, "the application's exit status")


def with_auth_service(args, tools, workdir, raster, checks):
    app = app_harness.PrinterApp(args.app, args.ppd, os.path.join(workdir, "pam"), listen="*",
                                 options=["auth-service=login"])
    try:
        app.add_printer_locally(PRINTER)
        local = ipp.Client(LOCAL, app.port, source=LOCAL)
        remote = ipp.Client(REMOTE, app.port, source=REMOTE)
        checks.equal(set_print_mode(app, remote, "photo")[0], 426,
                     "HTTP status of Set-Printer-Attributes from 192.0.2.1 without TLS")
        checks.equal(set_print_mode(app, local, "photo")[0], 401,
                     "HTTP status of Set-Printer-Attributes from 127.0.0.1 without credentials")
        for source in (LOCAL, REMOTE):
            host = LOCAL if source == LOCAL else REMOTE
            # PAPPL sends a browser from another machine to https.
            checks.equal(http_request(host, app.port, source, "GET", "/%s/printing" % PRINTER)[0],
                         401 if source == LOCAL else 301,
                         "GET of the printing defaults page from %s without credentials" % source)
            status, _ = http_request(host, app.port, source, "POST", "/%s/" % PRINTER,
                                     "action=pause-printer&session=x",
                                     {"Content-Type": "application/x-www-form-urlencoded"})
            checks.equal(status, 401 if source == LOCAL else 426,
                         "pausing the printer from %s without credentials" % source)
        # PAPPL then authenticates print jobs too, over TLS from other machines.
        status, _, _ = app.print_job(PRINTER, "pam-from-remote", raster, client=remote)
        checks.equal(status, 426, "HTTP status of Print-Job from 192.0.2.1 without TLS")
        status, _, _ = app.print_job(PRINTER, "pam-from-local", raster, client=local)
        checks.equal(status, 401, "HTTP status of Print-Job from 127.0.0.1 without credentials")
    finally:
        # A fault the sanitizers find in the application ends it with another status.
        checks.equal(app.stop(), 0, "the application's exit status")


def inside(args):
    for command in (["ip", "link", "set", "lo", "up"],
                    ["ip", "address", "add", REMOTE + "/32", "dev", "lo"]):
        subprocess.run(command, check=True, timeout=30)
    checks = Checks()
    tools = kestrel_tools.Tools(args)
    workdir = app_harness.TestDir("kestrel-remote")
    try:
        raster_path = os.path.join(workdir.path, "label.pwg")
        raster = tools.pwg_sample(raster_path, 320, 160)
        without_auth_service(args, tools, workdir.path, raster, checks)
        with_auth_service(args, tools, workdir.path, raster, checks)
    except Exception:
        checks.failures += 1
        print(traceback.format_exc())
    finally:
        workdir.close()
    if checks.failures:
        print("%d checks failed" % checks.failures)
        return 1
    print("remote access checks passed")
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    kestrel_tools.add_tool_arguments(parser)
    parser.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.inside:
        return inside(args)
    return enter_namespace([a for a in sys.argv[1:]])


if __name__ == "__main__":
    sys.exit(main())
