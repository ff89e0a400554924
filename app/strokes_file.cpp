/*
 * Reads, writes and replays strokes kept as text, one per line: a class word followed by x,y
 * points. Reading goes from file to lines to blank-separated tokens to integers, and the first bad
 * line rejects the whole input. Replay sends the points through the same mouse handler as live
 * painting, so a stroke gives the same seeds either way.
 */
#include "app/strokes_file.h"

#include <charconv>
#include <fstream>
#include <string_view>

#include "app/seed_painting.h"

namespace strokecut {

namespace {

constexpr std::string_view kBlanks = " \t";

// Accepts the whole text or nothing: "12a" stops before the end, and a number too large for int
// sets ec. from_chars takes a minus sign but no plus sign or leading blank.
bool parse_int(std::string_view text, int& value) {
    if (text.empty()) return false;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end;
}

bool parse_point(std::string_view token, StrokePoint& point) {
    // Splits at the first comma, so "1,2,3" fails: its second part "2,3" is not wholly a number.
    const std::size_t comma = token.find(',');
    if (comma == std::string_view::npos) return false;
    return parse_int(token.substr(0, comma), point.x) &&
           parse_int(token.substr(comma + 1), point.y);
}

// Splits a line into blank-separated tokens.
std::vector<std::string_view> tokens_of(std::string_view line) {
    // The tokens are views into the caller's line and are valid only while that text stays alive
    // and unchanged.
    std::vector<std::string_view> tokens;
    std::size_t pos = 0;
    while ((pos = line.find_first_not_of(kBlanks, pos)) != std::string_view::npos) {
        std::size_t end = line.find_first_of(kBlanks, pos);
        if (end == std::string_view::npos) end = line.size();
        tokens.push_back(line.substr(pos, end - pos));
        pos = end;
    }
    return tokens;
}

// Quotes a token for an error message, shortened so that a huge token stays a one-line message.
std::string quoted(std::string_view token) {
    constexpr std::size_t kMaxShown = 40;
    std::string text = "'";
    text.append(token.substr(0, kMaxShown));
    if (token.size() > kMaxShown) text.append("...");
    text.push_back('\'');
    return text;
}

// Parses one line that is neither blank nor a comment; returns an error text or "".
std::string parse_stroke_line(std::string_view line, Stroke& stroke) {
    const std::vector<std::string_view> tokens = tokens_of(line);
    // Relies on the caller having skipped blank lines; without at least one token this access
    // would be out of range.
    if (tokens[0] == "fg") {
        stroke.foreground = true;
    } else if (tokens[0] == "bg") {
        stroke.foreground = false;
    } else {
        return "expected 'fg' or 'bg' at the start of the line, found " + quoted(tokens[0]);
    }
    if (tokens.size() == 1) return "stroke has no points";
    for (std::size_t i = 1; i < tokens.size(); ++i) {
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
    std::string line;
    int line_number = 0;
    while (std::getline(in, line)) {
        ++line_number;
        std::string_view text = line;
        // getline leaves the carriage return of a CRLF line ending in place, where it would spoil
        // the last point or make an empty line look filled.
        if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
        const std::size_t first = text.find_first_not_of(kBlanks);
        // A # starts a comment only as the first non-blank character; after a point it is read as
        // a bad point.
        if (first == std::string_view::npos || text[first] == '#') continue;
        Stroke stroke;
        std::string error = parse_stroke_line(text, stroke);
        if (!error.empty()) {
            // Drops the strokes already read, so a failed parse never hands back a partial list.
            parse.strokes.clear();
            parse.error_line = line_number;
            parse.error = std::move(error);
            return parse;
        }
        parse.strokes.push_back(std::move(stroke));
    }
    return parse;
}

bool read_strokes_file(const std::string& path, std::vector<Stroke>& strokes, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open strokes file '" + path + "'";
        return false;
    }
    StrokesParse parse = parse_strokes(in);
    // A read error ends the getline loop just as the end of the file does. Testing bad() before
    // the parse result keeps a cut-off read from passing as a complete file or being blamed on its
    // last line.
    if (in.bad()) {
        error = "cannot read strokes file '" + path + "'";
        return false;
    }
    if (!parse.ok()) {
        error = path + ":" + std::to_string(parse.error_line) + ": " + parse.error;
        return false;
    }
    // Assigned only after every check, so on failure the caller's strokes stay as they were.
    strokes = std::move(parse.strokes);
    return true;
}

void write_strokes(std::ostream& out, const std::vector<Stroke>& strokes) {
    for (const Stroke& stroke : strokes) {
        out << (stroke.foreground ? "fg" : "bg");
        for (const StrokePoint& point : stroke.points) out << ' ' << point.x << ',' << point.y;
        out << '\n';
    }
}

// Switches the class only when it differs, and leaves the state on the class of the last stroke
// replayed. A stroke of one point sends a press and a release but no move, so it paints no seeds.
void replay_strokes(AppState& state, const std::vector<Stroke>& strokes) {
    for (const Stroke& stroke : strokes) {
        // front() and back() below need at least one point.
        if (stroke.points.empty()) continue;
        if (state.paint_foreground != stroke.foreground) toggle_paint_class(state);
        const StrokePoint& first = stroke.points.front();
        on_mouse(state, kEventLeftButtonDown, first.x, first.y);
        for (std::size_t i = 1; i < stroke.points.size(); ++i) {
            on_mouse(state, kEventMouseMove, stroke.points[i].x, stroke.points[i].y);
        }
        const StrokePoint& last = stroke.points.back();
        on_mouse(state, kEventLeftButtonUp, last.x, last.y);
    }
}

}  // namespace strokecut
