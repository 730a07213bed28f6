// The command line of fna-bytes, parsed.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "fast_reader.h"

namespace fna_bytes {

enum class progress_mode { automatic, forced, off };
enum class output_format { plain, tsv, json };

struct options {
    unsigned int threads = fast_reader::default_threads;
    output_format format = output_format::plain;
    bool per_file = false;
    bool stats = false;  // sequence statistics rather than counts
    bool human_readable = false;
    std::vector<std::string> files_from;  // LIST names, in the order given
    char list_separator = '\n';
    progress_mode progress = progress_mode::automatic;
    bool show_help = false;
    bool show_version = false;
    std::vector<std::string> files;
};

// What the user typed cannot be run; the message says why.
struct usage_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Throws usage_error; getopt_long has already printed its own message for option errors,
// which then come with an empty what().
options parse_options(int argc, char* argv[]);

extern const std::string usage_text;

}  // namespace fna_bytes
