// The progress line on standard error: redrawn in place while the files are counted.
#include "progress_line.h"

#include <cstdio>
#include <string>

#include "size_format.h"

namespace fna_bytes {
namespace {

// "1:05:09" or "4:07".
std::string clock_time(double seconds) {
    const auto total = static_cast<unsigned long long>(seconds + 0.5);
    const unsigned long long hours = total / 3600, minutes = total / 60 % 60, rest = total % 60;
    char text[32];
    if (hours > 0)
        std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", hours, minutes, rest);
    else
        std::snprintf(text, sizeof text, "%llu:%02llu", minutes, rest);
    return text;
}

}  // namespace

progress_line::progress_line(size_t files_total, clock::duration delay)
    : files_total(files_total), start(clock::now()), delay(delay) {}

void progress_line::update(const fast_reader::progress& now) {
    const auto elapsed = clock::now() - start;
    if (elapsed < delay) return;
    const double seconds = std::chrono::duration<double>(elapsed).count();

    std::string line = "\rfna-bytes: " + std::to_string(now.files_done) + "/" +
                       std::to_string(files_total) + " files, " + human_size(now.bytes_done);
    if (seconds > 0)
        line += ", " + human_size(static_cast<size_t>(now.bytes_done / seconds)) + "/s";
    // The uncompressed total is unknown until the end, and files differ in size a
    // thousandfold, so the time left goes by the compressed bytes read. None before the plan
    // has sized the files (nor with one worker, whose plan sizes none), and none once the
    // sized files are read while others (a FIFO) go on.
    if (now.compressed_done > 0 && now.compressed_done < now.compressed_total)
        line += ", " +
                clock_time(seconds * static_cast<double>(now.compressed_total - now.compressed_done) /
                           static_cast<double>(now.compressed_done)) +
                " left";
    line += "\033[K";  // erases what a longer line left behind
    std::fputs(line.c_str(), stderr);
    drawn = true;
}

void progress_line::clear() {
    if (!drawn) return;
    std::fputs("\r\033[K", stderr);
    drawn = false;
}

}  // namespace fna_bytes
