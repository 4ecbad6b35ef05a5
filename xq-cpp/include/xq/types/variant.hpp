// xq::Variant: one scalar or one array of any OPC UA data type, with an optional
// multi-dimensional shape; exactly the layout of the stack's UA_Variant.
//
//   xq::Variant speed{std::int32_t{42}};                     // scalar Int32
//   xq::Variant name = "Pump";                                // scalar String
//   std::vector<double> samples{1.0, 2.0, 3.0, 4.0, 5.0, 6.0};
//   xq::Variant grid{std::span<double const>{samples}};       // array of 6 Doubles
//   grid.setDimensions({2, 3});                               // 2 rows, 3 columns
//   double last = grid.copyVector<double>()[grid.flatIndex({1, 2})];
//   std::int32_t const* value = speed.scalarData<std::int32_t>();   // std::bad_cast if not Int32
//
// Content kinds: empty (no type), scalar (a type, array length 0 and a real data pointer) and
// array (a type and a length, or a null / empty-array-marker data pointer for no elements).
// The data type is a pointer to the stack's UA_DataType; typed operations find it through
// xq::UATypeInfo.
//
// Errors: reading the wrong type throws std::bad_cast; shape errors throw std::logic_error
// or std::out_of_range with the messages documented below; allocation failures throw
// std::bad_alloc.
//
// Ownership: the content is allocated with the C allocator and released through UA_clear;
// copies are deep, a moved-from Variant is empty. A Variant the stack owns may be viewed
// through a reference (the layouts are identical). Not synchronised: one object, one thread
// at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <new>
#include <ranges>
#include <span>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include <open62541/types.h>

#include <xq/types/array.hpp>
#include <xq/types/ua_type_info.hpp>

namespace xq {

class Variant;

namespace detail {
// A value the typed Variant operations hold as a scalar (a Variant is never nested this way).
template <typename U>
concept ScalarArgument = HasUAType<std::remove_cvref_t<U>> && !std::is_same_v<std::remove_cvref_t<U>, Variant>;

// A contiguous run of values the typed Variant operations copy into an array.
template <typename R>
concept ArrayArgument = std::ranges::contiguous_range<R const> && std::ranges::sized_range<R const> &&
    HasUAType<std::ranges::range_value_t<R>>;
}  // namespace detail

class Variant {
public:
    enum class ContentType : std::uint8_t { Empty = 0, Scalar = 1, Array = 2 };

    Variant() noexcept;
    // A scalar String made as the xq::String constructors make it.
    Variant(char const* text);
    Variant(std::string const& text);
    // A scalar holding the type's default (all-zero) value.
    explicit Variant(UA_DataType const* type);
    // An array of `count` default values; a count of 0 is an empty array with no storage.
    Variant(UA_DataType const* type, std::size_t count);

    // A scalar: a deep copy of an lvalue, or the bytes of an rvalue (which is left null).
    template <typename U>
    requires detail::ScalarArgument<U>
    explicit Variant(U&& value) : Variant() { setScalar(std::forward<U>(value)); }

    // An array of deep copies of a contiguous range's elements (a span, vector or xq::array).
    template <typename R>
    requires detail::ArrayArgument<R>
    explicit Variant(R const& values) : Variant() { setArray(values); }

    Variant(Variant const& other);
    Variant(Variant&& other) noexcept : raw_(other.raw_) { UA_Variant_init(&other.raw_); }
    Variant& operator=(Variant const& other);
    Variant& operator=(Variant&& other) noexcept {
        if (this == &other) return *this;
        if (ownsNothing()) {
            // The common case (a moved-from or empty target): a plain take, no value kept in
            // registers across a call, so the copy stays as wide as the stack's own memcpy.
            raw_ = other.raw_;
            UA_Variant_init(&other.raw_);
            return *this;
        }
        // Detached before the release: `other` may live inside this Variant's content.
        UA_Variant taken = other.raw_;
        UA_Variant_init(&other.raw_);
        releaseContent();
        raw_ = taken;
        return *this;
    }
    Variant& operator=(char const* text);
    Variant& operator=(std::string const& text);
    ~Variant() { release(); }

    [[nodiscard]] ContentType contentType() const noexcept;
    [[nodiscard]] bool isEmpty() const noexcept { return raw_.type == nullptr; }
    [[nodiscard]] bool isScalar() const noexcept;
    [[nodiscard]] bool isArray() const noexcept;
    [[nodiscard]] UA_DataType const* type() const noexcept { return raw_.type; }
    // The content; the empty-array marker is returned as null.
    [[nodiscard]] void* data() noexcept;
    [[nodiscard]] void const* data() const noexcept;
    [[nodiscard]] std::size_t arrayLength() const noexcept;

