// Parsing fna-bytes' command line with getopt_long.
#include "options.h"

#include <getopt.h>

#include <cerrno>
#include <cstdlib>
#include <limits>

namespace fna_bytes {

// Turns the command line into an options value or throws usage_error, and holds the help text.
// getopt_long walks the arguments by the table of long options, and each value is converted as it
// is met. Rules that join several options wait until the loop has seen them all, since options may
// come in any order. Help and version return from inside the loop, so those rules do not apply to
// them.
const std::string usage_text =
    "Usage: fna-bytes [OPTION]... [FILE]...\n"
    "Print how many bytes the gzip-compressed FILEs (*.fna.gz) decompress to, in total.\n"
    "With FILE '-', read standard input.\n"
    "\n"
    "  -l, --per-file          one line per file, BYTES<TAB>PATH, then BYTES<TAB>total\n"
    "      --format=FORMAT     plain (the default: the total, or -l's lines), or one\n"
    "                          line per file for programs: tsv (a header line, then\n"
    "                          path, bytes, status, message; tab, newline, carriage\n"
    "                          return and backslash written \\t \\n \\r \\\\) or json\n"
    "                          (JSON Lines, then {\"total\": BYTES}; bytes of a name that\n"
    "                          are not UTF-8 as the surrogates U+DC80-U+DCFF)\n"
    "      --stats             sequence statistics of each FASTA/FASTQ file, gzip or\n"
    "                          plain text, then a total: plain, an aligned table; tsv,\n"
    "                          the columns of seqkit stats -a -T, then GC_ACGT(%),\n"
    "                          bytes, status, message; json, the same fields\n"
    "  -h, -H, --human-readable\n"
    "                          sizes in powers of 1024, as in 1.5K 234M 2.0G\n"
    "  -j, --threads=N         decompress at most N files at once (default " +
    std::to_string(fast_reader::default_threads) + ";\n"
    "                          0: one per CPU this process may use)\n"
    "      --files-from=LIST   also count the files named in LIST, one per line\n"
    "                          (LIST '-': standard input)\n"
    "  -0, --null              names in LIST end with NUL, as find -print0 writes them\n"
    "      --verify            accepted as before, and changes nothing: every read\n"
    "                          checks (see below)\n"
    "      --progress          show progress on a terminal from the start\n"
    "      --no-progress       never show progress\n"
    "      --help              print this help and exit\n"
    "      --version           print the version and the inflate library, and exit\n"
    "\n"
    "On a terminal, a progress line is shown once counting takes more than half a\n"
    "second: files done, bytes decompressed and their rate (in powers of 1024, as\n"
    "with -h), and the time left, judged by the compressed bytes read.\n"
    "Every CRC and length is checked, always: a file counted in pieces as much as\n"
    "one read whole.\n"
    "A file that cannot be read to its end is reported on standard error; what was\n"
    "decompressed before the trouble still enters the total; a file that is not gzip\n"
    "is reported too, and counted as its own length.\n"
    "\n"
    "With --stats, a plain text file that is FASTA or FASTQ is no problem; a text that\n"
    "is neither, or a FASTQ quality line not as long as its sequence, is one.\n"
    "\n"
    "Exit status: 0 if every file was read whole, 1 if any file had a problem,\n"
    "2 on a usage error.\n";

namespace {

// Starting at 256 keeps these values above every short option's letter, so the switch in
// parse_options cannot take one for the other.
enum long_only : int { files_from = 256, format, verify, progress_on, progress_off, help, version, stats };

// With a null flag pointer getopt_long returns the last member, so an entry that holds a letter
// shares the switch case of that short option. The entry of zeros ends the table, whose length
// getopt_long is not told.
const option long_options[] = {
    {"threads", required_argument, nullptr, 'j'},
    {"per-file", no_argument, nullptr, 'l'},
    {"human-readable", no_argument, nullptr, 'H'},
    {"null", no_argument, nullptr, '0'},
    {"files-from", required_argument, nullptr, files_from},
    {"format", required_argument, nullptr, format},
    {"verify", no_argument, nullptr, verify},
    {"progress", no_argument, nullptr, progress_on},
    {"no-progress", no_argument, nullptr, progress_off},
    {"help", no_argument, nullptr, help},
    {"version", no_argument, nullptr, version},
    {"stats", no_argument, nullptr, stats},
    {nullptr, 0, nullptr, 0},
};

unsigned int thread_count(const std::string& text) {
    // strtoull would skip leading spaces and accept a sign, reading "-1" as a huge number, so
    // anything but digits is refused first.
    const bool digits_only =
        !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
    // strtoull reports overflow through errno but does not reset it on success, so an ERANGE left
    // by an earlier call would refuse a good number.
    errno = 0;
    const unsigned long long value = digits_only ? std::strtoull(text.c_str(), nullptr, 10) : 0;
    // ERANGE catches what overflows unsigned long long, the comparison what fits there but not in
    // unsigned int. Where that has 32 bits, 4294967296 would otherwise be cast to 0, which means
    // one thread per CPU.
    if (!digits_only || errno == ERANGE || value > std::numeric_limits<unsigned int>::max())
        throw usage_error("invalid thread count '" + text + "'");
    return static_cast<unsigned int>(value);
}

// The match is exact, so "TSV" or an empty name is refused.
output_format format_named(const std::string& name) {
    if (name == "plain") return output_format::plain;
    if (name == "tsv") return output_format::tsv;
    if (name == "json") return output_format::json;
    throw usage_error("invalid format '" + name + "' (plain, tsv or json)");
}

}  // namespace

// Of repeated --threads, --format or progress options the last wins, while --files-from adds to a
// list. A bad value throws as soon as it is met, so it does so before a later --help is seen.
options parse_options(int argc, char* argv[]) {
    options parsed;
    // Only noted in the loop, because -0 may stand before the --files-from it needs.
    bool null_separated = false;
    // getopt_long names the program by argv[0] in its messages: make that the command's name,
    // not the path it was started by.
    argv[0] = const_cast<char*>("fna-bytes");
    // optind is global to the getopt functions and tells them where to go on; 1 is the first
    // argument after the program's name.
    optind = 1;
    // Only j is followed by a colon and takes a value, as in -j4 or -j 4; the other letters can be
    // joined, as in -lh.
    for (int choice; (choice = getopt_long(argc, argv, "j:lhH0", long_options, nullptr)) != -1;) {
        switch (choice) {
            case 'j': parsed.threads = thread_count(optarg); break;
            case 'l': parsed.per_file = true; break;
            case 'h':  // as du, df and ls take it
            case 'H': parsed.human_readable = true; break;
            case '0': null_separated = true; break;
            case files_from: parsed.files_from.emplace_back(optarg); break;
            case format: parsed.format = format_named(optarg); break;
            case stats: parsed.stats = true; break;
            case verify: break;  // every read checks: accepted for the callers that ask
            case progress_on: parsed.progress = progress_mode::forced; break;
            case progress_off: parsed.progress = progress_mode::off; break;
            // Leaves before the checks below, so --help needs no file; whatever follows it is not
            // parsed.
            case help: parsed.show_help = true; return parsed;
            case version: parsed.show_version = true; return parsed;
            // getopt_long returns '?' for an unknown option or a missing value, which ends here.
            default: throw usage_error("");
        }
    }
    // By now GNU getopt_long has moved the operands behind the options, so the names start at
    // optind: "a.gz -l b.gz" leaves a.gz and b.gz.
    parsed.files.assign(argv + optind, argv + argc);

    if (null_separated) {
        if (parsed.files_from.empty()) throw usage_error("-0 needs --files-from");
        parsed.list_separator = '\0';
    }
    // The formats for programs give exact counts, which a reader can scale as it likes.
    if (parsed.human_readable && parsed.format != output_format::plain)
        throw usage_error("-h (-H) is for --format=plain only");
    // A list is enough even if it proves to hold no names, as it is not read here.
    if (parsed.files.empty() && parsed.files_from.empty()) throw usage_error("no file given");
    return parsed;
}

}  // namespace fna_bytes
