"""A minimal BOOTP client (RFC 951): one BOOTREQUEST broadcast on an interface, the address of the reply.

dhclient speaks only DHCP, so a BOOTP lease needs a client of its own. Run inside the client's network
namespace: bootp_client.py INTERFACE MAC [SECONDS]. Prints the address it was given and exits 0, or
exits 1 when no reply came in time. The request carries the magic cookie but no DHCP message type,
which is what makes it BOOTP to dhcpd, and sets the broadcast flag so that the reply reaches a socket
on an interface that has no address yet.
"""

import os
import select
import socket
import struct
import sys
import time


def request(mac, xid):
    chaddr = bytes.fromhex(mac.replace(":", "")).ljust(16, b"\0")
    header = struct.pack("!BBBBIHH4s4s4s4s16s64s128s", 1, 1, 6, 0, xid, 0, 0x8000,
                         b"\0" * 4, b"\0" * 4, b"\0" * 4, b"\0" * 4, chaddr, b"", b"")
    vendor = bytes([99, 130, 83, 99, 255]).ljust(64, b"\0")  # magic cookie, end: a BOOTP vendor area
    return header + vendor


def main():
    interface, mac = sys.argv[1], sys.argv[2]
    seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 20.0
    xid = int.from_bytes(os.urandom(4), "big")
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_BINDTODEVICE, interface.encode())
    s.bind(("0.0.0.0", 68))
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        s.sendto(request(mac, xid), ("255.255.255.255", 67))
        resend = time.monotonic() + 2
        while (left := min(resend, deadline) - time.monotonic()) > 0:
            if not select.select([s], [], [], left)[0]:
                continue
            data = s.recv(2048)
            if len(data) >= 236 and data[0] == 2 and struct.unpack("!I", data[4:8])[0] == xid:
                print(socket.inet_ntoa(data[16:20]))
                return 0
    return 1


if __name__ == "__main__":
    sys.exit(main())
