// Where a worker's workspace lives: memory it can have in one huge page.
#include <sys/mman.h>

#include <cstdlib>
#include <new>

#include "workspace.h"

namespace fast_reader {
namespace {

constexpr size_t huge_page = size_t{2} << 20;

size_t in_huge_pages(size_t size) { return (size + huge_page - 1) / huge_page * huge_page; }

}  // namespace

void* workspace::operator new(size_t size) {
    const size_t length = in_huge_pages(size);
    void* const memory = std::aligned_alloc(huge_page, length);
    if (!memory) throw std::bad_alloc();
    // Only advice: without it (or without huge pages) the memory is the same, in small pages.
    madvise(memory, length, MADV_HUGEPAGE);
    return memory;
}

void workspace::operator delete(void* memory) { std::free(memory); }

}  // namespace fast_reader
