// Strokes files: painted strokes as text, so that a session's painting can be replayed.
//
// UTF-8 text, one stroke per line: the word `fg` or `bg`, optionally `radius=N` (the brush
// radius in pixels, 1 .. kMaxBrushRadius; without it the stroke has the GUI's brush, radius 1),
// then one or more points `x,y` (integers in window pixel coordinates, x the column and y the
// row) separated by spaces or tabs. Blank lines and lines whose first non-blank character is `#`
// are ignored; CRLF line ends and a leading UTF-8 byte-order mark are accepted. A line may hold at
// most kMaxLineLength bytes, not counting its LF or CRLF ending, so that an endless or binary input
// ends in an error instead of exhausting memory. Replaying a stroke delivers exactly the events the
// GUI gets from a drag along the same points: switch the painted class if needed (as the key `s`
// does), left button down at the first point, a move to every following point, left button up after
// the last, painted with the stroke's brush radius (the state's radius is restored afterwards).
//
// A file may also hold one line `box X,Y,W,H` (a rectangle of the image, W and H at least 1):
// every pixel outside it is a background seed, painted before the strokes, so strokes can still
// correct it. A rectangle reaching past the image is clipped to it.
#pragma once

#include <cstddef>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "strokecut/app_state.h"

namespace strokecut {

struct StrokePoint {
    int x = 0;
    int y = 0;
    bool operator==(const StrokePoint&) const = default;
};

struct Stroke {
    bool foreground = true;
    std::vector<StrokePoint> points;  // never empty in a parsed stroke
    int radius = 1;                   // brush radius; 1 is the GUI's brush
    bool operator==(const Stroke&) const = default;
};

struct SeedBox {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const SeedBox&) const = default;
};

// "X,Y,W,H" with 32-bit integers, W and H at least 1; seed_box_text writes that form.
bool parse_seed_box(std::string_view text, SeedBox& box);
std::string seed_box_text(const SeedBox& box);

struct StrokesParse {
    std::vector<Stroke> strokes;
    std::optional<SeedBox> box;
    int error_line = 0;  // 1-based line of the first error; 0 when the text parsed
    std::string error;   // what is wrong on that line
    bool ok() const { return error_line == 0; }
};

inline constexpr std::size_t kMaxLineLength = 64 << 20;

StrokesParse parse_strokes(std::istream& in);

// Reads and parses a strokes file. On failure returns false and sets `error` to one line naming
// the file, and the line number where the text is at fault. The file's box, if any, goes to
// `box` when given.
bool read_strokes_file(const std::string& path, std::vector<Stroke>& strokes, std::string& error,
                       std::optional<SeedBox>* box = nullptr);

// Writes strokes in the format above (one line each, the box first when there is one), so that
// parse_strokes reads them back. The radius is written only when it is not 1, so GUI strokes
// keep the original form.
void write_strokes(std::ostream& out, const std::vector<Stroke>& strokes,
                   const std::optional<SeedBox>& box = std::nullopt);

// Makes every pixel outside the box (clipped to the image) a background seed, clearing the
// foreground there. Returns false, changing nothing, when the clipped box is empty.
bool apply_box(AppState& state, const SeedBox& box);

// Feeds the strokes, in order, to the painting code as mouse events.
void replay_strokes(AppState& state, const std::vector<Stroke>& strokes);

}  // namespace strokecut
