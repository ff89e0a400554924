#!/usr/bin/env python3
"""scripts/slurm/batch.sbatch outside Slurm: the options it hands strokecut-batch.

The job script is run by bash as a task of an array would run it, with a stand-in batch tool
that prints its arguments. Its own --threads (the task's CPUs) is added only when the user's
options give neither --threads nor --jobs, so that the user's choice wins.

usage: sbatch_options_test.py --source-dir DIR
"""
import argparse
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = None


class SbatchOptions(unittest.TestCase):
    def run_task(self, *options):
        with tempfile.TemporaryDirectory() as work:
            stand_in = os.path.join(work, "batch")
            with open(stand_in, "w") as out:
                out.write('#!/bin/sh\nfor a in "$@"; do echo "$a"; done\n')
            os.chmod(stand_in, 0o755)
            env = dict(os.environ, SLURM_ARRAY_TASK_ID="1", SLURM_CPUS_PER_TASK="4",
                       STROKECUT_BATCH=stand_in)
            run = subprocess.run(["bash", SCRIPT, "3", "/m.csv", "/out", *options], env=env,
                                 capture_output=True, text=True, timeout=30)
            self.assertEqual(run.returncode, 0, run.stderr)
            return run.stdout.split("\n")[:-1]

    def test_the_users_threads_or_jobs_win(self):
        base = ["--manifest", "/m.csv", "--out-dir", "/out", "--shard", "1/3"]
        cases = [
            ((), ["--threads", "4"]),
            (("--threads", "1"), ["--threads", "1"]),
            (("--threads=2",), ["--threads=2"]),
            (("--jobs", "2"), ["--jobs", "2"]),
            (("--method", "all", "--jobs=3"), ["--method", "all", "--jobs=3"]),
        ]
        for options, expected in cases:
            self.assertEqual(self.run_task(*options), base + expected, options)


def main():
    global SCRIPT
    parser = argparse.ArgumentParser()
    parser.add_argument("--source-dir", required=True)
    args, rest = parser.parse_known_args()
    SCRIPT = os.path.join(args.source_dir, "scripts", "slurm", "batch.sbatch")
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()
