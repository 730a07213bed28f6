// The counting engine's public face: what the module and the command call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace fast_reader {

// Files counted at once unless the caller says otherwise.
constexpr unsigned int default_threads = 8;

// How often the calling thread looks up from waiting for the workers (progress, Ctrl-C), and a
// worker waiting for a FIFO's writer asks whether the call goes on.
constexpr int wait_interval_ms = 100;

enum class file_status {
    whole,        // read to the end of its data
    cannot_open,  // counted 0
    read_error,   // the input failed part way
    truncated,    // the gzip stream ended early
    corrupt,      // the decompressor refused the data
    // Abandoned because the call was cancelled: only inside the engine, since a cancelled
    // count_files throws what cancelled it and returns no outcome.
    cancelled,
    not_gzip,     // does not start like gzip: counted as its own length, as zlib passes it through
};

// The word for a status, as the package and fna-bytes --format=tsv|json write it.
inline const char* status_name(file_status status) {
    switch (status) {
        case file_status::whole: return "whole";
        case file_status::cannot_open: return "cannot_open";
        case file_status::read_error: return "read_error";
        case file_status::truncated: return "truncated";
        case file_status::corrupt: return "corrupt";
        case file_status::cancelled: return "cancelled";
        case file_status::not_gzip: break;
    }
    return "not_gzip";
}

// How one file went: its count as the sum counts it, and why it stopped if not at the end.
struct file_outcome {
    size_t bytes = 0;
    file_status status = file_status::whole;
    std::string message;  // in words, empty when the file was read whole
};

// How far a call has come, as the calling thread sees it while it waits.
struct progress {
    size_t files_done;
    size_t bytes_done;  // including the files in progress
    // The compressed bytes of the files and pieces counted, of the compressed size of the
    // regular files named, which the plan knows once it has sized them: what the time left
    // goes by, since files differ in size a thousandfold. Both 0 until then, and with one
    // worker, whose plan sizes nothing.
    uint64_t compressed_done;
    uint64_t compressed_total;
};

// Called on the calling thread every wait_interval_ms while the workers count. Whatever it throws
// cancels the call: the workers abandon their files, are joined, and the exception goes on.
using waiter = std::function<void(const progress&)>;

// Given each file's index and outcome on the calling thread, in list order, as soon as it and
// every file before it are counted (looked for every wait_interval_ms, and at the end), so that
// a listing can be written while the rest are counted. Stops before a file whose counting threw.
// Whatever it throws cancels the call as the waiter's does. Given one, count_files takes the
// files it reads whole in list order rather than the largest first.
using outcome_reader = std::function<void(size_t file, const file_outcome&)>;

// A file of the list that is read from a descriptor open already rather than opened by its
// name (the command's "-", standard input): as it is, a regular file from its offset, a pipe or a
// socket as a stream. One that is not open (-1 too) is the file's cannot_open, "Bad file
// descriptor". The descriptor stays the caller's, and its offset moves as it is read.
struct open_file {
    size_t index;  // in paths
    int descriptor;
};

// Counts every file on at most `threads` workers (0: one per CPU this process may run on).
// A file that would keep one worker busy longer than the others' share is counted in pieces
// on several, which begin at member headers or at blocks inside a member; either way every
// member's CRC and length are checked, and a file's outcome is the one a whole read gives.
// A file's trouble is in its outcome; the machinery's (a thread that cannot start, memory)
// is thrown, the first in list order, once every started worker is joined.
// `paths` are names as the system takes them, bytes without a NUL: a std::filesystem::path
// would split each into its components as it is made (libstdc++), a tenth of the time that ten
// thousand small files take to count.
std::vector<file_outcome> count_files(const std::vector<std::string>& paths,
                                      unsigned int threads, const waiter& while_waiting = {},
                                      const outcome_reader& as_known = {},
                                      const std::optional<open_file>& read_open = std::nullopt);

// A file's sequence statistics, by seqkit's definitions ("seqkit stats -a") but N50_num, which
// is the number of sequences here. The percentages are rounded to two places, avg_len to one.
struct sequence_stats {
    std::string format;  // "FASTA", "FASTQ", or empty when the text is neither (or empty)
    std::string type;    // "DNA", "RNA", "Protein" or "Unlimit", guessed from the first sequence
    uint64_t num_seqs = 0;
    uint64_t sum_len = 0;
    uint64_t min_len = 0;
    double avg_len = 0;
    uint64_t max_len = 0;
    double q1 = 0, q2 = 0, q3 = 0;  // quartiles of the lengths
    uint64_t sum_gap = 0;           // '-', '.' and ' ' in sequences
    uint64_t n50 = 0;
    uint64_t n50_num = 0;  // the fewest sequences whose lengths reach half of sum_len
    double q20 = 0, q30 = 0, avg_qual = 0;  // FASTQ only
    double gc = 0;       // G and C of either case over sum_len, but in proteins
    double gc_acgt = 0;  // the same over A, C, G and T of either case
    uint64_t sum_n = 0;  // N and n, but X and x in proteins
    // Why the text is no FASTA or FASTQ, or a FASTQ record's quality is not as long as its
    // sequence; empty when neither.
    std::string problem;
};

struct file_stats {
    file_outcome outcome;  // as count_files gives it
    sequence_stats stats;  // of the bytes counted
};

// As outcome_reader, for census_files.
using stats_reader = std::function<void(size_t file, const file_stats&)>;

// As count_files, with each file's sequence statistics measured in the same read. Every file is
// read whole, on one worker: files go in parallel.
std::vector<file_stats> census_files(const std::vector<std::string>& paths, unsigned int threads,
                                     const waiter& while_waiting = {}, const stats_reader& as_known = {},
                                     const std::optional<open_file>& read_open = std::nullopt);

// The sum of count_files' counts.
size_t uncompressed_bytes(const std::vector<std::string>& paths, unsigned int threads,
                          const waiter& while_waiting = {});

// The name of the inflate library the engine was built with.
const char* inflate_library();

}  // namespace fast_reader
