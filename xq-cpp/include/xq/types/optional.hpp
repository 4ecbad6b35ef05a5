// xq::optional: an optional stack value held through one heap pointer, as the stack keeps
// optional structure members (`T *member`, null when absent).
//
//   xq::optional<xq::DiagnosticInfo> inner;           // absent
//   inner.emplace();                                   // a default value on the heap
//   inner->innerStatusCode = UA_STATUSCODE_BADTIMEOUT;
//   if (inner) use(*inner);
//
// The pointee lives in the C allocator: the stack may have allocated it (a decoded response)
// and may free it (when it clears an enclosing structure), so the SDK allocates with malloc
// and releases with the value's destructor followed by free.
//
// Not synchronised; copies are deep, a moved-from optional is empty.
#pragma once

#include <cstdlib>
#include <new>
#include <utility>

#include <xq/types/ua_type_info.hpp>

namespace xq {

template <typename T, typename = decltype(UATypeInfo<T>::uaType)>
class optional {
public:
    optional() noexcept = default;

    // A heap copy of `value`.
    explicit optional(T const& value) : value_(make(value)) {}

    optional(optional const& other) : value_(other.value_ == nullptr ? nullptr : make(*other.value_)) {}

    optional(optional&& other) noexcept : value_(std::exchange(other.value_, nullptr)) {}

    optional& operator=(optional const& other) {
        if (this != &other) {
            optional copy(other);
            std::swap(value_, copy.value_);
        }
        return *this;
    }

    optional& operator=(optional&& other) noexcept {
        if (this != &other) {
            optional taken(std::move(other));
            std::swap(value_, taken.value_);
        }
        return *this;
    }

    ~optional() { reset(); }

    [[nodiscard]] bool has_value() const noexcept { return value_ != nullptr; }
    explicit operator bool() const noexcept { return value_ != nullptr; }

    // Unchecked access, as with a pointer.
    [[nodiscard]] T& operator*() noexcept { return *value_; }
    [[nodiscard]] T const& operator*() const noexcept { return *value_; }
    [[nodiscard]] T* operator->() noexcept { return value_; }
    [[nodiscard]] T const* operator->() const noexcept { return value_; }
    [[nodiscard]] T* get() noexcept { return value_; }
    [[nodiscard]] T const* get() const noexcept { return value_; }

    // Replaces the value with a new one built from `args`.
    template <typename... Args>
    T& emplace(Args&&... args) {
        T* fresh = make(std::forward<Args>(args)...);
        reset();
        value_ = fresh;
        return *value_;
    }

    void reset() noexcept {
        if (value_ != nullptr) {
            value_->~T();
            std::free(value_);
            value_ = nullptr;
        }
    }

private:
    template <typename... Args>
    static T* make(Args&&... args) {
        void* memory = std::malloc(sizeof(T));
        if (memory == nullptr) {
            throw std::bad_alloc();
        }
        try {
            return new (memory) T(std::forward<Args>(args)...);
        } catch (...) {
            std::free(memory);
            throw;
        }
    }

    T* value_ = nullptr;
};

}  // namespace xq
