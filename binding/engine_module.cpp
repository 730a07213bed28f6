// The fast_reader._engine module: per-file counting with progress, for the fast_reader package.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "fast_reader.h"
#include "path_list.h"

namespace {

namespace py = pybind11;

using file_count = std::tuple<size_t, const char*, std::string>;  // bytes, status, message

// The interpreter lock is released while the workers count, so that other Python threads run
// meanwhile: a notebook kernel's, which sends a progress bar's updates to the browser, or a
// Dask worker's, which answers the scheduler. The calling thread takes it back every 100 ms to
// see a pending Ctrl-C (raising it cancels the workers) and to report progress.
std::vector<file_count> count_files(const std::vector<std::filesystem::path>& paths,
                                    unsigned int threads, bool verify,
                                    const std::optional<py::function>& progress) {
    const size_t files_total = paths.size();
    std::vector<fast_reader::file_outcome> outcomes;
    {
        py::gil_scoped_release released;
        const auto while_waiting = [&](const fast_reader::progress& now) {
            py::gil_scoped_acquire held;
            if (PyErr_CheckSignals() != 0) throw py::error_already_set();
            if (progress) (*progress)(now.files_done, files_total, now.bytes_done);
        };
        outcomes = fast_reader::count_files(paths, threads, while_waiting, verify);
    }
    std::vector<file_count> counts;
    counts.reserve(outcomes.size());
    size_t total = 0;
    for (auto& outcome : outcomes) {
        total += outcome.bytes;
        counts.emplace_back(outcome.bytes, fast_reader::status_name(outcome.status), std::move(outcome.message));
    }
    if (progress) (*progress)(files_total, files_total, total);
    return counts;
}

}  // namespace

PYBIND11_MODULE(_engine, module) {
    module.doc() = "The counting engine of fast_reader, file by file; use fast_reader.count_files";
    module.def("count_files", &count_files, py::arg("paths"), py::arg("threads") = fast_reader::default_threads,
               py::arg("verify") = false, py::arg("progress") = py::none(),
               "Count each file; call progress(files_done, files_total, bytes_done) about every "
               "100 ms and once at the end. Returns (bytes, status, message) per file, in order.");
    // What the build is, for fast_reader.__version__ and fast_reader.inflate_library.
    module.attr("version") = FAST_READER_VERSION;
    module.attr("inflate_library") = fast_reader::inflate_library();
}
