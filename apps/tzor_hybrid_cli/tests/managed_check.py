#!/usr/bin/env python3
"""Runs the real worker's managed road on generated core recordings and checks the published
bundle against the generator's oracle, the formulas of the derived channels and golden texts of
the documents whose analyses are not in this worker yet. Shares no code with the worker."""
import hashlib
import json
import math
import os
import shutil
import struct
import subprocess
import sys

KVDSYNTH, WORKER, WORK, CASE, GOLDEN = sys.argv[1:6]
UPDATE = os.environ.get("MANAGED_CHECK_UPDATE_GOLDEN") == "1"

ORDER = ["ECG", "V2ecg", "Z0", "SCL", "Visrc", "BAT", "P_sc", "T_sc", "magX", "magY", "magZ",
         "MXR", "MYR", "MZR", "GyroX", "GyroY", "GyroZ", "MotAux", "V3ecg", "DZ", "DZDT",
         "AccelVectorMag"]
TICKS_A = {"ECG", "V2ecg", "Z0", "SCL", "Visrc"}
STAGES = ["prepare_staging_dir", "materialize_direct_channels", "write_tick_files",
          "write_channel_bins.core", "write_channel_bins.motion", "write_channel_bins",
          "write_metadata_json.header_channels_events", "write_metadata_json.static_payloads",
          "write_metadata_json.starts_summaries", "write_metadata_json",
          "managed.ecg_leads.prepare_and_detect", "managed.support.filtered_ecg_bins",
          "write_support_artifacts", "write_managed_parity_artifacts",
          "managed.placeholder_artifacts", "managed.results_snapshot",
          "managed.ecg_leads.select_authoritative", "managed.respiration.detect",
          "managed.results_snapshot.assemble", "managed.outputdata", "managed.labels",
          "managed.signal_parts", "managed.results_validation", "managed.beats_primary",
          "managed.beats_v2", "managed.beats_v3", "managed.respcycles", "validate_bundle",
          "write_cache_state", "write_timing_report", "publish_bundle"]
TITLES = ["Subject ID", "Label ID", "Start Date", "Start Time", "End Date", "End Time",
          "Label Duration [s]", "Total Motility [mg]", "Average IBI [msec]", "Average HR [bpm]",
          "Respiration Rate [bpm]", "Tidal Volume [mOhm]", "RSA-0 [msec]", "SDNN [msec]",
          "RMSSD [msec]", "LF [ms^2]", "HF [ms^2]", "PEP [msec]", "LVET [msec]",
          "T-Wave amplitude [mV]", "Stroke Volume (Orlavene 2017) [cc]",
          "Minute Volume (Orlavene 2017) [l/min]", "Average SCL [uS]", "nsSCRs per minute [ppm]",
          "Average step impact [g]", "steps per minute [spm]", "Metabolic Equivalent []"]
EMPTY_SUMMARY = ('{"total_transitions":0,"event_counts":[],"first_reduced_index":null,'
                 '"last_reduced_index":null,"first_tick_time_us":null,"last_tick_time_us":null,'
                 '"pending_replacement_count":0,"publish_count":0,"close_previous_count":0}')
LOW = "Respiration cycle count is low; managed respiration metrics may be unstable."


def fail(msg):
    print("FAIL:", msg)
    sys.exit(1)


def check(cond, msg):
    if not cond:
        fail(msg)


