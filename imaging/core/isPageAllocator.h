// Allocator of large, short-lived arrays: blocks of a megabyte or more are
// mapped straight from the system and unmapped when freed, so that an array
// that lives for one frame leaves nothing resident behind it (the C
// library's heap keeps freed blocks of that size for reuse, and their pages
// with them). Smaller blocks come from the ordinary heap.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <new>

namespace isImageSDK {

template <typename T>
struct PageAllocator {
    using value_type = T;
    static constexpr size_t kMappedBytes = size_t(1) << 20;

    PageAllocator() = default;
    template <typename U>
    PageAllocator(const PageAllocator<U>&) noexcept {}

    T* allocate(size_t n)
    {
        if (n > size_t(-1) / sizeof(T)) throw std::bad_array_new_length();
        const size_t bytes = n * sizeof(T);
        if (bytes < kMappedBytes) return static_cast<T*>(::operator new(bytes));
        void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        return static_cast<T*>(p);
    }

    void deallocate(T* p, size_t n) noexcept
    {
        const size_t bytes = n * sizeof(T);
        if (bytes < kMappedBytes)
            ::operator delete(p);
        else
            ::munmap(p, bytes);
    }

    template <typename U>
    bool operator==(const PageAllocator<U>&) const noexcept { return true; }
    template <typename U>
    bool operator!=(const PageAllocator<U>&) const noexcept { return false; }
};

}  // namespace isImageSDK
