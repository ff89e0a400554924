/*
 * Turns strokes text into Stroke values and back, and puts a box and strokes onto an AppState.
 * read_strokes_file opens the file and passes it to parse_strokes, which takes one bounded line at
 * a time and hands it to the box or the stroke parser; those return an error text, empty on
 * success, and the first bad line ends the parse. apply_box writes the seed masks directly while
 * replay_strokes goes through the mouse handler, so the box must be applied first if strokes are
 * to correct it.
 */
#include "strokecut/strokes_file.h"

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "strokecut/seed_painting.h"

namespace strokecut {

namespace {

// A '\r' is not a blank here, so a stray one inside a line stays in its token and makes a number
// such as "2\r" fail.
constexpr std::string_view kBlanks = " \t";
constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

// The whole text must be one number: "12px" stops at the 'p', so ptr falls short of end, and
// "2147483648" comes back with a range error in ec. from_chars skips no blanks and takes no
// leading '+'.
bool parse_int(std::string_view text, int& value) {
    if (text.empty()) return false;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end;
}

// Splits at the first comma only, so "1,2,3" fails because y would be "2,3". When y fails, x may
// already be written, so the point counts only on true.
bool parse_point(std::string_view token, StrokePoint& point) {
    const std::size_t comma = token.find(',');
    if (comma == std::string_view::npos) return false;
    return parse_int(token.substr(0, comma), point.x) &&
           parse_int(token.substr(comma + 1), point.y);
}

// Splits a line into blank-separated tokens.
std::vector<std::string_view> tokens_of(std::string_view line) {
    // The views point into the caller's text and hold only while that text lives unchanged.
    std::vector<std::string_view> tokens;
    std::size_t pos = 0;
    // Skipping to the next non-blank first means runs of blanks give no empty tokens: "fg  1,2"
    // yields the ranges [0,2) and [4,7).
    while ((pos = line.find_first_not_of(kBlanks, pos)) != std::string_view::npos) {
        std::size_t end = line.find_first_of(kBlanks, pos);
        if (end == std::string_view::npos) end = line.size();
        tokens.push_back(line.substr(pos, end - pos));
        pos = end;
    }
    return tokens;
}

// Quotes a token for an error message, shortened so that a huge token stays a one-line message;
// bytes outside printable ASCII are shown as \xNN so that binary text cannot break the line.
std::string quoted(std::string_view token) {
    constexpr std::size_t kMaxShown = 40;
    constexpr char kHex[] = "0123456789abcdef";
    std::string text = "'";
    for (const char c : token.substr(0, kMaxShown)) {
        // Plain char may be signed, and a negative value would index outside kHex. As unsigned,
        // 0xEF gives digits 14 and 15, shown as \xef.
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F) {
            text.push_back(c);
        } else {
            text.append({'\\', 'x', kHex[byte >> 4], kHex[byte & 15]});
        }
    }
    if (token.size() > kMaxShown) text.append("...");
    text.push_back('\'');
    return text;
}

// Whether `c` is the '\r' of a line ending: a '\n' or the end of the input follows it.
bool is_line_ending_cr(int c, std::streambuf* buffer) {
    if (c != '\r') return false;
    // sgetc only peeks, so a following '\n' is still there for read_line to end the line on.
    const int next = buffer->sgetc();
    return next == '\n' || next == std::char_traits<char>::eof();
}

// Reads one line without its '\n'. On a line longer than `max_length` it stops at once with
// `too_long` set (an endless input must not keep it reading). The '\r' of a CRLF ending (or a
// last line's final '\r') is kept but not counted: it ends the line's text.
// Returns false at the end.
bool read_line(std::istream& in, std::string& line, std::size_t max_length, bool& too_long) {
    line.clear();
    too_long = false;
    std::streambuf* const buffer = in.rdbuf();
    // Tells a last line without '\n' from the plain end of input: "a\nb" gives two lines, "a\n"
    // just one.
    bool any = false;
    while (true) {
        const int c = buffer->sbumpc();
        if (c == std::char_traits<char>::eof()) {
            // Reading straight from the buffer bypasses the stream's own state, so the end has to
            // be recorded by hand.
            in.setstate(std::ios::eofbit);
            return any;
        }
        any = true;
        if (c == '\n') return true;
        // Tested after the '\n' check, so a line of exactly max_length bytes passes. With a limit
        // of 3, "abc\r\n" is accepted and leaves "abc\r" in line, while "abcd" stops at the 'd'.
        if (line.size() == max_length && !is_line_ending_cr(c, buffer)) {
            too_long = true;
            line.clear();
            return true;
        }
        line.push_back(static_cast<char>(c));
    }
}

}  // namespace

