"""The serial monitor, the direct-link ping and the speed test end to end: the command harness
(the program's setup on the in-memory shell, the real dispatcher) with the fake gateway program
answering speed tests on a loopback address of its own, a pty for the serial port, and the real
`ping` of that loopback address.
    link_harness_check.py <tzor_studio_command_harness> <fake_gateway>
"""
import json
import os
import pty
import select
import subprocess
import sys
import tempfile
import time

HARNESS, FAKE = sys.argv[1], sys.argv[2]
GATEWAY = "127.0.0.83"


def fail(text):
    print("FAIL:", text)
    sys.exit(1)


def main():
    scratch = tempfile.mkdtemp()
    env = dict(os.environ)
    env.update({
        "HOME": scratch, "LOCALAPPDATA": scratch, "NO_COLOR": "1",
        "TZOR_API_BIND": "127.0.0.1:0", "TZOR_EXTERNAL_API_BIND": "127.0.0.1:0",
        "TZOR_UDP_BIND": "127.0.0.1:0", "TZOR_LIVE_ECG_ENABLE": "0",
        "TZOR_DISCOVERY_BONJOUR": "0", "TZOR_DISCOVERY_UDP_PROBE": "0",
        "TZOR_DISPLAY_PROBE_TARGET": "127.0.0.1:9", "TZOR_GATEWAY_DIRECT_ADDR": GATEWAY,
    })
    gateway = subprocess.Popen([FAKE, "--speed-listen", GATEWAY, "--duration-ms", "20000"],
                               stdout=subprocess.PIPE, text=True)
    master, slave = pty.openpty()
    port = os.ttyname(slave)
    # The serial listing reads a sysfs tree of the check's own that names the pty, as the
    # kernel's uevent names a port's device node.
    sysfs = os.path.join(scratch, "sys")
    entry = os.path.join(sysfs, "class", "tty", port[len("/dev/"):].replace("/", "_"))
    os.makedirs(os.path.join(entry, "device"))
    with open(os.path.join(entry, "uevent"), "w") as f:
        f.write("DEVNAME=" + port[len("/dev/"):] + "\n")
    env["TZOR_SERIAL_SYSFS_ROOT"] = sysfs
    harness = subprocess.Popen([HARNESS], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, env=env, text=True, bufsize=1)
    try:
        def run(cmd, args=None):
            harness.stdin.write(json.dumps({"cmd": cmd, "args": args or {}}) + "\n")
            harness.stdin.flush()
            line = harness.stdout.readline()
            if not line:
                fail("the harness ended at " + cmd)
            return json.loads(line)

        time.sleep(0.3)  # the fake gateway binds its address
        r = run("speed_test_gateway_direct_link", {"durationMs": 500, "packetSizeBytes": 300})
        if not r["ok"]:
            fail("speed test: " + json.dumps(r))
        res = r["result"]
        if (res["success"], res["gateway_ipv4"], res["received_packets"], res["sent_packets"],
                res["best_setup_label"]) != (True, GATEWAY, 200, 200, "300B quick"):
            fail("speed test result: " + json.dumps(res))

        r = run("ping_gateway_direct_link")
        if not r["ok"] or not r["result"]["success"] or r["result"]["gateway_ipv4"] != GATEWAY \
                or not r["result"]["summary"].startswith("64 bytes from " + GATEWAY):
            fail("ping: " + json.dumps(r))

        r = run("detect_gateway_direct_link")
        if not r["ok"]:
            fail("detect: " + json.dumps(r))

        r = run("serial_monitor_list_ports")
        if not r["ok"] or [p["portName"] for p in r["result"]] != [port]:
            fail("list ports: " + json.dumps(r))
        r = run("serial_monitor_open", {"portName": "/dev/null"})
        if r["ok"] or r.get("error") != \
                "failed opening /dev/null: not a port the serial port listing gives":
            fail("open of an unlisted name: " + json.dumps(r))

        r = run("serial_monitor_open", {"portName": " " + port + " ", "baudRate": 300})
        if not r["ok"] or r["result"]["status"] != "Connected to " + port \
                or r["result"]["baudRate"] != 1200:
            fail("open: " + json.dumps(r))
        os.write(master, b"hello\r\nworld\n")
        lines = []
        for _ in range(100):
            r = run("serial_monitor_get_lines_since", {"afterSeq": 0, "maxLines": 0})
            lines = [l["text"] for l in r["result"]["lines"]]
            if len(lines) >= 2:
                break
            time.sleep(0.05)
        if lines != ["hello", "world"]:
            fail("lines: " + json.dumps(r))
        r = run("serial_monitor_send_line", {"line": "  STATUS "})
        if not r["ok"] or r["result"]["lines"][-1]["text"] != "> STATUS":
            fail("send: " + json.dumps(r))
        ready, _, _ = select.select([master], [], [], 2)
        got = os.read(master, 64) if ready else b""
        if got != b"STATUS\n":
            fail("the port received " + repr(got))
        r = run("serial_monitor_read_log_tail", {"maxBytes": 10})
        if not r["ok"] or "] > STATUS\n" not in r["result"]:
            fail("log tail: " + json.dumps(r))
        r = run("serial_monitor_close")
        if not r["ok"] or r["result"]["status"] != "Disconnected" or r["result"]["lines"]:
            fail("close: " + json.dumps(r))
        r = run("serial_monitor_get_snapshot", {"maxLines": 1})
        if r["result"]["lineCount"] != 0:
            fail("snapshot after close: " + json.dumps(r))
    finally:
        harness.stdin.close()
        try:
            harness.wait(timeout=10)
        except subprocess.TimeoutExpired:
            harness.kill()
        gateway.kill()
        gateway.wait()
        os.close(master)
        os.close(slave)
    print("link harness check passed")


main()
