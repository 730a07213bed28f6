// The list of file names both modules take, converted as pybind11 converts any list but safely.
#pragma once

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <filesystem>
#include <vector>

namespace pybind11::detail {

// Without reserving room for as many names as the sequence's __len__ claims: a length that
// lies would meet the allocator before the items do, and its refusal would read
// "vector::reserve". The sequence's own errors go through.
template <>
struct type_caster<std::vector<std::filesystem::path>>
    : list_caster<std::vector<std::filesystem::path>, std::filesystem::path> {
    bool load(handle source, bool convert) {
        if (!isinstance<sequence>(source) || isinstance<bytes>(source) || isinstance<str>(source))
            return false;
        const auto names = reinterpret_borrow<sequence>(source);
        const size_t claimed = names.size();  // what __len__ raises goes on from here
        value.clear();
        for (size_t i = 0; i < claimed; ++i) {
            make_caster<std::filesystem::path> path;
            if (!path.load(names[i], convert)) return false;
            value.push_back(cast_op<std::filesystem::path&&>(std::move(path)));
        }
        return true;
    }
};

}  // namespace pybind11::detail
