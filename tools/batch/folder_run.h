// strokecut-batch over many photos: a manifest or a folder, resumable, shardable.
//
// Each photo runs as a child process of the same program (photo_process.h): the single-photo
// run with --quiet, --threads T, a report inside its output folder and --child-of, which adds
// the done-marker to its all-or-nothing output set (done_marker.h). A photo whose folder holds
// the marker of its present inputs and options is skipped (unless --force). Photos that fail
// are recorded and the run goes on. The summary (batch_summary.h) is written after every
// photo. The run holds a lock file in --out-dir (one per shard) that its children inherit, so
// a second run, or a resumed one, waits until every photo run of the first has ended.
//
// SIGINT, SIGTERM and SIGHUP stop the children (each leaves its folder as it was, or complete),
// the summary is written, and the run ends by the signal. A killed run leaves its children to
// end by their death signal. Exit status: 0 every photo succeeded or was done already, 1 some
// photo failed or was stopped (the summary and standard error name the failures) or the
// summary cannot be written, 2 bad options or a bad manifest, before anything runs.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace strokecut::batch {

int run_many_photos(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// The progress lines' time left: at `seconds_per_pixel` (of the photos done so far), the photos
// waiting and what the running ones still have to do (their pixels' time less the seconds they
// have run), shared by `jobs`, but never less than what the longest running photo still needs
// on its own.
struct RunningPhoto {
    double pixels = 0;
    double seconds = 0;  // run so far
};
double estimated_seconds_left(double seconds_per_pixel, double waiting_pixels,
                              const std::vector<RunningPhoto>& running, int jobs);

}  // namespace strokecut::batch
