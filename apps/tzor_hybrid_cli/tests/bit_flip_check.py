#!/usr/bin/env python3
"""Single-bit flips in a generated core-5min recording, each run through the real worker: every
run ends within 60 s, its peak memory stays under three times a clean run's, and no bundle or
archive larger than twice a clean run's is published. Shares no code with the worker.

usage: bit_flip_check.py KVDSYNTH WORKER WORK [--runs N] [--sanitized]"""
import concurrent.futures
import os
import random
import shutil
import subprocess
import sys
import time

KVDSYNTH, WORKER, WORK = sys.argv[1:4]
RUNS = int(sys.argv[sys.argv.index("--runs") + 1]) if "--runs" in sys.argv else 200
SEED = 4817
DEADLINE_S = 60
PARALLEL = 3  # the test's PROCESSORS in CMake
# A worker built with a sanitizer reserves terabytes of address space for its shadow memory, so an
# address-space limit stops it before it starts: its sanitizer's own resident-memory limit guards
# the machine instead.
SANITIZED = "--sanitized" in sys.argv
# Regression: a flipped bit in an ADS tick made the grid fill a 37-hour (bit 3 of the tick's
# top byte) or a 9-hour (bit 1) jump, a 12.7 GB worker and a 7.6 GB or 2 GB published bundle.
NAMED = [("the tick 2^27 ms ahead", 6_393_538, 3), ("the tick 2^25 ms ahead", 6_393_538, 1)]


def fail(msg):
    print("FAIL:", msg)
    sys.exit(1)


def folder_bytes(path):
    total = 0
    for root, _, files in os.walk(path):
        for f in files:
            total += os.lstat(os.path.join(root, f)).st_size
    return total


def run_worker(folder, recording, sidecar, memory_bound):
    """The worker on one recording in its own store: (exit status, seconds, peak RSS in bytes,
    bundle bytes or None, archive bytes or None)."""
    store = os.path.join(folder, "st")
    command = [WORKER, "--store-root", store, "hybrid-preprocess", "--session", recording, "--out",
               "", "--sidecar", sidecar, "--mode", "open_ready"]
    env = None
    if memory_bound and SANITIZED:
        # Far above the bound the test checks, the sanitizer ends the worker with a report.
        limit = "hard_rss_limit_mb=%d" % (memory_bound >> 20)
        env = dict(os.environ)
        for name in ("ASAN_OPTIONS", "TSAN_OPTIONS"):
            env[name] = env[name] + ":" + limit if env.get(name) else limit
    elif memory_bound:
        # A worker gone wrong must not take the machine down with it: far above the bound the
        # test checks, it fails its allocations instead. prlimit execs it, so the peak read
        # below is the worker's own.
        command = ["prlimit", "--as=%d" % memory_bound, "--"] + command
    started = time.monotonic()
    p = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    status, rss_kb = None, 0
    while status is None:
        pid, st, usage = os.wait4(p.pid, os.WNOHANG)
        if pid:
            status, rss_kb = os.waitstatus_to_exitcode(st), usage.ru_maxrss
        elif time.monotonic() - started > DEADLINE_S:
            p.kill()
            pid, st, usage = os.wait4(p.pid, 0)
            status, rss_kb = "killed after %d s" % DEADLINE_S, usage.ru_maxrss
        else:
            time.sleep(0.05)
    p.returncode = -1  # reaped here already
    seconds = time.monotonic() - started
    live = os.path.join(store, "core-5min", "pelxon_open")
    bundle = folder_bytes(live) if os.path.isdir(live) else None
    archive_path = os.path.splitext(recording)[0] + ".tzodatai"
    archive = os.path.getsize(archive_path) if os.path.exists(archive_path) else None
    return status, seconds, rss_kb * 1024, bundle, archive


def main():
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    rec_dir = os.path.join(WORK, "rec")
    subprocess.run([KVDSYNTH, "--out", rec_dir, "--scenario", "core-5min"], check=True,
                   capture_output=True)
    source = os.path.join(rec_dir, "core-5min", "core-5min.kvd")
    sidecar = os.path.join(rec_dir, "core-5min", "core-5min.json")
    data = open(source, "rb").read()
    if len(data) <= NAMED[0][1]:
        fail("the recording holds %d bytes, fewer than the named positions need" % len(data))

    clean_dir = os.path.join(WORK, "clean")
    os.makedirs(clean_dir)
    shutil.copy(source, clean_dir)
    status, seconds, clean_rss, clean_bundle, clean_archive = run_worker(
        clean_dir, os.path.join(clean_dir, "core-5min.kvd"), sidecar, 0)
    if status != 0 or clean_bundle is None or clean_archive is None:
        fail("the clean recording: exit %s" % status)
    shutil.rmtree(clean_dir)
    print("clean run: %.1f s, %.0f MB peak, bundle %.1f MB, archive %.1f MB" %
          (seconds, clean_rss / 2**20, clean_bundle / 2**20, clean_archive / 2**20))

    rng = random.Random(SEED)
    cases = list(NAMED)
    for k in range(RUNS):
        cases.append(("seeded %d" % k, rng.randrange(len(data)), rng.randrange(8)))
    memory_bound = 3 * clean_rss + 2 * 2**30

    def one(index_case):
        index, (name, offset, bit) = index_case
        folder = os.path.join(WORK, "run-%d" % index)
        os.makedirs(folder)
        try:
            flipped = bytearray(data)
            flipped[offset] ^= 1 << bit
            recording = os.path.join(folder, "core-5min.kvd")
            with open(recording, "wb") as f:
                f.write(flipped)
            return name, offset, bit, run_worker(folder, recording, sidecar, memory_bound)
        finally:
            shutil.rmtree(folder, ignore_errors=True)

    problems = []
    worst_rss = worst_bundle = 0
    exits = {}
    with concurrent.futures.ThreadPoolExecutor(PARALLEL) as pool:
        for name, offset, bit, (status, seconds, rss, bundle, archive) in pool.map(
                one, enumerate(cases)):
            where = "%s (bit %d of byte %d)" % (name, bit, offset)
            exits[status] = exits.get(status, 0) + 1
            worst_rss = max(worst_rss, rss)
            worst_bundle = max(worst_bundle, bundle or 0)
            if not isinstance(status, int):
                problems.append("%s: %s" % (where, status))
            elif status < 0:
                problems.append("%s: ended by signal %d" % (where, -status))
            if seconds > DEADLINE_S:
                problems.append("%s: took %.1f s" % (where, seconds))
            if rss >= 3 * clean_rss:
                problems.append("%s: %.0f MB peak against %.0f MB clean" %
                                (where, rss / 2**20, clean_rss / 2**20))
            if bundle is not None and bundle > 2 * clean_bundle:
                problems.append("%s: published a %.1f MB bundle" % (where, bundle / 2**20))
            if archive is not None and archive > 2 * clean_archive:
                problems.append("%s: wrote a %.1f MB archive" % (where, archive / 2**20))
    shutil.rmtree(WORK, ignore_errors=True)
    print("%d flipped runs, exits %s, worst peak %.0f MB, worst bundle %.1f MB" %
          (len(cases), exits, worst_rss / 2**20, worst_bundle / 2**20))
    if problems:
        fail("\n  ".join([""] + problems))
    print("ok")


main()
