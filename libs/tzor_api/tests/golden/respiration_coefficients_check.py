#!/usr/bin/env python3
"""Checks the two band-pass tables of the respiration filter against their Butterworth designs:
the bilinear transform with prewarped corners of the analog second-order band-pass prototype.
Table A (0.05 Hz to F at 1000 Hz) is split into two sections, section 1 carrying the gain and
the upper pole pair; table B (0.1 to 0.4 Hz at 1e6 / interval Hz) is one fourth-order filter.
The rows are read from the filter's source; a coefficient that differs from its design by more
than 1e-12 is reported. The tables are the legacy tool's and are kept as they are: the gains of
three fallback rows differ from their designs (KEPT below, reported on every run), and any other
difference, or a change to one of those three, fails the check. Standard library only. Run: respiration_coefficients_check.py path/to/respiration_filter.cpp
"""
import cmath
import math
import re
import sys

TOL = 1e-12
# Legacy gains kept although they differ from the design (relative differences of 4e-5 to 3e-7).
KEPT = {("B", 1000, "b0"): 8.871202577841919e-07,
        ("B", 2000, "b0"): 3.543613214051916e-06,
        ("B", 4000, "b0"): 1.4136789672221083e-05}


def analog_poles(f1, f2, fs):
    w1 = 2 * fs * math.tan(math.pi * f1 / fs)
    w2 = 2 * fs * math.tan(math.pi * f2 / fs)
    bw, w0sq = w2 - w1, w1 * w2
    poles = []
    for k in range(2):  # the second-order low-pass prototype's two poles
        p = cmath.rect(1.0, math.pi * (2 * k + 3) / 4.0) * (bw / 2)
        root = cmath.sqrt(p * p - w0sq)
        poles += [p + root, p - root]
    return poles, bw


def digital(f1, f2, fs):
    poles, bw = analog_poles(f1, f2, fs)
    fs2 = 2 * fs
    gain = complex(bw * bw)
    z = []
    for p in poles:
        gain /= (fs2 - p)
        z.append((fs2 + p) / (fs2 - p))
    gain *= fs2 * fs2  # the two zeros at s = 0 map to z = 1, the two at infinity to z = -1
    return gain.real, z


def poly(roots):
    c = [complex(1)]
    for r in roots:
        c = [a - r * b for a, b in zip(c + [0], [0] + c)]
    return [v.real for v in c]


def table_a(source):
    body = source[source.index("kCutoffRows"):source.index("kFallbackRows")]
    nums = [float(x) for x in re.findall(r"-?\d+\.\d+(?:e-?\d+)?", body)]
    return [nums[i:i + 6] for i in range(0, len(nums), 6)]


def table_b(source):
    body = source[source.index("kFallbackRows"):source.index("kEpsilon")]
    rows = []
    for m in re.finditer(r"\{(\d+),\s*([-\d.e]+),\s*\{([^}]*)\}\}", body):
        rows.append((int(m.group(1)), float(m.group(2)),
                     [float(x) for x in m.group(3).split(",")]))
    return rows


def main():
    source = open(sys.argv[1]).read()
    reported, failed = [], set()
    rows = 0

    def compare(table, key, name, got, want):
        if abs(got - want) <= TOL:
            return
        line = "table %s %s %s: %r, designed %r" % (table, key, name, got, want)
        if KEPT.get((table, key, name)) == got:
            reported.append(line)
        else:
            print("MISMATCH", line)
            failed.add((table, key))

    rows_a = table_a(source)
    if len(rows_a) != 4:
        print("MISMATCH table A: %d rows read" % len(rows_a))
        failed.add(("A", "rows"))
    for F, b0, a1, a2, A1, A2 in rows_a:
        rows += 1
        g, z = digital(0.05, F, 1000.0)
        z.sort(key=abs)  # the smaller magnitudes belong to the upper corner
        hi = z[0] if z[0].imag >= 0 else z[1]
        lo = z[2] if z[2].imag >= 0 else z[3]
        want = [g, -2 * hi.real, abs(hi) ** 2, -2 * lo.real, abs(lo) ** 2]
        for name, got, w in zip(("b0", "a1", "a2", "A1", "A2"), (b0, a1, a2, A1, A2), want):
            compare("A", F, name, got, w)
    rows_b = table_b(source)
    if len(rows_b) != 7:
        print("MISMATCH table B: %d rows read" % len(rows_b))
        failed.add(("B", "rows"))
    for interval, b0, a in rows_b:
        rows += 1
        g, z = digital(0.1, 0.4, 1e6 / interval)
        want = [g] + poly(z)[1:]
        for name, got, w in zip(("b0", "a1", "a2", "a3", "a4"), [b0] + a, want):
            compare("B", interval, name, got, w)
    for line in reported:
        print("KEPT", line)
    print("%d passed, %d failed" % (rows - len(failed), len(failed)))
    sys.exit(1 if failed else 0)


main()
