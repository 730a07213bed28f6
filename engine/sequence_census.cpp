// The census of a FASTA or FASTQ text, and the statistics computed from it as seqkit computes them.
#include "sequence_census.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace fast_reader {
namespace {

constexpr std::array<unsigned char, 256> class_of = [] {
    std::array<unsigned char, 256> classes{};
    for (const char* letter = "GCgc"; *letter; ++letter) classes[static_cast<unsigned char>(*letter)] = gc_base;
    for (const char* letter = "ATat"; *letter; ++letter) classes[static_cast<unsigned char>(*letter)] = at_base;
    classes['N'] = classes['n'] = n_base;
    classes['X'] = classes['x'] = x_base;
    classes['-'] = classes['.'] = classes[' '] = gap_base;
    return classes;
}();

}  // namespace

// Sixteen bytes at a time where the CPU has SSE2 (every x86-64), the rest through the table.
void base_counts::add(const unsigned char* bytes, size_t size) {
    size_t i = 0;
#ifdef __SSE2__
    const auto equal = [](__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
    // In registers while the line lasts: stores through `this` would be made at every step.
    __m128i gc = tallies[gc_base - 1], at = tallies[at_base - 1], n = tallies[n_base - 1],
            x = tallies[x_base - 1], gap = tallies[gap_base - 1];
    for (; i + 16 <= size; i += 16) {
        const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
        // Letters in lower case; '-', '.' and ' ' as they are, since \r would become '-'.
        const __m128i letters = _mm_or_si128(raw, _mm_set1_epi8(0x20));
        gc = _mm_sub_epi8(gc, _mm_or_si128(equal(letters, 'g'), equal(letters, 'c')));
        at = _mm_sub_epi8(at, _mm_or_si128(equal(letters, 'a'), equal(letters, 't')));
        n = _mm_sub_epi8(n, equal(letters, 'n'));
        x = _mm_sub_epi8(x, equal(letters, 'x'));
        gap = _mm_sub_epi8(gap, _mm_or_si128(_mm_or_si128(equal(raw, '-'), equal(raw, '.')), equal(raw, ' ')));
        if (++rounds == 255) {
            tallies[gc_base - 1] = gc, tallies[at_base - 1] = at, tallies[n_base - 1] = n;
            tallies[x_base - 1] = x, tallies[gap_base - 1] = gap;
            settle();
            gc = at = n = x = gap = _mm_setzero_si128();
        }
    }
    tallies[gc_base - 1] = gc, tallies[at_base - 1] = at, tallies[n_base - 1] = n;
    tallies[x_base - 1] = x, tallies[gap_base - 1] = gap;
#endif
    for (; i < size; ++i) ++counts[class_of[bytes[i]]];
}

void base_counts::settle() {
#ifdef __SSE2__
    for (int kind = 0; kind < base_classes - 1; ++kind) {
        const __m128i halves = _mm_sad_epu8(tallies[kind], _mm_setzero_si128());
        counts[kind + 1] += static_cast<uint64_t>(_mm_cvtsi128_si32(halves)) +
                            static_cast<uint64_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(halves, halves)));
        tallies[kind] = _mm_setzero_si128();
    }
    rounds = 0;
#endif
}

void sequence_census::feed(const char* bytes, size_t size) {
    auto next = reinterpret_cast<const unsigned char*>(bytes);
    const unsigned char* const end = next + size;
    while (next < end && text != format::neither) {
        if (at_line_start) {
            start_line(static_cast<char>(*next));
            at_line_start = false;
            if (text == format::neither) return;
        }
        const auto newline = static_cast<const unsigned char*>(std::memchr(next, '\n', static_cast<size_t>(end - next)));
        const unsigned char* const line_end = newline ? newline : end;
        if (line_end > next) {
            const auto part = static_cast<size_t>(line_end - next);
            if (current == line::sequence) take_sequence(next, part);
            else if (current == line::quality) take_quality(next, part);
            last_byte = line_end[-1];
        }
        if (!newline) return;
        end_line();
        next = newline + 1;
        at_line_start = true;
    }
}

