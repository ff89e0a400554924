#!/usr/bin/env bash
# One shard of a strokecut-batch manifest run per task of a Slurm job array; the array index
# is the shard. Usage (N shards, indices 0 to N-1):
#
#   sbatch --array=0-$((N-1)) scripts/slurm/batch.sbatch N MANIFEST OUT_DIR [OPTION ...]
#
# N is given explicitly so that a resubmission of some shards only (--array=1,4) still splits
# the manifest the same way. MANIFEST and OUT_DIR should be absolute paths (the script runs in
# Slurm's spool folder, and OUT_DIR must be on a file system that every node shares); OPTIONS
# go to strokecut-batch (--gt DIR, --method M, --force, ...). The batch tool is
# $STROKECUT_BATCH, else strokecut-batch on PATH (sbatch passes the environment on).
#
# Each task runs its photos one after another with all CPUs of the task (--cpus-per-task), so a
# task's peak memory is that of one photo: at most about 90 MiB plus 200 MiB per megapixel of
# its largest photo (measured with scripts/measure-memory: 124 MiB at 0.3 MP, 258 MiB at
# 1.2 MP, 682 MiB at 3 MP, 1708 MiB at 12 MP; --method all peaks the same). --mem=2G below fits
# photos up to 12 MP; for larger ones give --mem=3G (16 MP) or more on the sbatch command line.
# With --jobs J in OPTIONS, J photos are in memory at once: J times. Each then gets the CPUs the
# task may use divided by J; where Slurm does not bind tasks to their CPUs, give --threads too.
#
# Exit status of a task: that of strokecut-batch (0 every photo done, 1 some photo failed,
# 2 bad options or manifest); scripts/slurm/failed-shards lists the shards to submit again.
#SBATCH --job-name=strokecut
#SBATCH --cpus-per-task=4
#SBATCH --mem=2G
#SBATCH --output=strokecut-%A_%a.log
set -euo pipefail

if [ $# -lt 3 ]; then
  echo "usage: sbatch --array=0-\$((N-1)) batch.sbatch N MANIFEST OUT_DIR [OPTION ...]" >&2
  exit 2
fi
shards=$1
manifest=$2
out_dir=$3
shift 3
if [ -z "${SLURM_ARRAY_TASK_ID:-}" ]; then
  echo "batch.sbatch: not a task of a job array; submit it with sbatch --array" >&2
  exit 2
fi
batch=${STROKECUT_BATCH:-strokecut-batch}
# One photo at a time gets all the task's CPUs; with --jobs J the tool gives each photo its share
# of them (the task's CPUs divided by J), so no --threads is added then, nor when the options
# give --threads themselves.
threads=(--threads "${SLURM_CPUS_PER_TASK:-1}")
for option in "$@"; do
  case $option in --jobs | --jobs=* | --threads | --threads=*) threads=() ;; esac
done
# ${a[@]+"${a[@]}"}: an empty array under set -u on bash before 4.4.
exec "$batch" --manifest "$manifest" --out-dir "$out_dir" \
  --shard "$SLURM_ARRAY_TASK_ID/$shards" ${threads[@]+"${threads[@]}"} "$@"
