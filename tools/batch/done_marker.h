// The done-marker of a photo's output folder in a many-photo run.
//
// A photo run started by a many-photo run (--child-of) writes kDoneMarkerName as the last file
// of its output set, in the same all-or-nothing step as the outputs: the marker exists exactly
// when the complete set does. It holds the tool's version, the options that shape the outputs
// (methods, scribble colours) and each input's path, size and modification time. A later run
// skips the photo when the folder holds the marker that its inputs and options give now, with
// every file of the set. Any change of an input or an option, or a plain single-photo run into
// the folder (which removes the marker), makes the photo run again.
#pragma once

#include <string>
#include <vector>

#include "tools/batch/batch_options.h"

namespace strokecut::batch {

inline constexpr const char* kDoneMarkerName = ".strokecut-done";

// The image files a photo run writes for these methods (besides a report and the marker).
std::vector<std::string> output_names_of(MethodChoice methods);

// The marker's text for a run with these options, from the inputs as they are now (a missing
// input is written as such, so it never matches a marker of a run that read it).
std::string done_marker_text(const BatchOptions& options);

// Whether options.out_dir holds the marker done_marker_text(options) gives and every file in
// `set_files` as a regular file.
bool photo_done(const BatchOptions& options, const std::vector<std::string>& set_files);

}  // namespace strokecut::batch
