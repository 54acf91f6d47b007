#!/usr/bin/env python3
"""Writes the plain bundle of generated recordings with kvd_bundle and checks it against the
generator's oracle and the bundle's own rules."""
import hashlib
import json
import os
import shutil
import struct
import subprocess
import sys

KVDSYNTH, KVD_BUNDLE, WORK, CASE = sys.argv[1:5]

CORE_ORDER = ["BAT", "GyroX", "GyroY", "GyroZ", "MXR", "MYR", "MZR", "P_sc", "T_sc", "V2ecg",
              "Z0", "ECG", "SCL", "magX", "magY", "magZ", "MotAux", "Visrc",
              "V3ecg", "DZ", "DZDT", "AccelVectorMag"]


def fail(msg):
    print("FAIL:", msg)
    sys.exit(1)


def check(cond, msg):
    if not cond:
        fail(msg)


def le_sha(path):
    data = open(path, "rb").read()
    n = len(data) // 4
    vals = struct.unpack(">%di" % n, data)
    return hashlib.sha256(struct.pack("<%di" % n, *vals)).hexdigest()


def run(store, files, extra=()):
    p = subprocess.run([KVD_BUNDLE, "--store-root", store, *extra, *files],
                       capture_output=True, text=True)
    return p


def generate(name):
    out = os.path.join(WORK, "rec")
    if not os.path.exists(os.path.join(out, name)):
        subprocess.run([KVDSYNTH, "--out", out, "--scenario", name], check=True,
                       capture_output=True)
    return os.path.join(out, name)


def bundle_case(name, files, session_id, oracle):
    store = os.path.join(WORK, "store-" + CASE)
    shutil.rmtree(store, ignore_errors=True)
    p = run(store, files, ["--session-id", session_id])
    check(p.returncode == 0, "kvd_bundle failed: " + p.stderr)
    out = json.loads(p.stdout)
    check(p.stdout.endswith("\n") and list(out) == sorted(out), "printed object not sorted")
    live = out["pelxon_open_dir"]
    session = os.path.dirname(live)
    check(sorted(os.listdir(live)) == sorted(out["artifacts"] + ["tzor_hybrid_cache_state.json"]),
          "bundle holds other files: %s" % sorted(os.listdir(live)))
    check(sorted(os.listdir(session)) == ["pelxon_open"], "leftover folders: %s" % os.listdir(session))
    check(out["artifacts"] == sorted(set(out["artifacts"])), "artifacts not sorted")
    check(out["channel_names"] == CORE_ORDER, "channel order %s" % out["channel_names"])
    check(out["tick_file_count"] == 5, "tick file count")
    chans = oracle["inspect"]["channels"]
    for ch, info in chans.items():
        if ch in ("SCL", "Visrc"):
            continue
        check(le_sha(os.path.join(live, ch + ".bin")) == info["sha256"], ch + " differs from oracle")
    z0 = open(os.path.join(live, "Z0.bin"), "rb").read()
    for ch in ("SCL", "Visrc", "DZ"):
        check(open(os.path.join(live, ch + ".bin"), "rb").read() == z0, ch + " is not Z0's samples")
    entries = json.load(open(os.path.join(live, "channels.json")))
    check([e["szID"] for e in entries] == CORE_ORDER, "channels.json order")
    units = {e["szID"]: e["szUnit"] for e in entries}
    check(units["Z0"] == "\u03a9" and units["SCL"] == "\u00b5S" and units["T_sc"] == "\u00b0C"
          and units["Visrc"] == "k\u03a9" and units["DZDT"] == "\u03a9/s", "units %s" % units)
    header = json.load(open(os.path.join(live, "header.json")))
    check(header["nChannels"] == 22, "header count")
    starts = json.load(open(os.path.join(live, "starts.json")))
    summaries = json.load(open(os.path.join(live, "summaries.json")))
    check(starts[0]["wTag"] == 4 and starts[0]["cFileStartReason"] == 2, "starts")
    check(summaries[0]["wTag"] == 5 and "cFileStartReason" not in summaries[0], "summaries")
    check(summaries[0]["dwClockTick_ms"] >= starts[0]["dwClockTick_ms"], "tick order")
    events = json.load(open(os.path.join(live, "events.json")))
    check(all(e["wTag"] == 3 and e["lType"] == 0 and e["lCode"] == 0 for e in events), "events")
    state = json.load(open(os.path.join(live, "tzor_hybrid_cache_state.json")))
    check(state["validated_channel_count"] == 22 and state["validated_tick_file_count"] == 5,
          "validation counts")
    check(state["parity_status"] == "raw_parity_ready", "parity status")
    check(state["cache_version"] == "v1_hybrid_results_v5", "version")
    digest = hashlib.sha256(b"".join(open(f, "rb").read() for f in files)).hexdigest()
    check(state["cache_identity"] == digest, "cache identity")
    check(state["tzor_owned_artifacts"] ==
          sorted(out["artifacts"] + ["tzor_hybrid_cache_state.json"]), "owned list")
    check(state["handoff_status"] == "incomplete" and state["java_fallback_active"], "handoff")
    return store, live, out


