// The --stats outputs: seqkit's -T columns, JSON Lines, and an aligned table for people.
#include "stats_formats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "listing_formats.h"
#include "size_format.h"

namespace fna_bytes {
namespace {

// Each column's tsv header (seqkit's names first) and JSON name, in order.
struct column {
    // Also the heading in the aligned table.
    const char* tsv;
    const char* json;
};
// Position alone ties a value to its name, so file_stats_row and stats_total::row must list their
// fields in this order. A column added here needs a field at the same place in both, or the JSON
// and table loops, which run to column_count, read past the row's end. The name stays first and
// status and message last, as stats_json_total and the table's alignment count on it.
constexpr column columns[] = {
    {"file", "path"}, {"format", "format"}, {"type", "type"}, {"num_seqs", "num_seqs"},
    {"sum_len", "sum_len"}, {"min_len", "min_len"}, {"avg_len", "avg_len"}, {"max_len", "max_len"},
    {"Q1", "q1"}, {"Q2", "q2"}, {"Q3", "q3"}, {"sum_gap", "sum_gap"}, {"N50", "n50"},
    {"N50_num", "n50_num"}, {"Q20(%)", "q20"}, {"Q30(%)", "q30"}, {"AvgQual", "avg_qual"},
    {"GC(%)", "gc"}, {"sum_n", "sum_n"}, {"GC_ACGT(%)", "gc_acgt"}, {"bytes", "bytes"},
    {"status", "status"}, {"message", "message"},
};
constexpr size_t column_count = sizeof columns / sizeof columns[0];

// Never absent, so an empty message is "" in JSON rather than null.
stats_field text(const std::string& value) { return {value, false, true}; }
stats_field number(uint64_t value) { return {std::to_string(value)}; }
// An absent number keeps its digits for the tsv row, while JSON and the table go by the mark.
stats_field decimal(double value, int places, bool absent = false) {
    char written[64];
    std::snprintf(written, sizeof written, "%.*f", places, value);
    return {written, absent};
}
stats_field absent() { return {"", true}; }

}  // namespace

stats_row file_stats_row(const std::string& name, const fast_reader::file_stats& result, bool human) {
    const fast_reader::sequence_stats& s = result.stats;
    // seqkit writes 0.00 for a FASTA file's qualities, which stand for nothing.
    const bool no_qualities = s.format != "FASTQ";
    // Reading and parsing can each leave a message: "A" and "B" become "A; B", and one alone
    // stands without the separator.
    std::string message = result.outcome.message;
    if (!s.problem.empty()) message += (message.empty() ? "" : "; ") + s.problem;
    // The bytes are not marked as text, so JSON writes them bare, which suits only the exact
    // count: 1.5K would not be valid there. parse_options refuses -h with the json format.
    return {text(name), text(s.format), text(s.type), number(s.num_seqs), number(s.sum_len),
            number(s.min_len), decimal(s.avg_len, 1), number(s.max_len), decimal(s.q1, 1),
            decimal(s.q2, 1), decimal(s.q3, 1), number(s.sum_gap), number(s.n50), number(s.n50_num),
            decimal(s.q20, 2, no_qualities), decimal(s.q30, 2, no_qualities),
            decimal(s.avg_qual, 2, no_qualities), decimal(s.gc, 2), number(s.sum_n), decimal(s.gc_acgt, 2),
            {format_size(result.outcome.bytes, human)}, text(fast_reader::status_name(result.outcome.status)),
            text(message)};
}

// Bytes are added before the early return, so a file without records still counts in the size but
// cannot pull the minimum length down.
void stats_total::add(const fast_reader::file_stats& result) {
    const fast_reader::sequence_stats& s = result.stats;
    bytes += result.outcome.bytes;
    if (s.num_seqs == 0) return;
    // The first file with records sets the minimum outright, so the value sums starts with is
    // never compared.
    sums.min_len = any_records ? std::min(sums.min_len, s.min_len) : s.min_len;
    sums.max_len = std::max(sums.max_len, s.max_len);
    any_records = true;
    sums.num_seqs += s.num_seqs;
    sums.sum_len += s.sum_len;
    sums.sum_gap += s.sum_gap;
    sums.sum_n += s.sum_n;
}

stats_row stats_total::row(bool human) const {
    // Weighed by records, not by files: one record of 100 and three of 20 give 160 / 4 = 40.
    // Without the test for zero, no records would give 0 / 0, a NaN.
    const double average = sums.num_seqs == 0 ? 0 : static_cast<double>(sums.sum_len) / static_cast<double>(sums.num_seqs);
    // Rounding first sends halves away from zero: 2.25 becomes 2.3, where %.1f alone, on an exact
    // tie, would usually give 2.2.
    return {text("total"), absent(), absent(), number(sums.num_seqs), number(sums.sum_len),
            number(sums.min_len), decimal(std::round(average * 10) / 10, 1), number(sums.max_len), absent(),
            absent(), absent(), number(sums.sum_gap), absent(), absent(), absent(), absent(), absent(), absent(),
            number(sums.sum_n), absent(), {format_size(bytes, human)}, absent(), absent()};
}

std::string stats_tsv_header() {
    std::string header;
    for (const column& each : columns) header += std::string(header.empty() ? "" : "\t") + each.tsv;
    return header;
}

std::string stats_tsv(const stats_row& row) {
    std::string line;
    // The absent mark is not looked at: a FASTA file's qualities appear as numbers, and a total's
    // absent fields as empty ones, so the columns stay in line.
    for (size_t i = 0; i < row.size(); ++i) line += (i ? "\t" : "") + tsv_field(row[i].text);
    return line;
}

namespace {

// The fields of a row from `first` on as JSON members.
std::string json_members(const stats_row& row, size_t first) {
    std::string members;
    for (size_t i = first; i < column_count; ++i) {
        const stats_field& field = row[i];
        // Absence is tested first, since an absent field may still hold digits.
        members += (i > first ? ", " : "") + std::string("\"") + columns[i].json + "\": " +
                   (field.absent ? "null" : field.is_text ? json_string(field.text) : field.text);
    }
    return members;
}

}  // namespace

std::string stats_json(const stats_row& row) { return "{" + json_members(row, 0) + "}"; }

// Starts at 1 to leave out the first field, the word total, which is already the outer key.
std::string stats_json_total(const stats_row& row) { return "{\"total\": {" + json_members(row, 1) + "}}"; }

// Needs all the rows at once, as the widths must be final before the first line is built. Without
// rows it returns the heading alone.
std::vector<std::string> stats_table(const std::vector<stats_row>& rows) {
    std::vector<size_t> widths(column_count);
    for (size_t i = 0; i < column_count; ++i) widths[i] = std::string(columns[i].tsv).size();
    for (const stats_row& row : rows)
        for (size_t i = 0; i < column_count; ++i)
            if (!row[i].absent) widths[i] = std::max(widths[i], row[i].text.size());
    const auto line_of = [&](const auto& text_at, const auto& is_text_at) {
        std::string line;
        for (size_t i = 0; i < column_count; ++i) {
            const std::string value = text_at(i);
            // The widths were raised over these same texts, absent ones being blank, so the
            // subtraction cannot go below zero and wrap.
            const std::string padding(widths[i] - value.size(), ' ');
            line += (i ? "  " : "") + (is_text_at(i) ? value + padding : padding + value);
        }
        // The message, last and left-aligned, pads nothing after it.
        return line.substr(0, line.find_last_not_of(' ') + 1);
    };
    std::vector<std::string> lines;
    // The names and words to the left: the file, format, type, status and message.
    const auto is_text = [](size_t i) { return i < 3 || i >= column_count - 2; };
    lines.push_back(line_of([&](size_t i) { return std::string(columns[i].tsv); }, is_text));
    for (const stats_row& row : rows)
        lines.push_back(line_of([&](size_t i) { return row[i].absent ? std::string() : row[i].text; }, is_text));
    return lines;
}

}  // namespace fna_bytes
