"""The project's own programs as the printer application's tests use them:
test rasters from kestrel-rastergen, the filter's stream for the same raster
and options, and kestrel-preview's listing of a stream."""

import os
import re
import subprocess


class Tools:
    def __init__(self, args):
        self.filter = args.filter
        self.rastergen = args.rastergen
        self.preview = args.preview
        self.ppd = args.ppd

    def pwg_sample(self, path, width, height):
        """A sample receipt of width x height dots as 8-bit grey PWG raster."""
        subprocess.run([self.rastergen, "--pwg", "--sample", "%dx%d" % (width, height), path],
                       check=True, capture_output=True, timeout=60)
        with open(path, "rb") as f:
            return f.read()

    def filter_stream(self, raster_path, options):
        """What kestrelfilter writes for the raster with these job options and
        the shipped PPD."""
        result = subprocess.run(["tk51", "1", "kestrel-test", "web", "1", options, raster_path],
                                executable=self.filter, capture_output=True, timeout=120,
                                env=dict(os.environ, PPD=self.ppd))
        if result.returncode != 0:
            raise RuntimeError("kestrelfilter %r: status %d: %s" % (
                options, result.returncode, result.stderr.decode(errors="replace")))
        return result.stdout

    def listing(self, stream_path):
        """kestrel-preview's listing; fails on a stream it cannot decode."""
        result = subprocess.run([self.preview, stream_path], capture_output=True, timeout=60)
        if result.returncode != 0:
            raise RuntimeError("kestrel-preview %s: status %d: %s" % (
                stream_path, result.returncode, result.stderr.decode(errors="replace")))
        return result.stdout.decode()

    def prologue(self, stream_path):
        """(mediaType, darkness) from the listing's document prologue."""
        match = re.search(r"document prologue +media code .* = mediaType (\d+).*darkness [0-9A-F]+ \((\d+)\)",
                          self.listing(stream_path))
        if not match:
            raise RuntimeError("no document prologue in the listing of " + stream_path)
        return int(match.group(1)), int(match.group(2))

    def summary(self, stream_path):
        """The listing's closing counts as a dict."""
        line = self.listing(stream_path).strip().splitlines()[-1]
        return {k: int(v) for k, v in re.findall(r"([a-z-]+)=(\d+)", line)}


def add_tool_arguments(parser):
    for name in ("app", "ppd", "filter", "rastergen", "preview"):
        parser.add_argument("--" + name, required=True)
