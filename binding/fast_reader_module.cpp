// The _fast_reader module: hands a Python list of file names to the counting engine.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <string>
#include <vector>

#include "fast_reader.h"
#include "path_list.h"

namespace {

// Read from the compiler, so the description cannot drift from the build flags.
constexpr const char* language_standard() {
    return __cplusplus > 202302L   ? "C++26"
           : __cplusplus >= 202302L ? "C++23"
           : __cplusplus >= 202002L ? "C++20"
                                    : "C++17";
}

// The interpreter lock stays held for the whole call, so a pending Ctrl-C can only be seen
// here, while waiting; raising it cancels the workers.
size_t uncompressed_bytes(const std::vector<std::string>& paths, unsigned int threads) {
    return fast_reader::uncompressed_bytes(paths, threads, [](const fast_reader::progress&) {
        if (PyErr_CheckSignals() != 0) throw pybind11::error_already_set();
    });
}

}  // namespace

PYBIND11_MODULE(_fast_reader, module) {
    module.doc() = std::string("Blazing\u2011fast *.fna.gz byte counter (") + language_standard() + ")";
    module.def("uncompressed_bytes", &uncompressed_bytes, pybind11::arg("paths"),
               pybind11::arg("threads") = fast_reader::default_threads);
}