bool parse_seed_box(std::string_view text, SeedBox& box) {
    int values[4];
    for (int i = 0; i < 4; ++i) {
        // The last field takes all the remaining text, so a fifth number ends up inside it and
        // fails in parse_int.
        const std::size_t comma = i < 3 ? text.find(',') : text.size();
        if (comma == std::string_view::npos || !parse_int(text.substr(0, comma), values[i])) {
            return false;
        }
        // For the last field comma + 1 is one more than the size, and remove_prefix past the end
        // is undefined, hence the min.
        text.remove_prefix(std::min(text.size(), comma + 1));
    }
    if (values[2] < 1 || values[3] < 1) return false;
    // Written only once all four values have passed, so a failed parse leaves the caller's box as
    // it was.
    box = {values[0], values[1], values[2], values[3]};
    return true;
}

std::string seed_box_text(const SeedBox& box) {
    return std::to_string(box.x) + "," + std::to_string(box.y) + "," + std::to_string(box.width) +
           "," + std::to_string(box.height);
}

namespace {

// Parses a `box` line; returns an error text or "".
std::string parse_box_line(const std::vector<std::string_view>& tokens, StrokesParse& parse) {
    if (parse.box) return "a second box line: a file holds at most one box";
    SeedBox box;
    // Exactly two tokens are required, so blanks inside the numbers, as in "box 1, 2,3,4", are an
    // error.
    if (tokens.size() != 2 || !parse_seed_box(tokens[1], box)) {
        return "bad box: expected 'box X,Y,W,H' with 32-bit integers, W and H at least 1";
    }
    parse.box = box;
    return "";
}

// Parses one line that is neither blank nor a comment; returns an error text or "".
std::string parse_stroke_line(std::string_view line, Stroke& stroke) {
    // The caller has already skipped blank lines, so tokens[0] exists.
    const std::vector<std::string_view> tokens = tokens_of(line);
    if (tokens[0] == "fg") {
        stroke.foreground = true;
    } else if (tokens[0] == "bg") {
        stroke.foreground = false;
    } else {
        return "expected 'fg' or 'bg' at the start of the line, found " + quoted(tokens[0]);
    }
    // The radius is recognised only right after the class word; further on, "radius=3" is read as
    // a point and fails for lack of a comma. Without it, stroke.radius keeps its default of 1.
    std::size_t first_point = 1;
    constexpr std::string_view kRadiusKey = "radius=";
    if (tokens.size() > 1 && tokens[1].starts_with(kRadiusKey)) {
        if (!parse_int(tokens[1].substr(kRadiusKey.size()), stroke.radius) || stroke.radius < 1 ||
            stroke.radius > kMaxBrushRadius) {
            return "bad brush radius " + quoted(tokens[1]) +
                   ": expected radius=N with N from 1 to " + std::to_string(kMaxBrushRadius);
        }
        first_point = 2;
    }
    // Catches both "fg" (one token, first_point 1) and "fg radius=3" (two tokens, first_point 2),
    // so a parsed stroke has at least one point.
    if (tokens.size() == first_point) return "stroke has no points";
    for (std::size_t i = first_point; i < tokens.size(); ++i) {
        StrokePoint point;
        if (!parse_point(tokens[i], point)) {
            return "bad point " + quoted(tokens[i]) + ": expected x,y with 32-bit integers";
        }
        stroke.points.push_back(point);
    }
    return "";
}

}  // namespace

StrokesParse parse_strokes(std::istream& in) {
    StrokesParse parse;
    // Drops the strokes of earlier lines too, so an error does not come with a partial list.
    auto fail = [&parse](int line_number, std::string error) {
        parse.strokes.clear();
        parse.error_line = line_number;
        parse.error = std::move(error);
    };
    // read_line uses the buffer unchecked; a stream without one counts as empty text, which parses
    // without error.
    if (in.rdbuf() == nullptr) return parse;
    std::string line;
    int line_number = 0;
    bool too_long = false;
    while (read_line(in, line, kMaxLineLength, too_long)) {
        ++line_number;
        // The rest of the long line is still unread, so going on would take its tail for a new
        // line.
        if (too_long) {
            fail(line_number, "line longer than " + std::to_string(kMaxLineLength) + " bytes");
            return parse;
        }
        std::string_view text = line;
        if (line_number == 1 && text.starts_with(kUtf8ByteOrderMark)) {
            text.remove_prefix(kUtf8ByteOrderMark.size());
        }
        // Must come before the blank test: the '\r' is not in kBlanks, so an empty CRLF line would
        // otherwise be taken for a stroke.
        if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
        const std::size_t first = text.find_first_not_of(kBlanks);
        if (first == std::string_view::npos || text[first] == '#') continue;
        // The box is kept apart from the strokes, so its line may stand anywhere among them.
        if (const auto tokens = tokens_of(text); tokens[0] == "box") {
            if (std::string error = parse_box_line(tokens, parse); !error.empty()) {
                fail(line_number, std::move(error));
                return parse;
            }
            continue;
        }
        Stroke stroke;
        if (std::string error = parse_stroke_line(text, stroke); !error.empty()) {
            fail(line_number, std::move(error));
            return parse;
        }
        parse.strokes.push_back(std::move(stroke));
    }
    return parse;
}

