// The census of a FASTA or FASTQ text: fed its bytes in order, chunk by chunk as they are counted,
// it keeps what a file's sequence statistics are computed from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "fast_reader.h"

namespace fast_reader {

// How often each byte value came, in four lanes that take turns: a run of one value would
// otherwise wait on its own count's last store at every byte.
struct byte_counts {
    uint64_t lanes[4][256] = {};

    void add(const unsigned char* bytes, size_t size) {
        size_t i = 0;
        for (; i + 4 <= size; i += 4) {
            ++lanes[0][bytes[i]];
            ++lanes[1][bytes[i + 1]];
            ++lanes[2][bytes[i + 2]];
            ++lanes[3][bytes[i + 3]];
        }
        for (; i < size; ++i) ++lanes[0][bytes[i]];
    }
    // Takes back one byte added (a lane may wrap; the sum does not).
    void remove(unsigned char byte) { --lanes[0][byte]; }
    uint64_t operator[](unsigned char byte) const {
        return lanes[0][byte] + lanes[1][byte] + lanes[2][byte] + lanes[3][byte];
    }
};

// The letters of sequences that the statistics count, by class, either case.
enum base_class : unsigned char { other_base, gc_base, at_base, n_base, x_base, gap_base, base_classes };

class base_counts {
public:
    void add(const unsigned char* bytes, size_t size);
    // G and C, A and T, N, X, or '-', '.' and ' ', in either case.
    uint64_t operator[](base_class kind) {
        settle();
        return counts[kind];
    }

private:
    // Hands the byte-wide tallies on into the counts.
    void settle();

    uint64_t counts[base_classes] = {};
#ifdef __SSE2__
    // A byte-wide tally of each class but other_base, sixteen bytes at a time, kept across
    // lines (settling them at every line would cost more than the line) and settled before
    // they can wrap.
    __m128i tallies[base_classes - 1] = {};
    int rounds = 0;
#endif
};

// What adds up over any stretch of text, so that the sums of neighbouring stretches are the sums
// of both: byte-class sums and the record length -> count map.
struct census_sums {
    // The sequence lines' letters, and every byte of the quality lines but the \r that ends one.
    base_counts bases;
    byte_counts quality_bytes;
    std::unordered_map<uint64_t, uint64_t> lengths;  // record length -> records
};

class sequence_census {
public:
    // Reads on from where the last feed stopped.
    void feed(const char* bytes, size_t size);
    // Forgets all it was fed, keeping its memory: for the next file, or the same read again.
    void restart();
    // The statistics of all it was fed, the last record ending at the end.
    sequence_stats finish();

private:
    enum class format { undecided, fasta, fastq, neither };
    // `ignored`: a blank line before the first record, or the line after a FASTQ sequence.
    enum class line { header, sequence, ignored, quality };

    void start_line(char first);
    void end_record();
    void end_line();
    void take_sequence(const unsigned char* bytes, size_t size);
    void take_quality(const unsigned char* bytes, size_t size);
    void begin_record();
    void flush_lengths();

    census_sums sums;
    format text = format::undecided;
    line current = line::header;
    bool at_line_start = true;
    bool in_record = false;
    unsigned char last_byte = 0;  // of the line so far: a \r there is no part of it
    uint64_t sequence_length = 0;
    uint64_t quality_length = 0;
    uint64_t records = 0;
    bool quality_mismatch = false;
    // Records of one length in a row, added to the map at once: reads are mostly of one length.
    uint64_t run_length = 0;
    uint64_t run_records = 0;
    // The type is guessed from the first 10000 bytes of the first record's sequence, as seqkit
    // guesses it.
    bool guessing = true;
    size_t guess_room = 10000;
    bool last_byte_guessed = false;
    bool first_sequence_empty = false;
    uint32_t guessed_bytes[256] = {};
};

}  // namespace fast_reader
