#!/usr/bin/env python3
"""An independent transcription of the ECG beat detector, step by step as the algorithm states
it: plain rings with a write position, full sorts for every median, the least-squares slopes
summed in order, learning, the two thresholds, the 200 ms replacement rule, the wait for one and
a half reference intervals, the peak measurement and the interval suspicion. It shares nothing
with the C++ detector; the kvd_leads check runs both on the same filtered lead and requires the
same beats, number for number.

As a module: detect(raw, filtered, ticks, dt) -> list of beat dicts.
As a program: ecg_detector_transcription.py RAW.bin FILT.dbin TICKS.bin DT_MS prints the beats
as one JSON array (the .bin files big-endian int32, the .dbin file big-endian doubles).
"""
import json
import math
import struct
import sys

INF = math.inf


class Ring:
    """A fixed number of slots, full of zeros; offset 0 is the oldest value."""

    def __init__(self, size):
        self.v = [0.0] * size
        self.pos = 0

    def push(self, x):
        self.v[self.pos] = x
        self.pos = (self.pos + 1) % len(self.v)

    def step_back(self):
        self.pos = (self.pos - 1) % len(self.v)

    def at(self, k):
        return self.v[(self.pos + k) % len(self.v)]

    def median(self):
        s = sorted(self.v)
        m = len(s) // 2
        return s[m] if len(s) % 2 == 1 else (s[m - 1] + s[m]) / 2.0


class EndOfData(Exception):
    pass


def floor_unsigned(v):
    if math.isnan(v) or v <= 0:
        return 0
    return int(math.floor(v))


def slope(ring, n):
    """Least-squares slope against x = 0 .. n-1 from the oldest value; None on a zero
    denominator."""
    sx = sy = sxy = sxx = 0.0
    for k in range(n):
        x = float(k)
        y = ring.at(k)
        sx += x
        sy += y
        sxy += x * y
        sxx += x * x
    den = n * sxx - sx * sx
    if den == 0:
        return None
    return (n * sxy - sx * sy) / den


def norms(a, u, d):
    na = 1e-12 if math.isnan(a) else max(a, 1e-12)
    nu = 1e-12 if math.isnan(u) else max(u, 1e-12)
    nd = -1e-12 if abs(d) <= 1e-12 else d
    return na, nu, nd


def score(c, nrm):
    def m(r):
        return 1.0 if r > 1 else r

    na, nu, nd = nrm
    return (m(c["amp"] / na) * 1.0 + m(c["up"] / nu) * 0.33 + m(c["down"] / nd) * 0.33) / 1.66


class Detector:
    def __init__(self, filtered, ticks, n, f):
        self.x, self.ticks, self.n, self.f = filtered, ticks, n, f
        L = n + f + 1
        self.H, self.I = Ring(L), Ring(L)
        self.E, self.F, self.G = Ring(n), Ring(n), Ring(f)
        self.rings = {k: Ring(10) for k in ("amp", "up", "down", "rr")}
        self.ref = {"amp": 0.0, "up": 0.0, "down": 0.0, "rr": 0.0}
        self.cands = []
        self.accepted = []
        self.next = 0
        self.now = 0.0
        self.anchor = 0.0
        self.last_score = 0.0

    def read(self):
        if self.next >= len(self.x):
            raise EndOfData()
        k = self.next
        t0 = float(self.ticks[0])
        self.now = (float(self.ticks[k]) - t0) * 1000.0 + t0 * 1000.0
        self.I.push(self.now)
        self.next = k + 1
        return self.x[k]

    def prefill(self):
        n, f = self.n, self.f
        for _ in range(n):
            v = self.read()
            self.E.push(v)
            self.H.push(v)
        self.H.push(self.read())
        for _ in range(n):
            v = self.read()
            self.F.push(v)
            self.G.push(v)
            self.H.push(v)
        for _ in range(f - n):
            v = self.read()
            self.G.push(v)
            self.H.push(v)

    def check(self):
        n = self.n
        prev, peak, nxt = self.H.at(n - 1), self.H.at(n), self.H.at(n + 1)
        if not (peak >= prev and peak > nxt):
            return
        up = slope(self.E, n)
        if up is None or not up > 0:
            return
        down = slope(self.F, n)
        if down is None:
            down = 0.0
        if not down < 0:
            return
        g = [self.G.at(k) for k in range(self.f) if not math.isnan(self.G.at(k))]
        low = min(g) if g else INF
        self.cands.append({"time": self.I.at(n), "amp": peak - low, "up": up, "down": down})

    def step(self):
        self.check()
        self.E.push(self.H.at(self.n))
        self.F.push(self.H.at(2 * self.n + 1))
        v = self.read()  # raises at the end of the data
        self.G.push(v)
        self.H.push(v)

    def learn(self):
        while True:
            if self.now - self.anchor >= 3000000:
                if not self.cands:
                    self.anchor = self.now
                    continue
                self.cands = [c for c in self.cands if not c["time"] < self.anchor + 200000]
                if not self.cands:
                    self.anchor = self.now
                    continue
                amps = [c["amp"] for c in self.cands if not math.isnan(c["amp"])]
                ups = [c["up"] for c in self.cands if not math.isnan(c["up"])]
                downs = [c["down"] for c in self.cands if not math.isnan(c["down"])]
                nrm = norms(max(amps) if amps else -INF, max(ups) if ups else -INF,
                            min(downs) if downs else INF)
                best, best_s = None, -INF
                for c in self.cands:
                    s = score(c, nrm)
                    if s > best_s:
                        best, best_s = c, s
                if best is None:
                    self.anchor = self.now
                    continue
                self.ref = {"rr": 2000000.0, "amp": 0.75 * best["amp"], "up": 0.75 * best["up"],
                            "down": 0.75 * best["down"]}
                for key, ring in self.rings.items():
                    for _ in range(10):
                        ring.push(self.ref[key])
                return
            self.step()

    def evaluate(self, threshold):
        anything = False
        for c in list(self.cands):
            s = score(c, norms(self.ref["amp"], self.ref["up"], self.ref["down"]))
            if c["time"] < self.anchor + 200000:
                if not s > self.last_score:
                    continue
                if self.accepted:
                    self.accepted.pop()
                for ring in self.rings.values():
                    ring.step_back()
            elif not s > threshold:
                continue
            self.anchor = c["time"]
            self.rings["amp"].push(c["amp"])
            self.rings["up"].push(c["up"])
            self.rings["down"].push(c["down"])
            if self.accepted:
                self.rings["rr"].push(c["time"] - self.accepted[-1])
                self.ref["rr"] = self.rings["rr"].median()
            self.accepted.append(c["time"])
            for key in ("amp", "up", "down"):
                self.ref[key] = self.rings[key].median()
            self.last_score = s
            anything = True
        return anything

    def run(self):
        try:
            self.prefill()
            self.learn()
        except EndOfData:
            return []
        self.anchor = -INF
        while True:
            if not self.evaluate(0.8) and not self.evaluate(0.6):
                try:
                    self.learn()
                except EndOfData:
                    return self.accepted
                self.anchor = -INF
                continue
            self.cands = [c for c in self.cands if not c["time"] < self.anchor + 1]
            try:
                while 1.5 * self.ref["rr"] > self.now - self.anchor:
                    self.step()
            except EndOfData:
                self.evaluate(0.6)
                self.cands = []
                return self.accepted


