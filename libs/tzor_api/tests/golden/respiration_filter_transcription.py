#!/usr/bin/env python3
"""An independent transcription of the respiration candidate filter, step by step as the
algorithm states it (full sorts in the despiking and the statistics, plain scans over every
beat and artefact period at each check, the fallback built as its extended list), used to write
respiration_filter_golden.txt. The C++ filter must match it within one count.

The impedance samples are made by integer generators that the C++ test repeats exactly; the
beats of each case are written into the golden file.
Run: python3 respiration_filter_transcription.py > respiration_filter_golden.txt
"""
import math

DZ_SLOPE = 4.55000455000455e-06
DZ_CONSTANT = 0.11375011375011375

ROWS_A = [  # F, b0, a1, a2, A1, A2
    (0.4, 1.2071489259000256e-06, -1.997299387444678, 0.9973045663116383,
     -1.999589019090051, 0.9995891392804207),
    (0.75, 4.821104685931794e-06, -1.9942122950548347, 0.9942319143723272,
     -1.999564732510761, 0.9995648438757666),
    (0.83, 5.983918419070252e-06, -1.9935028540638104, 0.9935271226519498,
     -1.9995630051169073, 0.9995631153387713),
    (0.91, 7.271757281838429e-06, -1.9927929664060149, 0.9928223848789798,
     -1.9995617262347238, 0.999561835495615),
]
ROWS_B = {
    1000: (8.871202577841919e-07, -3.997331115643383, 5.9920000556328326, -3.99200676012659,
           0.9973378201396303),
    2000: (3.543613214051916e-06, -3.9946559367887264, 5.9839946346849615, -3.9840214253373354,
           0.994682727480893),
    4000: (1.4136789672221083e-05, -3.989286783370928, 5.967967563707223, -3.968074508050931,
           0.989393728349626),
    10000: (8.765554878241276e-05, -3.9730305219334063, 5.919760094458148, -3.9204244198936884,
            0.9736948719763162),
    100000: (0.00782020803349834, -3.7051888564704227, 5.180304455399886, -3.2409032364051664,
             0.7660066009432644),
    200000: (0.027859766117137915, -3.364981394885388, 4.3462448023804665, -2.5650872838269843,
             0.5869195080611891),
    1000000: (0.39133577250176843, 0.0, -0.36952737735124075, -1.3877787807814457e-16,
              0.195815712655833),
}
WARNING = ("Java-faithful managed FILTDZ candidate has very low dynamic range; parity should "
           "treat this session as a filter-generation failure.")


def lcg(seed):
    s = seed
    while True:
        s = (s * 1103515245 + 12345) % 2147483648
        yield s