void sequence_census::start_line(char first) {
    last_byte = 0;
    last_byte_guessed = false;
    switch (text) {
        case format::undecided:
            if (first == '>' || first == '@') {
                text = first == '>' ? format::fasta : format::fastq;
                begin_record();
            } else if (first == '\n' || first == '\r') {
                current = line::ignored;
            } else {
                text = format::neither;
            }
            return;
        case format::fasta:
            if (first == '>') {
                end_record();
                begin_record();
            } else {
                current = line::sequence;
            }
            return;
        case format::fastq:
            // A line that begins with @ is a quality line while the quality is shorter than the
            // sequence, as seqkit reads it; one that begins with + ends the sequence.
            if (first == '@' && quality_length >= sequence_length) {
                end_record();
                begin_record();
            } else if (current == line::header || current == line::sequence) {
                current = first == '+' ? line::ignored : line::sequence;
            } else {
                current = line::quality;
            }
            return;
        case format::neither: return;
    }
}

void sequence_census::begin_record() {
    in_record = true;
    current = line::header;
    sequence_length = 0;
    quality_length = 0;
}

void sequence_census::end_record() {
    if (!in_record) return;
    in_record = false;
    ++records;
    if (text == format::fastq && quality_length != sequence_length) quality_mismatch = true;
    if (guessing) {
        guessing = false;
        first_sequence_empty = sequence_length == 0;
    }
    if (run_records > 0 && run_length != sequence_length) flush_lengths();
    run_length = sequence_length;
    ++run_records;
}

void sequence_census::flush_lengths() {
    if (run_records > 0) sums.lengths[run_length] += run_records;
    run_records = 0;
}

// A \r that ends a line is no part of it: taken back once the line's end shows it was last.
void sequence_census::end_line() {
    if (last_byte != '\r') return;
    if (current == line::sequence) {
        --sequence_length;  // a \r is in no class of bases
        if (last_byte_guessed) {
            --guessed_bytes[static_cast<unsigned char>('\r')];
            ++guess_room;
        }
    } else if (current == line::quality) {
        --quality_length;
        sums.quality_bytes.remove('\r');
    }
}

void sequence_census::take_sequence(const unsigned char* bytes, size_t size) {
    sequence_length += size;
    sums.bases.add(bytes, size);
    if (guessing) {
        const size_t taken = std::min(size, guess_room);
        for (size_t i = 0; i < taken; ++i) ++guessed_bytes[bytes[i]];
        guess_room -= taken;
        last_byte_guessed = taken == size;
    }
}

void sequence_census::take_quality(const unsigned char* bytes, size_t size) {
    quality_length += size;
    sums.quality_bytes.add(bytes, size);
}

void sequence_census::restart() {
    auto lengths = std::move(sums.lengths);
    lengths.clear();
    *this = sequence_census{};
    sums.lengths = std::move(lengths);
}

namespace {

// The alphabets seqkit guesses from, in the order it tries them: each with its gap and
// ambiguous letters.
struct alphabet {
    const char* type;
    const char* letters;
};
constexpr alphabet alphabets[] = {
    {"DNA", "acgtACGT -.nN"},
    {"RNA", "acguACGU -.nN"},
    {"DNA", "acgtryswkmbdhvACGTRYSWKMBDHV -.nN"},
    {"RNA", "acguryswkmbdhvACGURYSWKMBDHV -.nN"},
    {"Protein", "abcdefghijklmnopqrstuvwyzABCDEFGHIJKLMNOPQRSTUVWYZ -xX*_."},
};

const char* guess_type(const uint32_t (&seen)[256], bool empty) {
    if (empty) return "Unlimit";
    for (const alphabet& candidate : alphabets) {
        bool all_in = true;
        for (int byte = 0; byte < 256 && all_in; ++byte)
            all_in = seen[byte] == 0 || (byte != 0 && std::strchr(candidate.letters, byte) != nullptr);
        if (all_in) return candidate.type;
    }
    return "Unlimit";
}

double rounded(double value, int places) {
    const double scale = std::pow(10.0, places);
    return std::round(value * scale) / scale;
}

double percent(uint64_t part, uint64_t whole) {
    return whole == 0 ? 0 : rounded(100.0 * static_cast<double>(part) / static_cast<double>(whole), 2);
}

// The lengths in order, each with the number of records of that length or shorter.
struct length_steps {
    std::vector<std::pair<uint64_t, uint64_t>> lengths;  // length, records of that length
    std::vector<uint64_t> up_to;
    uint64_t records = 0;

