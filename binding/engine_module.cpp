// The fast_reader._engine module: per-file counting and statistics with progress, for the fast_reader package.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "fast_reader.h"
#include "interpreter_lock.h"
#include "path_list.h"

namespace {

namespace py = pybind11;

using file_count = std::tuple<size_t, const char*, std::string>;  // bytes, status, message

// Through the C API rather than pybind11's call, whose tuple of arguments the unwinding of an
// interpreter's exit would drop without the lock. False when the callback raised.
bool report(const py::function& progress, size_t files_done, size_t files_total,
            const fast_reader::progress& now) {
    using count = unsigned long long;
    PyObject* const result = PyObject_CallFunction(
        progress.ptr(), "KKKKK", static_cast<count>(files_done), static_cast<count>(files_total),
        static_cast<count>(now.bytes_done), static_cast<count>(now.compressed_done),
        static_cast<count>(now.compressed_total));
    Py_XDECREF(result);
    return result != nullptr;
}

// The interpreter lock is released while the workers count, so that other Python threads run
// meanwhile: a notebook kernel's, which sends a progress bar's updates to the browser, or a
// Dask worker's, which answers the scheduler. The calling thread takes it back every 100 ms to
// see a pending Ctrl-C (raising it cancels the workers) and to report progress. `read` is the
// engine's call, given the waiter; `bytes_of` a result's count, for the report at the end.
template <typename Read, typename BytesOf>
auto read_reporting(size_t files_total, const std::optional<py::function>& progress, const Read& read,
                    const BytesOf& bytes_of) {
    uint64_t compressed_total = 0;  // as last reported: the end reports all of it done
    auto results = interpreter_lock::without_lock([&](PyThreadState* caller) {
        const interpreter_lock::in_engine inside;
        const fast_reader::waiter while_waiting = [&](const fast_reader::progress& now) {
            compressed_total = now.compressed_total;
            interpreter_lock::with_lock(caller, [&] {
                if (PyErr_CheckSignals() != 0 ||
                    (progress && !report(*progress, now.files_done, files_total, now)))
                    throw interpreter_lock::python_error{};
            });
        };
        return read(while_waiting);
    });
    size_t total = 0;
    for (const auto& result : results) total += bytes_of(result);
    bool reported = true;
    if (progress) {
        const fast_reader::progress end{files_total, total, compressed_total, compressed_total};
        interpreter_lock::ending_at_exit_waits(
            [&] { reported = report(*progress, files_total, files_total, end); });
    }
    if (!reported) throw py::error_already_set();
    return results;
}

std::vector<file_count> count_files(const std::vector<std::string>& paths,
                                    unsigned int threads,
                                    const std::optional<py::function>& progress) {
    auto outcomes = read_reporting(
        paths.size(), progress,
        [&](const fast_reader::waiter& while_waiting) { return fast_reader::count_files(paths, threads, while_waiting); },
        [](const fast_reader::file_outcome& outcome) { return outcome.bytes; });
    std::vector<file_count> counts;
    counts.reserve(outcomes.size());
    for (auto& outcome : outcomes)
        counts.emplace_back(outcome.bytes, fast_reader::status_name(outcome.status), std::move(outcome.message));
    return counts;
}

// As count_files, each file's (bytes, status, message) followed by its statistics in the order
// of fast_reader.SequenceStats, and last why its text is no FASTA or FASTQ (or "").
py::list sequence_stats(const std::vector<std::string>& paths, unsigned int threads,
                        const std::optional<py::function>& progress) {
    const auto results = read_reporting(
        paths.size(), progress,
        [&](const fast_reader::waiter& while_waiting) { return fast_reader::census_files(paths, threads, while_waiting); },
        [](const fast_reader::file_stats& result) { return result.outcome.bytes; });
    py::list rows;
    for (const auto& [outcome, stats] : results)
        rows.append(py::make_tuple(outcome.bytes, fast_reader::status_name(outcome.status), outcome.message,
                                   stats.format, stats.type, stats.num_seqs, stats.sum_len, stats.min_len,
                                   stats.avg_len, stats.max_len, stats.q1, stats.q2, stats.q3, stats.sum_gap,
                                   stats.n50, stats.n50_num, stats.q20, stats.q30, stats.avg_qual, stats.gc,
                                   stats.gc_acgt, stats.sum_n, stats.problem));
    return rows;
}

}  // namespace

PYBIND11_MODULE(_engine, module) {
    module.doc() = "The counting engine of fast_reader, file by file; use fast_reader.count_files";
    module.def("count_files", &count_files, py::arg("paths"), py::arg("threads") = fast_reader::default_threads,
               py::arg("progress") = py::none(),
               "Count each file; call progress(files_done, files_total, bytes_done, compressed_done, "
               "compressed_total) about every 100 ms and once at the end (the compressed figures "
               "are 0 until the files are sized, and with one thread). Returns (bytes, status, "
               "message) per file, in order.");
    module.def("sequence_stats", &sequence_stats, py::arg("paths"),
               py::arg("threads") = fast_reader::default_threads, py::arg("progress") = py::none(),
               "As count_files, with each file's sequence statistics: (bytes, status, message, format, "
               "type, num_seqs, sum_len, min_len, avg_len, max_len, q1, q2, q3, sum_gap, n50, n50_num, "
               "q20, q30, avg_qual, gc, gc_acgt, sum_n, problem) per file, in order.");
    // What the build is, for fast_reader.__version__ and fast_reader.inflate_library.
    module.attr("version") = FAST_READER_VERSION;
    module.attr("inflate_library") = fast_reader::inflate_library();
    Py_AtExit(interpreter_lock::wait_for_calls_to_leave);
}
