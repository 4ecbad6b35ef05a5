#pragma once
// The memory of the SDK's small bookkeeping records: the shared state of asynchronous results
// and their request contexts, monitored-item handles with their stack contexts and callbacks,
// the subscriptions' item registries. They come from one pool apart from the general heap, so
// that the stack's own records and the buffers it decodes responses into stay packed as they
// would be without the SDK. Interleaving thousands of our records with the stack's (as in a
// subscription of 10,000 items created one by one) leaves the heap fragmented and slows every
// later publish response the stack decodes.
//
// The pool is shared by all clients, servers and threads, keeps freed blocks for reuse rather
// than returning them to the system, and lives until the process exits.

#include <cstddef>
#include <memory_resource>
#include <new>

namespace xq::detail {

// Thread-safe; never destroyed.
std::pmr::memory_resource& smallObjectMemory() noexcept;

// A stateless allocator over smallObjectMemory(), for std::allocate_shared and containers.
template <typename T>
struct SmallObjectAllocator {
    using value_type = T;

    SmallObjectAllocator() noexcept = default;
    template <typename U>
    SmallObjectAllocator(SmallObjectAllocator<U> const&) noexcept {}

    T* allocate(std::size_t count) {
        if (count > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(smallObjectMemory().allocate(count * sizeof(T), alignof(T)));
    }
    void deallocate(T* pointer, std::size_t count) noexcept {
        smallObjectMemory().deallocate(pointer, count * sizeof(T), alignof(T));
    }

    template <typename U>
    friend bool operator==(SmallObjectAllocator const&, SmallObjectAllocator<U> const&) noexcept {
        return true;
    }
};

// A base that sends `new` and `delete` of the derived class to smallObjectMemory(). A class
// deleted through a base pointer needs a virtual destructor, as usual.
struct SmallObject {
    static void* operator new(std::size_t size) {
        return smallObjectMemory().allocate(size, alignof(std::max_align_t));
    }
    static void operator delete(void* pointer, std::size_t size) noexcept {
        smallObjectMemory().deallocate(pointer, size, alignof(std::max_align_t));
    }
};

}  // namespace xq::detail