GOLDEN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "golden")
DOMAINS = ("beats_domain", "respiration_domain", "icg_domain", "results_domain", "motion_domain")


def times_aside(path):
    """The stored cache state with its clock readings set to 0, in its stored member order."""
    text = open(path, encoding="utf-8").read()
    check("\n" not in text and '": ' not in text and '", "' not in text,
          "cache state is not compact")
    state = json.loads(text)
    stamps = {state["beats_domain"]["last_transition_unix_s"]}
    for d in DOMAINS:
        stamps.add(state[d]["last_transition_unix_s"])
        state[d]["last_transition_unix_s"] = 0
    check(len(stamps) == 1, "domains differ in their transition time")
    state["created_at_unix_s"] = 0
    state["updated_at_unix_s"] = 0
    return json.dumps(state, separators=(",", ":"), ensure_ascii=False)


def check_golden(live, name):
    got = times_aside(os.path.join(live, "tzor_hybrid_cache_state.json"))
    golden = os.path.join(GOLDEN, name + ".cache_state.json")
    if os.environ.get("KVD_BUNDLE_UPDATE_GOLDEN") == "1":
        with open(golden, "w", encoding="utf-8") as f:
            f.write(got + "\n")
    check(open(golden, encoding="utf-8").read() == got + "\n", "cache state differs from " + golden)


def second_run(store, live, files, session_id):
    with open(os.path.join(live, "notes.txt"), "w") as f:
        f.write("mine")
    os.makedirs(os.path.join(live, "extra", "deep"))
    with open(os.path.join(live, "extra", "deep", "a.txt"), "w") as f:
        f.write("deep")
    # A truncated cache state must be healed by the next run, not carried over it.
    with open(os.path.join(live, "tzor_hybrid_cache_state.json"), "w") as f:
        f.write('{"schema_version":7')
    p = run(store, files, ["--session-id", session_id])
    check(p.returncode == 0, "second run failed: " + p.stderr)
    check(open(os.path.join(live, "notes.txt")).read() == "mine", "user file lost")
    check(open(os.path.join(live, "extra", "deep", "a.txt")).read() == "deep", "user folder lost")
    state = json.load(open(os.path.join(live, "tzor_hybrid_cache_state.json")))
    check(state["validated_channel_count"] == 22, "cache state not fresh")


def main():
    os.makedirs(WORK, exist_ok=True)
    if CASE in ("core-min", "core-5min"):
        d = generate(CASE)
        oracle = json.load(open(os.path.join(d, CASE + ".expected.json")))
        files = [os.path.join(d, CASE + ".kvd")]
        store, live, _ = bundle_case(CASE, files, CASE, oracle)
        if CASE == "core-min":
            check_golden(live, CASE)
        second_run(store, live, files, CASE)
    elif CASE == "core-5min-parts":
        d = generate("core-5min")
        oracle = json.load(open(os.path.join(d, "core-5min.expected.json")))
        whole = [os.path.join(d, "core-5min.kvd")]
        parts = [os.path.join(d, p["path"]) for p in oracle["parts"]]
        _, live_whole, out_whole = bundle_case("whole", whole, "whole", oracle)
        keep = {n: open(os.path.join(live_whole, n), "rb").read()
                for n in out_whole["artifacts"] if n.endswith(".bin")}
        _, live_parts, _ = bundle_case("parts", parts, "parts", oracle)
        for n, data in keep.items():
            check(open(os.path.join(live_parts, n), "rb").read() == data, n + " differs by parts")
    elif CASE == "wrist-5min":
        d = generate("wrist-5min")
        store = os.path.join(WORK, "store-wrist")
        shutil.rmtree(store, ignore_errors=True)
        p = run(store, [os.path.join(d, "wrist-5min.kvd")])
        check(p.returncode == 1, "wrist exit %d" % p.returncode)
        check("no PELXON-compatible ECG/Z0 channels" in p.stderr, "wrist refusal: " + p.stderr)
        session = os.path.join(store, "wrist-5min")
        check(not os.path.exists(os.path.join(session, "pelxon_open")), "wrist published")
        check(os.listdir(os.path.join(session, "pelxon_open.staging")) == [], "wrist staged files")
    else:
        fail("unknown case " + CASE)
    print("ok", CASE)


main()
