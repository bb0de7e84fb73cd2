#include "platform/transfer/ObjectBuffer.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr size_t kHugePage = size_t{2} << 20;  // transparent huge page size on x86-64 and arm64

size_t roundUp(size_t bytes) {
    return (bytes + kHugePage - 1) / kHugePage * kHugePage;
}

// A private anonymous mapping of `bytes` (a multiple of kHugePage) at a kHugePage boundary, so
// that it can be backed by whole huge pages; nullptr when it cannot be had.
uint8_t* mapAligned(size_t bytes) {
    void* raw = mmap(nullptr, bytes + kHugePage, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    auto* start = static_cast<uint8_t*>(raw);
    const uintptr_t address = reinterpret_cast<uintptr_t>(start);
    const size_t head = (kHugePage - address % kHugePage) % kHugePage;
    uint8_t* aligned = start + head;
    // Give back the slack before and after the aligned range (kHugePage bytes in all).
    if (head > 0) munmap(start, head);
    if (head < kHugePage) munmap(aligned + bytes, kHugePage - head);
    // Advice only: without transparent huge pages the mapping is ordinary memory.
    madvise(aligned, bytes, MADV_HUGEPAGE);
    return aligned;
}

}  // namespace

ObjectBuffer::~ObjectBuffer() {
    if (data_) munmap(data_, capacity_);
}

bool ObjectBuffer::Reserve(size_t bytes) {
    if (bytes <= capacity_) return true;
    const size_t capacity = roundUp(bytes);
    uint8_t* data = mapAligned(capacity);
    if (!data) return false;
    if (data_) {
        std::memcpy(data, data_, size_);
        munmap(data_, capacity_);
    }
    data_ = data;
    capacity_ = capacity;
    return true;
}

bool ObjectBuffer::Append(const uint8_t* bytes, size_t count) {
    if (count > capacity_ - size_ && !Reserve(std::max(size_ + count, 2 * capacity_))) return false;
    if (count > 0) std::memcpy(data_ + size_, bytes, count);
    size_ += count;
    return true;
}
