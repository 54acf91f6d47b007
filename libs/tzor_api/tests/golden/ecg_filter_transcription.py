#!/usr/bin/env python3
"""An independent transcription of the ECG lead filter, step by step as the algorithm states
it (despiking with full sorts, the two direct-form-II sections, the mirrored extensions), used
to write ecg_filter_golden.txt. The C++ filter must match it within one count.

The leads are made by an integer generator that the C++ test repeats exactly.
Run: python3 ecg_filter_transcription.py > ecg_filter_golden.txt
"""
import math

SLOPE = 4.7683723096270114e-05
CONSTANT = 0.0
ROWS = {
    1000: (0.0035525801472764385, -1.8259345133329399, 0.8401618894437978,
           -1.9982235410160816, 0.9982251502418158),
    2000: (0.0009262918135817578, -1.9128950280846462, 0.9166029975625094,
           -1.999111779237796, 0.9991121817306333),
    4000: (0.00023660778499850303, -1.956446905415975, 0.9573938421968484,
           -1.999555891738066, 0.9995559923841029),
    10000: (3.835490219974285e-05, -1.9825811298433458, 0.9827346109749421,
            -1.9998223571954745, 0.9998223733010076),
}
TWO_G = {1000: 0.007105160294552877, 2000: 0.0018525836271635157,
         4000: 0.00047321556999700606, 10000: 7.67098043994857e-05}


def lead(n, seed):
    s = seed
    out = []
    for k in range(n):
        s = (s * 1103515245 + 12345) % 2147483648
        noise = (s >> 16) % 401 - 200
        phase = k % 800
        qrs = 20000 - abs(phase - 20) * 1000 if phase <= 40 else 0
        baseline = (k // 7) % 2000 - 1000
        spike = 15000 if k % 997 == 500 else 0
        out.append(noise + qrs + baseline + spike)
    return out


def phys(v):
    return v * SLOPE + CONSTANT


def raw(p):
    return (p - CONSTANT) / SLOPE


def to_i32(p):
    if math.isnan(p):
        return 0
    p = min(max(p, -2147483648.0), 2147483647.0)
    return int(p)  # toward zero


def round_half_away(v):
    return math.floor(v + 0.5) if v >= 0 else -math.floor(-v + 0.5)


def despike(x):
    n = len(x)
    out = list(x)
    if n <= 8:
        return out
    W = [phys(out[k]) for k in range(9)]
    M = list(range(9))
    for i in range(n):
        order = sorted(M, key=lambda idx: (out[idx], idx))
        med = phys(out[order[4]])
        d = sorted(abs(w - med) for w in W)
        s = d[2]
        if abs(phys(out[i]) - med) > 7.412999999999999 * s:
            out[i] = to_i32(raw(med))
        if 9 <= i < n - 9:
            W = W[1:] + [phys(out[i + 1])]
            M.remove(i - 9)
            M.append(i)
    return out


def filter_lead(r, dt):
    n = len(r)
    if n < 2:
        return [float(v) for v in r]
    x = despike(r)
    k = int(round_half_away(1000.0 / dt))
    if k not in ROWS:
        w1 = max(int(round_half_away(200.0 / dt)), 8)
        w2 = max(int(round_half_away(24.0 / dt)), 3)
        s1 = s2 = 0.0
        ring = [0.0] * w2
        out = []
        for i in range(n):
            s1 += r[i]
            if i >= w1:
                s1 -= r[i - w1]
            h = r[i] - s1 / min(i + 1, w1)
            s2 += h
            if i >= w2:
                s2 -= ring[i % w2]
            ring[i % w2] = h
            out.append(s2 / min(i + 1, w2))
        return out
    g, a1, a2, A1, A2 = ROWS[k]
    two_g = TWO_G[k]
    p0 = math.ceil(max(1000.0 / dt, 1.0) * 23.873241463784304)
    P = min(p0, n - 1)
    T = [phys(x[n - 2 - j]) for j in range(P)]
    st = [0.0, 0.0, 0.0, 0.0]

    def cascade(v):
        w = v - a1 * st[0] - a2 * st[1]
        y = g * w + two_g * st[0] + g * st[1]
        st[1], st[0] = st[0], w
        w = y - A1 * st[2] - A2 * st[3]
        y = 1.0 * w + -2.0 * st[2] + 1.0 * st[3]
        st[3], st[2] = st[2], w
        return y

    for j in range(P - 1, -1, -1):
        cascade(phys(x[j]))
    for i in range(n):
        x[i] = to_i32(raw(cascade(phys(x[i]))))
    for j in range(P):
        T[j] = cascade(T[j])
    for j in range(P - 1, -1, -1):
        cascade(T[j])
    for i in range(n - 1, -1, -1):
        x[i] = to_i32(raw(cascade(phys(x[i]))))
    return [float(v) for v in x]


CASES = [("n2", 2, 1.0, 11), ("n3", 3, 1.0, 12), ("n9", 9, 1.0, 13), ("n40", 40, 1.0, 14),
         ("n40_half_ms", 40, 0.5, 15), ("n40_fallback_4ms", 40, 4.0, 16),
         ("s30", 30000, 1.0, 17)]

if __name__ == "__main__":
    for name, n, dt, seed in CASES:
        out = filter_lead(lead(n, seed), dt)
        print(name, n, repr(dt), seed)
        print(" ".join(repr(v) for v in out))
