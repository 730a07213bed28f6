// fna-bytes: prints how many bytes gzip-compressed files decompress to.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <new>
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

namespace fna_bytes {
namespace {

enum exit_status { all_whole = 0, some_trouble = 1, usage = 2 };

std::string problem(const fast_reader::file_outcome& outcome) {
    using fast_reader::file_status;
    switch (outcome.status) {
        case file_status::read_error: return "read error: " + outcome.message;
        case file_status::corrupt: return "corrupt data: " + outcome.message;
        default: return outcome.message;  // the system's reason, or already plain words
    }
}

// Writes one line to standard output, by its length, so that no byte of a field can end it
// early; false (errno set) once output can no longer be written.
bool print(const std::string& line) {
    return std::fwrite(line.data(), 1, line.size(), stdout) == line.size() &&
           std::fputc('\n', stdout) != EOF;
}

// Writes the counts in the chosen format; false (errno set) once output can no longer be written.
bool print_results(const options& chosen, const std::vector<std::string>& names,
                   const std::vector<fast_reader::file_outcome>& outcomes, size_t total) {
    bool written = true;
    switch (chosen.format) {
        case output_format::plain: {
            if (chosen.per_file)
                for (size_t i = 0; written && i < outcomes.size(); ++i)
                    written = print(format_size(outcomes[i].bytes, chosen.human_readable) + '\t' +
                                    names[i]);
            const std::string total_text = format_size(total, chosen.human_readable);
            written = written && print(chosen.per_file ? total_text + "\ttotal" : total_text);
            break;
        }
        case output_format::tsv:
            written = print(tsv_header);
            for (size_t i = 0; written && i < outcomes.size(); ++i)
                written = print(tsv_row(names[i], outcomes[i]));
            break;
        case output_format::json:
            for (size_t i = 0; written && i < outcomes.size(); ++i)
                written = print(json_row(names[i], outcomes[i]));
            written = written && print(json_total(total));
            break;
    }
    return written && std::fflush(stdout) == 0;
}

int run(const options& chosen) {
    std::vector<std::string> names = chosen.files;
    for (const auto& list : chosen.files_from) {
        try {
            read_names(list, chosen.list_separator, names);
        } catch (const std::runtime_error& error) {
            std::fprintf(stderr, "fna-bytes: %s\n", error.what());
            return usage;
        }
    }
    const std::vector<std::filesystem::path> paths(names.begin(), names.end());

    std::unique_ptr<progress_line> shown;
    fast_reader::waiter while_waiting;
    if (chosen.progress != progress_mode::off && isatty(STDERR_FILENO)) {
        const auto delay = chosen.progress == progress_mode::forced ? std::chrono::milliseconds(0)
                                                                    : std::chrono::milliseconds(500);
        shown = std::make_unique<progress_line>(paths.size(), delay);
        while_waiting = [&shown](const fast_reader::progress& now) { shown->update(now); };
    }
    const auto outcomes = fast_reader::count_files(paths, chosen.threads, while_waiting, chosen.verify);
    shown.reset();

    int status = all_whole;
    size_t total = 0;
    for (size_t i = 0; i < outcomes.size(); ++i) {
        total += outcomes[i].bytes;
        if (outcomes[i].status != fast_reader::file_status::whole) {
            std::fprintf(stderr, "fna-bytes: %s: %s\n", quote_name(names[i]).c_str(),
                         problem(outcomes[i]).c_str());
            status = some_trouble;
        }
    }

    if (!print_results(chosen, names, outcomes, total)) {
        // A reader that has seen enough (head) is not an error worth a word.
        if (errno != EPIPE) std::fprintf(stderr, "fna-bytes: write error: %s\n", std::strerror(errno));
        return some_trouble;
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
        std::fputs("Try 'fna-bytes --help' for more information.\n", stderr);
        return usage;
    }
    if (chosen.show_help) {
        std::fputs(usage_text.c_str(), stdout);
        return std::fflush(stdout) == 0 ? all_whole : some_trouble;
    }
    if (chosen.show_version) {
        std::printf("fna-bytes %s\ninflate library: %s\n", FNA_BYTES_VERSION,
                    fast_reader::inflate_library());
        return std::fflush(stdout) == 0 ? all_whole : some_trouble;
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
