// xq::KeyValueMap: an ordered list of QualifiedName keys with Variant values and unique keys,
// for event fields and configuration parameters; exactly the layout of the stack's
// UA_KeyValueMap, so a map the stack owns may be viewed through a const reference.
//
//   xq::KeyValueMap fields;
//   fields.set(xq::QualifiedName{0, "Severity"}, xq::Variant{std::uint16_t{500}});
//   fields[xq::QualifiedName{0, "Message"}] = "Tank level high";   // appends, then assigns
//   if (xq::Variant const* severity = fields.get(xq::QualifiedName{0, "Severity"})) show(*severity);
//   for (xq::KeyValuePair const& field : fields) show(field.key, field.value);
//
// Pairs keep the order in which their keys were first added; setting an existing key replaces
// its value in place. Lookups are linear (maps are small). Copies are deep; a moved-from map
// is empty. Not synchronised.
#pragma once

#include <cstddef>

#include <open62541/util.h>

#include <xq/types/key_value_pair.hpp>
#include <xq/types/qualified_name.hpp>
#include <xq/types/variant.hpp>

namespace xq {

class KeyValueMap {
public:
    std::size_t mapSize = 0;
    KeyValuePair* map = nullptr;

    KeyValueMap() noexcept = default;
    KeyValueMap(KeyValueMap const& other);
    KeyValueMap(KeyValueMap&& other) noexcept;
    KeyValueMap& operator=(KeyValueMap const& other);
    KeyValueMap& operator=(KeyValueMap&& other) noexcept;
    ~KeyValueMap();

    // The value of the first pair with an equal key (same namespace, byte-equal name), or null.
    [[nodiscard]] Variant* get(QualifiedName const& key) noexcept;
    [[nodiscard]] Variant const* get(QualifiedName const& key) const noexcept;
    // The existing value, or a new empty one appended at the end; std::bad_alloc when the
    // pair cannot be appended.
    Variant& operator[](QualifiedName const& key);
    // Replaces the value of an existing key with a copy, or appends a copy of key and value.
    // Throws xq::StatusCodeException "KeyValueMap_set failed" with the stack's status.
    void set(QualifiedName const& key, Variant const& value);
    void set(QualifiedName const& key, Variant&& value);

    [[nodiscard]] std::size_t size() const noexcept { return mapSize; }
    [[nodiscard]] bool empty() const noexcept { return mapSize == 0; }
    [[nodiscard]] KeyValuePair* begin() noexcept { return mapSize == 0 ? nullptr : map; }
    [[nodiscard]] KeyValuePair* end() noexcept { return begin() + mapSize; }
    [[nodiscard]] KeyValuePair const* begin() const noexcept { return mapSize == 0 ? nullptr : map; }
    [[nodiscard]] KeyValuePair const* end() const noexcept { return begin() + mapSize; }
};

static_assert(sizeof(KeyValueMap) == sizeof(UA_KeyValueMap));

}  // namespace xq
