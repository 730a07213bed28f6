"""Checks what the peers that print statistics print: sequences and bases as the others of the run
count them, bytes as the workload holds them, lines as the workload's text has them."""
import sys

# Per workload, the first statistics peer's label and its (sequences, bases), which the others must match.
AGREED = {}


def table_totals(output):
    """The sequences, bases and (where a column says) bytes of every file in seqkit -T style
    tables, each table its header line first; the total row, which fna-bytes adds, is left out."""
    sequences = bases = size = 0
    for line in output.splitlines():
        fields = line.split("\t")
        if fields[0] == "file":
            column = {name: i for i, name in enumerate(fields)}
        elif fields[0] != "total":
            sequences += int(fields[column["num_seqs"]])
            bases += int(fields[column["sum_len"]])
            size = size + int(fields[column["bytes"]]) if "bytes" in column else None
    return sequences, bases, size


def sequence_totals(output):
    """The sequences, bases and (where a third column says) bytes of lines `SEQUENCES BASES [BYTES]`."""
    rows = [[int(field) for field in line.split()] for line in output.splitlines()]
    return (sum(row[0] for row in rows), sum(row[1] for row in rows),
            sum(row[2] for row in rows) if all(len(row) == 3 for row in rows) else None)


def check_statistics(peer, peer_label, workload, returncode, output, errors):
    """Ends the run unless the peer succeeded and printed the workload's lines, or its bytes and the
    sequences and bases of the workload's first statistics peer."""
    try:
        problem = mismatch(peer, peer_label, workload, output)
    except (ValueError, IndexError, KeyError, NameError):  # NameError: rows before a header
        problem = "its output cannot be read"
    if returncode != 0 or problem:
        sys.exit(f"{peer_label} on {workload.name}: exit status {returncode}; {problem or 'output as expected'}"
                 f"\n{errors[-2000:]}")


def mismatch(peer, peer_label, workload, output):
    """What the peer's figures get wrong, in words, or None."""
    if peer.prints == "lines":
        lines = sum(int(line) for line in output.split())
        return None if lines == workload.lines else f"counted {lines} lines, the workload holds {workload.lines}"
    sequences, bases, size = (table_totals if peer.prints == "table" else sequence_totals)(output)
    if size is not None and size != workload.uncompressed_bytes:
        return f"counted {size} bytes, the workload holds {workload.uncompressed_bytes}"
    first_label, first = AGREED.setdefault(workload.name, (peer_label, (sequences, bases)))
    if (sequences, bases) != first:
        return f"counted {sequences} sequences of {bases} bases, where {first_label} counted {first[0]} of {first[1]}"
    return None
