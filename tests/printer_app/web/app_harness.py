"""The printer application as a test's own server: state, spool, log and
local socket in a temporary directory of the test's, a free port, a bounded
wait for its first answer, SIGTERM to stop it, nothing left behind."""

import ctypes
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time

import ipp_client as ipp

START_TIMEOUT = 20  # seconds until the first IPP answer
STOP_TIMEOUT = 15  # seconds from SIGTERM to exit
JOB_TIMEOUT = 60
_PR_SET_PDEATHSIG = 1


def _end_with_parent():
    """In the child: SIGTERM when the test's process ends, however it ends."""
    ctypes.CDLL(None, use_errno=True).prctl(_PR_SET_PDEATHSIG, signal.SIGTERM)


def free_port(address="127.0.0.1"):
    """A TCP port on `address` that nothing listens on just now."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind((address, 0))
        return s.getsockname()[1]


class TestDir:
    """A temporary directory, removed at close unless KESTREL_KEEP_TEST_FILES
    is set (then its path is printed)."""

    def __init__(self, prefix):
        self.path = tempfile.mkdtemp(prefix=prefix + "-")

    def close(self):
        if os.environ.get("KESTREL_KEEP_TEST_FILES"):
            print("kept test files in", self.path)
        else:
            shutil.rmtree(self.path, ignore_errors=True)


class PrinterApp:
    """`kestrel-printer-app server` on `listen` (an address, or "*" for all)
    and a free port, with its files under `workdir`."""

    def __init__(self, binary, ppd, workdir, listen="127.0.0.1", port=None, options=()):
        self.binary = binary
        self.dir = workdir
        self.port = port or free_port("127.0.0.1" if listen == "*" else listen)
        self.host = "127.0.0.1" if listen == "*" else listen
        os.makedirs(os.path.join(self.dir, "spool"), exist_ok=True)
        # PAPPL puts the local socket under $SNAP_COMMON when set (as root;
        # else in /run, where it would meet another test's server) and in
        # $TMPDIR for other users: both are a directory of the server's.
        self.socket_dir = os.path.join(self.dir, "sock")
        os.makedirs(self.socket_dir, exist_ok=True)
        # libcups keeps a plain user's TLS files under $HOME/.cups.
        self.env = dict(os.environ, SNAP_COMMON=self.socket_dir, TMPDIR=self.socket_dir,
                        HOME=self.dir)
        self.log_path = os.path.join(self.dir, "app.log")
        args = [binary, "server"]
        for option in ["server-port=%d" % self.port,
                       "listen-hostname=%s" % listen,
                       "server-hostname=127.0.0.1",
                       "spool-directory=" + os.path.join(self.dir, "spool"),
                       "log-file=" + self.log_path,
                       "log-level=debug",
                       "state-file=" + os.path.join(self.dir, "app.state"),
                       "ppd-file=" + ppd] + list(options):
            args += ["-o", option]
        self.output = open(os.path.join(self.dir, "app.out"), "ab")
        self.started = time.monotonic()
        self.process = subprocess.Popen(args, stdout=self.output, stderr=subprocess.STDOUT,
                                        env=self.env, start_new_session=True,
                                        preexec_fn=_end_with_parent)
        self.client = ipp.Client(self.host, self.port)
        self.time_to_answer = self._wait_until_answering()

    def _wait_until_answering(self):
        deadline = self.started + START_TIMEOUT
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise RuntimeError("the printer application ended with status %d:\n%s"
                                   % (self.process.returncode, self.log()))
            try:
                status, response = self.client.system_request(ipp.GET_SYSTEM_ATTRIBUTES)
                if status == 200 and response is not None:
                    return time.monotonic() - self.started
            except OSError:
                pass
            time.sleep(0.05)
        self.stop()
        raise RuntimeError("the printer application did not answer within %d s:\n%s"
                           % (START_TIMEOUT, self.log()))

    def stop(self):
        """SIGTERM, then SIGKILL when it has not ended in time; the exit status."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(STOP_TIMEOUT)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
                raise RuntimeError("the printer application did not stop on SIGTERM")
        self.output.close()
        return self.process.returncode

    def log(self):
        text = ""
        for name in ("app.out", "app.log"):
            try:
                with open(os.path.join(self.dir, name), errors="replace") as f:
                    text += f.read()
            except OSError:
                pass
        return text

    def url(self, path=""):
        return "http://%s:%d%s" % (self.host, self.port, path)

    def device_dir(self, printer):
        return os.path.join(self.dir, "dev-" + printer)

    def add_printer(self, printer, driver="kestrel_tk51"):
        """A printer whose device is a directory of its own, where each job
        writes <job-name>.prn."""
        os.makedirs(self.device_dir(printer), exist_ok=True)
        status, response = self.client.system_request(
            ipp.CREATE_PRINTER,
            extra=[("printer-service-type", ipp.KEYWORD, "print"),
                   ("smi55357-driver", ipp.KEYWORD, driver),
                   ("smi55357-device-uri", ipp.URI, "file://" + self.device_dir(printer))],
            groups=[(ipp.PRINTER, [("printer-name", ipp.NAME, printer)])])
        if status != 200 or response.status != ipp.OK:
            raise RuntimeError("Create-Printer %s: HTTP %d, IPP %s\n%s" % (
                printer, status, response and hex(response.status), self.log()))

    def command(self, *args):
        """Runs a client sub-command of the application against this server
        (through its local socket); (exit status, output)."""
        result = subprocess.run([self.binary] + list(args), capture_output=True, timeout=60,
                                env=self.env)
        return result.returncode, (result.stdout + result.stderr).decode(errors="replace")

    def add_printer_locally(self, printer, driver="kestrel_tk51"):
        """add_printer through the local socket, which PAPPL always trusts."""
        os.makedirs(self.device_dir(printer), exist_ok=True)
        status, output = self.command("add", "-d", printer, "-m", driver,
                                      "-v", "file://" + self.device_dir(printer))
        if status != 0:
            raise RuntimeError("add %s: status %d: %s" % (printer, status, output))

    def printer_path(self, printer):
        return "/ipp/print/" + printer

    def print_job(self, printer, job_name, document, client=None,
                  document_format="image/pwg-raster", job_attributes=()):
        """Print-Job; (HTTP status, IPP status, job id)."""
        client = client or self.client
        status, response = client.printer_request(
            self.printer_path(printer), ipp.PRINT_JOB,
            extra=[("job-name", ipp.NAME, job_name),
                   ("document-format", ipp.MIME_TYPE, document_format)],
            groups=[(ipp.JOB, list(job_attributes))] if job_attributes else [],
            document=document)
        if status != 200:
            return status, None, 0
        return status, response.status, response.first(ipp.JOB, "job-id", 0)

    def wait_for_job(self, printer, job_id, client=None):
        """The job's attributes once it has ended."""
        client = client or self.client
        deadline = time.monotonic() + JOB_TIMEOUT
        while time.monotonic() < deadline:
            status, response = client.printer_request(
                self.printer_path(printer), ipp.GET_JOB_ATTRIBUTES,
                extra=[("job-id", ipp.INTEGER, job_id)])
            if status == 200 and response.first(ipp.JOB, "job-state") in ipp.JOB_ENDED:
                return response.group(ipp.JOB)
            time.sleep(0.1)
        raise RuntimeError("job %d did not end within %d s:\n%s"
                           % (job_id, JOB_TIMEOUT, self.log()))

    def cancel_job(self, printer, job_id, client=None):
        """Cancel-Job; the IPP status."""
        client = client or self.client
        status, response = client.printer_request(
            self.printer_path(printer), ipp.CANCEL_JOB, extra=[("job-id", ipp.INTEGER, job_id)])
        if status != 200:
            raise RuntimeError("Cancel-Job %d: HTTP %d" % (job_id, status))
        return response.status

    def wait_for_printer_state(self, printer, state, client=None):
        """The printer's attributes once its printer-state is `state`."""
        deadline = time.monotonic() + JOB_TIMEOUT
        while time.monotonic() < deadline:
            attrs = self.printer_attributes(printer, client)
            if attrs.get("printer-state", [0])[0] == state:
                return attrs
            time.sleep(0.1)
        raise RuntimeError("printer %s did not reach state %d within %d s:\n%s"
                           % (printer, state, JOB_TIMEOUT, self.log()))

    def device_output(self, printer, job_name):
        with open(os.path.join(self.device_dir(printer), job_name + ".prn"), "rb") as f:
            return f.read()

    def printer_attributes(self, printer, client=None):
        client = client or self.client
        status, response = client.printer_request(
            self.printer_path(printer), ipp.GET_PRINTER_ATTRIBUTES,
            extra=[("requested-attributes", ipp.KEYWORD, "all")])
        if status != 200 or response.status != ipp.OK:
            raise RuntimeError("Get-Printer-Attributes: HTTP %d" % status)
        return response.group(ipp.PRINTER)

