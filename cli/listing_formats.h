// The per-file listings for programs: tab-separated values and JSON Lines.
#pragma once

#include <cstddef>
#include <string>

#include "fast_reader.h"

namespace fna_bytes {

// A field of a tsv row: a tab, newline, carriage return and backslash written \t, \n, \r and \\.
std::string tsv_field(const std::string& text);
// A JSON string of `text`, its bytes that are not UTF-8 as the surrogates below.
std::string json_string(const std::string& text);

// "path\tbytes\tstatus\tmessage"; then one row per file, in which a tab, newline, carriage
// return and backslash are written \t, \n, \r and \\, so that a row is always one line.
extern const char* const tsv_header;
std::string tsv_row(const std::string& name, const fast_reader::file_outcome& outcome);

// {"path": ..., "bytes": ..., "status": ..., "message": ...} per file, then {"total": ...}. A
// name's bytes that are not UTF-8 are written as the lone surrogates U+DC80 to U+DCFF that
// Python's os.fsdecode makes of them, so that os.fsencode gives the name back.
std::string json_row(const std::string& name, const fast_reader::file_outcome& outcome);
std::string json_total(size_t total);

}  // namespace fna_bytes
