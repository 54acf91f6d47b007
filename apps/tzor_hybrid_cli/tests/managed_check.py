#!/usr/bin/env python3
"""Runs the real worker's managed road on generated core recordings and checks the published
bundle against the generator's oracle and truth (breaths, heart-rate phases, artefact spans,
heart-rate variability, landmarks, steps, altitude), the formulas of the derived channels and the
Results recomputed from the bundle's own documents. Shares no code with the worker."""
import decimal
import hashlib
import json
import math
import os
import shutil
import struct
import subprocess
import sys

KVDSYNTH, WORKER, WORK, CASE, GOLDEN = sys.argv[1:6]
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "libs",
                                "tzor_api", "tests", "reference"))
import hrv_reference  # noqa: E402  the beat interval spectrum, transcribed with the standard library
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
          "managed.support.respiration_signal", "managed.support.respiration_artifact_write",
          "managed.support.icg_i32_aliases", "managed.support.icg_f64_aliases",
          "managed.support.icg_resp_aliases", "managed.support.motion_support",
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
FLAT = ("Java-faithful managed FILTDZ candidate has very low dynamic range; parity should treat "
        "this session as a filter-generation failure.")
LOW_CYCLES = "Respiration cycle count is low; managed respiration metrics may be unstable."
IMPEDANCE_FILES = ["DZRESP.bin", "FILTDZ.bin", "TicksARed.bin", "respiration_cutoff_trace.json",
                   "FILTDZDT.bin", "FILTSCL.dbin", "FILTP_sc.dbin", "FILTT_sc.dbin"]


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


