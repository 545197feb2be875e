"""A real ISC dhcpd -6 and real dhclient -6 clients in network namespaces (dhcp_lab's pattern).

The server's bridge holds 2001:db8:6::1/64 (the documentation prefix, inside the namespaces only);
duplicate address detection is off in every namespace, so that link-local addresses work at once.
Each client has a namespace of its own and a DUID made from its MAC (dhclient -D LL: 00:03 00:01 MAC),
so that dhcpd's classes can match it by `option dhcp6.client-id` and give it lifetimes of its own.
"""

import os
import re

import dhcp_lab

NETWORKS = {"br0": ["2001:db8:6::1/64"]}
MAC_PREFIX = "02:74:78:00:00"


def mac(n):
    return f"{MAC_PREFIX}:{n:02x}"


def duid(mac_address):
    """The DUID dhclient -D LL makes for an Ethernet MAC, as hex."""
    return "00030001" + mac_address.replace(":", "")


def iaid(mac_address):
    """dhclient's IAID: the last four bytes of the interface's MAC."""
    return int(mac_address.replace(":", "")[-8:], 16)


def _client_id(mac_address):
    d = duid(mac_address)
    return ":".join(d[i:i + 2] for i in range(0, len(d), 2))


def config(short_mac, forever_mac):
    """dhcpd -6 configuration: one subnet6 with addresses (256), temporary addresses (the whole /64,
    which holds the 256: dhcpd keeps the two types apart) and delegated prefixes served on the bridge,
    and a second subnet6 (no clients) with pool6 blocks; one client gets lifetimes of seconds, another
    infinite ones."""
    return f"""# Test server for DHCPv6: no DNS updates, short and infinite lifetimes allowed; every Reply
# written to the lease file (no reuse of a young binding).
ddns-update-style none;
dhcp-cache-threshold 0;
default-lease-time 600;
preferred-lifetime 300;
min-lease-time 2;
max-lease-time 4294967295;
class "lab-short" {{
  match if option dhcp6.client-id = {_client_id(short_mac)};
  default-lease-time 6;
  preferred-lifetime 3;
}}
class "lab-forever" {{
  match if option dhcp6.client-id = {_client_id(forever_mac)};
  default-lease-time 4294967295;
  preferred-lifetime 4294967295;
}}
subnet6 2001:db8:6::/64 {{
  range6 2001:db8:6::100 2001:db8:6::1ff;
  range6 2001:db8:6:: temporary;
  prefix6 2001:db8:6100:: 2001:db8:6100:f00:: /56;
}}
subnet6 2001:db8:7::/64 {{
  pool6 {{
    range6 2001:db8:7::100 2001:db8:7::13f;
  }}
  pool6 {{
    prefix6 2001:db8:7100:: 2001:db8:7100:ff00:: /56;
  }}
}}
"""


def scripts(lab):
    """(quiet, decline_once): the second declines the first address it is given (dhclient sends a
    Decline when its script exits 3 on BOUND6) and takes the next one."""
    quiet = lab._script("quiet6.sh", "#!/bin/sh\nexit 0\n")
    marker = os.path.join(lab.dir, "declined-once")
    decline = lab._script("decline6.sh", f"""#!/bin/sh
if [ "$reason" = BOUND6 ] && [ ! -e {marker} ]; then
  touch {marker}
  exit 3
fi
exit 0
""")
    return quiet, decline


_REPLY = re.compile(r"^Reply (NA|TA|PD): (?:address|prefix) (\S+) to client with duid (\S+) iaid = (\d+) valid for (\d+) seconds$")
_RELEASE = re.compile(r"^Client (\S+) releases (?:address|prefix) (\S+)$")
_DECLINE = re.compile(r"^Client (\S+) reports address (\S+) is already in use by another host!$")


def log_events(text):
    """dhcpd -6's record, in order: (kind, ia_type, address, duid hex, iaid, valid lifetime) with kind
    REPLY, RELEASE or DECLINE (ia_type, iaid and lifetime None where the log does not say)."""
    events = []
    for line in text.splitlines():
        if m := _REPLY.match(line):
            events.append(("REPLY", m.group(1).lower(), m.group(2), m.group(3).replace(":", ""),
                           int(m.group(4)), int(m.group(5))))
        elif m := _RELEASE.match(line):
            events.append(("RELEASE", None, m.group(2), m.group(1).replace(":", ""), None, None))
        elif m := _DECLINE.match(line):
            events.append(("DECLINE", None, m.group(2), m.group(1).replace(":", ""), None, None))
    return events


def new_lab():
    return dhcp_lab.Lab(networks=NETWORKS, family=6)
