/*
 * Reads CSV text into records in one pass and writes single values back as CSV fields. parse_csv
 * moves one index through the text: its outer loop builds a record, its inner loop a field, and a
 * running line number serves both the records and the error messages. Records are appended to the
 * caller's vector, so those read before an error stay in it. csv_field applies the matching
 * quoting to one value and adds no comma or line end.
 */
#include "tools/batch/csv.h"

namespace strokecut::batch {

std::string parse_csv(const std::string& text, std::vector<CsvRecord>& records) {
    std::size_t pos = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    int line = 1;
    while (pos < text.size()) {
        CsvRecord record;
        record.line = line;
        std::string field;
        bool record_done = false;
        while (!record_done) {
            field.clear();
            if (pos < text.size() && text[pos] == '"') {
                // The error names the line where the quote opened, since by the end of the text
                // the line number may have moved far past it.
                const int opened = line;
                ++pos;
                for (;;) {
                    if (pos >= text.size()) {
                        return "line " + std::to_string(opened) + ": a quoted field is not closed";
                    }
                    const char c = text[pos++];
                    if (c == '"') {
                        // A doubled quote is one quote of data, so "a""b" reads as a"b; a single
                        // one closes the field.
                        if (pos < text.size() && text[pos] == '"') {
                            field.push_back('"');
                            ++pos;
                            continue;
                        }
                        break;
                    }
                    if (c == '\n') ++line;
                    field.push_back(c);
                }
                if (pos < text.size() && text[pos] != ',' && text[pos] != '\n' &&
                    !(text[pos] == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n')) {
                    return "line " + std::to_string(line) + ": text after a closing quote";
                }
            } else {
                while (pos < text.size() && text[pos] != ',' && text[pos] != '\n') {
                    if (text[pos] == '"') {
                        return "line " + std::to_string(line) +
                               ": a quote inside a field that does not start with one";
                    }
                    field.push_back(text[pos++]);
                }
                // Only a CR before LF or at the end of the text belongs to the line end; elsewhere
                // in an unquoted field it is data.
                if (!field.empty() && field.back() == '\r' &&
                    (pos >= text.size() || text[pos] == '\n')) {
                    field.pop_back();
                }
            }
            if (pos < text.size() && text[pos] == '\r') ++pos;  // CRLF after a quoted field
            record.fields.push_back(field);
            // A comma leaves the record open even at the end of the text, so "a," gives two
            // fields, the second empty.
            if (pos >= text.size()) {
                record_done = true;
            } else if (text[pos] == ',') {
                ++pos;
            } else {  // '\n'
                ++pos;
                ++line;
                record_done = true;
            }
        }
        const bool empty_line = record.fields.size() == 1 && record.fields[0].empty();
        if (!empty_line) records.push_back(std::move(record));
    }
    return "";
}

std::string csv_field(const std::string& value) {
    // Spaces at either end are kept by parse_csv with or without quotes; quoting them keeps them
    // visible to other readers.
    const bool quote = value.find_first_of(",\"\r\n") != std::string::npos ||
                       (!value.empty() && (value.front() == ' ' || value.back() == ' '));
    if (!quote) return value;
    std::string out = "\"";
    for (const char c : value) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    return out + "\"";
}

}  // namespace strokecut::batch
