// The photos of a many-photo run, from a manifest or a folder, in the order the run takes them.
//
// Manifest: CSV with a header naming its columns: `image`, `strokes` and/or `scribbles` (each
// row fills exactly one of them), optionally `out`. Paths are relative to the manifest's
// folder. `out` is the photo's output folder, a relative path inside --out-dir without "..",
// "." or hidden names; by default the image's file stem.
// Folder: every regular file of DIR whose name does not start with '.'. Seeds are STEM.txt
// (strokes) or STEM.png (scribbles) in --seeds DIR, or else beside the photos: there a
// STEM.txt makes every other file of that stem the photo, and without one a STEM.png beside
// another file of the stem is its scribbles. The output folder is the stem.
// With --gt DIR, the ground truth of a photo is DIR/STEM.png.
//
// Problems with the list itself (an unreadable manifest, a bad row, two photos writing into one
// folder) are errors before anything runs; a photo whose seeds are missing fails on its own.
#pragma once

#include <string>
#include <vector>

#include "tools/batch/batch_options.h"
#include "tools/batch/folder_options.h"

namespace strokecut::batch {

inline constexpr const char* kPhotoReportName = "report.json";

struct PhotoTask {
    int index = 0;         // position in the whole list, from 0
    std::string name;      // the photo as the summary and the progress lines show it
    std::string out_name;  // its output folder, relative to --out-dir
    BatchOptions options;  // its single-photo run: absolute paths, out_dir and report set
    std::string problem;   // set when the photo fails without running
};

// Fills `photos`; returns "" or one line naming the file (and row) and the problem.
std::string list_photos(const FolderOptions& options, std::vector<PhotoTask>& photos);

// The photos of one shard: every shard.count-th, from position shard.index on.
std::vector<PhotoTask> shard_of(const std::vector<PhotoTask>& photos, Shard shard);

}  // namespace strokecut::batch
