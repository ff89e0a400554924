#!/usr/bin/env python3
"""Chooses the refined method's parameters by cross-validation and reports held-out quality.

    cross_validate.py --bench BIN --data DIR --out DIR [--jobs N] [--folds K] [--repeats R]
                      [--config NAME=FIELD=VALUE,FIELD=VALUE]... [--per-photo]

Every configuration (the defaults when none is given) runs through bench_quality on every photo
of DIR for the four inputs (dense and sparse scribbles, a box, the simulated clicks), one process
per photo and input, beside grabCut-5 and the single-scale method; the scores are kept in
OUT/NAME/INPUT.tsv (an existing file is read instead of run again). Then, for R random splits of
the photos into K folds, each fold's configuration is the one with the best objective on the other
folds' photos, and the fold's photos are scored with it: the held-out tables say what a user
should expect on photos that chose nothing. The objective is the mean IoU over dense, sparse and
box inputs minus 0.05 x NoC@90 (one click to 90% is worth 0.05 of IoU).
"""
import argparse
import concurrent.futures
import os
import random
import subprocess
import sys

INPUTS = ["dense", "sparse", "box", "clicks"]
PEERS = ["grabcut", "single-scale"]


def photos_of(data):
    return sorted(os.path.splitext(name)[0] for name in os.listdir(os.path.join(data, "images")))


def run_one(bench, data, input_kind, method, photo, settings):
    command = [bench, "--data", data, "--input", input_kind, "--method", method, "--only", photo,
               "--threads", "1", "--tsv"]
    for setting in settings:
        command += ["--set", setting]
    result = subprocess.run(command, capture_output=True, text=True, check=False)
    if result.returncode != 0:
        raise RuntimeError(f"{' '.join(command)}: {result.stderr.strip()}")
    return result.stdout


def scores(args, name, method, settings, photos):
    """{input: {photo: [scores]}} for one method, run or read from OUT/NAME/INPUT.tsv."""
    folder = os.path.join(args.out, name)
    os.makedirs(folder, exist_ok=True)
    table = {}
    for input_kind in INPUTS:
        path = os.path.join(folder, f"{input_kind}.tsv")
        if not os.path.exists(path):
            with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
                lines = pool.map(lambda p: run_one(args.bench, args.data, input_kind, method, p,
                                                   settings), photos)
                text = "".join(lines)
            with open(path + ".part", "w", encoding="utf-8") as f:
                f.write(text)
            os.replace(path + ".part", path)
        table[input_kind] = {}
        with open(path, encoding="utf-8") as f:
            for line in f:
                fields = line.rstrip("\n").split("\t")
                table[input_kind][fields[0]] = [float(v) for v in fields[2:]]
    return table


def objective(table, photos):
    n = len(photos)
    iou = sum(table[k][p][0] for k in ("dense", "sparse", "box") for p in photos) / (3 * n)
    noc90 = sum(table["clicks"][p][1] for p in photos) / n
    return iou - 0.05 * noc90


def means(table, photos):
    n = len(photos)
    out = {k: sum(table[k][p][0] for p in photos) / n for k in ("dense", "sparse", "box")}
    out["NoC@85"] = sum(table["clicks"][p][0] for p in photos) / n
    out["NoC@90"] = sum(table["clicks"][p][1] for p in photos) / n
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--bench", required=True)
    parser.add_argument("--data", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--jobs", type=int, default=os.cpu_count())
    parser.add_argument("--folds", type=int, default=4)
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--config", action="append", default=[])
    parser.add_argument("--per-photo", action="store_true",
                        help="also print every photo's held-out scores of the first split")
    args = parser.parse_args()

    photos = photos_of(args.data)
    configs = {}
    for config in args.config or ["default="]:
        name, _, settings = config.partition("=")
        configs[name] = [s for s in settings.split(",") if s]
    refined = {name: scores(args, name, "refined", s, photos) for name, s in configs.items()}
    peers = {m: scores(args, m, m, [], photos) for m in PEERS}

    print(f"{len(photos)} photos, {len(configs)} configurations, {args.folds} folds x "
          f"{args.repeats} random splits")
    print("| configuration | dense | sparse | box | NoC@85 | NoC@90 | objective |")
    print("|---|---|---|---|---|---|---|")
    for name, table in list(refined.items()) + list(peers.items()):
        m = means(table, photos)
        print(f"| {name} | {m['dense']:.4f} | {m['sparse']:.4f} | {m['box']:.4f} | "
              f"{m['NoC@85']:.2f} | {m['NoC@90']:.2f} | {objective(table, photos):.4f} |")

    # Held out: every photo scored with the configuration its fold's other photos chose.
    held = {k: [] for k in ("dense", "sparse", "box", "NoC@85", "NoC@90")}
    first_split = {}  # photo: the configuration its fold chose in the first split
    below = {k: [] for k in ("dense", "sparse", "box")}
    chosen_counts = {name: 0 for name in configs}
    generator = random.Random(1)
    for _ in range(args.repeats):
        order = photos[:]
        generator.shuffle(order)
        folds = [order[f::args.folds] for f in range(args.folds)]
        total = {k: 0.0 for k in held}
        worse = {k: 0 for k in below}
        for fold in folds:
            training = [p for p in photos if p not in fold]
            best = max(configs, key=lambda name: objective(refined[name], training))
            chosen_counts[best] += 1
            if not first_split or len(first_split) < len(photos):
                for p in fold:
                    first_split.setdefault(p, best)
            for p in fold:
                for k in ("dense", "sparse", "box"):
                    total[k] += refined[best][k][p][0] / len(photos)
                    worse[k] += refined[best][k][p][0] < peers["grabcut"][k][p][0] - 0.10
                total["NoC@85"] += refined[best]["clicks"][p][0] / len(photos)
                total["NoC@90"] += refined[best]["clicks"][p][1] / len(photos)
        for k in held:
            held[k].append(total[k])
        for k in below:
            below[k].append(worse[k])
    print()
    print("held out (mean over the splits of the held-out means):")
    gc = means(peers["grabcut"], photos)
    ss = means(peers["single-scale"], photos)
    print("| input | refined, held out | grabCut-5 | single-scale | "
          "photos > 0.10 below grabCut |")
    print("|---|---|---|---|---|")
    for k in ("dense", "sparse", "box", "NoC@85", "NoC@90"):
        value = sum(held[k]) / len(held[k])
        count = f"{sum(below[k]) / len(below[k]):.1f}" if k in below else ""
        print(f"| {k} | {value:.4f} | {gc[k]:.4f} | {ss[k]:.4f} | {count} |")
    print("chosen:", ", ".join(f"{n} {c}" for n, c in chosen_counts.items() if c))
    if args.per_photo:
        print()
        print("per photo, held out in the first split (refined / grabCut-5 / single-scale; "
              "clicks: NoC@90):")
        print("| photo | chosen | dense | sparse | box | clicks |")
        print("|---|---|---|---|---|---|")
        for p in photos:
            name = first_split[p]
            cells = []
            for k in ("dense", "sparse", "box"):
                cells.append(" / ".join(f"{t[k][p][0]:.3f}" for t in
                                        (refined[name], peers["grabcut"], peers["single-scale"])))
            cells.append(" / ".join(f"{t['clicks'][p][1]:.0f}" for t in
                                    (refined[name], peers["grabcut"], peers["single-scale"])))
            print(f"| {p} | {name} | " + " | ".join(cells) + " |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
