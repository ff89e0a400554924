// The summary of a many-photo run: one row per photo, as CSV and as JSON.
//
// Both files are written into --out-dir by write_summary as a whole, each to a temporary file
// that is synced and renamed over the old one, so a reader (or a killed run) always finds a
// complete summary. A run over the whole list writes summary.csv and summary.json; a shard
// K of N writes summary.K-of-N.csv and .json, which merge_summaries joins.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tools/batch/folder_options.h"

namespace strokecut::batch {

// Statuses: "ok" (ran now), "skipped" (done by an earlier run), "failed", "pending" (not yet
// run), "stopped" (the run was stopped while it ran).
struct SummaryRow {
    int index = 0;  // position in the manifest's or folder's order, from 0
    std::string photo;
    std::string out;  // its output folder, relative to --out-dir
    std::string status = "pending";
    std::string error;
    std::optional<double> coarse_seconds, single_seconds, coarse_iou, single_iou;
    std::optional<double> refined_seconds, refined_iou;  // with --method refined or all
};

// "summary" or "summary.K-of-N".
std::string summary_base_name(bool sharded, Shard shard);

// Whether `name` is one of the summary files (so no photo may write a folder of that name).
bool is_summary_file_name(const std::string& name);

// Times and IoUs from a photo's report (left empty where the report has none).
void read_report_figures(const std::string& report_path, SummaryRow& row);

// Removes temporaries of BASE's files that a killed run left in `dir`.
void remove_summary_leftovers(const std::string& dir, const std::string& base);

// Writes BASE.csv and BASE.json into `dir`; returns "" or a one-line error.
std::string write_summary(const std::string& dir, const std::string& base,
                          const std::vector<SummaryRow>& rows);

// --merge-summaries DIR: joins DIR's summary.K-of-N parts into summary.csv and summary.json
// and says so on `out` ("summary in DIR/summary.csv and .json", as a run does). Returns the exit
// status: 0 every part is there and no photo failed, 1 a part is missing or a photo failed or
// is not done, 2 no parts, parts that do not fit together, or a write error.
int merge_summaries(const std::string& dir, std::ostream& out, std::ostream& err);

}  // namespace strokecut::batch
