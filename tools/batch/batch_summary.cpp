/*
 * Turns the rows of a many-photo run into CSV and JSON text, puts both in place through
 * temporaries, and joins the CSV parts of shards into one summary. Writing goes from rows through
 * csv_text and json_text to write_atomically; merging goes back through read_part, sorts the
 * collected rows and hands them to the same write_summary. The CSV is the form that is read back,
 * so its writer and reader must agree on column order and escaping. Helpers return an error as
 * text, with "" for success, and merge_summaries turns that into a message and an exit status.
 */
#include "tools/batch/batch_summary.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string_view>

#include "segmentation/progress.h"
#include "tools/batch/batch_report.h"
#include "tools/batch/csv.h"

namespace strokecut::batch {

namespace {

namespace fs = std::filesystem;

// The order is a contract: csv_text lists its fields in it and read_part picks them by position,
// f[0] to f[10]. The header is compared as a whole, so after a change here older parts are refused
// instead of misread.
const std::vector<std::string> kColumns = {"index",
                                           "photo",
                                           "out",
                                           "status",
                                           "error",
                                           "coarse_to_fine_seconds",
                                           "single_scale_seconds",
                                           "coarse_to_fine_iou",
                                           "single_scale_iou",
                                           "refined_seconds",
                                           "refined_iou"};

// Shared by write_atomically, which puts it into temporary names, and remove_summary_leftovers,
// which recognises them by it.
constexpr std::string_view kTemporaryWord = ".strokecut-";

// A missing figure becomes an empty field, which number_of reads back as missing. Nine significant
// digits are kept: 1.23456789012 is written as 1.23456789.
std::string number_text(const std::optional<double>& value) {
    if (!value) return "";
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", *value);
    return text;
}

// The number must reach to the end of the text: "1.5" gives 1.5, while "1.5x" and "" give no
// value, so a damaged field is not read as its leading digits.
std::optional<double> number_of(const std::string& text) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || *end != '\0') return std::nullopt;
    return value;
}

// A text field as the CSV summary writes it: one that a spreadsheet would take for a formula
// (starting with =, +, -, @, a tab or a carriage return) gets a leading apostrophe, as is common
// practice; so does one already starting with an apostrophe, so that reading drops exactly one.
std::string spreadsheet_safe(const std::string& value) {
    // The name "=a.jpg" becomes "'=a.jpg" and "'a.jpg" becomes "''a.jpg"; dropping one apostrophe
    // gives the old name back in both cases.
    if (!value.empty() && std::string_view("=+-@\t\r'").find(value[0]) != std::string_view::npos) {
        return "'" + value;
    }
    return value;
}

// The inverse of spreadsheet_safe, to be used on just the fields that went through it: photo, out
// and error.
std::string from_spreadsheet_safe(const std::string& value) {
    return value.starts_with('\'') ? value.substr(1) : value;
}

std::string csv_text(const std::vector<SummaryRow>& rows) {
    std::string text;
    const auto add_line = [&text](const std::vector<std::string>& fields) {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (i > 0) text += ',';
            text += csv_field(fields[i]);
        }
        text += '\n';
    };
    add_line(kColumns);
    for (const SummaryRow& row : rows) {
        // Same order as kColumns. The status is written without spreadsheet_safe, and read_part
        // accordingly takes it as it stands.
        const std::vector<std::string> fields = {
            std::to_string(row.index),       spreadsheet_safe(row.photo),
            spreadsheet_safe(row.out),       row.status,
            spreadsheet_safe(row.error),     number_text(row.coarse_seconds),
            number_text(row.single_seconds), number_text(row.coarse_iou),
            number_text(row.single_iou),     number_text(row.refined_seconds),
            number_text(row.refined_iou)};
        add_line(fields);
    }
    return text;
}

// A figure that was not measured is written as null, which keeps it apart from a real 0.
std::string json_optional(const std::optional<double>& value) {
    return value ? json_number(*value) : "null";
}

