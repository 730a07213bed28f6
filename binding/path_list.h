// The list of file names both modules take, converted as pybind11 converts a list of paths (str,
// bytes or os.PathLike, encoded as os.fsencode does), but safely, into the engine's names.
#pragma once

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <string>
#include <vector>

namespace pybind11::detail {

// Read by iterating, which is by position for every sequence: `names[i]` of a pandas Series
// is the item labelled i, wherever it stands. Without reserving room for as many names as the
// sequence's __len__ claims: a length that lies would meet the allocator before the items do,
// and its refusal would read "vector::reserve". No more items are taken than the length claims,
// and the sequence's own errors go through.
template <>
struct type_caster<std::vector<std::string>>
    : list_caster<std::vector<std::string>, std::string> {
    // What signatures and argument errors call it: the list of paths it takes.
    static constexpr auto name = const_name("list[os.PathLike]");

    bool load(handle source, bool) {
        if (!isinstance<sequence>(source) || isinstance<bytes>(source) || isinstance<str>(source))
            return false;
        const size_t claimed = len(source);  // what __len__ raises goes on from here
        value.clear();
        for (auto item = iter(source); value.size() < claimed && item != iterator::sentinel(); ++item) {
            // Converting a long list of str runs no Python code that would see a Ctrl-C.
            if (PyErr_CheckSignals() != 0) throw error_already_set();
            if (!load_name(*item)) return false;
        }
        return true;
    }

private:
    // The calls of pybind11's path conversion, which takes whatever they raise for a refusal of
    // the item.
    bool load_name(handle item) {
        const auto path = reinterpret_steal<object>(PyOS_FSPath(item.ptr()));
        if (!path) return refused();
        PyObject* encoded = nullptr;  // bytes without a NUL in them, once converted
        if (PyUnicode_FSConverter(path.ptr(), &encoded) == 0) return refused();
        const auto native = reinterpret_steal<bytes>(encoded);
        value.emplace_back(PyBytes_AS_STRING(native.ptr()), static_cast<size_t>(PyBytes_GET_SIZE(native.ptr())));
        return true;
    }

    // An interrupt or memory running out is no fault of the item, and goes on as it is.
    static bool refused() {
        if (PyErr_ExceptionMatches(PyExc_MemoryError) || !PyErr_ExceptionMatches(PyExc_Exception))
            throw error_already_set();
        PyErr_Clear();
        return false;
    }
};

}  // namespace pybind11::detail