bool read_strokes_file(const std::string& path, std::vector<Stroke>& strokes, std::string& error,
                       std::optional<SeedBox>* box) {
    std::error_code ec;
    // With the error code a missing path does not throw; it falls through to the open below, which
    // reports the reason. Some platforms let a directory be opened and fail only on reading, so it
    // is ruled out first.
    if (std::filesystem::is_directory(path, ec)) {
        error = "cannot read strokes file '" + path + "': it is a directory";
        return false;
    }
    // Binary mode leaves line ends untranslated, so the parser sees the same bytes on every
    // platform.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open strokes file '" + path + "': " + std::strerror(errno);
        return false;
    }
    StrokesParse parse = parse_strokes(in);
    if (in.bad()) {
        error = "cannot read strokes file '" + path + "'";
        return false;
    }
    if (!parse.ok()) {
        error = path + ":" + std::to_string(parse.error_line) + ": " + parse.error;
        return false;
    }
    // The outputs are set only here, after the checks, so a failure leaves the caller's strokes
    // and box alone. A file without a box resets *box to empty.
    strokes = std::move(parse.strokes);
    if (box) *box = parse.box;
    return true;
}

void write_strokes(std::ostream& out, const std::vector<Stroke>& strokes,
                   const std::optional<SeedBox>& box) {
    if (box) out << "box " << seed_box_text(*box) << '\n';
    for (const Stroke& stroke : strokes) {
        out << (stroke.foreground ? "fg" : "bg");
        // A bg stroke of radius 3 through (1,2) and (4,5) is written as "bg radius=3 1,2 4,5".
        if (stroke.radius != 1) out << " radius=" << stroke.radius;
        for (const StrokePoint& point : stroke.points) out << ' ' << point.x << ',' << point.y;
        out << '\n';
    }
}

bool apply_box(AppState& state, const SeedBox& box) {
    // Sums are 64-bit because x + width can exceed an int. On an image 100 columns wide, x -10
    // with width 30 gives x0 = 0 and x1 = 20, so 20 columns remain.
    const std::int64_t cols = state.source_image.cols, rows = state.source_image.rows;
    const std::int64_t x0 = std::max<std::int64_t>(0, box.x), y0 = std::max<std::int64_t>(0, box.y);
    const std::int64_t x1 = std::min(cols, std::int64_t{box.x} + box.width);
    const std::int64_t y1 = std::min(rows, std::int64_t{box.y} + box.height);
    if (x1 <= x0 || y1 <= y0) return false;
    const cv::Rect inside(static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0),
                          static_cast<int>(y1 - y0));
    // 255 outside the box and 0 inside, used as the mask for both setTo calls, so seeds inside the
    // box are untouched and no outside pixel is left in both classes.
    cv::Mat outside(state.source_image.size(), CV_8UC1, cv::Scalar(255));
    outside(inside).setTo(0);
    state.bg_seeds.setTo(255, outside);
    state.fg_seeds.setTo(0, outside);
    ++state.seeds_version;
    return true;
}

void replay_strokes(AppState& state, const std::vector<Stroke>& strokes) {
    // Only the radius is put back at the end; the painted class stays that of the last stroke
    // replayed.
    const int kept_radius = state.brush_radius;
    for (const Stroke& stroke : strokes) {
        // front() and back() are undefined on an empty vector, and a stroke built in code may have
        // no points.
        if (stroke.points.empty()) continue;
        if (state.paint_foreground != stroke.foreground) toggle_paint_class(state);
        state.brush_radius = stroke.radius;
        const StrokePoint& first = stroke.points.front();
        on_mouse(state, kEventLeftButtonDown, first.x, first.y);
        for (std::size_t i = 1; i < stroke.points.size(); ++i) {
            on_mouse(state, kEventMouseMove, stroke.points[i].x, stroke.points[i].y);
        }
        // For a one-point stroke this is the first point again: button down and up in one place,
        // with no move between.
        const StrokePoint& last = stroke.points.back();
        on_mouse(state, kEventLeftButtonUp, last.x, last.y);
    }
    state.brush_radius = kept_radius;
}

}  // namespace strokecut
