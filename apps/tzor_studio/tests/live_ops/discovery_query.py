"""The probe and the multicast DNS record of a studio started in this network namespace."""
import socket
import struct
import sys
import time

INSTANCE = sys.argv[1] if len(sys.argv) > 1 else "tzo-studio"
NAME = INSTANCE + "._tzor-studio._tcp.local"
# The port both must name: the one the external API listens on.
PORT = int(sys.argv[2]) if len(sys.argv) > 2 else 18080


def probe(payload, wait):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.settimeout(wait)
    s.sendto(payload, ("127.0.0.1", 18081))
    try:
        return s.recv(512)
    except socket.timeout:
        return None
    finally:
        s.close()


def encode_name(name):
    out = b""
    for label in name.split("."):
        out += bytes([len(label)]) + label.encode()
    return out + b"\0"


def read_name(msg, off):
    labels = []
    jumped = False
    end = off
    while True:
        n = msg[off]
        if n & 0xC0 == 0xC0:
            if not jumped:
                end = off + 2
            off = ((n & 0x3F) << 8) | msg[off + 1]
            jumped = True
            continue
        if n == 0:
            if not jumped:
                end = off + 1
            return ".".join(labels), end
        labels.append(msg[off + 1:off + 1 + n].decode())
        off += 1 + n


def query(qtype):
    """Answers of one legacy unicast query (an ephemeral source port) as (type, rdata) pairs."""
    q = struct.pack(">HHHHHH", 0x1234, 0, 1, 0, 0, 0) + encode_name(NAME) + struct.pack(">HH", qtype, 1)
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.settimeout(2.0)
    s.sendto(q, ("127.0.0.1", 5353))
    try:
        msg = s.recv(9000)
    except socket.timeout:
        return []
    finally:
        s.close()
    _, _, qd, an, _, _ = struct.unpack(">HHHHHH", msg[:12])
    off = 12
    for _ in range(qd):
        _, off = read_name(msg, off)
        off += 4
    out = []
    for _ in range(an):
        name, off = read_name(msg, off)
        rtype, _, _, rdlen = struct.unpack(">HHIH", msg[off:off + 10])
        off += 10
        out.append((name, rtype, msg, off, rdlen))
        off += rdlen
    return out


def main():
    reply = None
    for _ in range(100):
        reply = probe(b"MDF1STUDIO_PROBE\n", 0.2)
        if reply:
            break
    if reply != b"TZOR-STUDIO %d 1\n" % PORT:
        print("probe reply:", reply)
        return 1
    for bad in (b"MDF1STUDIO_PROBE\r\n", b"MDF1STUDIO_PROBE", b"mdf1studio_probe\n"):
        if probe(bad, 0.2) is not None:
            print("answered a bad probe:", bad)
            return 1
    srv = txt = None
    deadline = time.time() + 15
    while time.time() < deadline and (srv is None or txt is None):
        for name, rtype, msg, off, rdlen in query(33) + query(16):
            if name.lower() != NAME.lower():
                continue
            if rtype == 33:
                _, _, port = struct.unpack(">HHH", msg[off:off + 6])
                srv = port
            elif rtype == 16:
                entries, p = [], off
                while p < off + rdlen:
                    n = msg[p]
                    entries.append(msg[p + 1:p + 1 + n].decode())
                    p += 1 + n
                txt = entries
        if srv is None or txt is None:
            time.sleep(0.3)
    if srv != PORT:
        print("SRV port:", srv)
        return 1
    want = ["display_name=" + INSTANCE, "session_id=1", "api_version=v1.1"]
    if txt != want:
        print("TXT (wire order):", txt, "wanted", want)
        return 1
    return 0


sys.exit(main())
