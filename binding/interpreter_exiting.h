// Whether the interpreter has begun to exit, by the public name where CPython has one.
#pragma once

#include <Python.h>

// CPython 3.13 made the function public as Py_IsFinalizing and took the private name away;
// before 3.13 only the private one exists.
inline bool interpreter_exiting() {
#if PY_VERSION_HEX >= 0x030D0000
    return Py_IsFinalizing();
#else
    return _Py_IsFinalizing();
#endif
}