def i32s(path):
    data = open(path, "rb").read()
    return list(struct.unpack(">%di" % (len(data) // 4), data))


def le_sha(values):
    return hashlib.sha256(struct.pack("<%di" % len(values), *values)).hexdigest()


def sat(v):
    return max(-2147483648, min(2147483647, v))


def generate(name):
    out = os.path.join(WORK, "rec")
    if not os.path.exists(os.path.join(out, name)):
        subprocess.run([KVDSYNTH, "--out", out, "--scenario", name], check=True,
                       capture_output=True)
    return os.path.join(out, name)


def worker(store, session, extra=()):
    return subprocess.run([WORKER, "--store-root", store, "hybrid-preprocess", "--session",
                           session, "--out", "", *extra], capture_output=True, text=True)


def text(path):
    return open(path, encoding="utf-8").read()


def check_bundle(name, oracle, out, mode):
    live = out["pelxon_open_dir"]
    session = os.path.dirname(live)
    arts = out["generated_legacy_artifacts"]
    outer = "legacy_parity" if mode == "legacy_parity" else "raw_parity"
    check(out["stages_completed"] == ["decode", "qc", outer, "pelxon_open_bundle"],
          "stages %s" % out["stages_completed"])
    check(arts[-1] == "raw_parity_timing.json" and arts[:-1] == sorted(set(arts[:-1])),
          "artifact order")
    check(sorted(os.listdir(live)) == sorted(arts + ["tzor_hybrid_cache_state.json"]),
          "bundle holds other files: %s" % sorted(set(os.listdir(live)) ^ set(arts)))
    check(not [d for d in os.listdir(session) if d.startswith("pelxon_open.")],
          "leftover folders: %s" % os.listdir(session))

    chans = oracle["inspect"]["channels"]
    magneto = mode == "legacy_parity"
    want_names = [n for n in ORDER if magneto or not n.startswith("mag")]
    entries = json.load(open(os.path.join(live, "channels.json")))
    check([e["szID"] for e in entries] == want_names, "channels.json %s" % [e["szID"] for e in entries])
    check(out["generated_pelxon_channels"] == want_names, "channel names")
    units = {e["szID"]: e["szUnit"] for e in entries}
    check(all(u.isascii() for u in units.values()) and units["Z0"] == "Ohm", "units %s" % units)
    check(os.path.exists(os.path.join(live, "TicksG.bin")) == magneto, "TicksG presence")

    # Tick and channel files against the oracle: the dense grid lacks the first and last tick.
    for tick in ["TicksA", "TicksB", "TicksD", "TicksM"] + (["TicksG"] if magneto else []):
        vals = i32s(os.path.join(live, tick + ".bin"))
        info = chans[tick]
        if tick == "TicksA":
            vals = info["first"][:1] + vals + info["last"][-1:]
        check(le_sha(vals) == info["sha256"], tick + " differs from the oracle")
    files = {}
    for n in want_names:
        files[n] = i32s(os.path.join(live, n + ".bin"))
    for n in want_names:
        if n not in chans:
            continue
        vals = files[n]
        if n in TICKS_A:
            check(len(vals) == chans[n]["len"] - 2, n + " length")
            vals = chans[n]["first"][:1] + vals + chans[n]["last"][-1:]
        check(le_sha(vals) == chans[n]["sha256"], n + " differs from the oracle")
    check(files["V3ecg"] == [sat(a - b) for a, b in zip(files["ECG"], files["V2ecg"])], "V3ecg")
    check(files["DZ"] == files["Z0"], "DZ")
    # Derived before the grid: DZDT of the recorded Z0, then laid on the grid with the others.
    z = chans["Z0"]["first"][:1] + files["Z0"] + chans["Z0"]["last"][-1:]
    d = [sat(z[1] - z[0])] + [sat(z[min(i + 1, len(z) - 1)] - z[i - 1]) for i in range(1, len(z))]
    check(files["DZDT"] == d[1:-1], "DZDT")
    mag = [sat(int(math.floor(math.sqrt(x * x + y * y + w * w) + 0.5)))
           for x, y, w in zip(files["MXR"], files["MYR"], files["MZR"])]
    check(files["AccelVectorMag"] == mag, "AccelVectorMag")

    # The lead documents agree with each other.
    rv = json.load(open(os.path.join(live, "results_validation.json")))
    bd = json.load(open(os.path.join(live, "beat_detection_diagnostics.json")))
    report = json.load(open(os.path.join(live, "managed_respiration_parity_report.json")))
    check(len(rv) == 42 and len(report) == 37, "key counts")
    for k in bd:
        check(rv[k] == bd[k], "beat diagnostics member " + k)
    check(report["native_selected_ecg_lead"] == rv["selected_ecg_lead"], "selected lead")
    check(report["native_ecg_lead_diagnostics"] == rv["lead_diagnostics"], "lead diagnostics")
    check(rv["available_ecg_leads"] == ["ECG", "V2ecg", "V3ecg"], "leads")
    if rv["selected_ecg_lead"]:
        beats = json.load(open(os.path.join(live, "beats.json")))
        check(report["native_first_beats"] == beats[:50], "first beats")
        sel = [x for x in rv["lead_diagnostics"] if x["lead_name"] == rv["selected_ecg_lead"]][0]
        check(sel["beat_count"] == len(beats) and rv["beat_count"] == len(beats), "beat counts")
        for lead, f in (("V2ecg", "beats2.json"), ("V3ecg", "beats3.json")):
            diag = [x for x in rv["lead_diagnostics"] if x["lead_name"] == lead][0]
            check(diag["beat_count"] == len(json.load(open(os.path.join(live, f)))), f)
    header = oracle["inspect"]["file_header"] or {}
    want_scl = "true_scl" if header.get("scl_hardware_present") is True else "proxy_scl"
    check(rv["scl_provenance"] == want_scl, "scl provenance %s" % rv["scl_provenance"])
    check(out["pelxon_cache_state"]["scl_provenance"] == want_scl, "cache state provenance")
    scl = [e for e in entries if e["szID"] == "SCL"][0]
    mean = sum(float(v) for v in files["SCL"]) / len(files["SCL"])
    want_mean = mean * scl["realSlope"] + scl["realConstant"]
    check(abs(rv["average_scl_us"] - want_mean) <= 1e-9 * max(1.0, abs(want_mean)),
          "average SCL %r vs %r" % (rv["average_scl_us"], want_mean))

    # Labels: the recording's Quillmark labels, their times within the first and last tick.
    labels = json.load(open(os.path.join(live, "labels.json")))
    want_labels = oracle["inspect"]["labels"]["labels"]
    check(labels == want_labels, "labels %s" % labels)
    config = json.load(open(os.path.join(live, "labelconfig.json")))
    sets = oracle["inspect"]["labels"]["label_sets"]
    want_config = {s: [{"code": int(k), "name": v} for k, v in sorted(m.items(), key=lambda kv: int(kv[0]))]
                   for s, m in sets.items()}
    check(config == want_config, "labelconfig %s" % config)

    # The empty forms of the later analyses, exactly.
    check(text(os.path.join(live, "outputdata.txt")) == "\t".join(TITLES) + "\n\n", "outputdata")
    check(text(os.path.join(live, "respcycles.json")) == "[]", "respcycles")
    check(text(os.path.join(live, "managed_results_rows.json")) ==
          '{"schema":"managed_results_rows.v1","source":"native_primary","phase":"display_ready","rows":[]}',
          "rows document")
    for f in ("artefacts.json", "sclartefacts.json", "SCLSet.json", "EventSCLSet.json"):
        check(text(os.path.join(live, f)) == "[]", f)
    for f, chan, filtered, n in (("icgParts.json", "DZDT", True, 1), ("icgRawParts.json", "DZDT", False, 1),
                                 ("ecgParts.json", "ECG", True, len(json.load(open(os.path.join(live, "beats.json")))) if rv["selected_ecg_lead"] else 1),
                                 ("ecgRawParts.json", "ECG", False, None)):
        doc = text(os.path.join(live, f))
        if n is None:
            n = json.loads(text(os.path.join(live, "ecgParts.json")))["parts"][0]["nAv"]
        part = ('{"avIBI":0.0,"chan":"%s","filtered":true,"labelNo":0,"nAv":%d,'
                '"sampleTimeInUS":1000.0,"values":[0.0,0.0]}' % (chan, n))
        improved = part if not labels else ""
        want = '{"parts":[%s],"improvedParts":[%s],"filtered":%s,"chan":"%s"}' % (
            part, improved, "true" if filtered else "false", chan)
        check(doc == want, f + ": " + doc)
    check(text(os.path.join(live, "respiration_detector_trace.json")) ==
          '{"source":"native_primary_candidate","detector_transition_summary":%s,"transitions":[]}'
          % EMPTY_SUMMARY, "detector trace")
    metrics = json.loads(text(os.path.join(live, "managed_respiration_metrics.json")))
    check(list(metrics.values()).count(None) == 16 and metrics["validation_warnings"] == [LOW],
          "metrics")
    debug = json.loads(text(os.path.join(live, "managed_respiration_debug.json")))
    check(debug["dz_sample_count"] == len(files["DZ"]) and debug["tick_count"] == len(files["DZ"]),
          "debug DZ counts")
    check(json.dumps(debug["detector_transition_summary"], separators=(",", ":")) == EMPTY_SUMMARY,
          "debug summary")

    # The writer's own clock ticks come from its tick files (the grid lacks TicksA's first tick),
    # its times from the anchors; date objects are UTC whatever the zone.
    firsts, lasts = [], []
    for tick in ["TicksA", "TicksB", "TicksD", "TicksG", "TicksM"]:
        f = os.path.join(live, tick + ".bin")
        if os.path.exists(f):
            vals = i32s(f)
            firsts.append(vals[0])
            lasts.append(vals[-1])
    starts = json.load(open(os.path.join(live, "starts.json")))
    summaries = json.load(open(os.path.join(live, "summaries.json")))
    check(starts[0]["dwClockTick_ms"] == min(firsts) and summaries[0]["dwClockTick_ms"] == max(lasts),
          "clock ticks %s %s" % (starts[0]["dwClockTick_ms"], summaries[0]["dwClockTick_ms"]))
    t0 = oracle["t0_us"] + (min(firsts) - chans["TicksA"]["first"][0]) * 1000
    check(starts[0]["tStamp"]["hour"] == (t0 // 3600000000) % 24, "start date object")
    check(json.load(open(os.path.join(live, "header.json")))["nChannels"] == len(want_names),
          "header channel count")

    timing = json.load(open(os.path.join(live, "raw_parity_timing.json")))
    want_stages = [s for s in STAGES if s != "managed.beats_primary" or "beats.json" in arts]
    check([s["stage"] for s in timing["stages"]] == want_stages, "timing stages %s" % timing["stages"])
    return live


def normalised_state(state):
    s = dict(state)
    for k in ("created_at_unix_s", "updated_at_unix_s", "cache_identity"):
        s[k] = 0
    for k, v in s.items():
        if isinstance(v, dict) and "last_transition_unix_s" in v:
            v = dict(v)
            v["last_transition_unix_s"] = 0
            s[k] = v
    return s


def run_case():
    store = os.path.join(WORK, "store-" + CASE)
    shutil.rmtree(store, ignore_errors=True)
    if CASE in ("core-min-open_ready", "core-min-legacy_parity", "core-5min", "core-5min-parts"):
        name = "core-min" if CASE.startswith("core-min") else "core-5min"
        mode = "legacy_parity" if CASE.endswith("legacy_parity") else "open_ready"
        sc = generate(name)
        oracle = json.load(open(os.path.join(sc, name + ".expected.json")))
        args = ["--sidecar", os.path.join(sc, name + ".json"), "--mode", mode]
        if CASE == "core-5min-parts":
            for p in oracle["parts"]:
                args += ["--resolved-source", os.path.join(sc, p["path"])]
        p = worker(store, os.path.join(sc, name + ".kvd"), args)
        check(p.returncode == 0, "worker failed: " + p.stderr)
        out = json.loads(p.stdout)
        check_bundle(name, oracle, out, mode)
        check(out["pelxon_cache_state"]["handoff_status"] == "incomplete" and
              out["pelxon_cache_state"]["handoff_error"] ==
              "managed parity artifacts incomplete: results_placeholder", "hand-off")
        if CASE == "core-min-open_ready":
            golden = os.path.join(GOLDEN, "core-min.managed_cache_state.json")
            got = json.dumps(normalised_state(out["pelxon_cache_state"]), indent=2) + "\n"
            if UPDATE:
                open(golden, "w").write(got)
            check(got == open(golden).read(), "cache state differs from " + golden)
        return
    if CASE == "core-flatleads":
        sc = generate("core-flatleads")
        oracle = json.load(open(os.path.join(sc, "core-flatleads.expected.json")))
        p = worker(store, os.path.join(sc, "core-flatleads.kvd"),
                   ["--sidecar", os.path.join(sc, "core-flatleads.json"), "--mode", "open_ready"])
        check(p.returncode == 0, "worker failed: " + p.stderr)
        out = json.loads(p.stdout)
        live = check_bundle("core-flatleads", oracle, out, "open_ready")
        check(not os.path.exists(os.path.join(live, "beats.json")), "beats.json written")
        for f in ("beats2.json", "beats3.json"):
            check(text(os.path.join(live, f)) == "[]", f)
        state = out["pelxon_cache_state"]
        check(state["completion"]["beats_ready"] is False, "beats ready")
        check(state["handoff_error"] ==
              "managed parity artifacts incomplete: beats, results_placeholder", "hand-off")
        return
    if CASE == "core-motion-only":
        sc = generate("core-motion-only")
        p = worker(store, os.path.join(sc, "core-motion-only.kvd"),
                   ["--sidecar", os.path.join(sc, "core-motion-only.json"), "--mode", "open_ready"])
        check(p.returncode == 1 and p.stdout == "", "exit %d" % p.returncode)
        check(p.stderr.endswith(
            "Error: no PELXON-compatible ECG/Z0/SCL channels available for open-bundle export; "
            "verify the device family hint or use research_bundle/full for non-core recordings\n"),
            p.stderr)
        session = os.path.join(store, "core-motion-only")
        check(not os.path.exists(os.path.join(session, "pelxon_open")), "bundle published")
        staged = set(os.listdir(os.path.join(session, "pelxon_open.staging")))
        check({"TicksM.bin", "MXR.bin", "MYR.bin", "MZR.bin", "MotAux.bin"} <= staged,
              "staging %s" % staged)
        return
    if CASE == "cache":
        sc = generate("core-min")
        rec = os.path.join(WORK, "cache-rec")
        shutil.rmtree(rec, ignore_errors=True)
        os.makedirs(rec)
        kvd = os.path.join(rec, "core-min.kvd")
        shutil.copy(os.path.join(sc, "core-min.kvd"), kvd)
        runs = []
        for extra in ([], [], ["--force"]):
            p = worker(store, kvd, ["--mode", "open_ready", *extra])
            check(p.returncode == 0, "worker failed: " + p.stderr)
            runs.append(json.loads(p.stdout))
        check([r["cache_status"] for r in runs] == ["miss", "miss", "forced_refresh"],
              "cache statuses %s" % [r["cache_status"] for r in runs])
        with open(kvd, "ab") as f:
            f.write(b"\0")
        p = worker(store, kvd, ["--mode", "open_ready"])
        check(p.returncode == 0 and json.loads(p.stdout)["cache_status"] == "miss", "changed recording")
        return
    fail("unknown case " + CASE)


run_case()
print("ok", CASE)