    // The value at the 0-based rank `low` in order, or the mean of those at `low` and `low + 1`
    // when `between`, as seqkit's quartiles take it.
    double at(bool between, uint64_t low) const {
        for (size_t i = 0; i < lengths.size(); ++i) {
            if (up_to[i] < low + 1) continue;
            if (!between || up_to[i] >= low + 2) return static_cast<double>(lengths[i].first);
            return i + 1 < lengths.size()
                       ? static_cast<double>(lengths[i].first + lengths[i + 1].first) / 2
                       : 0;
        }
        return 0;
    }
    double median() const {
        return records % 2 == 0 ? at(true, records / 2 - 1) : at(false, records / 2);
    }
    // The first quartile, or with `third` the third: the median of the lower or the upper half.
    double quartile(bool third) const {
        const uint64_t half = records % 2 == 0 ? records / 2 : (records + 1) / 2;
        const uint64_t offset = third ? records / 2 : 0;
        return half % 2 == 0 ? at(true, half / 2 - 1 + offset) : at(false, half / 2 + offset);
    }
};

}  // namespace

sequence_stats sequence_census::finish() {
    if (text != format::neither && !at_line_start) end_line();
    end_record();
    flush_lengths();

    sequence_stats stats;
    if (text == format::neither) stats.problem = "not FASTA or FASTQ";
    if (quality_mismatch) stats.problem = "a quality line is not as long as its sequence";
    if (records == 0) return stats;
    stats.format = text == format::fastq ? "FASTQ" : "FASTA";
    stats.type = guess_type(guessed_bytes, first_sequence_empty);

    length_steps steps;
    steps.lengths.assign(sums.lengths.begin(), sums.lengths.end());
    std::sort(steps.lengths.begin(), steps.lengths.end());
    for (const auto& [length, count] : steps.lengths) {
        steps.records += count;
        steps.up_to.push_back(steps.records);
        stats.sum_len += length * count;
    }
    stats.num_seqs = steps.records;
    stats.min_len = steps.lengths.front().first;
    stats.max_len = steps.lengths.back().first;
    stats.avg_len = rounded(static_cast<double>(stats.sum_len) / static_cast<double>(stats.num_seqs), 1);
    if (steps.lengths.size() == 1) {
        stats.q1 = stats.q2 = stats.q3 = static_cast<double>(stats.min_len);
    } else {
        stats.q1 = steps.quartile(false);
        stats.q2 = steps.median();
        stats.q3 = steps.quartile(true);
    }

    // N50 from the longest down; N50_num counts the sequences it takes, the last length's too.
    uint64_t reached = 0, longer = 0;
    for (auto group = steps.lengths.rbegin(); group != steps.lengths.rend(); ++group) {
        const auto [length, count] = *group;
        if (2 * (reached + length * count) >= stats.sum_len) {
            stats.n50 = length;
            stats.n50_num = length == 0 ? longer : longer + (stats.sum_len - 2 * reached + 2 * length - 1) / (2 * length);
            break;
        }
        reached += length * count;
        longer += count;
    }

    base_counts& bases = sums.bases;
    stats.sum_gap = bases[gap_base];
    // seqkit counts GC and N in nucleotides alone; a first sequence that says nothing (empty,
    // or of letters no alphabet has) leaves the rest counted as nucleotides here.
    if (stats.type != std::string("Protein")) {
        stats.gc = percent(bases[gc_base], stats.sum_len);
        stats.gc_acgt = percent(bases[gc_base], bases[gc_base] + bases[at_base]);
        stats.sum_n = bases[n_base];
    } else {
        stats.sum_n = bases[x_base];
    }

    if (text == format::fastq) {
        // Phred+33; below 33 a quality means nothing, taken as the error it most is.
        uint64_t q20 = 0, q30 = 0;
        double errors = 0;
        for (int byte = 0; byte < 256; ++byte) {
            const uint64_t count = sums.quality_bytes[static_cast<unsigned char>(byte)];
            if (count == 0) continue;
            const int quality = byte - 33;
            if (quality >= 20) q20 += count;
            if (quality >= 30) q30 += count;
            errors += static_cast<double>(count) * (quality <= 0 ? 1.0 : std::pow(10.0, quality / -10.0));
        }
        stats.q20 = percent(q20, stats.sum_len);
        stats.q30 = percent(q30, stats.sum_len);
        if (errors > 0 && stats.sum_len > 0)
            stats.avg_qual = rounded(-10 * std::log10(errors / static_cast<double>(stats.sum_len)), 2);
    }
    return stats;
}

}  // namespace fast_reader
