"""Which arguments the function takes and how it refuses the rest."""
import pathlib
import signal
import sys

import pytest

import _fast_reader
import fast_reader

count = _fast_reader.uncompressed_bytes
SIGNATURE = "1. (paths: list[os.PathLike], threads: int = 8) -> int"


class Index:
    def __index__(self):
        return 3


@pytest.mark.parametrize("args,kwargs", [
    (([],), {}),
    (((),), {"threads": 3}),
    ((range(0), 0), {}),
    ((), {"paths": [], "threads": 4294967295}),
    (([], True), {}),
    (([], Index()), {}),
])
def test_accepted_empty_calls_return_zero(args, kwargs):
    assert count(*args, **kwargs) == 0


@pytest.mark.parametrize("args,kwargs", [
    (("genome.fna.gz",), {}),
    ((b"genome.fna.gz",), {}),
    ((iter([]),), {}),
    (({},), {}),
    (([1],), {}),
    (([None],), {}),
    ((["bad\0name"],), {}),
    (([b"bad\0name"],), {}),
    (([], -1), {}),
    (([], 2**32), {}),
    (([], 1.5), {}),
    (([], None), {}),
    (([], "8"), {}),
    ((), {"threads": 8}),
    (([],), {"thread": 8}),
])
def test_refused_arguments_raise_type_error_with_the_signature(args, kwargs):
    with pytest.raises(TypeError) as refused:
        count(*args, **kwargs)
    message = str(refused.value)
    assert message.startswith("uncompressed_bytes(): incompatible function arguments.")
    assert SIGNATURE in message


class Failing(Exception):
    pass


class BadLength:
    def __len__(self):
        raise Failing("length")

    def __getitem__(self, i):
        return "x"


class BadItem:
    def __len__(self):
        return 2

    def __getitem__(self, i):
        raise Failing(f"item {i}")


class LongerThanItIs:
    """Claims more items than any memory holds; its items end at the third."""
    def __len__(self):
        return sys.maxsize

    def __getitem__(self, i):
        if i < 2:
            return "x"
        raise Failing(f"item {i}")


@pytest.mark.parametrize("function", [count, fast_reader.count_files], ids=["module", "package"])
@pytest.mark.parametrize("sequence,message", [(BadLength(), "length"), (BadItem(), "item 0"),
                                              (LongerThanItIs(), "item 2")])
def test_errors_of_the_sequence_propagate_unchanged(function, sequence, message):
    with pytest.raises(Failing, match=message):
        function(sequence)


class FsPathRaises:
    def __init__(self, error):
        self.error = error

    def __fspath__(self):
        raise self.error


# The module refuses the argument for any other error of __fspath__, as the binding library
# does; the package converts the names with os.fspath, which lets every error through, as open() does.
@pytest.mark.parametrize("function,other_error_seen_as", [(count, TypeError), (fast_reader.count_files, Failing)],
                         ids=["module", "package"])
@pytest.mark.parametrize("error", [KeyboardInterrupt, MemoryError, Failing])
def test_only_a_refusal_of_the_name_in_fspath_refuses_the_argument(function, other_error_seen_as, error):
    seen = other_error_seen_as if error is Failing else error
    with pytest.raises(seen) as raised:
        function(["x.gz", FsPathRaises(error)])
    assert raised.type is seen


# Long enough that converting them takes many times the timer's delay; None makes the whole list
# refused, should the conversion go on to the end.
@pytest.mark.parametrize("function", [count, fast_reader.count_files], ids=["module", "package"])
@pytest.mark.parametrize("kind", [str, pathlib.Path])
def test_ctrl_c_while_names_convert_is_a_keyboard_interrupt(function, kind):
    names = [kind(f"/nonexistent/{i}.gz") for i in range(200_000)] + [None]
    previous = signal.signal(signal.SIGALRM, signal.default_int_handler)
    try:
        signal.setitimer(signal.ITIMER_REAL, 0.005)
        with pytest.raises(KeyboardInterrupt):
            function(names)
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
