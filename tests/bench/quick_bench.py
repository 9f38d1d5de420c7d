#!/usr/bin/env python3
"""Quick benchmark of kalvex-sync on a generated tree, each round on trees of its own:
  cp -a + sync   copies the tree to A and flushes it: the floor for a first run, which
                 flushes too
  first run      A to an empty B
  no change      a run with nothing to do, beside a bare walk of both trees (find)
  1 % changed    after 1 % of the files were edited on each side (other files on each), and
                 a quarter of that deleted and added on each side
Each is timed with its peak memory; the figures are medians over the rounds.
Usage: quick_bench.py KALVEX_SYNC [FILES] [--size BYTES] [--runs N] [--preset huge]"""
import argparse
import os
import random
import shutil
import statistics
import subprocess
import tempfile
import time

FILES_PER_FOLDER = 100


def file_path(root, i):
    folder = f"d{i // (FILES_PER_FOLDER * FILES_PER_FOLDER):03}"
    return os.path.join(root, folder, f"s{(i // FILES_PER_FOLDER) % FILES_PER_FOLDER:03}",
                        f"f{i:07}.dat")


def make_tree(root, files, size):
    payload = os.urandom(size)
    for i in range(files):
        path = file_path(root, i)
        if i % FILES_PER_FOLDER == 0:
            os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as out:
            out.write(payload[: max(size - 8, 0)] + i.to_bytes(8, "little"))


def change(root, size, picks, tag):
    """Edits the files that `picks` names first, an hour newer than before, and deletes those
    it names second, with as many new files added in their folders."""
    edited, deleted = picks
    for i in edited:
        path = file_path(root, i)
        stat = os.stat(path)
        with open(path, "wb") as out:
            out.write(os.urandom(size))
        os.utime(path, ns=(stat.st_atime_ns, stat.st_mtime_ns + 3600 * 10**9))
    for n, i in enumerate(deleted):
        path = file_path(root, i)
        os.remove(path)
        with open(os.path.join(os.path.dirname(path), f"new_{tag}_{n}.dat"), "wb") as out:
            out.write(os.urandom(size))


def split_picks(files, seed):
    """Two disjoint sets of changes, one for each side, so that no change meets another."""
    count = max(files // 100, 1)
    quarter = max(count // 4, 1)
    chosen = random.Random(seed).sample(range(files), min(2 * (count + quarter), files))
    sides = chosen[: len(chosen) // 2], chosen[len(chosen) // 2:]
    return [(side[:count], side[count:count + quarter]) for side in sides]


PRESETS = {"huge": (1000000, 64)}  # a million small files: home folders, photo libraries


def timed(command, env):
    """Wall time in seconds and peak resident memory in MB of one run of `command`. GNU time
    starts it: a child forked from this script would count the script's own memory."""
    with tempfile.NamedTemporaryFile("r") as memory:
        start = time.perf_counter()
        subprocess.run(["/usr/bin/time", "-o", memory.name, "-f", "%M", *command], check=True,
                       env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        elapsed = time.perf_counter() - start
        return elapsed, int(memory.read().split()[-1]) / 1024


def report(label, results):
    times = [t for t, _ in results]
    memory = max(m for _, m in results)
    spread = f"{min(times):.3f}-{max(times):.3f}"
    print(f"  {label:<24}{statistics.median(times):8.3f} s  ({spread})   "
          f"peak {memory:6.1f} MB")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("tool")
    parser.add_argument("files", nargs="?", type=int, default=10000)
    parser.add_argument("--size", type=int, default=4096)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--preset", choices=sorted(PRESETS))
    args = parser.parse_args()
    if args.preset:
        args.files, args.size = PRESETS[args.preset]

    scratch = tempfile.mkdtemp(prefix="kalvex-bench-")
    env = dict(os.environ, HOME=scratch, XDG_DATA_HOME=os.path.join(scratch, "share"))
    scenarios = ["cp -a + sync", "first run (B empty)", "no change", "find over A and B",
                 "1 % changed"]
    results = {name: [] for name in scenarios}
    try:
        source = os.path.join(scratch, "source")
        make_tree(source, args.files, args.size)
        for run in range(args.runs):
            a = os.path.join(scratch, f"A{run}")
            b = os.path.join(scratch, f"B{run}")
            results["cp -a + sync"].append(
                timed(["sh", "-c", 'cp -a "$0" "$1" && sync -f "$1"', source, a], env))
            os.makedirs(b)
            project = os.path.join(scratch, f"p{run}.kvx")
            with open(project, "w", newline="") as out:
                out.write(f"[General]\r\nNumOfItems=1\r\n[Item0]\r\nChecked=1\r\nName=bench\r\n"
                          f"DirA={a}\r\nDirB={b}\r\n")
            results["first run (B empty)"].append(timed([args.tool, "--yes", project], env))
            results["no change"].append(timed([args.tool, project], env))
            results["find over A and B"].append(
                timed(["find", a, b, "-printf", "%T@ %s\\n"], env))
            for side, picks in zip((a, b), split_picks(args.files, run)):
                change(side, args.size, picks, os.path.basename(side))
            results["1 % changed"].append(timed([args.tool, project], env))
        print(f"kalvex-sync, {args.files} files of {args.size} bytes, "
              f"median of {args.runs} (min-max):")
        for name in scenarios:
            report(name + ":", results[name])
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
