// fna-bytes: prints how many bytes gzip-compressed files decompress to, or their sequence statistics.
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "fast_reader.h"
#include "listing_formats.h"
#include "name_list.h"
#include "options.h"
#include "progress_line.h"
#include "quote_name.h"
#include "size_format.h"
#include "stats_formats.h"

namespace fna_bytes {
namespace {

enum exit_status { all_whole = 0, some_trouble = 1, usage = 2 };

const char* const usage_hint = "Try 'fna-bytes --help' for more information.\n";

std::string problem(const fast_reader::file_outcome& outcome) {
    using fast_reader::file_status;
    switch (outcome.status) {
        case file_status::read_error: return "read error: " + outcome.message;
        case file_status::corrupt: return "corrupt data: " + outcome.message;
        case file_status::not_gzip: return outcome.message + ", counted as its own length";
        default: return outcome.message;  // the system's reason, or already plain words
    }
}

// Standard output cannot be written any more; `error` is errno.
struct write_failure {
    int error;
};

// A reader that has seen enough (head) closed the pipe: end as coreutils end then, killed by
// SIGPIPE, quietly and at once, even when whoever started us ignored or blocked it.
[[noreturn]] void end_as_closed_pipe_ends() {
    std::signal(SIGPIPE, SIG_DFL);
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_UNBLOCK, &pipe_signal, nullptr);
    std::raise(SIGPIPE);
    std::_Exit(128 + SIGPIPE);  // the status a shell gives the signal, should it not kill
}

// Ends the command on standard output's trouble (`error` is errno), as coreutils end then.
int write_error(int error) {
    if (error == EPIPE) end_as_closed_pipe_ends();
    std::fprintf(stderr, "fna-bytes: write error: %s\n", std::strerror(error));
    return some_trouble;
}

// Hands on what --help or --version wrote.
int flush_output() {
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return all_whole;
    return write_error(errno);
}

// Writes one line to standard output, by its length so that no byte of a field can end it
// early, and hands it on at once, so that a reader sees each line as soon as it is known;
// throws write_failure when it cannot.
void print(const std::string& line) {
    if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() ||
        std::fputc('\n', stdout) == EOF || std::fflush(stdout) != 0) {
        if (errno == EPIPE) end_as_closed_pipe_ends();
        throw write_failure{errno};
    }
}

// One file's line in the chosen format, if the format lists files.
void print_file(const options& chosen, const std::string& name, const fast_reader::file_outcome& outcome) {
    switch (chosen.format) {
        case output_format::plain:
            if (chosen.per_file) print(format_size(outcome.bytes, chosen.human_readable) + '\t' + name);
            break;
        case output_format::tsv: print(tsv_row(name, outcome)); break;
        case output_format::json: print(json_row(name, outcome)); break;
    }
}

// What the chosen format writes before the files' lines.
void print_head(const options& chosen) {
    if (chosen.format == output_format::tsv) print(tsv_header);
}

// What the chosen format writes after them.
void print_total(const options& chosen, size_t total) {
    switch (chosen.format) {
        case output_format::plain: {
            const std::string total_text = format_size(total, chosen.human_readable);
            print(chosen.per_file ? total_text + "\ttotal" : total_text);
            break;
        }
        case output_format::tsv: break;
        case output_format::json: print(json_total(total)); break;
    }
}

// --stats: a row per file, as soon as it and every file before it are known (the table once all
// are), then a total when there are several. A plain text file is read as text, and no problem
// unless it is neither FASTA nor FASTQ.
int print_stats(const options& chosen, const std::vector<std::string>& names, const fast_reader::waiter& while_waiting,
                std::unique_ptr<progress_line>& shown, const std::optional<fast_reader::open_file>& read_open) {
    const bool table = chosen.format == output_format::plain;
    const bool human = table && chosen.human_readable;
    int status = all_whole;
    stats_total total;
    std::vector<stats_row> rows;
    const auto report = [&](size_t i, const fast_reader::file_stats& result) {
        if (shown) shown->clear();  // redrawn at the next look-up
        total.add(result);
        const fast_reader::file_outcome& outcome = result.outcome;
        const auto quoted = [&] { return quote_name(names[i]); };
        if (outcome.status != fast_reader::file_status::whole && outcome.status != fast_reader::file_status::not_gzip) {
            std::fprintf(stderr, "fna-bytes: %s: %s\n", quoted().c_str(), problem(outcome).c_str());
            status = some_trouble;
        }
        if (!result.stats.problem.empty()) {
            std::fprintf(stderr, "fna-bytes: %s: %s\n", quoted().c_str(), result.stats.problem.c_str());
            status = some_trouble;
        }
        stats_row row = file_stats_row(names[i], result, human);
        if (table) rows.push_back(std::move(row));
        else print(chosen.format == output_format::tsv ? stats_tsv(row) : stats_json(row));
    };
    if (chosen.format == output_format::tsv) print(stats_tsv_header());
    fast_reader::census_files(names, chosen.threads, while_waiting, report, read_open);
    shown.reset();
    if (names.size() > 1) {
        stats_row row = total.row(human);
        if (table) rows.push_back(std::move(row));
        else print(chosen.format == output_format::tsv ? stats_tsv(row) : stats_json_total(row));
    }
    if (table)
        for (const std::string& line : stats_table(rows)) print(line);
    return status;
}

