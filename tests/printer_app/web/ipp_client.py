"""A small IPP/1.1-2.0 client for the printer application's tests: encodes
requests, decodes responses (collections too) and sends them over HTTP from a
chosen local address, which libcups's tools cannot do."""

import http.client
import struct

# Value tags.
INTEGER = 0x21
BOOLEAN = 0x22
ENUM = 0x23
OCTET_STRING = 0x30
DATE_TIME = 0x31
RESOLUTION = 0x32
RANGE = 0x33
BEGIN_COLLECTION = 0x34
END_COLLECTION = 0x37
TEXT = 0x41
NAME = 0x42
KEYWORD = 0x44
URI = 0x45
CHARSET = 0x47
LANGUAGE = 0x48
MIME_TYPE = 0x49
MEMBER_NAME = 0x4A

# Group tags.
OPERATION = 0x01
JOB = 0x02
END = 0x03
PRINTER = 0x04

# Operations.
PRINT_JOB = 0x0002
CANCEL_JOB = 0x0008
GET_JOB_ATTRIBUTES = 0x0009
GET_JOBS = 0x000A
GET_PRINTER_ATTRIBUTES = 0x000B
SET_PRINTER_ATTRIBUTES = 0x0013
CREATE_PRINTER = 0x004C
GET_SYSTEM_ATTRIBUTES = 0x005B

OK = 0x0000
PRINTER_STOPPED = 5
JOB_CANCELED = 7
JOB_COMPLETED = 9
JOB_ENDED = (7, 8, 9)  # canceled, aborted, completed

_STRING_TAGS = (TEXT, NAME, KEYWORD, URI, CHARSET, LANGUAGE, MIME_TYPE, 0x46)


class Collection(dict):
    """A collection value: member name to list of values."""


def _encode_value(tag, value):
    if tag in (INTEGER, ENUM):
        return struct.pack(">i", value)
    if tag == BOOLEAN:
        return b"\x01" if value else b"\x00"
    if tag == RANGE:
        return struct.pack(">ii", *value)
    if tag == RESOLUTION:
        return struct.pack(">iib", *value)
    return value.encode() if isinstance(value, str) else bytes(value)


def _encode_attribute(name, tag, values):
    out = bytearray()
    if not isinstance(values, list):
        values = [values]
    for i, value in enumerate(values):
        key = name.encode() if i == 0 else b""
        if tag == BEGIN_COLLECTION:
            out += struct.pack(">BH", BEGIN_COLLECTION, len(key)) + key + b"\x00\x00"
            for member, (member_tag, member_values) in value.items():
                out += struct.pack(">BH", MEMBER_NAME, 0) + struct.pack(">H", len(member))
                out += member.encode()
                out += _encode_attribute("", member_tag, member_values)
            out += struct.pack(">BHH", END_COLLECTION, 0, 0)
        else:
            data = _encode_value(tag, value)
            out += struct.pack(">BH", tag, len(key)) + key + struct.pack(">H", len(data)) + data
    return bytes(out)


def encode_request(operation, request_id, groups):
    """groups: list of (group tag, [(name, value tag, value or [values])])."""
    out = bytearray(struct.pack(">BBHI", 2, 0, operation, request_id))
    for group, attributes in groups:
        out.append(group)
        for name, tag, values in attributes:
            out += _encode_attribute(name, tag, values)
    out.append(END)
    return bytes(out)


class Response:
    def __init__(self, status, groups):
        self.status = status
        self.groups = groups  # list of (group tag, {name: [values]})

    def group(self, tag):
        """The first group with this tag, as a dict (empty when none)."""
        for group, attributes in self.groups:
            if group == tag:
                return attributes
        return {}

    def first(self, tag, name, default=None):
        values = self.group(tag).get(name)
        return values[0] if values else default


def _decode_value(tag, data):
    if tag in (INTEGER, ENUM):
        return struct.unpack(">i", data)[0]
    if tag == BOOLEAN:
        return data != b"\x00"
    if tag == RANGE:
        return struct.unpack(">ii", data)
    if tag == RESOLUTION:
        return struct.unpack(">iib", data)
    if tag in _STRING_TAGS:
        return data.decode("utf-8", "replace")
    return bytes(data)


def decode_response(body):
    if len(body) < 8:
        raise ValueError("IPP response of %d bytes" % len(body))
    status = struct.unpack(">H", body[2:4])[0]
    pos = 8
    groups = []
    # Nested collections being filled: (collection, member name).
    stack = []
    current = None
    last_name = None

    def take(count):
        nonlocal pos
        if pos + count > len(body):
            raise ValueError("IPP response cut short at byte %d" % pos)
        chunk = body[pos:pos + count]
        pos += count
        return chunk

    while True:
        tag = take(1)[0]
        if tag == END:
            break
        if tag < 0x10:
            current = {}
            groups.append((tag, current))
            continue
        name = take(struct.unpack(">H", take(2))[0]).decode()
        data = take(struct.unpack(">H", take(2))[0])
        target = stack[-1][0] if stack else current
        if tag == MEMBER_NAME:
            stack[-1] = (stack[-1][0], data.decode())
            continue
        if stack:
            name = stack[-1][1]
        elif name:
            last_name = name
        else:
            name = last_name
        if tag == END_COLLECTION:
            stack.pop()
            continue
        if tag == BEGIN_COLLECTION:
            value = Collection()
            target.setdefault(name, []).append(value)
            stack.append((value, None))
            continue
        target.setdefault(name, []).append(_decode_value(tag, data))
    return Response(status, groups)


class Client:
    """IPP over HTTP to host:port, every connection made from `source`
    (an IPv4 address of this machine) when given."""

    def __init__(self, host, port, source=None, timeout=30):
        self.host = host
        self.port = port
        self.source = source
        self.timeout = timeout
        self._request_id = 0

    def connection(self):
        return http.client.HTTPConnection(
            self.host, self.port, timeout=self.timeout,
            source_address=(self.source, 0) if self.source else None)

    def uri(self, path):
        return "ipp://%s:%d%s" % (self.host, self.port, path)

    def send(self, path, operation, groups, document=b""):
        """The HTTP status and, when it is 200, the decoded IPP response."""
        self._request_id += 1
        body = encode_request(operation, self._request_id, groups) + document
        conn = self.connection()
        try:
            conn.request("POST", path, body, {"Content-Type": "application/ipp"})
            answer = conn.getresponse()
            data = answer.read()
            return answer.status, decode_response(data) if answer.status == 200 else None
        finally:
            conn.close()

    def operation_attributes(self, target_name, path, user="kestrel-test"):
        return [("attributes-charset", CHARSET, "utf-8"),
                ("attributes-natural-language", LANGUAGE, "en"),
                (target_name, URI, self.uri(path)),
                ("requesting-user-name", NAME, user)]

    def printer_request(self, path, operation, extra=(), groups=(), document=b""):
        attrs = self.operation_attributes("printer-uri", path) + list(extra)
        return self.send(path, operation, [(OPERATION, attrs)] + list(groups), document)

    def system_request(self, operation, extra=(), groups=()):
        attrs = self.operation_attributes("system-uri", "/ipp/system") + list(extra)
        return self.send("/ipp/system", operation, [(OPERATION, attrs)] + list(groups))
