// Letting go of the interpreter lock while the engine counts, safely when the interpreter exits
// meanwhile (a daemon thread's call at the end of a script).
#pragma once

#include <pybind11/pybind11.h>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <thread>

#include "interpreter_exiting.h"

namespace interpreter_lock {

// Once the interpreter has begun to exit, a thread that asks for the lock is ended with
// pthread_exit, whose unwinding runs the thread's C++ destructors without the lock: one that
// asks again aborts the process, one that drops the last reference to a Python object frees it
// unlocked and crashes. So a thread that sees the interpreter exiting never asks again: it has
// the engine cancel its work, then waits, holding nothing, for the process to end. The exit can
// still begin between that look and the asking, or while Python code runs with the lock (a
// progress callback), which the interpreter ends the same way; what follows lets pthread_exit's
// unwinding pass cleanly then: nothing on its way asks for the lock or gives it back, and it
// ends where the work was started, in a thread that waits for the end.

// Thrown through the engine, which then cancels and joins its workers.
struct exiting {};

// Python code raised; the error stays set in the thread's state until the lock is back.
struct python_error : std::exception {};

[[noreturn]] inline void wait_for_the_end() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    for (;;) pause();
}

// Runs `call`, in which the interpreter may end this thread at its exit (asking for the lock, or
// running Python code). pthread_exit's unwinding, which is no std::exception, must not be caught
// for good, which aborts the process, nor go on to pybind11, which catches all where it has no
// name for it (with libc++, which names no such exception): it stops here, in a thread that
// waits for the end.
template <typename Call>
void ending_at_exit_waits(const Call& call) {
    try {
        call();
    } catch (const std::exception&) {
        throw;
    } catch (...) {
        wait_for_the_end();
    }
}

// The calls in the engine, counted so that the process's exit waits for each to leave it, its
// workers joined, before the static destructors run: a call cancels at its next look-up once
// the interpreter exits, up to wait_interval_ms later, and its workers read the engine's
// memory until then. One that would enter once the exit waits is ended as a look-up ends it.
// A call in the interpreter's hands (asking for the lock, or running Python code with it) is
// not waited for: the interpreter may never hand it back (3.8 keeps a thread that asks for the
// lock at exit waiting for good).
inline std::atomic<int> calls_in_engine{0};
inline std::atomic<int> calls_in_interpreter{0};
inline std::atomic<bool> exit_waits{false};

struct in_engine {
    in_engine() {
        calls_in_engine.fetch_add(1);
        if (exit_waits.load()) {
            calls_in_engine.fetch_sub(1);
            throw exiting{};
        }
    }
    ~in_engine() { calls_in_engine.fetch_sub(1); }
    in_engine(const in_engine&) = delete;
    in_engine& operator=(const in_engine&) = delete;
};

struct in_interpreter {
    in_interpreter() { calls_in_interpreter.fetch_add(1); }
    ~in_interpreter() { calls_in_interpreter.fetch_sub(1); }
    in_interpreter(const in_interpreter&) = delete;
    in_interpreter& operator=(const in_interpreter&) = delete;
};

// For Py_AtExit, which calls it at the end of the interpreter's finalization.
inline void wait_for_calls_to_leave() {
    exit_waits.store(true);
    while (calls_in_engine.load() > calls_in_interpreter.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Calls `call`, which throws nothing but python_error, with the lock, from a thread that let go
// of it as `caller`.
template <typename Call>
void with_lock(PyThreadState* caller, const Call& call) {
    if (interpreter_exiting()) throw exiting{};
    const in_interpreter handed_over;
    PyEval_RestoreThread(caller);
    try {
        call();
    } catch (const python_error&) {
        PyEval_SaveThread();
        throw;
    }
    PyEval_SaveThread();
}

// Runs work(caller) without the lock and returns what it returns, with the lock again. What it
// throws is rethrown once the lock is back, a python_error as the Python error it stands for.
template <typename Work>
auto without_lock(const Work& work) {
    PyThreadState* const caller = PyEval_SaveThread();
    decltype(work(caller)) result;
    std::exception_ptr failure;
    try {
        result = work(caller);
    } catch (const exiting&) {
        wait_for_the_end();
    } catch (const std::exception&) {  // the engine's, and python_error
        failure = std::current_exception();
    } catch (...) {
        wait_for_the_end();  // pthread_exit's unwinding (see ending_at_exit_waits): workers joined
    }
    if (interpreter_exiting()) wait_for_the_end();
    ending_at_exit_waits([caller] { PyEval_RestoreThread(caller); });
    try {
        if (failure) std::rethrow_exception(failure);
    } catch (const python_error&) {
        throw pybind11::error_already_set();
    }
    return result;
}

}  // namespace interpreter_lock