def wave(n, seed):
    """A triangle breath of 4 s, noise, a slow drift and a spike every ~3 s."""
    g = lcg(seed)
    out = []
    for k in range(n):
        noise = (next(g) >> 16) % 2001 - 1000
        phase = k % 4000
        tri = abs(phase - 2000) - 1000
        spike = 400000 if k % 3001 == 1500 else 0
        out.append(5470000 + tri * 110 + noise + k // 50 + spike)
    return out


def bump(n, seed):
    """Flat at 1000 with one smooth bump over a fifth of the samples."""
    out = []
    w = n // 5
    for k in range(n):
        u = k - 2 * w
        out.append(1000 + (50000 - abs(u - w // 2) * 100000 // w if 0 <= u < w else 0))
    return out


def constant(n, seed):
    return [100] * n


GENERATORS = {"wave": wave, "bump": bump, "const": constant}


def round_half_away(v):
    if math.isnan(v):
        return 0
    return int(math.floor(v + 0.5)) if v >= 0 else -int(math.floor(-v + 0.5))


def to_i32(p):
    if math.isnan(p):
        return 0
    p = min(max(p, -2147483648.0), 2147483647.0)
    return int(p)


def to_u64(v):
    if math.isnan(v) or v <= 0:
        return 0
    return int(v)


def despike(x, phys, raw):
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
        if abs(phys(out[i]) - med) > 7.412999999999999 * d[2]:
            out[i] = to_i32(raw(med))
        if 9 <= i < n - 9:
            W = W[1:] + [phys(out[i + 1])]
            M.remove(i - 9)
            M.append(i)
    return out


def median_interval_us(ticks):
    d = []
    for i in range(1, len(ticks)):
        diff = (ticks[i] - ticks[i - 1] + 2 ** 31) % 2 ** 32 - 2 ** 31
        if diff > 0:
            d.append(diff * 1000.0)
    if not d:
        return None
    d.sort()
    return d[len(d) // 2]


def artefact_periods(beats):
    out = []
    if len(beats) <= 10:
        return out
    susp = [b[2] is not None and b[2] > 500 for b in beats]
    is_open, start, end, p = False, 0.0, 0.0, 10
    for j in range(0, len(beats) - 11):
        win = susp[j:j + 11]
        run = longest = 0
        for v in win:
            run = run + 1 if v else 0
            longest = max(longest, run)
        if sum(win) > 5 or longest >= 5:
            f = win.index(True)
            l = 10 - win[::-1].index(True)
            p = l
            if not is_open:
                start = beats[j + f][0] - 200000.0
                end = beats[j + l][0] + 200000.0
                is_open = True
            else:
                end = beats[j + l][0] + 200000.0
        elif is_open:
            if beats[j + p][0] - end > 10000000.0 and start < end:
                out.append((start, end))
                is_open = False
    if is_open and start < end:
        out.append((start, end))
    return out


def mean_hr(beats, lo, hi):
    if lo >= hi:
        return None
    inside = [b for b in beats if lo <= b[0] < hi]
    if len(inside) < 2:
        return None
    total, count = 0.0, 0
    for p, q in zip(inside, inside[1:]):
        if q[1]:
            continue
        d = q[0] - p[0]
        if d > 0:
            total += 60000000.0 / d
            count += 1
    return total / count if count else None


def near(periods, lo, hi):
    return any(lo < s < hi or lo < e < hi for s, e in periods)


def category_for(hr):
    if not math.isfinite(hr):
        return None
    if hr < 100:
        return 0
    if 100 < hr < 130:
        return 1
    if 130 < hr < 160:
        return 2
    if hr > 160:
        return 3
    return None


class Cutoff:
    def __init__(self, m):
        self.m = m
        self.low = 0.05
        self.cat = 0
        self.take(0)
        self.st = [0.0, 0.0, 0.0, 0.0]

    def take(self, cat):
        self.high, self.b0, self.a1, self.a2, self.A1, self.A2 = ROWS_A[cat]

    def step(self, v):
        st = self.st
        w = v - self.a1 * st[0] - self.a2 * st[1]
        y = self.b0 * w + 2.0 * self.b0 * st[0] + self.b0 * st[1]
        st[1], st[0] = st[0], w
        w = y - self.A1 * st[2] - self.A2 * st[3]
        y = w - 2.0 * st[2] + st[3]
        st[3], st[2] = st[2], w
        return y


def check(flt, t, t0, t_end, beats, periods, direction, index, checks):
    if not (t0 + 10000000 < t < t_end - 10000000):
        return
    if round_half_away(t) % 1000000 != round_half_away(t0):
        return
    hr_now = mean_hr(beats, t - 10000000, t + 10000000)
    hr_prev = mean_hr(beats, t - 80000000, t - 60000000)
    hr_now = -1.0 if hr_now is None else hr_now
    hr_prev = -1.0 if hr_prev is None else hr_prev
    near_now = near(periods, t - 10000000, t + 10000000)
    near_prev = near(periods, t - 80000000, t - 60000000)
    if near_now and near_prev:
        used = 50.0
    elif near_now:
        used = hr_prev
    else:
        used = hr_now
    before = flt.cat
    req = category_for(used)
    if req is not None and req != flt.cat:
        flt.cat = req
        F = ROWS_A[req][0]
        if (abs(F - flt.high) > 2.220446049250313e-16 and round_half_away(flt.m) == 1000
                and abs(flt.low - 0.05) <= 1e-9
                and any(abs(F - r[0]) <= 1e-9 for r in ROWS_A)):
            flt.take(req)
            flt.st = [0.0, 0.0, 0.0, 0.0]
    checks.append((direction, index, t, before, req, flt.cat, flt.high,
                   near_now, near_prev, used))


def low_range(v):
    n = len(v)
    if n < 8:
        return True
    s = sorted(v)
    if s[-1] - s[0] < 2:
        return True
    return s[3 * n // 4] - s[n // 4] < 2


def band_pass_b(x, row):
    b0, a1, a2, a3, a4 = row
    b = (b0, 0.0, -2.0 * b0, 0.0, b0)
    a = (a1, a2, a3, a4)
    y = []
    for i in range(len(x)):
        acc = 0.0
        for k in range(5):
            if i - k >= 0:
                acc += b[k] * x[i - k]
        for k in range(1, 5):
            if i - k >= 0:
                acc -= a[k - 1] * y[i - k]
        y.append(acc)
    return y


def filter_dz(raw_values, ticks, slope, constant, beats, divider=1):
    n = len(raw_values)
    phys = lambda v: v * slope + constant
    to_raw = lambda y: to_i32((y - constant) / slope)
    t0 = ticks[0] * 1000.0
    t_end = ticks[-1] * 1000.0
    med = median_interval_us(ticks)
    m = (med if med is not None else 1000.0) * divider
    checks = []
    source = "native_primary_candidate"
    fallback = False
    if n < 3:
        values = list(raw_values)
    else:
        x = despike(raw_values, phys, lambda p: (p - constant) / slope)
        despiked = list(x)
        periods = artefact_periods(beats)
        if round_half_away(m) == 1000:
            flt = Cutoff(m)
            P = min(n - 1, to_u64(math.ceil((1000000.0 / max(m, 1.0)) * 95.49296585513721)))
            T = [phys(x[n - 2 - j]) for j in range(P)]
            for j in range(P - 1, -1, -1):
                flt.step(phys(x[j]))
            with_checks = 0 <= round_half_away(t0) <= 999999
            t = t0
            for j in range(n):
                if with_checks:
                    check(flt, t, t0, t_end, beats, periods, "forward", j, checks)
                x[j] = to_raw(flt.step(phys(x[j])))
                t = t + m
            for j in range(P):
                T[j] = flt.step(T[j])
            for j in range(P - 1, -1, -1):
                flt.step(T[j])
            for k in range(n - 1, -1, -1):
                if with_checks:
                    check(flt, t, t0, t_end, beats, periods, "reverse", k, checks)
                t = t - m
                x[k] = to_raw(flt.step(phys(x[k])))
        values = x
        if low_range(values) and round_half_away(m) in ROWS_B:
            row = ROWS_B[round_half_away(m)]
            s = [phys(v) for v in despiked]
            P = min(n - 1, to_u64(math.ceil((1000000.0 / max(m, 1.0)) * 47.74648292756861)))
            if P > 0:
                e = [s[i] for i in range(P - 1, -1, -1)] + s
                y1 = band_pass_b(e, row)[P:]
                y2 = band_pass_b(y1[::-1], row)
                res = y2[::-1]
            else:
                res = band_pass_b(band_pass_b(s, row)[::-1], row)[::-1]
            fb = [to_raw(v) for v in res]
            if not low_range(fb):
                values = fb
                source = "native_filter_fallback"
                fallback = True
                checks = []
    k = 100 if med is None else max(to_u64(round_half_away(100000.0 / med)), 1)
    pos = list(range(k - 1, n, k))
    if not pos:
        dec, dec_ticks, dec_raw = list(values), list(ticks), list(raw_values)
    else:
        dec = [values[i] for i in pos]
        dec_ticks = [ticks[i] for i in pos]
        dec_raw = [raw_values[i] for i in pos]
    srt = sorted(values)
    stats = (srt[0], srt[-1], srt[min(n - 1, n // 4)], srt[min(n - 1, 3 * n // 4)],
             srt[min(n - 1, n // 2)])
    warn = low_range(values)
    return dict(values=values, dec=dec, dec_ticks=dec_ticks, dec_raw=dec_raw[:200], k=k, m=m,
                source=source, fallback=fallback, checks=checks, stats=stats, warn=warn)


def beats_at(times_s, suspicious=()):
    return [(t * 1e6, False, 900.0 if i in suspicious else 10.0) for i, t in enumerate(times_s)]


def steady(start_s, end_s, rr_s):
    out, t = [], start_s
    while t < end_s:
        out.append(round(t, 6))
        t += rr_s
    return out


# name, generator, n, tick step (ms), first tick (ms), seed, slope, constant, beats
CASES = [
    ("n2", "wave", 2, 1, 0, 21, DZ_SLOPE, DZ_CONSTANT, []),
    ("n3", "wave", 3, 1, 0, 22, DZ_SLOPE, DZ_CONSTANT, []),
    ("n9", "wave", 9, 1, 0, 23, DZ_SLOPE, DZ_CONSTANT, []),
    ("n40", "wave", 40, 1, 0, 24, DZ_SLOPE, DZ_CONSTANT, []),
    ("s2", "wave", 2000, 1, 0, 25, DZ_SLOPE, DZ_CONSTANT, []),
    ("s25", "wave", 25000, 1, 0, 26, DZ_SLOPE, DZ_CONSTANT, beats_at(steady(0.3, 25, 0.8))),
    ("s25_late_start", "wave", 25000, 1, 5000, 26, DZ_SLOPE, DZ_CONSTANT,
     beats_at(steady(5.3, 30, 0.8))),
    # 60 bpm for 20 s, then 120 bpm: category 1 ahead in the forward pass, back to 0 in reverse.
    ("category_both_ways", "wave", 40000, 1, 0, 27, DZ_SLOPE, DZ_CONSTANT,
     beats_at(steady(0.2, 20, 1.0) + steady(20.0, 40, 0.5))),
    # Fifteen suspicious beats in a row at about 120 bpm open one artefact period.
    ("artefact", "wave", 60000, 1, 0, 28, DZ_SLOPE, DZ_CONSTANT,
     beats_at(steady(0.25, 60, 0.5), suspicious=range(30, 45))),
    ("const_20s", "const", 20000, 1, 0, 0, 1.0, 0.0, []),
    ("const_5s", "const", 5000, 1, 0, 0, 1.0, 0.0, []),
    ("two_ms", "wave", 5000, 2, 0, 29, DZ_SLOPE, DZ_CONSTANT, []),
    ("two_ms_fallback", "bump", 5000, 2, 0, 0, 1.0, 0.0, []),
]


if __name__ == "__main__":
    for name, gen, n, step, first, seed, slope, constant, beats in CASES:
        raw_values = GENERATORS[gen](n, seed)
        ticks = [first + step * k for k in range(n)]
        r = filter_dz(raw_values, ticks, slope, constant, beats)
        print("case", name, gen, n, step, first, seed, repr(slope), repr(constant), len(beats))
        print("beats", " ".join("%r:%d:%r" % b for b in beats))
        print("result", r["source"], int(r["fallback"]), int(r["warn"]), r["k"], repr(r["m"]),
              " ".join(str(v) for v in r["stats"]))
        stride = 1 if n <= 5000 else 7  # every seventh value of the long cases keeps it small
        print("values", stride, " ".join(str(v) for v in r["values"][::stride]))
        print("decimated", " ".join(str(v) for v in r["dec"]))
        print("decimated_ticks", " ".join(str(v) for v in r["dec_ticks"]))
        print("decimated_raw", " ".join(str(v) for v in r["dec_raw"]))
        print("checks", len(r["checks"]))
        for c in r["checks"]:
            d, idx, t, before, req, after, high, nn, np_, used = c
            print(d, idx, repr(t), before, "none" if req is None else req, after, repr(high),
                  int(nn), int(np_), repr(used))
