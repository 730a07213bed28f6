// The --stats outputs: seqkit's -T columns, JSON Lines, and an aligned table for people.
#pragma once

#include <string>
#include <vector>

#include "fast_reader.h"

namespace fna_bytes {

// One value of a row: its text in a tsv row, and whether it stands for nothing (a FASTA file's
// qualities, a total's quartiles), which JSON writes null and the table leaves blank.
struct stats_field {
    std::string text;
    bool absent = false;
    bool is_text = false;  // quoted in JSON
};
using stats_row = std::vector<stats_field>;

// A file's row: the columns of seqkit stats -a -T (its formats: %.1f for avg_len and the
// quartiles, %.2f for percentages and AvgQual), then GC_ACGT(%), bytes, status and message;
// `human` writes the bytes as -h does.
stats_row file_stats_row(const std::string& name, const fast_reader::file_stats& result, bool human);

// The sums over the files: records, lengths, gaps, N and bytes; the rest, which the files'
// figures do not give, absent.
class stats_total {
public:
    void add(const fast_reader::file_stats& result);
    stats_row row(bool human) const;

private:
    fast_reader::sequence_stats sums;
    bool any_records = false;
    size_t bytes = 0;
};

// The tsv header and rows, fields written as the listing writes them (tab, newline, carriage
// return, backslash escaped).
std::string stats_tsv_header();
std::string stats_tsv(const stats_row& row);
// A JSON object per file with the package's field names; the total as {"total": {...}}.
std::string stats_json(const stats_row& row);
std::string stats_json_total(const stats_row& row);
// The header and rows padded into columns, text to the left, numbers to the right.
std::vector<std::string> stats_table(const std::vector<stats_row>& rows);

}  // namespace fna_bytes