    // The number of dimensions: the explicit ones, else 1 for an array and 0 otherwise.
    [[nodiscard]] std::size_t dimensions() const noexcept;
    // The length of one dimension. Throws std::out_of_range "Variant dimension index out of
    // range", or std::logic_error "Variant: not an array" for a scalar or an empty Variant.
    [[nodiscard]] std::size_t dimension(std::size_t index) const;
    // Sets an explicit shape whose product is the array length. Throws std::logic_error
    // "Variant: can only set dimensions on an array" or "Variant: dimensions product does not
    // match array length"; std::bad_alloc when memory runs out (the old shape is kept).
    void setDimensions(std::uint32_t const* lengths, std::size_t count);
    void setDimensions(std::initializer_list<std::uint32_t> lengths);
    void clearDimensions() noexcept;
    // Row-major position of a multi-dimensional index (first index most significant). Throws
    // std::logic_error "Variant: index dimensions mismatch" or std::out_of_range "Variant
    // multi-dimensional index out of range".
    [[nodiscard]] std::size_t flatIndex(std::initializer_list<std::size_t> indices) const;

    // Untyped cores. Each builds the new content first and then replaces the current one, so
    // the source may lie inside this Variant; on failure (std::bad_alloc) the Variant is
    // unchanged and, for moveScalarData, so is the source.
    void copyScalarData(void const* value, UA_DataType const* type);
    // Takes the value's bytes into a new heap value and zero-fills the source, which is left in
    // its null state and must not be cleared again for the moved content.
    void moveScalarData(void* value, UA_DataType const* type);
    // An array of deep copies; a count of 0 gives an empty array with no storage.
    void setArrayData(void const* values, std::size_t count, UA_DataType const* type);
    // Replaces the elements of an array of the same type and length with copies, keeping the
    // shape. std::bad_cast for an empty Variant, a scalar or another type; std::logic_error
    // "Variant: replacement array length does not match" for another count.
    void replaceArrayData(void const* values, std::size_t count, UA_DataType const* type);

    // The held scalar when its type is `type`; a 4-byte enumeration request also accepts a
    // held Int32 or any enumeration, and an Int32 request accepts any enumeration. Anything
    // else, and any array, throws std::bad_cast. Valid until the Variant changes.
    [[nodiscard]] void const* scalarData(UA_DataType const* type, std::size_t size, bool requestedIsEnum,
                                         bool requestedIsInt32) const;
    [[nodiscard]] void* scalarData(UA_DataType const* type, std::size_t size, bool requestedIsEnum,
                                   bool requestedIsInt32);
    // The first element of an array of exactly `type` (null when it has none); std::bad_cast
    // otherwise. The count is arrayLength().
    [[nodiscard]] void const* arrayData(UA_DataType const* type) const;
    [[nodiscard]] void* arrayData(UA_DataType const* type);

    // Typed setters: replace the content.
    template <typename U>
    requires detail::ScalarArgument<U>
    void setScalar(U&& value) {
        using T = std::remove_cvref_t<U>;
        if constexpr (std::is_lvalue_reference_v<U> || std::is_const_v<std::remove_reference_t<U>>) {
            copyScalarData(&value, UATypeInfo<T>::uaType);
        } else {
            moveScalarData(&value, UATypeInfo<T>::uaType);
        }
    }

    template <typename R>
    requires detail::ArrayArgument<R>
    void setArray(R const& values) {
        using T = std::ranges::range_value_t<R>;
        setArrayData(std::ranges::data(values), std::ranges::size(values), UATypeInfo<T>::uaType);
    }

    // Typed readers.
    template <HasUAType T>
    [[nodiscard]] T const* scalarData() const {
        return static_cast<T const*>(scalarData(UATypeInfo<T>::uaType, sizeof(T), isEnumeration<T>(),
                                                UATypeInfo<T>::uaType == &UA_TYPES[UA_TYPES_INT32]));
    }

    template <HasUAType T>
    [[nodiscard]] T* scalarData() {
        return const_cast<T*>(std::as_const(*this).scalarData<T>());
    }

    // Copies of the held array's elements (T's copy constructor: deep for owning types);
    // std::bad_cast unless the Variant holds an array of exactly T's type.
    template <HasUAType T>
    [[nodiscard]] std::vector<T> copyVector() const {
        auto const* first = static_cast<T const*>(arrayData(UATypeInfo<T>::uaType));
        if (first == nullptr) {
            return {};
        }
        return std::vector<T>(first, first + raw_.arrayLength);
    }

    // A deep copy of the held array; std::bad_cast unless it is an array of exactly T's type.
    template <typename T, typename D = decltype(UATypeInfo<T>::uaType)>
    [[nodiscard]] array<T, D> copyArray() const {
        auto const* first = static_cast<T const*>(arrayData(UATypeInfo<T>::uaType));
        array<T, D> result;
        result.data = array<T, D>::copyArray(first, first == nullptr ? 0 : raw_.arrayLength);
        result.size = result.data == nullptr ? 0 : raw_.arrayLength;
        return result;
    }

private:
    template <typename T>
    static bool isEnumeration() noexcept {
        return UATypeInfo<T>::uaType->typeKind == UA_DATATYPEKIND_ENUM;
    }

    // Moved-from and empty Variants own nothing; they skip the stack's generic clear.
    [[nodiscard]] bool ownsNothing() const noexcept { return raw_.type == nullptr && raw_.arrayDimensions == nullptr; }
    void release() noexcept {
        if (!ownsNothing()) releaseContent();
    }
    // Frees the content; raw_ is left for the caller to overwrite.
    void releaseContent() noexcept;

    UA_Variant raw_;
};

static_assert(sizeof(Variant) == sizeof(UA_Variant));

}  // namespace xq
