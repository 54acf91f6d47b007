#!/usr/bin/env python3
"""An independent, standard-library transcription of the beat interval summary and its
smoothness-priors Welch spectrum (dense inverse by Gauss-Jordan, direct DFT).

    hrv_reference.py --write FILE   writes the cases, their beats and the expected figures
    hrv_reference.py --check FILE   recomputes and fails when FILE differs

The C++ tests read FILE and compare their figures with the expected ones.
"""
import json
import math
import sys

N_SEG = 230
LAMBDA2 = 250000.0
STEP_US = 250000.0


def beats_from_rr(rr_ms_of_t, seconds, first_at=1_000_000.0):
    """R peaks (µs) with RR(t) ms, t the time since the first beat."""
    t, out = first_at, []
    while t - first_at <= seconds * 1e6:
        out.append([t, False])
        t += rr_ms_of_t((t - first_at) / 1e6) * 1000.0
    return out


def beats_spanning(n_points, rr_ms=800.0):
    """Beats whose span is exactly n_points quarter seconds, RR near rr_ms with a wobble."""
    span = n_points * STEP_US
    count = int(span // (rr_ms * 1000.0))
    step = span / count
    out = []
    for i in range(count + 1):
        wobble = 0.0 if i in (0, count) else 20000.0 * math.sin(2 * math.pi * 0.25 * i * step / 1e6)
        out.append([1_000_000.0 + i * step + wobble, False])
    return out


def cases():
    sine = lambda f: (lambda t: 800.0 + 50.0 * math.sin(2 * math.pi * f * t))
    outlier = beats_from_rr(sine(0.2), 120)
    outlier[60][0] += 250000.0  # one late beat: a long then a short interval
    restart = beats_from_rr(sine(0.25), 120)
    restart[40][1] = True
    flat = [[1_000_000.0 + i * 800000.0, False] for i in range(200)]
    return [
        ("hf_sine_300s", beats_from_rr(sine(0.25), 300)),
        ("lf_sine_300s", beats_from_rr(sine(0.1), 300)),
        ("span_230", beats_spanning(230)),
        ("span_231", beats_spanning(231)),
        ("span_460", beats_spanning(460)),
        ("span_228", beats_spanning(228)),
        ("one_outlier", outlier),
        ("series_restart", restart),
        ("flat", flat),
    ]


def first(b):
    return b[1]


def time_domain(beats):
    out = {}
    ivs = [(beats[i + 1][0] - beats[i][0]) / 1000.0 for i in range(len(beats) - 1)
           if beats[i + 1][0] - beats[i][0] > 0]
    if ivs:
        mean = sum(ivs) / len(ivs)
        out["average_ibi_ms"] = mean
        if mean > 0:
            out["average_hr_bpm"] = 60000.0 / mean
    sd = [(beats[i + 1][0] - beats[i][0]) / 1000.0 for i in range(len(beats) - 1)
          if beats[i + 1][0] - beats[i][0] > 0 and not first(beats[i + 1])]
    if len(sd) >= 2:
        m = sum(sd) / len(sd)
        out["sdnn_ms"] = math.sqrt(sum((v - m) ** 2 for v in sd) / (len(sd) - 1))
    if len(beats) >= 3:
        acc, n = 0.0, 0
        for i in range(len(beats) - 2):
            if first(beats[i + 1]) or first(beats[i + 2]):
                continue
            r1 = (beats[i + 1][0] - beats[i][0]) / 1000.0
            r2 = (beats[i + 2][0] - beats[i + 1][0]) / 1000.0
            if r1 > 0 and r2 > 0:
                acc += (r2 - r1) ** 2
                n += 1
        if n:
            out["rmssd_ms"] = math.sqrt(acc / n)
    return out


_operator = None


def detrending_operator():
    """I - H^-1 by Gauss-Jordan with partial pivoting on the dense H."""
    global _operator
    if _operator is not None:
        return _operator
    n = N_SEG
    h = [[0.0] * n for _ in range(n)]
    for r in range(n - 2):  # H = I + λ² Σ_r d_r d_rᵀ, d_r = (1, -2, 1) at r
        d = {r: 1.0, r + 1: -2.0, r + 2: 1.0}
        for i, a in d.items():
            for j, b in d.items():
                h[i][j] += LAMBDA2 * a * b
    for i in range(n):
        h[i][i] += 1.0
    inv = [[1.0 if i == j else 0.0 for j in range(n)] for i in range(n)]
    for c in range(n):
        p = max(range(c, n), key=lambda r: abs(h[r][c]))
        h[c], h[p] = h[p], h[c]
        inv[c], inv[p] = inv[p], inv[c]
        piv = h[c][c]
        hc, ic = h[c], inv[c]
        for j in range(n):
            hc[j] /= piv
            ic[j] /= piv
        for r in range(n):
            if r == c:
                continue
            f = h[r][c]
            if f == 0.0:
                continue
            hr, ir = h[r], inv[r]
            for j in range(n):
                hr[j] -= f * hc[j]
                ir[j] -= f * ic[j]
    _operator = [[(1.0 if i == j else 0.0) - inv[i][j] for j in range(n)] for i in range(n)]
    return _operator


def spectrum(beats):
    if len(beats) < 10:
        return {}
    q = math.floor((beats[-1][0] - beats[0][0]) / STEP_US)
    npts = q if q > 0 else 0
    if npts < 10:
        return {}
    times, ivs = [], []
    for i in range(len(beats) - 1):
        if first(beats[i + 1]):
            continue
        rr = (beats[i + 1][0] - beats[i][0]) / 1e6
        if rr <= 0:
            continue
        if first(beats[i]):
            times.append(-math.inf)
            ivs.append(rr)
        times.append(beats[i][0])
        ivs.append(rr)
    if len(times) < 2:
        return {}
    diffs = [ivs[k] - ivs[k - 1] for k in range(1, len(ivs))]
    if len(diffs) >= 2:
        m = sum(diffs) / len(diffs)
        thr = 3.5 * math.sqrt(sum((d - m) ** 2 for d in diffs) / (len(diffs) - 1))
    else:
        thr = 0.0
    k = 0
    while k < len(times) and times[k] == -math.inf:
        k += 1
    if k == len(times):
        return {}
    xs, ys = [times[k]], [ivs[k]]
    for j in range(k + 1, len(times)):
        if times[j] != -math.inf and abs(ivs[j] - ivs[j - 1]) < thr:
            xs.append(times[j])
            ys.append(ivs[j])
    if len(xs) < 2 or npts < N_SEG:
        return {}
    n = len(xs)
    y2, u = [0.0] * n, [0.0] * n
    for i in range(1, n - 1):
        sig = (xs[i] - xs[i - 1]) / (xs[i + 1] - xs[i - 1])
        p = sig * y2[i - 1] + 2.0
        y2[i] = (sig - 1.0) / p
        u[i] = (6.0 * ((ys[i + 1] - ys[i]) / (xs[i + 1] - xs[i]) - (ys[i] - ys[i - 1]) / (xs[i] - xs[i - 1]))
                / (xs[i + 1] - xs[i - 1]) - sig * u[i - 1]) / p
    for i in range(n - 2, -1, -1):
        y2[i] = y2[i] * y2[i + 1] + u[i]
    series = []
    for i in range(npts):
        t = beats[0][0] + i * STEP_US
        lo, hi = 0, n - 1
        while hi - lo > 1:
            mid = (lo + hi) // 2
            if t < xs[mid]:
                hi = mid
            else:
                lo = mid
        h = xs[hi] - xs[lo]
        a, b = (xs[hi] - t) / h, (t - xs[lo]) / h
        series.append(a * ys[lo] + b * ys[hi] + ((a ** 3 - a) * y2[lo] + (b ** 3 - b) * y2[hi]) * h * h / 6.0)
    d = detrending_operator()
    kk = -(-2 * npts // N_SEG)
    if kk <= 1:
        return {}
    g = 0.0 if kk == 2 else (kk * 115 - npts) / (kk - 2)
    starts = [j * 115 - math.ceil(g * j) for j in range(kk - 1)]
    starts = [s for s in starts if s >= 0 and s + N_SEG <= npts]
    w = [1.0 - (2.0 * (i + 0.5) / N_SEG - 1.0) ** 2 for i in range(N_SEG)]
    uu = sum(v * v for v in w) / N_SEG
    acc = [0.0] * 116
    for s in starts:
        x = series[s:s + N_SEG]
        y = [w[i] * sum(d[i][j] * x[j] for j in range(N_SEG)) for i in range(N_SEG)]
        for k in range(116):
            re = sum(y[i] * math.cos(2 * math.pi * k * i / N_SEG) for i in range(N_SEG))
            im = -sum(y[i] * math.sin(2 * math.pi * k * i / N_SEG) for i in range(N_SEG))
            p = (math.hypot(re, im) / N_SEG) ** 2
            if 1 <= k <= 114:
                p *= 2.0
                if uu > 0:
                    p /= uu
            acc[k] += p
    if not starts:
        return {}
    acc = [v / len(starts) for v in acc]
    df = 4.0 / N_SEG

    def band(flo, fhi):
        total, anyb = 0.0, False
        for k in range(115):
            f0, f1 = k * df, (k + 1) * df
            lo, hi = max(f0, flo), min(f1, fhi)
            if lo < hi:
                v0, v1 = acc[k] / df, acc[k + 1] / df
                v = lambda f: v0 + (v1 - v0) * (f - f0) / df
                total += (hi - lo) * (v(lo) + v(hi)) / 2.0
                anyb = True
        return total * 1e6 if anyb else None

    out = {}
    lf, hf = band(0.04, 0.15), band(0.15, 0.40)
    if lf is not None:
        out["lf_ms2"] = lf
    if hf is not None:
        out["hf_ms2"] = hf
    if lf is not None and hf is not None and abs(hf) > 2.220446049250313e-16:
        out["lf_hf_ratio"] = lf / hf
    return out


def document():
    out = []
    for name, beats in cases():
        expected = time_domain(beats)
        expected.update(spectrum(beats))
        out.append({"name": name, "beats": beats, "expected": expected})
    return json.dumps(out, indent=1) + "\n"


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("--write", "--check"):
        print(__doc__)
        return 2
    text = document()
    if sys.argv[1] == "--write":
        with open(sys.argv[2], "w") as f:
            f.write(text)
        print("1 passed, 0 failed")
        return 0
    with open(sys.argv[2]) as f:
        same = f.read() == text
    if not same:
        with open(sys.argv[2] + ".actual", "w") as f:
            f.write(text)
    print(("1 passed, 0 failed") if same else ("0 passed, 1 failed"))
    return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main())
