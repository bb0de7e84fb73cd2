// ObjectBuffer: the bytes of one object in memory; a byte array of megabytes that one transfer
// run keeps and refills for each of its objects.
//
// Why not a std::vector: the first object of a run touches every page of a buffer of several
// megabytes, on the upload thread between the cut and the object being stored. Each first touch
// of a 4 KiB page is a fault of its own, and a costly one on a virtual machine: for a 5 MB object
// on the 2-core VM this project is measured on, about 1,600 faults and 25 ms, which with 200
// recorders starting together on two cores grew into a second of delay for their first objects. The
// buffer is an anonymous mapping in whole 2 MiB steps, aligned to 2 MiB and marked for transparent
// huge pages (MADV_HUGEPAGE), so that where the kernel allows it a first touch is one fault per 2
// MiB; where it does not, it is an ordinary buffer.
//
// Capacity only grows (Reserve, Append) and is given back by the destructor only; Clear keeps it.
// Growing copies the bytes held into a new mapping.
//
// Threads: not thread-safe; one thread at a time (SegmentTransfer's caller).
#pragma once

#include <cstddef>
#include <cstdint>

class ObjectBuffer {
  public:
    ObjectBuffer() = default;
    ~ObjectBuffer();
    ObjectBuffer(const ObjectBuffer&) = delete;
    ObjectBuffer& operator=(const ObjectBuffer&) = delete;

    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    size_t capacity() const { return capacity_; }

    void Clear() { size_ = 0; }
    // Makes room for `bytes` in all. False, with the content kept, when the memory cannot be had.
    bool Reserve(size_t bytes);
    // Appends `count` bytes (growing at least twofold when it must grow). False, with nothing
    // appended, when the memory cannot be had.
    bool Append(const uint8_t* bytes, size_t count);

  private:
    uint8_t* data_ = nullptr;  // a mapping of capacity_ bytes, or nullptr
    size_t size_ = 0;          // bytes held
    size_t capacity_ = 0;      // bytes mapped: a multiple of 2 MiB
};
