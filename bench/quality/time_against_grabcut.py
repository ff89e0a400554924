#!/usr/bin/env python3
"""Times whole strokecut-batch runs of one method against whole grabCut-5 runs.

    time_against_grabcut.py --bin DIR --data DIR [--scribbles SUBDIR] [--cores LIST]
                            [--runs N] [--only NAME]... [--method M]

For every photo of DIR/images with DIR/SUBDIR/NAME.png (default scribbles), the two commands
    strokecut-batch IMAGE --scribbles S --method M --out-dir TMP --quiet --threads T
    grabcut_peer IMAGE --scribbles S --out TMP/mask.png --threads T
run alternately N times (default 5), both pinned with taskset to the same cores (default 0,1;
T is their count; M is refined unless --method gives another, such as both for the two
specified methods of one press). Per photo the table gives both medians and the median of the per-pair
ratios; then the median and the largest ratio over the photos.
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time


def timed(command):
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--bin", required=True, help="folder with strokecut-batch, grabcut_peer")
    parser.add_argument("--data", required=True)
    parser.add_argument("--scribbles", default="scribbles")
    parser.add_argument("--cores", default="0,1")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--only", action="append", default=[])
    parser.add_argument("--method", default="refined")
    args = parser.parse_args()

    threads = str(len(args.cores.split(",")))
    pin = ["taskset", "-c", args.cores]
    ratios = []
    print(f"whole processes on cores {args.cores}, {args.runs} runs each, alternating")
    print(f"| photo | {args.method} s | grabCut-5 s | ratio |")
    print("|---|---|---|---|")
    with tempfile.TemporaryDirectory() as out:
        for name in sorted(os.listdir(os.path.join(args.data, "images"))):
            stem = os.path.splitext(name)[0]
            if args.only and stem not in args.only:
                continue
            image = os.path.join(args.data, "images", name)
            scribbles = os.path.join(args.data, args.scribbles, stem + ".png")
            if not os.path.exists(scribbles):
                continue
            ours = pin + [os.path.join(args.bin, "strokecut-batch"), image, "--scribbles",
                          scribbles, "--method", args.method, "--out-dir", out, "--quiet",
                          "--threads", threads]
            peer = pin + [os.path.join(args.bin, "grabcut_peer"), image, "--scribbles",
                          scribbles, "--out", os.path.join(out, "mask.png"), "--threads",
                          threads]
            pairs = [(timed(ours), timed(peer)) for _ in range(args.runs)]
            ratio = statistics.median(a / b for a, b in pairs)
            ratios.append(ratio)
            print(f"| {stem} | {statistics.median(a for a, _ in pairs):.3f} | "
                  f"{statistics.median(b for _, b in pairs):.3f} | {ratio:.2f} |", flush=True)
    if not ratios:
        print("no photo", file=sys.stderr)
        return 2
    print(f"ratio {args.method} / grabCut-5 over {len(ratios)} photos: median "
          f"{statistics.median(ratios):.2f}, largest {max(ratios):.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
