#!/usr/bin/env python3
"""Decodes every generated scenario with kvd_inspect and compares its document with the
scenario oracle's "inspect" member, as parsed JSON, printing the differences.

Each scenario runs with and without the family hint, unsplit and split into its parts, and
core scenarios once more with the magnetometer switched off.

usage: e2e_check.py KVD_INSPECT OUT_DIR PREFIX...
"""

import json
import os
import subprocess
import sys


def diff(got, want, path="$", out=None, limit=40):
    out = [] if out is None else out
    if len(out) >= limit:
        return out
    if isinstance(want, dict) and isinstance(got, dict):
        for k in sorted(set(got) | set(want)):
            if k not in got:
                out.append(f"{path}.{k}: missing (expected {short(want[k])})")
            elif k not in want:
                out.append(f"{path}.{k}: unexpected {short(got[k])}")
            else:
                diff(got[k], want[k], f"{path}.{k}", out, limit)
    elif isinstance(want, list) and isinstance(got, list):
        if len(got) != len(want):
            out.append(f"{path}: length {len(got)}, expected {len(want)}")
        for i, (g, w) in enumerate(zip(got, want)):
            diff(g, w, f"{path}[{i}]", out, limit)
            if len(out) >= limit:
                break
    elif type(got) is bool or type(want) is bool:
        if got is not want:
            out.append(f"{path}: got {short(got)}, expected {short(want)}")
    elif got != want:
        out.append(f"{path}: got {short(got)}, expected {short(want)}")
    return out


def short(v):
    s = json.dumps(v)
    return s if len(s) <= 160 else s[:157] + "..."


def find_oracle(scenario_dir):
    for d, _, files in os.walk(scenario_dir):
        for f in files:
            if f.endswith(".expected.json"):
                return os.path.join(d, f)
    raise FileNotFoundError(scenario_dir)


def runs(oracle, base):
    family = oracle["walk"]["family"]
    rec = os.path.join(base, oracle["recording"])
    files = [[rec]]
    if oracle["parts"]:
        files.append([os.path.join(base, p["path"]) for p in oracle["parts"]])
    for fs in files:
        split = "split" if len(fs) > 1 else "unsplit"
        yield f"--family {family} {split}", ["--family", family], fs, oracle["inspect"]
        nohint = oracle.get("inspect_nohint", oracle["inspect"])
        yield f"no hint {split}", [], fs, nohint
    other = oracle.get("inspect_as_other_family")
    if other is not None:
        # the hint is followed even when the records say otherwise
        yield "other family's hint", ["--family", "wrist" if family == "core" else "core"], \
            files[0], other
    if oracle["inspect"] is not None:
        # without a label root there is no import; the session name defaults to the file's
        defaults = dict(oracle["inspect"], labels=None)
        yield "defaults", ["--family", family, "--defaults"], files[0], defaults
    if family == "core" and oracle.get("inspect_no_magneto") is not None:
        yield "--no-magneto", ["--family", "core", "--no-magneto"], files[0], \
            oracle["inspect_no_magneto"]


def check(tool, out, name):
    base = os.path.join(out, name)
    oracle_path = find_oracle(base)
    oracle = json.load(open(oracle_path))
    common = ["--session-name", oracle["session_name"]]
    if oracle["sidecar"] is not None:
        common += ["--sidecar", os.path.join(base, oracle["sidecar"]["path"])]
    failures = []
    for e in oracle.get("error_runs", []):
        files = [os.path.join(base, f) for f in e.get("files", [oracle["recording"]])]
        cmd = [tool, "--family", oracle["walk"]["family"]]
        if "sidecar" in e:
            cmd += ["--sidecar", os.path.join(base, e["sidecar"])]
        p = subprocess.run(cmd + files, capture_output=True, timeout=600)
        err = p.stderr.decode(errors="replace")
        if p.returncode != 1 or p.stdout or not err.startswith(e["prefix"]):
            failures.append(f"{name} [{e['what']}]: expected exit 1 and '{e['prefix']}...', got "
                            f"exit {p.returncode}, stderr {err.strip()[:200]!r}")
    for label, args, files, want in runs(oracle, base):
        if "--defaults" in args:
            cmd = [tool] + [a for a in args if a != "--defaults"] + common[2:] + files
        else:
            cmd = [tool] + args + common + ["--label-root", files[0]] + files
        p = subprocess.run(cmd, capture_output=True, timeout=600)
        where = f"{name} [{label}]"
        if want is None:
            prefix = oracle["expected_error_prefix"]
            err = p.stderr.decode(errors="replace")
            if p.returncode != 1 or p.stdout or not err.startswith(prefix):
                failures.append(f"{where}: expected exit 1 and '{prefix}...', got exit "
                                f"{p.returncode}, stderr {err.strip()[:200]!r}")
            continue
        if p.returncode != 0:
            failures.append(f"{where}: exit {p.returncode}: "
                            f"{p.stderr.decode(errors='replace').strip()[:300]}")
            continue
        try:
            got = json.loads(p.stdout)
        except ValueError as e:
            failures.append(f"{where}: output is not JSON: {e}")
            continue
        d = diff(got, want)
        if d:
            failures.append(f"{where}: differs from {oracle_path}\n    " + "\n    ".join(d))
    return failures


def main():
    tool, out, prefixes = sys.argv[1], sys.argv[2], sys.argv[3:]
    if not os.access(tool, os.X_OK):
        print(f"e2e_check: {tool} is not built")
        return 1
    names = sorted(n for n in os.listdir(out)
                   if os.path.isdir(os.path.join(out, n)) and any(n.startswith(p) for p in prefixes))
    passed, failed = 0, 0
    for name in names:
        f = check(tool, out, name)
        if f:
            failed += 1
            print("\n".join(f))
        else:
            passed += 1
    if not names:
        print("e2e_check: no scenario matched", prefixes)
        return 1
    print(f"e2e_check: {passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
