// CSV text as the manifests and summaries use it (RFC 4180).
//
// Fields are separated by commas; a field in double quotes may hold commas, line breaks and
// quotes (written twice). Records end with LF or CRLF; a UTF-8 byte-order mark at the start is
// ignored, and so are empty lines.
#pragma once

#include <string>
#include <vector>

namespace strokecut::batch {

struct CsvRecord {
    int line = 0;  // the line the record starts on, from 1
    std::vector<std::string> fields;
};

// Splits `text` into records. Returns "" or "line N: problem" (a quote inside an unquoted
// field, text after a closing quote, a quoted field never closed).
std::string parse_csv(const std::string& text, std::vector<CsvRecord>& records);

// `value` as one CSV field: quoted when it holds a comma, a quote, a line break or starts
// or ends with a space.
std::string csv_field(const std::string& value);

}  // namespace strokecut::batch