std::string json_text(const std::vector<SummaryRow>& rows) {
    // The five statuses start at 0 so that each is printed even when no row has it. A status
    // outside this list, which a merged part could carry, is counted in the map but not printed.
    std::map<std::string, int> counts = {
        {"ok", 0}, {"skipped", 0}, {"failed", 0}, {"pending", 0}, {"stopped", 0}};
    for (const SummaryRow& row : rows) ++counts[row.status];
    std::ostringstream out;
    out << "{\n  \"photos\": " << rows.size();
    for (const char* status : {"ok", "skipped", "failed", "pending", "stopped"}) {
        out << ",\n  \"" << status << "\": " << counts[status];
    }
    out << ",\n  \"rows\": [";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const SummaryRow& row = rows[i];
        // The comma goes before a row instead of after it, so the last row leaves no trailing
        // comma, which JSON forbids.
        out << (i ? "," : "") << "\n    {\"index\": " << row.index
            << ", \"photo\": " << json_string(row.photo) << ", \"out\": " << json_string(row.out)
            << ", \"status\": " << json_string(row.status)
            << ", \"error\": " << json_string(row.error)
            << ", \"coarse_to_fine_seconds\": " << json_optional(row.coarse_seconds)
            << ", \"single_scale_seconds\": " << json_optional(row.single_seconds)
            << ", \"coarse_to_fine_iou\": " << json_optional(row.coarse_iou)
            << ", \"single_scale_iou\": " << json_optional(row.single_iou)
            << ", \"refined_seconds\": " << json_optional(row.refined_seconds)
            << ", \"refined_iou\": " << json_optional(row.refined_iou) << "}";
    }
    // Without rows the bracket closes at once and the array reads [].
    out << (rows.empty() ? "]\n}\n" : "\n  ]\n}\n");
    return out.str();
}

// Writes `text` to DIR/NAME through a synced temporary file renamed over it.
std::string write_atomically(const std::string& dir, const std::string& name,
                             const std::string& text) {
    const std::string path = dir + "/" + name;
    // The temporary lies in the target's own directory because rename cannot cross file systems.
    // mkostemp replaces the X's in place, so afterwards `temp` holds the real name that rename and
    // unlink need.
    std::string temp = dir + "/." + name + std::string(kTemporaryWord) + "XXXXXX";
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return "cannot write '" + path + "': " + std::strerror(errno);
    int error = 0;
    // write may take just part of the text, so the loop goes on from `done`. An interrupted call
    // is repeated; a return of 0 counts as EIO, since otherwise the loop might never end.
    for (std::size_t done = 0; done < text.size() && error == 0;) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
        } else {
            done += static_cast<std::size_t>(n);
        }
    }
    // mkostemp creates the file readable by its owner alone; the summary is meant to be readable
    // by others too.
    if (error == 0 && fchmod(fd, 0644) != 0) error = errno;
    // The data must be on disk before the rename; otherwise a crash could leave the final name
    // pointing to an incomplete file.
    if (error == 0 && fsync(fd) != 0) error = errno;
    // The descriptor is closed after an earlier failure too, but the first error is the one
    // reported. A failed close also prevents the rename.
    if (close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && rename(temp.c_str(), path.c_str()) != 0) error = errno;
    if (error != 0) {
        // The old file under `path` is still untouched here; what has to go is the temporary.
        unlink(temp.c_str());
        return "cannot write '" + path + "': " + std::strerror(error);
    }
    return "";
}

// A file that cannot be opened gives "" and no error, so read_report_figures then finds no method
// and leaves the row's figures as they were.
std::string read_whole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The figure after `"key": ` in [from, to) of `text`.
std::optional<double> figure_in(const std::string& text, std::size_t from, std::size_t to,
                                const std::string& key) {
    const std::size_t at = text.find("\"" + key + "\": ", from);
    // A match at or past `to` belongs to the next method's section and does not count.
    if (at == std::string::npos || at >= to) return std::nullopt;
    // The 4 covers the two quotes, the colon and the space: for "seconds" the number starts 7 + 4
    // = 11 characters after `at`.
    return std::strtod(text.c_str() + at + key.size() + 4, nullptr);
}

