#!/usr/bin/env python3
"""Runs kvdsynth and kvd_leads on generated core sessions and checks the ECG road against the
generator's truth: beats, interval suspicion, lead choice, lead-off and tick faults.

usage: leads_check.py KVDSYNTH KVD_LEADS WORKDIR CASE
CASE: ectopy-1 | ectopy-2 | ectopy-4 | lead-off | tickfaults | tickjump | wrist | transcription
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

GOLDEN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "libs",
                      "tzor_api", "tests", "golden")

MATCH_MS = 10.0
MIB = 1024 * 1024


def fail(msg):
    print("FAIL:", msg)
    sys.exit(1)


def generate(kvdsynth, out, scenario, *args):
    shutil.rmtree(out, ignore_errors=True)
    subprocess.run([kvdsynth, "--out", out, "--scenario", scenario, *args], check=True,
                   stdout=subprocess.DEVNULL, timeout=600)
    folder = os.path.join(out, scenario)
    oracle = json.load(open(os.path.join(folder, scenario + ".expected.json")))
    return folder, oracle


class Run:
    def __init__(self, returncode, stdout, stderr):
        self.returncode, self.stdout, self.stderr = returncode, stdout, stderr


def run_leads(kvd_leads, folder, oracle):
    """kvd_leads on the session's parts; its own peak resident memory must stay under 300 MiB."""
    files = [os.path.join(folder, f["path"]) for f in oracle["files"]]
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        p = subprocess.Popen([kvd_leads, *files], stdout=out, stderr=err)
        _, status, usage = os.wait4(p.pid, 0)
        p.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        err.seek(0)
        run = Run(p.returncode, out.read().decode(), err.read().decode())
    if usage.ru_maxrss * 1024 > 300 * MIB:
        fail(f"kvd_leads peak resident memory {usage.ru_maxrss // 1024} MiB exceeds 300 MiB")
    return run


def lead(doc, name):
    for entry in doc["leads"]:
        if entry["name"] == name:
            return entry
    return None


def true_ticks(oracle):
    t = oracle["truth"]
    return [t["first_tick"] + 1000.0 * s for s in t["r_peaks_s"]], t.get("beat_kinds", [])


def check_beats(doc, oracle):
    ticks, kinds = true_ticks(oracle)
    beats = lead(doc, "ECG")["beats"]
    found = [b["RPeakTime"] / 1000.0 for b in beats]
    first, last = doc["grid"]["first_tick"], doc["grid"]["last_tick"]
    lo, hi = first + 300, last - 100
    # One to one: each true peak in range has exactly one beat within 10 ms, and every beat in
    # range belongs to one true peak.
    index = {}
    j = 0
    for i, t in enumerate(ticks):
        while j < len(found) and found[j] < t - MATCH_MS:
            j += 1
        near = [k for k in range(j, min(j + 3, len(found))) if abs(found[k] - t) <= MATCH_MS]
        if lo <= t <= hi and len(near) != 1:
            fail(f"true peak at tick {t:.1f} matched by {len(near)} beats")
        if near:
            index[i] = near[0]
    used = set(index.values())
    for k, f in enumerate(found):
        if lo <= f <= hi and k not in used:
            fail(f"beat at tick {f:.1f} matches no true peak")
    # Interval suspicion around the ectopic beats, on the detector's own beats.
    susp = [b["IBISuspicion"] for b in beats]
    checked = 0
    for i, kind in enumerate(kinds):
        if kind == "normal" or i not in index or i - 1 not in index:
            continue
        k = index[i]
        if k < 2 or k + 3 > len(beats):
            continue
        if kind == "after_pause":
            for q in (k - 1, k):
                if susp[q] != 1001:
                    fail(f"beat {q} bounding a pause has IBISuspicion {susp[q]}")
        else:
            for q in (k - 1, k):
                if not susp[q] > 500:
                    fail(f"beat {q} at a premature beat has IBISuspicion {susp[q]}")
        checked += 1
    if checked == 0:
        fail("no ectopic beat was checked")
    regular = set(i for i, kind in enumerate(kinds) if kind == "normal")
    for i in range(2, len(kinds) - 3):
        # The beat's three intervals run from beat i-1 to beat i+2: all four beats normal, the
        # one after them too (a premature next beat shortens the third interval), and the three
        # true intervals within 10 % of each other (the script's phases step the heart rate, by
        # 20 bpm at 240 s, which is no regular rhythm either).
        span = [ticks[q + 1] - ticks[q] for q in range(i - 1, i + 2)]
        steady = max(span) <= 1.1 * min(span)
        if steady and all(q in regular for q in range(i - 1, i + 4)) and all(q in index for q in range(i - 1, i + 3)):
            k = index[i]
            if 1 <= k <= len(beats) - 4 and not susp[k] < 500:
                fail(f"regular beat {k} has IBISuspicion {susp[k]}")
    return checked