// The name that stands for standard input, as for gzip and wc.
const std::string standard_input_name = "-";

// Throws usage_error when standard input would be read twice (as a LIST and a FILE, or as two
// of them), since the second reader would get nothing.
void check_standard_input_read_once(const std::vector<std::string>& files,
                                    const std::vector<std::string>& lists) {
    const auto readers = std::count(files.begin(), files.end(), standard_input_name) +
                         std::count(lists.begin(), lists.end(), standard_input_name);
    if (readers > 1) throw usage_error("standard input ('-') can be read only once");
}

// Reads the LISTs once the command line alone is known to read standard input at most once,
// so that its usage error comes before any input is read; a LIST may name '-' as well.
std::vector<std::string> names_to_count(const options& chosen) {
    check_standard_input_read_once(chosen.files, chosen.files_from);
    std::vector<std::string> names = chosen.files;
    for (const auto& list : chosen.files_from) read_names(list, chosen.list_separator, names);
    check_standard_input_read_once(names, chosen.files_from);
    return names;
}

int run(const options& chosen) {
    // Standard input as it is now, before any file the command opens can take descriptor 0 if
    // it is closed: -1 then, which counts "-" as a descriptor that is not open. Kept to the end.
    const int standard_input = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
    std::vector<std::string> names;
    try {
        names = names_to_count(chosen);
    } catch (const usage_error& error) {
        std::fprintf(stderr, "fna-bytes: %s\n%s", error.what(), usage_hint);
        return usage;
    } catch (const std::runtime_error& error) {
        std::fprintf(stderr, "fna-bytes: %s\n", error.what());
        return usage;
    }
    std::optional<fast_reader::open_file> read_open;
    if (const auto at = std::find(names.begin(), names.end(), standard_input_name); at != names.end())
        read_open = fast_reader::open_file{static_cast<size_t>(at - names.begin()), standard_input};

    std::unique_ptr<progress_line> shown;
    fast_reader::waiter while_waiting;
    if (chosen.progress != progress_mode::off && isatty(STDERR_FILENO)) {
        const auto delay = chosen.progress == progress_mode::forced ? std::chrono::milliseconds(0)
                                                                    : std::chrono::milliseconds(500);
        shown = std::make_unique<progress_line>(names.size(), delay);
        while_waiting = [&shown](const fast_reader::progress& now) { shown->update(now); };
    }

    if (chosen.stats) {
        try {
            return print_stats(chosen, names, while_waiting, shown, read_open);
        } catch (const write_failure& failure) {
            shown.reset();
            return write_error(failure.error);
        }
    }

    int status = all_whole;
    size_t total = 0;
    const auto report = [&](size_t i, const fast_reader::file_outcome& outcome) {
        if (shown) shown->clear();  // redrawn at the next look-up
        total += outcome.bytes;
        if (outcome.status != fast_reader::file_status::whole) {
            std::fprintf(stderr, "fna-bytes: %s: %s\n", quote_name(names[i]).c_str(),
                         problem(outcome).c_str());
            status = some_trouble;
        }
        print_file(chosen, names[i], outcome);
    };
    try {
        print_head(chosen);
        // A listing is written as the files are counted, each line as soon as its file and
        // every file before it are; a total alone lets the engine count the largest first.
        if (chosen.per_file || chosen.format != output_format::plain) {
            fast_reader::count_files(names, chosen.threads, while_waiting, report, read_open);
        } else {
            const auto outcomes =
                fast_reader::count_files(names, chosen.threads, while_waiting, {}, read_open);
            shown.reset();
            for (size_t i = 0; i < outcomes.size(); ++i) report(i, outcomes[i]);
        }
        shown.reset();
        print_total(chosen, total);
    } catch (const write_failure& failure) {
        shown.reset();
        return write_error(failure.error);
    }
    return status;
}

}  // namespace
}  // namespace fna_bytes

int main(int argc, char* argv[]) {
    using namespace fna_bytes;
    options chosen;
    try {
        chosen = parse_options(argc, argv);
    } catch (const usage_error& error) {
        if (*error.what()) std::fprintf(stderr, "fna-bytes: %s\n", error.what());
        std::fputs(usage_hint, stderr);
        return usage;
    }
    if (chosen.show_help) {
        std::fputs(usage_text.c_str(), stdout);
        return flush_output();
    }
    if (chosen.show_version) {
        std::printf("fna-bytes %s\ninflate library: %s\n", FNA_BYTES_VERSION,
                    fast_reader::inflate_library());
        return flush_output();
    }
    try {
        return run(chosen);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "fna-bytes: %s\n", std::strerror(ENOMEM));
        return some_trouble;
    } catch (const std::exception& error) {
        // The machinery's trouble (a thread that cannot start, memory), not a file's.
        std::fprintf(stderr, "fna-bytes: %s\n", error.what());
        return some_trouble;
    }
}