// Appends the part's rows to `rows`, so several parts can be gathered in one vector. On an error
// the rows read before it stay in there, and the caller must give up the whole merge.
std::string read_part(const std::string& path, std::vector<SummaryRow>& rows) {
    std::vector<CsvRecord> records;
    // The parser's message starts with "line N:", so the whole reads "'PATH', line N: problem".
    if (std::string error = parse_csv(read_whole(path), records); !error.empty()) {
        return "'" + path + "', " + error;
    }
    if (records.empty() || records[0].fields != kColumns) {
        return "'" + path + "' is not a summary of strokecut-batch (its header differs)";
    }
    for (std::size_t r = 1; r < records.size(); ++r) {
        const std::vector<std::string>& f = records[r].fields;
        // A record with the wrong number of fields is treated as one with an empty index and
        // refused below. This check must come before f[1] to f[10] are used, as it guarantees that
        // they exist.
        const std::optional<double> index = number_of(f.size() == kColumns.size() ? f[0] : "");
        if (!index || *index < 0) {
            return "'" + path + "', line " + std::to_string(records[r].line) +
                   ": not a summary row";
        }
        SummaryRow row;
        row.index = static_cast<int>(*index);
        row.photo = from_spreadsheet_safe(f[1]);
        row.out = from_spreadsheet_safe(f[2]);
        row.status = f[3];
        row.error = from_spreadsheet_safe(f[4]);
        row.coarse_seconds = number_of(f[5]);
        row.single_seconds = number_of(f[6]);
        row.coarse_iou = number_of(f[7]);
        row.single_iou = number_of(f[8]);
        row.refined_seconds = number_of(f[9]);
        row.refined_iou = number_of(f[10]);
        rows.push_back(std::move(row));
    }
    return "";
}

}  // namespace

// Shard 0 of 4 gives "summary.0-of-4"; merge_summaries looks for this pattern with ".csv" added,
// so the two must change together.
std::string summary_base_name(bool sharded, Shard shard) {
    if (!sharded) return "summary";
    return "summary." + std::to_string(shard.index) + "-of-" + std::to_string(shard.count);
}

bool is_summary_file_name(const std::string& name) {
    static const std::regex part(R"(summary(\.[0-9]+-of-[0-9]+)?\.(csv|json))");
    // regex_match tests the whole name: "summary.json" and "summary.0-of-4.csv" match,
    // "my-summary.csv" does not.
    return std::regex_match(name, part);
}

// Searches the report as text instead of parsing it, so it depends on the exact spacing of
// `"method": "NAME"` and on the figures standing after the name of their method.
void read_report_figures(const std::string& report_path, SummaryRow& row) {
    const std::string text = read_whole(report_path);
    const auto method = [&](const std::string& name, std::optional<double>& seconds,
                            std::optional<double>& iou) {
        const std::size_t at = text.find("\"method\": \"" + name + "\"");
        // A method that the report does not name leaves its two figures untouched.
        if (at == std::string::npos) return;
        // The section ends where the next method begins; starting at `at` itself would find the
        // same entry again. The last section runs to the end of the text.
        std::size_t end = text.find("\"method\": ", at + 1);
        if (end == std::string::npos) end = text.size();
        seconds = figure_in(text, at, end, "seconds");
        iou = figure_in(text, at, end, "iou");
    };
    method(method_name(Method::coarse_to_fine), row.coarse_seconds, row.coarse_iou);
    method(method_name(Method::single_scale), row.single_seconds, row.single_iou);
    method(method_name(Method::refined), row.refined_seconds, row.refined_iou);
}

void remove_summary_leftovers(const std::string& dir, const std::string& base) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        for (const char* suffix : {".csv", ".json"}) {
            // For base "summary" the prefix is ".summary.csv.strokecut-", which does not match
            // ".summary.0-of-4.csv.strokecut-...", so temporaries of a shard running beside this
            // one stay. The run's lock file does not match either.
            if (name.starts_with("." + base + suffix + std::string(kTemporaryWord))) {
                fs::remove(it->path(), ec);
            }
        }
    }
}

std::string write_summary(const std::string& dir, const std::string& base,
                          const std::vector<SummaryRow>& rows) {
    // The CSV is replaced first, and the JSON is not tried when that fails.
    if (std::string error = write_atomically(dir, base + ".csv", csv_text(rows)); !error.empty()) {
        return error;
    }
    return write_atomically(dir, base + ".json", json_text(rows));
}