def beat_from_peak(t, raw, filtered, ticks):
    count = len(ticks)
    if count == 0:
        return None
    c = t / 1000.0
    best_i, best_d = 0, abs(ticks[0] - c)
    lo, hi = 0, count
    while lo < hi:
        mid = lo + (hi - lo) // 2
        d = abs(ticks[mid] - c)
        if d < best_d:
            best_i, best_d = mid, d
        if c > ticks[mid]:
            lo = mid + 1
        else:
            hi = mid
    low_bound, high_bound = (t - 100000) / 1000.0, (t + 100000) / 1000.0
    a = next((i for i in range(count) if ticks[i] >= low_bound), 0)
    b = next((i for i in range(count - 1, -1, -1) if ticks[i] <= high_bound), count - 1)
    lo, hi = min(a, b), max(a, b)
    if hi >= len(raw) or hi >= len(filtered) or best_i >= len(raw) or best_i >= len(filtered):
        return None
    raw_min = min(raw[lo:hi + 1])
    fv = [v for v in filtered[lo:hi + 1] if not math.isnan(v)]
    filt_min = min(fv) if fv else INF
    raw_peak, filt_peak = float(raw[best_i]), filtered[best_i]
    return {"RPeakTime": t, "RPeakHeight": raw_peak - raw_min,
            "baseHeight": (raw_min + raw_peak) * 0.5, "RPeakHeightF": filt_peak - filt_min,
            "baseHeightF": (filt_min + filt_peak) * 0.5}


def detect(raw, filtered, ticks, dt):
    if len(filtered) < 3 or len(ticks) != len(filtered):
        return []
    u = 1000.0 * dt
    n, f = floor_unsigned(15000.0 / u), floor_unsigned(50000.0 / u)
    if n == 0 or f <= n:
        return []
    beats = []
    for t in Detector(filtered, ticks, n, f).run():
        b = beat_from_peak(t, raw, filtered, ticks)
        if b is not None:
            beats.append(b)
    m = len(beats)
    for i, b in enumerate(beats):
        b["isFirstInSeries"] = True if i == 0 else None
        b["IBISuspicion"] = 0.0
    if m >= 4:
        for i in range(1, m - 2):
            t = [beats[k]["RPeakTime"] for k in range(i - 1, i + 3)]
            i1, i2, i3 = t[1] - t[0], t[2] - t[1], t[3] - t[2]
            if i1 > 2000000 or i1 < 250000 or i2 > 2000000 or i2 < 250000:
                beats[i]["IBISuspicion"] = 1001.0
                continue
            s1, s2 = i1 / 1000000, i2 / 1000000
            cc = s1 * s2 * (s1 + s2)
            beats[i]["IBISuspicion"] = abs(
                2 * ((i1 / 1000) * s2 - (s1 + s2) * (i2 / 1000) + (i3 / 1000) * s1) / cc)
    return beats


def read_be(path, fmt):
    data = open(path, "rb").read()
    size = struct.calcsize(fmt)
    return list(struct.unpack(">%d%s" % (len(data) // size, fmt), data))


if __name__ == "__main__":
    raw_path, filt_path, ticks_path, dt = sys.argv[1:5]
    print(json.dumps(detect(read_be(raw_path, "i"), read_be(filt_path, "d"),
                            read_be(ticks_path, "i"), float(dt))))