def main():
    kvdsynth, kvd_leads, work, case = sys.argv[1:5]
    out = os.path.join(work, case)
    if case.startswith("ectopy-"):
        ms = case.split("-")[1]
        folder, oracle = generate(kvdsynth, out, "core-5min", "--ectopy", "--ads-ms", ms)
        p = run_leads(kvd_leads, folder, oracle)
        if p.returncode != 0:
            fail(p.stderr)
        doc = json.loads(p.stdout)
        if doc["selected_lead"] != "ECG":
            fail(f"selected {doc['selected_lead']}")
        if doc["dt_ms"] != 1.0:
            fail(f"dt {doc['dt_ms']}")
        n = check_beats(doc, oracle)
        print(f"ok: {len(lead(doc, 'ECG')['beats'])} beats, {n} ectopic events checked")
    elif case == "lead-off":
        folder, oracle = generate(kvdsynth, out, "core-5min", "--ectopy", "--lead-off", "150:end")
        p = run_leads(kvd_leads, folder, oracle)
        if p.returncode != 0:
            fail(p.stderr)
        doc = json.loads(p.stdout)
        ecg = lead(doc, "ECG")
        if ecg is None:
            fail("ECG left the lead map")
        if ecg["samples"] != doc["grid"]["length"]:
            fail(f"ECG has {ecg['samples']} samples on a grid of {doc['grid']['length']}")
        reasons = ecg["diagnostics"]["rejection_reasons"]
        if "ECG lead ECG does not cover enough of the session timeline." not in reasons:
            fail(f"ECG not rejected for coverage: {reasons}")
        if doc["selected_lead"] in (None, "ECG"):
            fail(f"selected {doc['selected_lead']}")
        print(f"ok: selected {doc['selected_lead']}")
    elif case == "tickfaults":
        folder, oracle = generate(kvdsynth, out, "core-5min-tickfaults")
        p = run_leads(kvd_leads, folder, oracle)
        if p.returncode != 0:
            fail(p.stderr)
        doc = json.loads(p.stdout)
        g = doc["grid"]
        if g["length"] != oracle["grid"]["length"] or g["back_steps"] != oracle["grid"]["back_steps"]:
            fail(f"grid {g} against oracle {oracle['grid']}")
        # The unfaulted recording's grid: from the second tick to the one before the last.
        first = oracle["truth"]["first_tick"]
        if (g["first_tick"], g["last_tick"]) != (first + 1, first + 300000 - 2):
            fail(f"grid runs {g['first_tick']} … {g['last_tick']}")
        if g["last_tick"] - g["first_tick"] + 1 != g["length"]:
            fail("grid is not consecutive")
        for entry in doc["leads"]:
            if entry["samples"] != g["length"]:
                fail(f"{entry['name']} has {entry['samples']} samples")
        if "TicksA grid: skipped" not in p.stderr:
            fail("no skip warning: " + p.stderr)
        print(f"ok: grid {g}")
    elif case == "tickjump":
        # Regression: the one tick 2^28 ms ahead made the grid fill the jump (or refuse the
        # session); it is skipped, and the grid goes on from the tick before it.
        folder, oracle = generate(kvdsynth, out, "core-5min-tickjump")
        p = run_leads(kvd_leads, folder, oracle)
        if p.returncode != 0:
            fail(p.stderr)
        g = json.loads(p.stdout)["grid"]
        want = oracle["grid"]
        if (g["length"], g["back_steps"], g["long_gaps"]) != (want["length"], want["back_steps"],
                                                             want["long_gaps"]):
            fail(f"grid {g} against oracle {want}")
        if want["long_gaps"] != 1 or g["last_tick"] - g["first_tick"] + 1 != g["length"]:
            fail(f"grid {g}")
        if "TicksA grid: skipped 1 samples more than 60000 ms ahead" not in p.stderr:
            fail("no skip warning: " + p.stderr)
        print(f"ok: grid {g}")
    elif case == "transcription":
        # Under lead noise the detector's own rules decide which peaks become beats, so the
        # filtered lead and the beats must equal the plain transcriptions of the algorithm,
        # number for number, on a noisy lead with ectopy.
        sys.path.insert(0, GOLDEN)
        import ecg_detector_transcription as det
        import ecg_filter_transcription as filt
        folder, oracle = generate(kvdsynth, out, "core-5min", "--ectopy", "--lead-noise-mv", "0.4")
        files = [os.path.join(folder, f["path"]) for f in oracle["files"]]
        bins = os.path.join(out, "bins")
        p = subprocess.run([kvd_leads, *files, "--out", bins], capture_output=True, text=True,
                           timeout=600)
        if p.returncode != 0:
            fail(p.stderr)
        doc = json.loads(p.stdout)
        raw = det.read_be(os.path.join(bins, "ECG.bin"), "i")
        ticks = det.read_be(os.path.join(bins, "TicksA.bin"), "i")
        filtered = det.read_be(os.path.join(bins, "FILTECG.dbin"), "d")
        plain = filt.filter_lead(raw, doc["dt_ms"])
        worst = max(abs(a - b) for a, b in zip(plain, filtered))
        if len(plain) != len(filtered) or worst > 1:
            fail(f"filtered lead differs from the transcription by {worst} counts")
        want = det.detect(raw, filtered, ticks, doc["dt_ms"])
        got = lead(doc, "ECG")["beats"]
        if len(got) != len(want):
            fail(f"{len(got)} beats, the transcription finds {len(want)}")
        for i, (g, w) in enumerate(zip(got, want)):
            if g != w:
                fail(f"beat {i}: {g} against the transcription's {w}")
        print(f"ok: {len(got)} beats equal the transcription's")
    elif case == "wrist":
        folder, oracle = generate(kvdsynth, out, "wrist-5min")
        p = run_leads(kvd_leads, folder, oracle)
        if p.returncode != 1 or p.stderr != "Error: not a core recording\n" or p.stdout:
            fail(f"rc {p.returncode}, stderr {p.stderr!r}")
        print("ok: not a core recording")
    else:
        fail("unknown case " + case)
    shutil.rmtree(out, ignore_errors=True)


if __name__ == "__main__":
    main()
