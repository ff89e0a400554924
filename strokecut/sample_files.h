// Where the bundled sample (banana.jpg and banana_strokes.txt) lies, seen from an executable.
//
// The same rule holds in a build tree, wherever it is (the build copies the sample to
// <build>/share/strokecut/ beside <build>/bin/), and in an installed tree (<prefix>/bin/ and
// <prefix>/share/strokecut/); the repository's INPUT_IMAGE/ seen from <source>/build/bin/ is
// also looked at.
#pragma once

#include <string>

namespace strokecut {

// The sample file `name` found from the executable at `executable_path`, as a canonical path,
// or "" when it is not there.
std::string locate_sample_file(const std::string& executable_path, const std::string& name);

// The running program's own path (/proc/self/exe), or `fallback` when it cannot be read.
std::string running_executable_path(const std::string& fallback);

}  // namespace strokecut
