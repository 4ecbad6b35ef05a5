// xq::array: an owning array of stack values, laid out as the stack's length-and-pointer pair.
//
// A structure member that the stack keeps as `size_t xSize; T *x;` is an xq::array<T> in the
// SDK, so the stack reads and frees SDK arrays and the SDK frees arrays the stack made:
//
//   xq::array<xq::ReadValueId> nodes;
//   nodes.push_back(xq::ReadValueId{.nodeId = xq::NodeId{2, 7}, .attributeId = UA_ATTRIBUTEID_VALUE});
//   for (xq::ReadValueId const& item : nodes) use(item);
//   xq::array<std::uint32_t> dims{3};              // three zero elements, one allocation
//
// The storage always comes from the stack's array functions with T's description, so it is
// released with UA_Array_delete whoever made it. `data` may hold the stack's empty-array
// marker (the pointer value 1) with `size` 0; every accessor treats that as empty.
//
// The second template parameter only selects the instantiation (it is the type of T's
// UATypeInfo entry); T's description is UATypeInfo<T>::uaType.
//
// Not synchronised; copies are deep, a moved-from array is empty.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <span>
#include <utility>

#include <open62541/types.h>

#include <xq/types/ua_type_info.hpp>

namespace xq {

template <typename T, typename = decltype(UATypeInfo<T>::uaType)>
class array {
public:
    std::size_t size = 0;
    T* data = nullptr;

    array() noexcept = default;

    // `count` default (all-zero) elements; std::bad_alloc when the allocation fails.
    explicit array(std::size_t count) {
        if (count == 0) {
            return;
        }
        data = static_cast<T*>(UA_Array_new(count, description()));
        if (data == nullptr) {
            throw std::bad_alloc();
        }
        size = count;
    }

    // Deep copies of the given elements.
    explicit array(std::span<T const> items) : size(items.size()), data(copyArray(items.data(), items.size())) {}

    array(array const& other) : size(other.size), data(copyArray(other.data, other.size)) {}

    array(array&& other) noexcept : size(std::exchange(other.size, 0)), data(std::exchange(other.data, nullptr)) {}

    array& operator=(array const& other) {
        if (this != &other) {
            array copy(other);
            swap(copy);
        }
        return *this;
    }

    array& operator=(array&& other) noexcept {
        if (this != &other) {
            array taken(std::move(other));
            swap(taken);
        }
        return *this;
    }

    ~array() { UA_Array_delete(data, size, description()); }

    // A deep copy of `count` elements made with the stack's array copy. A count of 0 gives null
    // without allocating; std::bad_alloc when the copy fails.
    static T* copyArray(T const* source, std::size_t count) {
        if (count == 0) {
            return nullptr;
        }
        void* copy = nullptr;
        if (UA_Array_copy(source, count, &copy, description()) != UA_STATUSCODE_GOOD) {
            throw std::bad_alloc();
        }
        return static_cast<T*>(copy);
    }

    // Moves the argument's bytes into a new last element and resets the argument to its
    // all-zero state. std::bad_alloc on failure; array and argument are then unchanged.
    void push_back(T&& value) {
        void* storage = data;
        if (UA_Array_append(&storage, &size, &value, description()) != UA_STATUSCODE_GOOD) {
            throw std::bad_alloc();
        }
        data = static_cast<T*>(storage);
    }

    // Clears the last element; the storage is freed when it was the only one.
    void pop_back() noexcept {
        if (size == 0 || data == nullptr) {
            return;
        }
        UA_clear(&data[size - 1], description());
        --size;
        if (size == 0) {
            std::free(data);
            data = nullptr;
        }
    }

    [[nodiscard]] bool empty() const noexcept { return size == 0; }
    [[nodiscard]] T* begin() noexcept { return size == 0 ? nullptr : data; }
    [[nodiscard]] T* end() noexcept { return begin() + size; }
    [[nodiscard]] T const* begin() const noexcept { return size == 0 ? nullptr : data; }
    [[nodiscard]] T const* end() const noexcept { return begin() + size; }
    [[nodiscard]] T& operator[](std::size_t index) noexcept { return data[index]; }
    [[nodiscard]] T const& operator[](std::size_t index) const noexcept { return data[index]; }
    [[nodiscard]] T& front() noexcept { return data[0]; }
    [[nodiscard]] T const& front() const noexcept { return data[0]; }
    [[nodiscard]] T& back() noexcept { return data[size - 1]; }
    [[nodiscard]] T const& back() const noexcept { return data[size - 1]; }
    [[nodiscard]] std::span<T> span() noexcept { return {begin(), size}; }
    [[nodiscard]] std::span<T const> span() const noexcept { return {begin(), size}; }

    void swap(array& other) noexcept {
        std::swap(size, other.size);
        std::swap(data, other.data);
    }

    static UA_DataType const* description() noexcept { return UATypeInfo<T>::uaType; }
};

}  // namespace xq
