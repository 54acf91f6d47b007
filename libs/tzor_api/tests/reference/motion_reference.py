#!/usr/bin/env python3
"""A plain transcription of the motion filters, the 30 Hz resampler and the METs per epoch.

    motion_reference.py --write FILE | --check FILE

FILE holds each case's input (a deterministic walking-like signal) and the expected outputs,
which the C++ tests compare with their own.
"""
import json
import math
import sys

G = 9.80665


def biquad(x, b0, b1, b2, a1, a2):
    y, x1, x2, y1, y2 = [], 0.0, 0.0, 0.0, 0.0
    for v in x:
        out = (b0 * v + b1 * x1) + b2 * x2
        out = out - a1 * y1
        out = out - a2 * y2
        y.append(out)
        x2, x1, y2, y1 = x1, v, y1, out
    return y


def zero_phase(x, c, t):
    t = min(t, len(x) - 1)
    ext = [x[k] for k in range(t - 1, -1, -1)] + list(x)
    fwd = biquad(ext, *c)[t:]
    back = biquad(fwd[::-1], *c)
    return back[::-1]


def lowpass(x, interval):
    if interval == 0 or not x:
        return list(x)
    fs = 1e6 / interval
    if fs / 2 <= 20:
        return list(x)
    w0 = 125.66370614359172 / fs
    al = math.sin(w0) / 1.4142135623730951
    a0 = 1 + al
    cw = math.cos(w0)
    c = (0.5 * (1 - cw) / a0, (1 - cw) / a0, 0.5 * (1 - cw) / a0, -2 * cw / a0, (1 - al) / a0)
    return zero_phase(x, c, math.ceil(fs * 3 / 20))


def bandpass(x, fs, upper):
    if not x:
        return []
    if upper <= 0.25 or upper >= fs / 2:
        return list(x)
    f0 = (0.25 + upper) * 0.5
    q = f0 / max(upper - 0.25, 1e-6)
    w0 = f0 * 6.283185307179586 / fs
    al = math.sin(w0) / (2 * max(q, 1e-6))
    a0 = 1 + al
    c = (al / a0, 0.0, -al / a0, -2 * math.cos(w0) / a0, (1 - al) / a0)
    return zero_phase(x, c, math.ceil(fs * 19.09859317102744))


HIGHPASS = {  # interval µs: b0, b1, b2, a1, a2, a3, a4 (b3 = b1, b4 = b0)
    1000: (0.9918242120005331, -3.967296848002132, 5.950945272003199, -3.983581258658521,
           5.950878429266698, -3.951012436572832, 0.9837152675104786),
    4000: (0.9676948088896716, -3.8707792355586865, 5.80616885333803, -3.934325820798737,
           5.8051254210551395, -3.807232457228851, 0.9364332431520188),
    10000: (0.9211709934999421, -3.6846839739997685, 5.527025960999653, -3.835825540647349,
            5.520819136622231, -3.533535219463018, 0.848555999266478),
}


def highpass(x, interval):
    """Butterworth, order 4, 1 Hz, from the table; primed with x[0]."""
    if interval not in HIGHPASS:
        return list(x)
    b0, b1, b2, a1, a2, a3, a4 = HIGHPASS[interval]
    b, a = (b0, b1, b2, b1, b0), (1.0, a1, a2, a3, a4)
    y = []
    for n in range(len(x)):
        xv = lambda i: x[i] if i >= 0 else x[0]
        yv = lambda i: y[i] if i >= 0 else x[0]
        acc = b[0] * x[n]
        for j in range(1, 5):
            acc += b[j] * xv(n - j)
            acc -= a[j] * yv(n - j)
        y.append(acc)
    return y


def resample30(x, fs):
    n = len(x)
    if n == 1 or abs(fs - 30) <= 2.220446049250313e-16:
        return list(x)
    m = math.floor((n - 1) / fs * 30) + 1
    out = []
    for i in range(m):
        f = i * fs / 30
        k = math.floor(f)
        if k < n - 1:
            k2 = min(math.ceil(f), n - 1)
            w = min(max(f - k, 0.0), 1.0)
            out.append(w * x[k2] + (1 - w) * x[k])
        else:
            out.append(x[n - 1])
    return out


def chunk_means(x, size):
    return [sum(x[i:i + size]) / len(x[i:i + size]) for i in range(0, len(x), size)]


def mets(axes, interval):
    fs = 1e6 / interval
    if len(axes[0]) < max(1, round(6 * fs)):
        return []
    rs = [resample30(bandpass([v * G for v in a], fs, 2.5), fs) for a in axes]
    L = min(len(r) for r in rs)
    counts = []
    for r in rs:
        f = bandpass(r[:L], 30.0, 3.1)
        c = []
        for v in f:
            q = abs(v * 17.127)
            if q > 4:
                q = math.floor(q)
            c.append(min(q, 128))
        counts.append(chunk_means(c, 3))
    n = min(len(c) for c in counts)
    out = []
    for s in range(0, n, 60):
        tot = 0.0
        for i in range(s, min(n, s + 60)):
            v = (counts[0][i] + counts[1][i]) + counts[2][i]
            if v > 0:
                tot += v
        out.append(tot * 0.000795 + 1.439008)
    return out


def signal(n, interval, phase):
    t = [i * interval / 1e6 for i in range(n)]
    return [0.2 * math.sin(2 * math.pi * 1.9 * s + phase) + 0.05 * math.sin(2 * math.pi * 23 * s)
            + 0.01 * s + (1.0 if phase == 0 else 0.0) for s in t]


def document():
    out = []
    for interval, n, with_mets in ((4000, 1600, True), (10000, 700, True), (1000, 300, False)):
        fs = 1e6 / interval
        axes = [signal(n, interval, p) for p in (0.0, 1.0, 2.0)]
        case = {
            "interval_us": interval,
            "x": axes[0],
            "lowpass": lowpass(axes[0], interval),
            "bandpass": bandpass(axes[0], fs, 2.5),
            "highpass": highpass(axes[0], interval),
            "resampled": resample30(axes[0], fs),
        }
        if with_mets:
            case.update({"y": axes[1], "z": axes[2], "mets": mets(axes, interval)})
        out.append(case)
    return json.dumps(out) + "\n"


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("--write", "--check"):
        print(__doc__)
        return 2
    text = document()
    if sys.argv[1] == "--write":
        open(sys.argv[2], "w").write(text)
        print("1 passed, 0 failed")
        return 0
    same = open(sys.argv[2]).read() == text
    if not same:
        open(sys.argv[2] + ".actual", "w").write(text)
    print("1 passed, 0 failed" if same else "0 passed, 1 failed")
    return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main())
