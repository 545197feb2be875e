"""An independent model of how the exporter reads a dhcpd lease file and classifies its blocks.

Written from the program's documented rules, with Python's own regular expressions, so that an
end-to-end test can say what the exporter must publish for whatever bytes a real dhcpd wrote:
- the file is split at line feeds; each line is trimmed of Unicode white space;
- a trimmed line beginning with "lease" opens a block (closing any open one); inside a block the
  first trimmed line that is exactly "}" closes it; the end of input closes an open block;
- each statement is the leftmost match of its pattern in the block's lines joined with one blank;
- starts/ends take "W YYYY/MM/DD H:MM:SS[.frac]" (UTC), "epoch N" (Unix seconds) or, for ends,
  "never" (the lease never ends);
- expired: the end lies strictly before now (an unset end always has); valid: neither expired nor
  abandoned; active: not expired (abandoned included). Active samples with identical
  (hostname, ip, mac) labels are published once.
"""

import calendar
import dataclasses
import re

NEVER = float("inf")

# White space as Unicode defines it (the set Go's unicode.IsSpace uses), for lines taken as UTF-8.
_SPACE = "\t\n\v\f\r \x85\xa0\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008\u2009\u200a\u2028\u2029\u202f\u205f\u3000"

_HEADER = re.compile(rb"lease ([^ ]+) {")
_STARTS = re.compile(rb"starts (?:\d+ ([^;]+)|epoch (\d+));")
_ENDS = re.compile(rb"ends (?:\d+ ([^;]+)|epoch (\d+)|(never));")
_HOSTNAME = re.compile(rb'client-hostname "([^"]+)";')
_HARDWARE = re.compile(rb"hardware ethernet ([^;]+);")
_BINDING = re.compile(rb"binding state ([^;]+);")
_VENDOR = re.compile(rb'vendor-class-identifier "([^"]+)";')
_DATE = re.compile(rb"(\d{4})/(\d{2})/(\d{2}) (\d{1,2}):(\d{2}):(\d{2})(?:\.(\d+))?")


@dataclasses.dataclass
class Block:
    ip: bytes = b""
    mac: bytes = b""
    hostname: bytes = b""
    start: float | None = None  # Unix seconds; None = unset
    end: float | None = None  # Unix seconds; None = unset; NEVER = does not end
    abandoned: bool = False
    binding_state: bytes = b""
    vendor_class: bytes = b""
    text: bytes = b""

    def expired(self, now):
        return self.end is None or self.end < now

    def labels(self):
        """(hostname, ip, mac) as the exposition shows them."""
        return tuple(v.decode("utf-8", "replace") for v in (self.hostname, self.ip, self.mac))


def trim(line):
    """Trims Unicode white space at both ends; bytes that are not valid UTF-8 are not white space."""
    text = line.decode("utf-8", "surrogateescape")
    return text.strip(_SPACE).encode("utf-8", "surrogateescape")


def _date(value):
    m = _DATE.fullmatch(value)
    if not m:
        return None
    year, month, day, hour, minute, second = (int(g) for g in m.groups()[:6])
    if not (1 <= month <= 12 and 1 <= day <= calendar.monthrange(year, month)[1]):
        return None
    if hour > 23 or minute > 59 or second > 59:
        return None
    frac = float(b"0." + m.group(7)) if m.group(7) else 0.0
    return calendar.timegm((year, month, day, hour, minute, second)) + frac


def _instant(match):
    if match is None:
        return None
    if match.group(1) is not None:
        return _date(match.group(1))
    if match.group(2) is not None:
        return float(int(match.group(2)))
    return NEVER


def _abandoned(text):
    """"abandoned;" anywhere in the block but inside a double-quoted value (a client's host name)."""
    for m in re.finditer(rb"abandoned;", text):
        quoted, k = False, 0
        while k < m.start():
            if text[k] == 0x5C:  # a backslash escapes the next byte
                k += 1
            elif text[k] == 0x22:
                quoted = not quoted
            k += 1
        if not quoted:
            return True
    return False


def parse_block(lines):
    text = b" ".join(lines)
    b = Block(text=text)
    if m := _HEADER.search(text):
        b.ip = m.group(1)
    b.start = _instant(_STARTS.search(text))
    b.end = _instant(_ENDS.search(text))
    if m := _HOSTNAME.search(text):
        b.hostname = m.group(1)
    if m := _HARDWARE.search(text):
        b.mac = m.group(1)
    b.abandoned = _abandoned(text)
    if m := _BINDING.search(text):
        b.binding_state = m.group(1)
    if m := _VENDOR.search(text):
        b.vendor_class = m.group(1)
    return b


def parse(data):
    """Returns the blocks of a lease file's bytes, in the order they were completed."""
    lines = data.split(b"\n")
    if lines and lines[-1] == b"":
        lines.pop()  # a final line feed ends the last line; it does not start another
    blocks, open_lines = [], None
    for raw in lines:
        line = trim(raw)
        if line.startswith(b"lease"):
            if open_lines is not None:
                blocks.append(parse_block(open_lines))
            open_lines = [line]
        elif open_lines is not None:
            open_lines.append(line)
            if line == b"}":
                blocks.append(parse_block(open_lines))
                open_lines = None
    if open_lines is not None:
        blocks.append(parse_block(open_lines))
    return blocks


@dataclasses.dataclass(frozen=True)
class Expected:
    valid: int
    expired: int
    count: int
    active: frozenset  # of (hostname, ip, mac)


def classify(blocks, now):
    expired = sum(1 for b in blocks if b.expired(now))
    valid = sum(1 for b in blocks if not b.expired(now) and not b.abandoned)
    active = frozenset(b.labels() for b in blocks if not b.expired(now))
    return Expected(valid=valid, expired=expired, count=len(blocks), active=active)


def server_view(blocks):
    """dhcpd's own view: the last block written for each address is the one in effect."""
    last = {}
    for b in blocks:
        last[b.ip] = b
    return last
