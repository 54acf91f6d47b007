#!/usr/bin/env python3
"""Walks every file a kvdsynth scenario wrote and checks it against the scenario's oracle.

Written apart from the generator (standard library only): record lengths and checksums,
tag counts, the stream's framing counters, file and part digests, and the label archives
as the system tar lists them.

usage: walk_check.py KVDSYNTH OUT_DIR (the scenarios already generated there)
"""

import hashlib
import json
import os
import subprocess
import sys


def frame(data, family):
    """Fixed-mode framing with one-byte resynchronisation."""
    records, crc_bad, invalid, skipped, end = [], 0, 0, 0, 0
    i = 0
    n = len(data)
    while i < n:
        if n - i < 4:
            break
        if data[i] & 0x80:
            invalid += 1
            skipped += 1
            i += 1
            continue
        word = data[i + 1] | (data[i + 2] << 8)
        length = word & (0x0FFF if family == "core" else 0x7FFF)
        if length < 4:
            invalid += 1
            skipped += 1
            i += 1
            continue
        if i + length > n:
            break
        x = 0
        for b in data[i:i + length - 1]:
            x ^= b
        ok = x == data[i + length - 1]
        crc_bad += 0 if ok else 1
        records.append({"offset": i, "length": length, "tag": chr(data[i]),
                        "flag": bool(word >> 15), "crc_ok": ok})
        end = i + length
        i += length
    tail = i < n
    return records, crc_bad, invalid + (1 if tail else 0), skipped, end


class Check:
    def __init__(self, scenario):
        self.scenario = scenario
        self.failures = []

    def eq(self, what, got, want):
        if got != want:
            self.failures.append(f"{self.scenario}: {what}: got {got!r}, expected {want!r}")


def sha(b):
    return hashlib.sha256(b).hexdigest()


def check_scenario(root, name, oracle):
    c = Check(name)
    base = os.path.join(root, name)
    rec_path = os.path.join(base, oracle["recording"])
    data = open(rec_path, "rb").read()
    c.eq("file size", len(data), oracle["file_size_bytes"])
    c.eq("source sha256", sha(data), oracle["source_sha256"])
    for f in oracle["files"]:
        b = open(os.path.join(base, f["path"]), "rb").read()
        c.eq(f["path"] + " size", len(b), f["size"])
        c.eq(f["path"] + " sha256", sha(b), f["sha256"])
    if oracle["parts"]:
        joined = b""
        for p in oracle["parts"]:
            b = open(os.path.join(base, p["path"]), "rb").read()
            c.eq(p["path"] + " sha256", sha(b), p["sha256"])
            joined += b
        c.eq("parts joined", sha(joined), oracle["source_sha256"])
        if len(oracle["parts"]) > 1:
            # a part boundary falls inside a record, not between two
            first_len = oracle["parts"][0]["size"]
            recs, *_ = frame(data, oracle["walk"]["family"])
            inside = any(r["offset"] < first_len < r["offset"] + r["length"] for r in recs)
            c.eq("a record straddles the first part boundary", inside, True)

    walk = oracle["walk"]
    recs, crc_bad, invalid, skipped, end = frame(data, walk["family"])
    c.eq("record count", len(recs), walk["records"])
    c.eq("checksum failures", crc_bad, walk["crc_bad"])
    tags = {}
    for r in recs:
        tags[r["tag"]] = tags.get(r["tag"], 0) + 1
    c.eq("tag counts", tags, walk["tag_counts"])
    lines = "".join(f"{r['offset']},{r['length']},{ord(r['tag'])},{int(r['flag'])},"
                    f"{int(r['crc_ok'])}\n" for r in recs)
    c.eq("record list digest", sha(lines.encode()), walk["record_list_sha256"])
    if walk["record_list"] is not None:
        c.eq("record list", recs, walk["record_list"])
    if oracle["inspect"] is not None:
        fr = oracle["inspect"]["framing"]
        c.eq("framing", {"packets": len(recs), "crc_errors": crc_bad, "invalid": invalid,
                         "skipped_bytes": skipped, "end_offset": end}, fr)
    cb = oracle["chunk_boundary_record"]
    if len(data) > 8388608:
        want = next(({"offset": r["offset"], "length": r["length"]} for r in recs
                     if r["offset"] < 8388608 < r["offset"] + r["length"]), None)
        c.eq("record across the 8 MiB chunk", cb, want)

    sc = oracle["sidecar"]
    if sc is not None:
        b = open(os.path.join(base, sc["path"]), "rb").read()
        c.eq("sidecar sha256", sha(b), sc["sha256"])

    for t in oracle["tars"]:
        path = os.path.join(base, t["path"])
        size = os.path.getsize(path)
        if t["complete"]:
            c.eq(t["path"] + " size is whole blocks", size % 512, 0)
        head = open(path, "rb").read(512)
        stored = int(head[148:154].decode(), 8)
        c.eq(t["path"] + " first header checksum",
             sum(head[:148]) + 8 * 32 + sum(head[156:]), stored)
        if not t["standard_size_fields"]:
            # a '+' before the octal size is outside what a standard tar reader accepts
            continue
        p = subprocess.run(["tar", "-tf", path], capture_output=True, text=True, timeout=60)
        listed = p.stdout.split("\n")[:-1] if p.stdout else []
        if t["complete"]:
            c.eq(t["path"] + " tar status", p.returncode, 0)
            c.eq(t["path"] + " members", listed, t["members"])
        else:
            c.eq(t["path"] + " truncated tar fails", p.returncode != 0, True)
            c.eq(t["path"] + " whole members listed", listed[:len(t["members"]) - 1],
                 t["members"][:-1])
    return c.failures


def main():
    generator, out = sys.argv[1], sys.argv[2]
    names = subprocess.run([generator, "--list"], capture_output=True, text=True,
                           check=True, timeout=60).stdout.split()
    names = [n for n in names if n not in ("core-1h", "core-24h")]
    failures, passed = [], 0
    for name in names:
        oracle_path = next(os.path.join(d, f) for d, _, fs in os.walk(os.path.join(out, name))
                           for f in fs if f.endswith(".expected.json"))
        oracle = json.load(open(oracle_path))
        f = check_scenario(out, name, oracle)
        if f:
            failures.extend(f)
        else:
            passed += 1
    # Same seed, same bytes: the generator is deterministic.
    again = out + "-again"
    subprocess.run([generator, "--out", again, "--scenario", "core-faults"], check=True,
                   capture_output=True, timeout=120)
    a = open(os.path.join(out, "core-faults", "core-faults.kvd"), "rb").read()
    b = open(os.path.join(again, "core-faults", "core-faults.kvd"), "rb").read()
    if a != b:
        failures.append("core-faults: two runs with the same seed differ")
    for f in failures:
        print(f)
    print(f"walk_check: {passed} passed, {len(names) - passed} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
