// The _fast_reader module: hands a Python list of file names to the counting engine.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <string>

#include "fast_reader.h"

namespace {

// Read from the compiler, so the description cannot drift from the build flags.
constexpr const char* language_standard() {
    return __cplusplus > 202302L   ? "C++26"
           : __cplusplus >= 202302L ? "C++23"
           : __cplusplus >= 202002L ? "C++20"
                                    : "C++17";
}

}  // namespace

PYBIND11_MODULE(_fast_reader, module) {
    module.doc() = std::string("Blazing\u2011fast *.fna.gz byte counter (") + language_standard() + ")";
    module.def("uncompressed_bytes", &fast_reader::uncompressed_bytes, pybind11::arg("paths"),
               pybind11::arg("threads") = 8);
}