namespace {

// A count of decimal digits that fits an int, or false (no overflow wraps).
bool parse_whole_int(const std::string& text, int& value) {
    // from_chars reports a number too large for int as an error, so "4294967297" is refused and
    // does not turn into 1.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

// Checks everything about the parts before it writes: up to that point a problem returns 2 and
// leaves an existing summary alone. Missing shards and unfinished photos do not prevent the
// writing; they are reported afterwards with status 1.
int merge_summaries(const std::string& dir, std::ostream& out, std::ostream& err) {
    // Does not match the plain "summary.csv", so the result of an earlier merge is not read as a
    // part.
    static const std::regex part(R"(summary\.([0-9]+)-of-([0-9]+)\.csv)");
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
        err << "strokecut-batch: --merge-summaries '" << dir << "' is not a folder\n";
        return 2;
    }
    std::map<int, std::string> parts;  // shard index -> path
    int count = 0;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::smatch match;
        if (!std::regex_match(name, match, part)) continue;
        int k = 0;
        int n = 0;
        // The pattern admits digits alone, so K cannot be negative. Of 4 shards the last is 3,
        // hence "summary.4-of-4.csv" is refused.
        if (!parse_whole_int(match[1].str(), k) || !parse_whole_int(match[2].str(), n) || n < 1 ||
            k >= n) {
            err << "strokecut-batch: summary part '" << it->path().string()
                << "' is no shard K of N shards (K from 0 to N-1); remove it\n";
            return 2;
        }
        // A count of 0 means that no part has been seen yet. Parts of different counts divide the
        // list differently, so their rows would overlap or leave gaps.
        if (count != 0 && n != count) {
            err << "strokecut-batch: '" << dir << "' holds parts of " << count << " and of " << n
                << " shards; remove those of the older run\n";
            return 2;
        }
        count = n;
        parts[k] = it->path().string();
    }
    if (parts.empty()) {
        err << "strokecut-batch: no summary parts (summary.K-of-N.csv) in '" << dir << "'\n";
        return 2;
    }
    std::vector<SummaryRow> rows;
    for (const auto& [k, path] : parts) {
        if (std::string error = read_part(path, rows); !error.empty()) {
            err << "strokecut-batch: " << error << "\n";
            return 2;
        }
    }
    // Brings back the order of the whole list: with two shards, indices 0, 2, 4 and 1, 3, 5 become
    // 0 to 5. It also puts equal indices side by side, which the check below relies on.
    std::sort(rows.begin(), rows.end(),
              [](const SummaryRow& a, const SummaryRow& b) { return a.index < b.index; });
    for (std::size_t i = 1; i < rows.size(); ++i) {
        if (rows[i].index == rows[i - 1].index) {
            err << "strokecut-batch: photo " << rows[i].index << " is in two summary parts of '"
                << dir << "'\n";
            return 2;
        }
    }
    if (std::string error = write_summary(dir, "summary", rows); !error.empty()) {
        err << "strokecut-batch: " << error << "\n";
        return 2;
    }
    out << "summary in " << (fs::path(dir) / "summary").lexically_normal().string()
        << ".csv and .json\n";
    // Flushed before the messages below, so that the lines keep their order where both streams go
    // to one terminal.
    out.flush();
    int status = 0;
    std::string missing;
    // With parts 0 and 2 of 4 the list becomes "1, 3".
    for (int k = 0; k < count; ++k) {
        if (!parts.contains(k)) missing += (missing.empty() ? "" : ", ") + std::to_string(k);
    }
    if (!missing.empty()) {
        err << "strokecut-batch: no summary part of shard " << missing << " of " << count << " in '"
            << dir << "'\n";
        status = 1;
    }
    int not_done = 0;
    for (const SummaryRow& row : rows) {
        // Rows still "pending" or "stopped" count as not done, just as failed ones do.
        if (row.status != "ok" && row.status != "skipped") {
            ++not_done;
            err << "strokecut-batch: '" << row.photo << "' " << row.status
                << (row.error.empty() ? "" : ": " + row.error) << "\n";
        }
    }
    if (not_done > 0) status = 1;
    return status;
}

}  // namespace strokecut::batch
