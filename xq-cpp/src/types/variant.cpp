/*
 * Implements a value holder over the stack's UA_Variant: one scalar, an array with an optional
 * shape, or nothing. Whether content is a scalar or an array is not stored but derived from type,
 * length and data pointer, and the accessors and checks here rest on that one test. Setters build
 * the new content first, then release the old and rewrite the fields, so a failed allocation
 * leaves the value as it was. Typed reads compare type descriptors by address and throw
 * std::bad_cast on a mismatch.
 */
#include <xq/types/variant.hpp>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>

#include <xq/types/string.hpp>

namespace xq {

namespace {

UA_DataType const* variantType() noexcept { return &UA_TYPES[UA_TYPES_VARIANT]; }

// The sentinel is the stack's non-null marker for an empty array, so the greater-than test rules
// out both it and null. A typed value of length 0 with a real pointer is therefore a scalar; with
// null or the sentinel it is an empty array.
bool scalarFields(UA_Variant const& v) noexcept {
    return v.type != nullptr && v.arrayLength == 0 && v.data > UA_EMPTY_ARRAY_SENTINEL;
}

// Any typed content that is not a scalar counts, including an array of no elements.
bool arrayFields(UA_Variant const& v) noexcept { return v.type != nullptr && !scalarFields(v); }

// Reads through the pointer, so the type must not be null.
bool isEnumKind(UA_DataType const* type) noexcept { return type->typeKind == UA_DATATYPEKIND_ENUM; }

// Moves the string's bytes into the result instead of copying them; the argument is left zeroed,
// so its destructor has nothing to free.
Variant makeText(String&& text) {
    Variant result;
    result.moveScalarData(&text, &UA_TYPES[UA_TYPES_STRING]);
    return result;
}

}  // namespace

Variant::Variant() noexcept { UA_Variant_init(&raw_); }

Variant::Variant(char const* text) : Variant() { *this = makeText(String{text}); }

Variant::Variant(std::string const& text) : Variant() { *this = makeText(String{text}); }

// Because this delegates to the default constructor, the object already counts as constructed when
// the body throws, and its destructor then runs on an empty value.
Variant::Variant(UA_DataType const* type) : Variant() {
    void* value = UA_new(type);
    if (value == nullptr) {
        throw std::bad_alloc();
    }
    raw_.type = type;
    raw_.data = value;
}

// A count of 0 leaves the data pointer null but still sets the type, which makes the result an
// empty array rather than an empty Variant. Type and length are written only after the allocation
// succeeded, so a throw leaves nothing half set for the destructor.
Variant::Variant(UA_DataType const* type, std::size_t count) : Variant() {
    if (count > 0) {
        raw_.data = UA_Array_new(count, type);
        if (raw_.data == nullptr) {
            throw std::bad_alloc();
        }
    }
    raw_.type = type;
    raw_.arrayLength = count;
}

Variant::Variant(Variant const& other) {
    // UA_copy zeroes the target before it copies, and a failed copy leaves the stack's cleared
    // (empty) value behind; not reported.
    (void)UA_copy(&other.raw_, &raw_, variantType());
}

Variant& Variant::operator=(Variant const& other) {
    if (this != &other) {
        // Copy before releasing, so that `other` may live inside this Variant's content.
        Variant copy(other);
        *this = std::move(copy);
    }
    return *this;
}

// The new value is complete before the assignment begins, so an exception while building it leaves
// the current content in place.
Variant& Variant::operator=(char const* text) { return *this = makeText(String{text}); }

Variant& Variant::operator=(std::string const& text) { return *this = makeText(String{text}); }

void Variant::releaseContent() noexcept {
    // The most common values (read and sampled numbers, Booleans, DateTimes, texts) are freed
    // here directly: a pointer-free type owns one block and nothing inside it, a string type
    // one block per element. That skips the stack's generic clear, its type dispatch and its
    // per-element walk, which every release of such a value would pay. Everything else, and
    // borrowed content, takes the stack's own clear.
    UA_DataType const* const type = raw_.type;
    if (raw_.storageType == UA_VARIANT_DATA && type != nullptr) {
        bool const text = type->typeKind == UA_DATATYPEKIND_STRING || type->typeKind == UA_DATATYPEKIND_BYTESTRING ||
                          type->typeKind == UA_DATATYPEKIND_XMLELEMENT;
        if (type->pointerFree || text) {
            if (raw_.data > UA_EMPTY_ARRAY_SENTINEL) {
                if (text) {
                    auto* const strings = static_cast<UA_String*>(raw_.data);
                    // A scalar is stored with length 0 yet has one element to free. An empty array
                    // never gets here, as its pointer fails the test above.
                    std::size_t const count = raw_.arrayLength == 0 ? 1 : raw_.arrayLength;
                    for (std::size_t i = 0; i < count; ++i) {
                        // An empty string may hold null or the sentinel, neither of which came
                        // from the allocator.
                        if (static_cast<void*>(strings[i].data) > UA_EMPTY_ARRAY_SENTINEL) UA_free(strings[i].data);
                    }
                }
                UA_free(raw_.data);
            }
            if (static_cast<void*>(raw_.arrayDimensions) > UA_EMPTY_ARRAY_SENTINEL) UA_free(raw_.arrayDimensions);
            return;  // every caller overwrites raw_ next, or is the destructor
        }
    }
    UA_clear(&raw_, variantType());
}

Variant::ContentType Variant::contentType() const noexcept {
    if (raw_.type == nullptr) {
        return ContentType::Empty;
    }
    return scalarFields(raw_) ? ContentType::Scalar : ContentType::Array;
}

bool Variant::isScalar() const noexcept { return scalarFields(raw_); }

bool Variant::isArray() const noexcept { return arrayFields(raw_); }

// Hides the sentinel from callers, who get null for an empty array and never a pointer they must
// not dereference.
void* Variant::data() noexcept { return raw_.data == UA_EMPTY_ARRAY_SENTINEL ? nullptr : raw_.data; }

void const* Variant::data() const noexcept { return raw_.data == UA_EMPTY_ARRAY_SENTINEL ? nullptr : raw_.data; }

// A scalar and an empty array both give 0; isArray tells them apart.
std::size_t Variant::arrayLength() const noexcept { return raw_.type == nullptr ? 0 : raw_.arrayLength; }

// An explicit shape decides; without one an array has one dimension, and a scalar or empty value
// has none.
std::size_t Variant::dimensions() const noexcept {
    if (raw_.arrayDimensionsSize != 0) {
        return raw_.arrayDimensionsSize;
    }
    return arrayFields(raw_) ? 1 : 0;
}

// An array without an explicit shape acts as one dimension as long as the array: with 6 elements,
// index 0 gives 6 and index 1 throws std::out_of_range. Asking a scalar or an empty value is a
// std::logic_error instead.
std::size_t Variant::dimension(std::size_t index) const {
    if (raw_.arrayDimensionsSize != 0) {
        if (index >= raw_.arrayDimensionsSize) {
            throw std::out_of_range("Variant dimension index out of range");
        }
        return raw_.arrayDimensions[index];
    }
    if (!arrayFields(raw_)) {
        throw std::logic_error("Variant: not an array");
    }
    if (index != 0) {
        throw std::out_of_range("Variant dimension index out of range");
    }
    return raw_.arrayLength;
}

// Gives the array a shape without touching its elements. For 6 elements, {2, 3} has product 6 and
// is accepted, while {4, 2} has product 8 and throws. The old shape is freed only after the check
// and the allocation, so a failure keeps it.
void Variant::setDimensions(std::uint32_t const* lengths, std::size_t count) {
    if (!arrayFields(raw_)) {
        throw std::logic_error("Variant: can only set dimensions on an array");
    }
    // The product must equal the length exactly; a product that leaves 64 bits could wrap
    // onto the length and admit a shape that indexes past the elements, so it never matches.
    std::uint64_t product = 1;
    bool overflow = false;
    for (std::size_t i = 0; i < count; ++i) {
        // One zero makes the exact product 0 whatever the other lengths are, so it also cancels an
        // overflow noted earlier, and it keeps the division below from dividing by zero.
        if (lengths[i] == 0) {
            product = 0;
            overflow = false;
            break;
        }
        if (product > std::numeric_limits<std::uint64_t>::max() / lengths[i]) {
            overflow = true;
        } else {
            product *= lengths[i];
        }
    }
    if (overflow || product != raw_.arrayLength) {
        throw std::logic_error("Variant: dimensions product does not match array length");
    }
    std::uint32_t* copy = nullptr;
    if (count > 0) {
        copy = static_cast<std::uint32_t*>(std::malloc(count * sizeof(std::uint32_t)));
        if (copy == nullptr) {
            throw std::bad_alloc();
        }
        std::memcpy(copy, lengths, count * sizeof(std::uint32_t));
    }
    std::free(raw_.arrayDimensions);
    raw_.arrayDimensions = copy;
    raw_.arrayDimensionsSize = count;
}

void Variant::setDimensions(std::initializer_list<std::uint32_t> lengths) {
    setDimensions(lengths.begin(), lengths.size());
}

// The elements stay; the array reads as one-dimensional again.
void Variant::clearDimensions() noexcept {
    std::free(raw_.arrayDimensions);
    raw_.arrayDimensions = nullptr;
    raw_.arrayDimensionsSize = 0;
}

// Turns one index per dimension into a position in the element block, with the last index varying
// fastest. In a 2 by 3 array, {1, 2} goes from 0 to 0 * 2 + 1 = 1, then to 1 * 3 + 2 = 5, the last
// of 6 elements.
std::size_t Variant::flatIndex(std::initializer_list<std::size_t> indices) const {
    bool const explicitShape = raw_.arrayDimensionsSize != 0;
    std::size_t const expected = explicitShape ? raw_.arrayDimensionsSize : 1;
    if (indices.size() != expected) {
        throw std::logic_error("Variant: index dimensions mismatch");
    }
    std::size_t const length = arrayLength();
    std::size_t flat = 0;
    std::size_t position = 0;
    for (std::size_t index : indices) {
        std::size_t const bound = explicitShape ? raw_.arrayDimensions[position] : length;
        // Also rejects every index when the bound is 0, so the division below never sees a zero
        // divisor.
        if (index >= bound) {
            throw std::out_of_range("Variant multi-dimensional index out of range");
        }
        // A shape that came from elsewhere (a decoded message) need not match the length;
        // a position past the elements (or past size_t) is refused rather than handed out.
        if (flat > (std::numeric_limits<std::size_t>::max() - index) / bound) {
            throw std::out_of_range("Variant multi-dimensional index out of range");
        }
        flat = flat * bound + index;
        if (flat >= length) {
            throw std::out_of_range("Variant multi-dimensional index out of range");
        }
        ++position;
    }
    return flat;
}

// Stores a deep copy. It is finished before the old content is released, so the source may be part
// of that content.
void Variant::copyScalarData(void const* value, UA_DataType const* type) {
    void* copy = UA_new(type);
    if (copy == nullptr) {
        throw std::bad_alloc();
    }
    if (UA_copy(value, copy, type) != UA_STATUSCODE_GOOD) {
        UA_delete(copy, type);
        throw std::bad_alloc();
    }
    // The release may leave freed pointers in the fields, so they are reset before the new ones
    // are written; this also drops any old shape.
    release();
    UA_Variant_init(&raw_);
    raw_.type = type;
    raw_.data = copy;
}

// Takes over the value's memory bit for bit, including whatever its fields point to. The source is
// zeroed so that the two never own the same blocks; if the allocation fails, it is untouched.
void Variant::moveScalarData(void* value, UA_DataType const* type) {
    void* moved = UA_new(type);
    if (moved == nullptr) {
        throw std::bad_alloc();
    }
    std::memcpy(moved, value, type->memSize);
    std::memset(value, 0, type->memSize);
    release();
    UA_Variant_init(&raw_);
    raw_.type = type;
    raw_.data = moved;
}

// With a count of 0 nothing is copied and the data pointer stays null, which together with the
// type reads as an empty array.
void Variant::setArrayData(void const* values, std::size_t count, UA_DataType const* type) {
    void* copy = nullptr;
    if (count > 0 && UA_Array_copy(values, count, &copy, type) != UA_STATUSCODE_GOOD) {
        throw std::bad_alloc();
    }
    release();
    UA_Variant_init(&raw_);
    raw_.type = type;
    raw_.arrayLength = count;
    raw_.data = copy;
}

// Swaps the elements but keeps type, length and shape, which is why both type and length must
// match: the dimensions stay valid for the new block. The copy is made before the old elements are
// deleted, so a failure changes nothing.
void Variant::replaceArrayData(void const* values, std::size_t count, UA_DataType const* type) {
    if (!arrayFields(raw_) || raw_.type != type) {
        throw std::bad_cast();
    }
    if (count != raw_.arrayLength) {
        throw std::logic_error("Variant: replacement array length does not match");
    }
    void* copy = nullptr;
    if (count > 0 && UA_Array_copy(values, count, &copy, type) != UA_STATUSCODE_GOOD) {
        throw std::bad_alloc();
    }
    UA_Array_delete(raw_.data, raw_.arrayLength, type);
    raw_.data = copy;
}

// Accepts the exact type first, then lets enumerations and Int32 stand in for each other, and one
// enumeration for another. A held Int32 can be read as a 4-byte enumeration and a held enumeration
// as Int32, but a held Int32 requested as UInt32 throws, though the sizes agree.
void const* Variant::scalarData(UA_DataType const* type, std::size_t size, bool requestedIsEnum,
                                bool requestedIsInt32) const {
    if (!scalarFields(raw_)) {
        throw std::bad_cast();
    }
    if (raw_.type == type) {
        return raw_.data;
    }
    bool const heldIsEnum = isEnumKind(raw_.type);
    if (size == 4 && !requestedIsInt32) {
        bool const requestEnum = requestedIsEnum || isEnumKind(type);
        bool const heldIsInt32 = raw_.type == &UA_TYPES[UA_TYPES_INT32];
        if (requestEnum && (heldIsInt32 || heldIsEnum)) {
            return raw_.data;
        }
    } else if (requestedIsInt32 && heldIsEnum) {
        return raw_.data;
    }
    throw std::bad_cast();
}

void* Variant::scalarData(UA_DataType const* type, std::size_t size, bool requestedIsEnum, bool requestedIsInt32) {
    // std::as_const selects the const overload; without it this function would call itself.
    // Casting const away is valid because this object is not const.
    return const_cast<void*>(std::as_const(*this).scalarData(type, size, requestedIsEnum, requestedIsInt32));
}

// Stricter than scalarData: the element type must be the very same descriptor, with no exchange of
// enumerations and Int32. An empty array gives null.
void const* Variant::arrayData(UA_DataType const* type) const {
    if (!arrayFields(raw_) || raw_.type != type) {
        throw std::bad_cast();
    }
    return data();
}

void* Variant::arrayData(UA_DataType const* type) { return const_cast<void*>(std::as_const(*this).arrayData(type)); }

}  // namespace xq