def f64s(path):
    data = open(path, "rb").read()
    return list(struct.unpack(">%dd" % (len(data) // 8), data))


def two(v):
    """A Results text: two decimals, correctly rounded (exact ties to even), or N/A."""
    if v is None or not math.isfinite(v):
        return "N/A"
    return str(decimal.Decimal(v).quantize(decimal.Decimal("0.01"), rounding=decimal.ROUND_HALF_EVEN))


def near_text(got, want, what):
    """The text of a value recomputed here: equal, or one cent apart on a rounding boundary."""
    if got == want:
        return
    check(got != "N/A" and want != "N/A" and abs(float(got) - float(want)) <= 0.0100001,
          "%s: %s, recomputed %s" % (what, got, want))


def beat_figures(beats):
    """Mean interval, rate, SDNN and RMSSD of a beat list as the summary defines them."""
    t = [b["RPeakTime"] for b in beats]
    first = [bool(b.get("isFirstInSeries")) for b in beats]
    ivs = [(t[i + 1] - t[i]) / 1000 for i in range(len(t) - 1) if t[i + 1] - t[i] > 0]
    out = {"ibi": None, "hr": None, "sdnn": None, "rmssd": None}
    if ivs:
        out["ibi"] = sum(ivs) / len(ivs)
        out["hr"] = 60000 / out["ibi"] if out["ibi"] > 0 else None
    sd = [(t[i + 1] - t[i]) / 1000 for i in range(len(t) - 1) if t[i + 1] - t[i] > 0 and not first[i + 1]]
    if len(sd) >= 2:
        m = sum(sd) / len(sd)
        out["sdnn"] = math.sqrt(sum((v - m) ** 2 for v in sd) / (len(sd) - 1))
    pairs = [((t[i + 1] - t[i]) / 1000, (t[i + 2] - t[i + 1]) / 1000) for i in range(len(t) - 2)
             if not first[i + 1] and not first[i + 2]]
    pairs = [(a, b) for a, b in pairs if a > 0 and b > 0]
    if pairs:
        out["rmssd"] = math.sqrt(sum((b - a) ** 2 for a, b in pairs) / len(pairs))
    return out


def check_results(live, rv, labels, files, entries):
    rows_text = text(os.path.join(live, "outputdata.txt")).split("\n")
    check(rows_text[0] == "\t".join(TITLES) and rows_text[-1] == "" and
          len(rows_text) == 2 + len(labels) + 1, "outputdata has %d lines" % (len(rows_text) - 1))
    table = [r.split("\t") for r in rows_text[1:-1]]
    doc = json.loads(text(os.path.join(live, "managed_results_rows.json")))
    check([doc["schema"], doc["source"], doc["phase"]] ==
          ["managed_results_rows.v1", "native_primary", "display_ready"], "rows document head")
    check(len(doc["rows"]) == 1 + len(labels), "rows document has %d rows" % len(doc["rows"]))
    for row, cells in zip(doc["rows"], table):
        check(len(cells) == 27 and sorted(row["values"]) == sorted(TITLES + ["RSA [msec]", "LF/HF"]),
              "row keys %s" % sorted(row["values"]))
        for title, cell in zip(TITLES, cells):
            check(row["values"][title] == cell, "%s of %s: %r vs %r" % (title, row["row_id"], row["values"][title], cell))
    whole = doc["rows"][0]
    check(whole["row_id"] == "Total Registration" and whole["row_kind"] == "entire_data", "whole row")
    for label, row in zip(labels, doc["rows"][1:]):
        attrs = label["attributes"]
        want_id = attrs[sorted(attrs)[0]] if attrs else "Label %d" % label["labelnumber"]
        check(row["row_id"] == "Label %d" % label["labelnumber"] and row["label_id"] == want_id and
              row["values"]["Label ID"] == want_id, "label row %s" % row["row_id"])
        check(row["values"]["Label Duration [s]"] == two((label["rightTime"] - label["leftTime"]) / 1e6),
              "label duration")
    check(rv["expected_label_row_count"] == len(labels) == rv["emitted_label_row_count"], "label row counts")
    check(not any(e.startswith("Managed Results plausibility is not available") for e in rv["validation_errors"]),
          "stand-in verdict")

    v = whole["values"]
    # Never measured: no skin-conductance response rate and no step impact, whatever the session.
    check(v["nsSCRs per minute [ppm]"] == "N/A", "nsSCRs %s" % v["nsSCRs per minute [ppm]"])
    check(v["Average step impact [g]"] == "N/A", "step impact %s" % v["Average step impact [g]"])
    check("nsSCRs_per_minute" in rv["managed_results_metric_gaps"], "nsSCRs coverage")
    if rv["scl_provenance"] != "true_scl":
        check(v["Average SCL [uS]"] == "N/A", "proxy SCL shown")
    duration = rv["session_duration_seconds"]
    check(v["Label Duration [s]"] == two(duration), "duration")

    beats_path = os.path.join(live, "beats.json")
    figures = {"ibi": None, "hr": None, "sdnn": None, "rmssd": None}
    beats = json.load(open(beats_path)) if os.path.exists(beats_path) else []
    if rv["beats_results_plausible"]:
        figures = beat_figures(beats)
    for title, key in (("Average IBI [msec]", "ibi"), ("Average HR [bpm]", "hr"), ("SDNN [msec]", "sdnn"),
                       ("RMSSD [msec]", "rmssd")):
        near_text(v[title], two(figures[key]), title)
    if rv["beats_results_plausible"] and len(beats) >= 10:
        spectrum = hrv_reference.spectrum([[b["RPeakTime"], bool(b.get("isFirstInSeries"))] for b in beats])
        for title, key in (("LF [ms^2]", "lf_ms2"), ("HF [ms^2]", "hf_ms2"), ("LF/HF", "lf_hf_ratio")):
            near_text(v[title], two(spectrum.get(key)), title)

    motion = os.path.exists(os.path.join(live, "AVX.dbin"))
    if motion:
        av = [x for x in f64s(os.path.join(live, "AVX.dbin")) if math.isfinite(x)]
        near_text(v["Total Motility [mg]"], two(sum(av) / len(av) if av else None), "motility")
    spm = None
    if os.path.exists(os.path.join(live, "FILTAccelVectorMag.bin")) and duration and duration >= 60:
        steps_path = os.path.join(live, "StepSet.json")
        steps = json.load(open(steps_path)) if os.path.exists(steps_path) else []
        check(all(s["impactValue"] == 0.0 for s in steps), "step impacts")
        spm = len(steps) * 60 / duration
    near_text(v["steps per minute [spm]"], two(spm), "steps per minute")
    mets_path = os.path.join(live, "METsF.json")
    mets = None
    if os.path.exists(mets_path):
        values = json.load(open(mets_path))
        mean = sum(values) / len(values)
        mets = mean if mean >= 0 else None
        if mets is not None and spm is not None:
            mets = 0.02613 * spm + 1.439008
    near_text(v["Metabolic Equivalent []"], two(mets), "METs")
    return doc


def check_parts(live, rv, labels):
    """Each parts file holds the ensemble once per label (once without labels), or its one
    placeholder when no ensemble could be made."""
    beats_path = os.path.join(live, "beats.json")
    beats = json.load(open(beats_path)) if os.path.exists(beats_path) else []
    numbers = [l["labelnumber"] for l in labels] or [0]
    for f, chan, filtered in (("icgParts.json", "DZDT", True), ("icgRawParts.json", "DZDT", False),
                              ("ecgParts.json", "ECG", True), ("ecgRawParts.json", "ECG", False)):
        doc = json.loads(text(os.path.join(live, f)))
        check(doc["filtered"] == filtered and doc["chan"] == chan, f + " head")
        parts = doc["parts"]
        check(doc["improvedParts"] == ([] if labels else parts), f + " improved parts")
        if rv["average_ibi_ms"] is None:
            cycles = len(json.loads(text(os.path.join(live, "respcycles.json"))))
            n = max(len(beats) if chan == "ECG" else cycles, 1)
            check(parts == [{"avIBI": 0.0, "chan": chan, "filtered": True, "labelNo": 0, "nAv": n,
                             "sampleTimeInUS": 1000.0, "values": [0.0, 0.0]}], f + " placeholder")
            continue
        check([p["labelNo"] for p in parts] == numbers, f + " label numbers")
        for p in parts:
            keys = 13 + (1 if labels else 0)
            check(len(p) == keys and "chan" not in p and p["sampleTimeInUS"] == 1000.0 and
                  1 <= p["nAv"] <= len(beats) and p["avIBI"] == rv["average_ibi_ms"] and
                  len(p["values"]) == 256 + int(rv["average_ibi_ms"]) + 1, f + " part")
            check(p["values"] == parts[0]["values"], f + " copies")


def generate(name, flags=(), tag=""):
    out = os.path.join(WORK, "rec" + tag)
    if not os.path.exists(os.path.join(out, name)):
        subprocess.run([KVDSYNTH, "--out", out, "--scenario", name, *flags], check=True,
                       capture_output=True)
    return os.path.join(out, name)


def generate_with(tag, name, flags):
    """The scenario with generator flags, in a folder of its own."""
    out = os.path.join(WORK, "rec-" + tag)
    shutil.rmtree(out, ignore_errors=True)
    subprocess.run([KVDSYNTH, "--out", out, "--scenario", name, *flags], check=True, capture_output=True)
    sc = os.path.join(out, name)
    return sc, json.load(open(os.path.join(sc, name + ".expected.json")))


def run_generated(tag, name, flags):
    """The worker's open_ready road on a generated session: the published folder, its oracle."""
    sc, oracle = generate_with(tag, name, flags)
    store = os.path.join(WORK, "store-" + tag)
    shutil.rmtree(store, ignore_errors=True)
    p = worker(store, os.path.join(sc, name + ".kvd"), ["--sidecar", os.path.join(sc, name + ".json"),
                                                         "--mode", "open_ready"])
    check(p.returncode == 0, "%s: worker failed: %s" % (tag, p.stderr))
    out = json.loads(p.stdout)
    live = out["pelxon_open_dir"]
    rv = json.load(open(os.path.join(live, "results_validation.json")))
    check_results(live, rv, json.load(open(os.path.join(live, "labels.json"))), None, None)
    return live, oracle, rv


def session_row(live):
    return json.loads(text(os.path.join(live, "managed_results_rows.json")))["rows"][0]["values"]


def value(row, title):
    check(row[title] != "N/A", title + " is N/A")
    return float(row[title])


def within(got, want, rel, what):
    check(abs(got - want) <= rel * abs(want), "%s: %.4f, truth %.4f" % (what, got, want))


def check_hrv():
    for f, band, other in ((0.25, "HF [ms^2]", "LF [ms^2]"), (0.1, "LF [ms^2]", "HF [ms^2]")):
        live, oracle, _ = run_generated("hrv", "core-5min", ["--rr-sine", "800:50:%g" % f, "--rr-jitter", "0"])
        truth = oracle["truth"]["hrv"]
        row = session_row(live)
        power = truth["hf_ms2"] if f > 0.15 else truth["lf_ms2"]
        within(value(row, band), power, 0.02, band)
        check(value(row, other) < 0.01 * power, "%s %s at %g Hz" % (other, row[other], f))
        within(value(row, "SDNN [msec]"), truth["sdnn_ms"], 0.02, "SDNN")
        within(value(row, "RMSSD [msec]"), truth["rmssd_ms"], 0.02, "RMSSD")
        value(row, "LF/HF")


def mean(values):
    return sum(values) / len(values)


def check_ensembles():
    live, oracle, rv = run_generated("ens", "core-5min-motion250", ["--icg-fixed"])
    beats = json.load(open(os.path.join(live, "beats.json")))
    for f in ("ecgParts.json", "icgParts.json"):
        parts = json.loads(text(os.path.join(live, f)))["parts"]
        check(len(parts) == 1 and len(parts[0]) == 13 and "chan" not in parts[0] and
              1 <= parts[0]["nAv"] <= len(beats) and parts[0]["sampleTimeInUS"] == 1000.0, f)
    lm = oracle["truth"]["landmarks"]
    pep = mean([(b - q) * 1000 for b, q in zip(lm["icg_b_s"], lm["ecg_q_onset_s"])])
    lvet = mean([(x - b) * 1000 for x, b in zip(lm["icg_x_s"], lm["icg_b_s"])])
    row = session_row(live)
    # The X minimum of the averaged dZ/dt wanders on what is left of the impedance noise after
    # averaging (the channel differences Z0 samples two apart): within 10 ms, not always 5.
    check(abs(value(row, "LVET [msec]") - lvet) <= 10, "LVET %s, truth %.1f" % (row["LVET [msec]"], lvet))
    check(abs(value(row, "PEP [msec]") - pep) <= 10, "PEP %s, truth %.1f" % (row["PEP [msec]"], pep))
    entries = {e["szID"]: e for e in json.load(open(os.path.join(live, "channels.json")))}
    dz = i32s(os.path.join(live, "DZ.bin"))
    z0 = mean([float(v) for v in dz]) * entries["DZ"]["realSlope"] + entries["DZ"]["realConstant"]
    sv = 39015 * mean(lm["icg_dzdt_max"]) * (lvet / 1000) / (z0 * z0)
    # dZ/dt max is the highest sample of that noisy average, so it reads some 10 % high.
    within(value(row, "Stroke Volume (Orlavene 2017) [cc]"), sv, 0.15, "stroke volume")
    within(value(row, "Minute Volume (Orlavene 2017) [l/min]"),
           value(row, "Stroke Volume (Orlavene 2017) [cc]") * rv["average_hr_bpm"] / 1000, 0.01, "minute volume")
    t_amp = mean(lm["ecg_t_amp_mv"])
    # The smooth noiseless trace still falls at 450 ms, so the T-end search finds no minimum;
    # a recording's own noise gives it one.
    if row["T-Wave amplitude [mV]"] != "N/A":
        within(value(row, "T-Wave amplitude [mV]"), t_amp, 0.10, "T-wave amplitude")
    live, oracle, _ = run_generated("ens-noise", "core-5min-motion250", ["--icg-fixed", "--lead-noise-mv", "0.1"])
    within(value(session_row(live), "T-Wave amplitude [mV]"), mean(oracle["truth"]["landmarks"]["ecg_t_amp_mv"]),
           0.10, "T-wave amplitude with lead noise")


def check_motion():
    live, oracle, _ = run_generated("motion", "core-5min", ["--walk", "60:120:0.8", "--climb", "30:45:3"])
    truth = oracle["truth"]
    first = truth["first_tick"]
    want = [(first + 1000 * t) * 1000 for t in truth["steps_s"]]
    got = [s["Time"] for s in json.load(open(os.path.join(live, "StepSet.json")))]
    tp, j = 0, 0
    for t in want:
        while j < len(got) and got[j] < t - 200000:
            j += 1
        if j < len(got) and abs(got[j] - t) <= 200000:
            tp += 1
            j += 1
    check(tp / len(want) >= 0.95 and tp / len(got) >= 0.95,
          "steps: %d of %d found, %d reported" % (tp, len(want), len(got)))
    check(session_row(live)["Average step impact [g]"] == "N/A", "step impact with steps")
    # Altitude: the 10 s after the climb against the 10 s before it (the zero is the first
    # sample, whose own noise every reading carries).
    alt = f64s(os.path.join(live, "Altitude.dbin"))
    ticks = i32s(os.path.join(live, "TicksD.bin"))
    check(len(alt) == len(ticks) and alt[0] == 0.0, "altitude samples")
    after = mean([a for a, t in zip(alt, ticks) if 45 <= (t - first) / 1000 < 55])
    before = mean([a for a, t in zip(alt, ticks) if 20 <= (t - first) / 1000 < 30])
    check(abs(after - before - 3.0) <= 0.15, "climb of %.3f m" % (after - before))
    # METs: every 6-second epoch of the walk above every one of the seated first minute.
    mets = json.load(open(os.path.join(live, "METsF.json")))
    seated, walking = mets[0:10], mets[10:20]
    check(min(walking) > max(seated), "METs seated %s walking %s" % (seated, walking))


def check_respiration_approval():
    """An approved report in the live bundle carries over: the new report is promoted and the
    Results name the native respiration, while the metric trace keeps its own authority."""
    sc, _ = generate_with("approval", "core-5min", [])
    store = os.path.join(WORK, "store-approval")
    shutil.rmtree(store, ignore_errors=True)
    args = ["--sidecar", os.path.join(sc, "core-5min.json"), "--mode", "open_ready", "--force"]
    p = worker(store, os.path.join(sc, "core-5min.kvd"), args)
    check(p.returncode == 0, "worker failed: " + p.stderr)
    live = json.loads(p.stdout)["pelxon_open_dir"]
    path = os.path.join(live, "managed_respiration_parity_report.json")
    report = json.load(open(path))
    check(not report["native_parity_approved"], "approved on the first run")
    report["native_parity_approved"] = True
    report["java_fallback_active"] = False
    open(path, "w").write(json.dumps(report, separators=(",", ":")))
    p = worker(store, os.path.join(sc, "core-5min.kvd"), args)
    check(p.returncode == 0, "worker failed: " + p.stderr)
    live = json.loads(p.stdout)["pelxon_open_dir"]
    report = json.load(open(os.path.join(live, "managed_respiration_parity_report.json")))
    rv = json.load(open(os.path.join(live, "results_validation.json")))
    mtrace = json.load(open(os.path.join(live, "managed_respiration_metric_trace.json")))
    check(report["native_parity_approved"] and not report["java_fallback_active"] and
          report["ownership_source"] == "oracle_clean_native_candidate", "report not promoted")
    check(rv["respiration_authority"] == "native_primary" and rv["managed_respiration_primary"],
          "authority %s" % rv["respiration_authority"])
    check(mtrace["respiration_authority"] == "java_fallback", "metric trace %s" % mtrace["respiration_authority"])


def check_publishes(tag, name, flags, absent):
    """Regression: a session without steps, or with pressure but no motion, lost its bundle to
    validation asking for StepSet.json or Altitude.dbin that the motion worker never writes."""
    live, _, _ = run_generated(tag, name, flags)
    for f in absent:
        check(not os.path.exists(os.path.join(live, f)), f + " written")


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

    # The Results, recomputed here from the bundle's own documents.
    check_results(live, rv, labels, files, entries)
    for f in ("artefacts.json", "sclartefacts.json", "SCLSet.json", "EventSCLSet.json"):
        check(text(os.path.join(live, f)) == "[]", f)
    check_parts(live, rv, labels)
    check_impedance_files(live, files, entries, out)
    check_respiration_documents(live, files)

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


def check_impedance_files(live, files, entries, out):
    """The eight impedance files: the candidate files agree with each other and with the grid,
    FILTDZDT.bin is DZDT.bin, and the three double files are the physical values."""
    for f in IMPEDANCE_FILES:
        check(os.path.exists(os.path.join(live, f)), f + " missing")
        check(f not in out["missing_expected_legacy_artifacts"], f + " reported missing")
    dz = files["DZ"]
    resp = i32s(os.path.join(live, "DZRESP.bin"))
    check(len(resp) == len(dz), "DZRESP length")
    filt = i32s(os.path.join(live, "FILTDZ.bin"))
    red = i32s(os.path.join(live, "TicksARed.bin"))
    grid = i32s(os.path.join(live, "TicksA.bin"))
    check(filt == resp[99::100] and red == grid[99::100], "decimation by 100")
    check(open(os.path.join(live, "FILTDZDT.bin"), "rb").read() ==
          open(os.path.join(live, "DZDT.bin"), "rb").read(), "FILTDZDT.bin differs from DZDT.bin")
    for name, f in (("SCL", "FILTSCL.dbin"), ("P_sc", "FILTP_sc.dbin"), ("T_sc", "FILTT_sc.dbin")):
        e = [x for x in entries if x["szID"] == name][0]
        want = [v * e["realSlope"] + e["realConstant"] for v in files[name]]
        check(f64s(os.path.join(live, f)) == want, f + " is not the physical values")
    trace = json.loads(text(os.path.join(live, "respiration_cutoff_trace.json")))
    check(list(trace) == ["source", "summary", "entries"], "cut-off trace keys")
    summary = trace["summary"]
    checks = trace["entries"]
    check(summary["total_checks"] == len(checks) and
          summary["forward_checks"] == sum(1 for c in checks if c["direction"] == "forward") and
          summary["category_change_count"] == sum(1 for c in checks if c["category_changed"]),
          "cut-off summary counts")
    times = [c["tick_time_us"] for c in checks]
    check(summary["first_tick_time_us"] == (min(times) if times else None) and
          summary["last_tick_time_us"] == (max(times) if times else None), "cut-off summary times")
    # The first grid tick at 1000 ms or later: no checks at all.
    if grid[0] >= 1000:
        check(checks == [], "checks with a late first tick")


def check_respiration_documents(live, files):
    """The five respiration documents against respcycles.json, recomputed from the cycles."""
    cycles = json.load(open(os.path.join(live, "respcycles.json")))
    metrics = json.load(open(os.path.join(live, "managed_respiration_metrics.json")))
    debug = json.load(open(os.path.join(live, "managed_respiration_debug.json")))
    mtrace = json.load(open(os.path.join(live, "managed_respiration_metric_trace.json")))
    dtrace = json.load(open(os.path.join(live, "respiration_detector_trace.json")))
    report = json.load(open(os.path.join(live, "managed_respiration_parity_report.json")))
    n = len(cycles)
    accepted = [c for c in cycles if c["expEndSet"] and not c["irregularRR"] and not c["isClippingDZ"]]
    check(metrics["cycle_count"] == n and metrics["accepted_cycle_count"] == len(accepted),
          "metric counts")
    check(debug["cycle_count"] == n and debug["dz_sample_count"] == len(files["DZ"]) and
          debug["tick_count"] == len(files["DZ"]), "debug counts")
    check(report["native_cycle_count"] == n and report["native_candidate_available"] == (n > 0),
          "report cycle count")
    check(report["native_rr_bpm"] == metrics["cycle_density_respiration_rate_bpm"], "report rate")
    check(mtrace["ready"] == (n > 0) and mtrace["respiration_authority"] == "java_fallback",
          "metric trace frame")
    for c in cycles:
        check(c["expStart"] > c["inspStart"] and (not c["expEndSet"] or c["expEnd"] > c["expStart"]),
              "cycle order")
    for a, b in zip(cycles, cycles[1:]):
        check(b["isFirstInSeries"] == (not a["expEndSet"]), "isFirstInSeries")
    regular = [c for c in cycles if not c["irregularRR"] and not c["isClippingDZ"]]
    tidal = [(c["realHighvalue"] - c["realLowvalue"]) / 1000 for c in regular]
    if tidal:
        check(abs(metrics["average_tidal_volume_mohm"] - sum(tidal) / len(tidal)) < 1e-12,
              "tidal volume")
    entries = {e["metric_name"]: e for e in mtrace["entries"]}
    check(entries["Tidal Volume"]["denominator_count"] == len(tidal) and
          entries["Tidal Volume"]["aggregation_window"] == "mean(regular_cycles)",
          "tidal volume entry")
    check(entries["Respiration Rate (Mean Cycle)"]["denominator_count"] == len(accepted),
          "mean cycle entry")
    check(len(debug["first_cycles"]) == min(50, n), "first cycles")
    summary = dtrace["detector_transition_summary"]
    check(summary == dict(debug["detector_transition_summary"],
                          event_counts=sorted(summary["event_counts"], key=lambda e: e["event"])),
          "detector trace summary")
    check(dtrace["transitions"] == debug["detector_transitions"][:200], "detector transitions")
    check(sum(e["count"] for e in summary["event_counts"]) == len(dtrace["transitions"]),
          "recounted events")
    check(summary["publish_count"] >= n, "publish count")
    return cycles, metrics, debug, mtrace


def breaths_against_truth(live, oracle, tolerance_s=0.4):
    """respcycles.json against the generator's onsets, one to one within the tolerance, from 5 s
    after the first tick to 5 s before the last; returns sensitivity, predictivity, the cycles
    matched with their truth periods and the session's truth breaths per minute."""
    truth = oracle["truth"]
    first = truth["first_tick"]
    cycles = json.load(open(os.path.join(live, "respcycles.json")))
    grid = i32s(os.path.join(live, "TicksA.bin"))
    lo, hi = (grid[0] - first) / 1000.0 + 5, (grid[-1] - first) / 1000.0 - 5
    onsets = [(t, p) for t, p in zip(truth["breath_onsets_s"], truth["breath_periods_s"])
              if lo <= t <= hi]
    found = [((c["inspStart"] / 1000.0 - first) / 1000.0, c) for c in cycles]
    inside = [f for f in found if lo <= f[0] <= hi]
    used, matched = set(), []
    for t, p in onsets:
        best = None
        for i, (d, c) in enumerate(inside):
            if i not in used and abs(d - t) <= tolerance_s and (
                    best is None or abs(d - t) < abs(inside[best][0] - t)):
                best = i
        if best is not None:
            used.add(best)
            matched.append((inside[best][1], p))
    sens = len(matched) / len(onsets) if onsets else 1.0
    ppv = len(matched) / len(inside) if inside else 1.0
    span_s = (grid[-1] - grid[0]) / 1000.0
    rate = sum(1 for t in truth["breath_onsets_s"]
               if (grid[0] - first) / 1000.0 <= t <= (grid[-1] - first) / 1000.0) * 60 / span_s
    return sens, ppv, matched, rate


def check_breaths(live, oracle):
    sens, ppv, matched, rate = breaths_against_truth(live, oracle)
    check(sens >= 0.95 and ppv >= 0.95, "sensitivity %.3f, predictivity %.3f" % (sens, ppv))
    for c, p in matched:
        if c["expEndSet"]:
            got = (c["expEnd"] - c["inspStart"]) / 1e6
            check(abs(got - p) <= 0.15 * p, "period %.3f s against %.3f s" % (got, p))
    metrics = json.load(open(os.path.join(live, "managed_respiration_metrics.json")))
    check(abs(metrics["cycle_density_respiration_rate_bpm"] - rate) <= 0.5,
          "density rate %r against %r" % (metrics["cycle_density_respiration_rate_bpm"], rate))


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
        live = check_bundle(name, oracle, out, mode)
        check(out["pelxon_cache_state"]["handoff_status"] == "ready" and
              out["pelxon_cache_state"]["handoff_error"] is None, "hand-off")
        if name == "core-5min":
            check_breaths(live, oracle)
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
              "managed parity artifacts incomplete: beats", "hand-off")
        # Without beats no cycle has beat windows: the RSA and beat-interval means take none.
        mtrace = json.load(open(os.path.join(live, "managed_respiration_metric_trace.json")))
        for i in (4, 6, 8, 9):
            check(mtrace["entries"][i]["denominator_count"] == 0, "entry %d denominator" % (i + 1))
        return
    if CASE in ("first-tick-0", "exercise", "exercise-late", "artefacts", "z-flat", "shallow"):
        flags = {"first-tick-0": ["--first-tick", "0"],
                 "exercise": ["--first-tick", "0", "--exercise", "120:240:145:36"],
                 "exercise-late": ["--exercise", "120:240:145:36"],
                 "artefacts": ["--first-tick", "0", "--irregular-rr", "60:90"],
                 "z-flat": ["--z-flat", "0:end"],
                 # A tenth of the default swing: shallow breathing at rest.
                 "shallow": ["--first-tick", "0", "--breath-swing-ohm", "0.05"]}[CASE]
        sc = generate("core-5min", flags, "-" + CASE)
        oracle = json.load(open(os.path.join(sc, "core-5min.expected.json")))
        p = worker(store, os.path.join(sc, "core-5min.kvd"),
                   ["--sidecar", os.path.join(sc, "core-5min.json"), "--mode", "open_ready"])
        check(p.returncode == 0, "worker failed: " + p.stderr)
        out = json.loads(p.stdout)
        live = check_bundle("core-5min", oracle, out, "open_ready")
        trace = json.load(open(os.path.join(live, "respiration_cutoff_trace.json")))
        first = oracle["truth"]["first_tick"]
        checks = trace["entries"]
        at_s = lambda c: c["tick_time_us"] / 1e6 - first / 1000.0
        if CASE in ("first-tick-0", "shallow"):
            check_breaths(live, oracle)
            # Once a second from 10 s after the first grid tick to 10 s before the last, in
            # both passes.
            grid = i32s(os.path.join(live, "TicksA.bin"))
            want = [k * 1000000 + grid[0] * 1000 for k in range(11, (grid[-1] - grid[0]) // 1000)
                    if k * 1000000 + grid[0] * 1000 < grid[-1] * 1000 - 10e6]
            forward = [c["tick_time_us"] for c in checks if c["direction"] == "forward"]
            check(forward == [float(w) for w in want], "forward check times")
            check(len(checks) == 2 * len(want), "reverse checks")
        if CASE.startswith("exercise"):
            span = oracle["truth"]["exercise"][0]
            for c in checks:
                t = at_s(c)
                if span["start_s"] <= t - 10 and t + 10 <= span["end_s"]:
                    check(c["category_after"] == 2 and c["cutoff_high_hz"] == 0.83,
                          "category inside the exercise at %.1f s" % t)
                elif t + 10 < span["start_s"] or t - 10 > span["end_s"]:
                    check(c["category_after"] == 0, "category outside the exercise at %.1f s" % t)
            check((CASE == "exercise") == bool(checks), "checks only from a first tick below 1 s")
            for d in ("forward", "reverse"):
                check(any(c["category_after"] == 2 for c in checks if c["direction"] == d) ==
                      (CASE == "exercise"), "category 2 in the %s pass" % d)
            cycles = json.load(open(os.path.join(live, "respcycles.json")))
            inside = [c for c in cycles if c["expEndSet"] and
                      span["start_s"] + 5 <= (c["inspStart"] / 1000 - first) / 1000 and
                      (c["expEnd"] / 1000 - first) / 1000 <= span["end_s"] - 5]
            rate = 60e6 * len(inside) / sum(c["expEnd"] - c["inspStart"] for c in inside)
            check(abs(rate - span["breaths_per_min"]) <= 2, "exercise breathing %.2f" % rate)
            sens, ppv, _, _ = breaths_against_truth(live, oracle)
            print("%s: sensitivity %.3f, predictivity %.3f, exercise rate %.2f" %
                  (CASE, sens, ppv, rate))
        if CASE == "artefacts":
            span = oracle["truth"]["irregular_rr"][0]
            near = [c for c in checks if c["current_window_has_artefact"]]
            check(near, "no check near the irregular beats")
            for c in checks:
                if c["current_window_has_artefact"]:
                    t = at_s(c)
                    check(span["start_s"] - 11 < t < span["end_s"] + 21, "artefact at %.1f s" % t)
                    if c["previous_window_has_artefact"]:
                        check(c["hr_used"] == 50.0, "both windows near")
                    else:
                        check(c["used_previous_window_fallback"] and
                              c["hr_used"] == c["previous_window_hr"], "previous window's rate")
                else:
                    check(not c["used_previous_window_fallback"], "fallback without artefact")
        if CASE == "z-flat":
            debug = json.load(open(os.path.join(live, "managed_respiration_debug.json")))
            check(FLAT in debug["validation_warnings"], "flat candidate warning")
            # The flat candidate settles on the count of 0 Ω, which the truncation toward zero
            # splits between two neighbouring counts.
            resp = i32s(os.path.join(live, "DZRESP.bin"))
            middle = sorted(resp)[len(resp) // 4:3 * len(resp) // 4]
            check(middle[-1] - middle[0] < 2, "flat candidate spread")
            # Regression: the detector took that alternation for breaths (1,209 cycles and a
            # printed rate of 241.80 bpm on five minutes); there is none, and no rate.
            cycles = json.load(open(os.path.join(live, "respcycles.json")))
            check(cycles == [], "%d cycles on the flat candidate" % len(cycles))
            metrics = json.load(open(os.path.join(live, "managed_respiration_metrics.json")))
            check(metrics["cycle_count"] == 0 and
                  metrics["cycle_density_respiration_rate_bpm"] is None, "flat rate")
            check(LOW_CYCLES in metrics["validation_warnings"], "low cycle count warning")
            rows = json.loads(text(os.path.join(live, "managed_results_rows.json")))["rows"]
            for row in rows:
                check(row["values"]["Respiration Rate [bpm]"] == "N/A",
                      "%s respiration rate %s" % (row["row_id"],
                                                   row["values"]["Respiration Rate [bpm]"]))
        if CASE == "shallow":
            cycles = json.load(open(os.path.join(live, "respcycles.json")))
            print("shallow: %d cycles" % len(cycles))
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
        runs, errs = [], []
        for extra in ([], [], ["--force"]):
            p = worker(store, kvd, ["--mode", "open_ready", "--verbose-progress", *extra])
            check(p.returncode == 0, "worker failed: " + p.stderr)
            runs.append(json.loads(p.stdout))
            errs.append(p.stderr)
        # A ready hand-off serves the unchanged recording from its stored metadata.
        check([r["cache_status"] for r in runs] == ["miss", "hit", "forced_refresh"],
              "cache statuses %s" % [r["cache_status"] for r in runs])
        check('"strategy":"metadata"' in errs[1], "hit strategy: " + errs[1][-300:])
        live = runs[-1]["pelxon_open_dir"]

        # Regression: a hit checked four files, so a damaged bundle was served as it lay.
        audit = os.path.join(os.path.dirname(live), "audit.log")

        def emptied(path):
            open(path, "wb").close()

        moved = os.path.join(WORK, "cache-moved.bin")

        def linked(path):
            shutil.copy(path, moved)
            os.remove(path)
            os.symlink(moved, path)

        damages = [("ECG.bin emptied", "ECG.bin", emptied, "holds 0 bytes"),
                   ("SCL.bin deleted", "SCL.bin", os.remove, "is missing"),
                   ("labels.json deleted", "labels.json", os.remove, "is missing"),
                   ("ECG.bin a link", "ECG.bin", linked, "is not a regular file")]
        for name, file, damage, why in damages:
            path = os.path.join(live, file)
            before = open(path, "rb").read()
            damage(path)
            p = worker(store, kvd, ["--mode", "open_ready"])
            check(p.returncode == 0, "%s: worker failed: %s" % (name, p.stderr))
            check(json.loads(p.stdout)["cache_status"] == "miss", "%s: served as a hit" % name)
            check(os.path.isfile(path) and not os.path.islink(path) and
                  open(path, "rb").read() == before, "%s: not rebuilt" % name)
            line = "stored result not reused: %s %s" % (path, why)
            check(line in text(audit), "%s: no log line %r" % (name, line))
            p = worker(store, kvd, ["--mode", "open_ready"])
            check(json.loads(p.stdout)["cache_status"] == "hit", "%s: rebuilt bundle not served" % name)
        os.remove(moved)

        # Regression: a failed rerun replaced the published bundle's summary with its own.
        summary = os.path.join(os.path.dirname(live), "summary.json")
        good = open(summary, "rb").read()
        open(kvd, "wb").close()
        p = worker(store, kvd, ["--mode", "open_ready"])
        check(p.returncode == 1 and p.stdout == "", "emptied recording: exit %d" % p.returncode)
        check(p.stderr.endswith("Error: no PELXON-compatible ECG/Z0/SCL channels available for "
                                "open-bundle export; verify the device family hint or use "
                                "research_bundle/full for non-core recordings\n"), p.stderr)
        check(open(summary, "rb").read() == good, "the published summary changed")
        check(not os.path.exists(summary + ".staging"), "a staged summary was left")

        shutil.copy(os.path.join(sc, "core-min.kvd"), kvd)
        with open(kvd, "ab") as f:
            f.write(b"\0")
        p = worker(store, kvd, ["--mode", "open_ready"])
        check(p.returncode == 0 and json.loads(p.stdout)["cache_status"] == "miss", "changed recording")
        return
    if CASE == "hrv":
        return check_hrv()
    if CASE == "respiration-approval":
        return check_respiration_approval()
    if CASE == "ensembles":
        return check_ensembles()
    if CASE == "motion":
        return check_motion()
    if CASE == "no-motion":
        return check_publishes("no-motion", "core-5min", ["--no-motion"], ["Altitude.dbin", "AVX.dbin"])
    fail("unknown case " + CASE)


run_case()
print("ok", CASE)
