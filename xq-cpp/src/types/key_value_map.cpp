/*
 * An owning map from qualified names to variants, kept as a plain array of pairs in the stack's
 * layout so that UA_KeyValueMap functions can work on it directly. Lookups scan the array, while
 * insertion and clearing go through the stack.
 */
#include <xq/types/key_value_map.hpp>

#include <new>
#include <utility>

#include <xq/types/status_code_exception.hpp>

namespace xq {

namespace {

UA_KeyValueMap* native(KeyValueMap* map) noexcept { return reinterpret_cast<UA_KeyValueMap*>(map); }

UA_QualifiedName const& native(QualifiedName const& key) noexcept {
    return *reinterpret_cast<UA_QualifiedName const*>(&key);
}

}  // namespace

KeyValueMap::KeyValueMap(KeyValueMap const& other)
    : mapSize(other.mapSize), map(array<KeyValuePair>::copyArray(other.map, other.mapSize)) {}

// The source is left with size 0 and a null array, so its destructor frees nothing.
KeyValueMap::KeyValueMap(KeyValueMap&& other) noexcept
    : mapSize(std::exchange(other.mapSize, 0)), map(std::exchange(other.map, nullptr)) {}

KeyValueMap& KeyValueMap::operator=(KeyValueMap const& other) {
    if (this != &other) {
        KeyValueMap copy(other);
        *this = std::move(copy);
    }
    return *this;
}

KeyValueMap& KeyValueMap::operator=(KeyValueMap&& other) noexcept {
    if (this != &other) {
        // Say this map holds 2 pairs and other 3: taken gets the 3, the swaps exchange them for
        // the 2, and taken's destructor frees those 2 on leaving the block.
        KeyValueMap taken(std::move(other));
        std::swap(mapSize, taken.mapSize);
        std::swap(map, taken.map);
    }
    return *this;
}

KeyValueMap::~KeyValueMap() {
    if (map != nullptr) {
        UA_KeyValueMap_clear(native(this));
    }
}

Variant* KeyValueMap::get(QualifiedName const& key) noexcept {
    return const_cast<Variant*>(std::as_const(*this).get(key));
}

// Linear search that returns the first match, or null when the key is absent. The pointer is valid
// only until the map is changed, as an append may move the array.
Variant const* KeyValueMap::get(QualifiedName const& key) const noexcept {
    for (KeyValuePair const& pair : *this) {
        if (UA_equal(&pair.key, &key, &UA_TYPES[UA_TYPES_QUALIFIEDNAME])) {
            return &pair.value;
        }
    }
    return nullptr;
}

Variant& KeyValueMap::operator[](QualifiedName const& key) {
    if (Variant* existing = get(key)) {
        return *existing;
    }
    // A missing key is added with an empty variant, which the caller then fills through the
    // returned reference.
    Variant const empty;
    if (UA_KeyValueMap_set(native(this), native(key), reinterpret_cast<UA_Variant const*>(&empty)) !=
        UA_STATUSCODE_GOOD) {
        throw std::bad_alloc();
    }
    // The appended pair is the last one; checked rather than assumed, so that a failure can
    // never hand out another pair's value.
    if (mapSize == 0 || !UA_equal(&map[mapSize - 1].key, &key, &UA_TYPES[UA_TYPES_QUALIFIEDNAME])) {
        throw std::bad_alloc();
    }
    return map[mapSize - 1].value;
}

void KeyValueMap::set(QualifiedName const& key, Variant const& value) {
    // The stack copies key and value, replacing the value of an existing key and appending a pair
    // otherwise.
    UA_StatusCode const status =
        UA_KeyValueMap_set(native(this), native(key), reinterpret_cast<UA_Variant const*>(&value));
    if (status != UA_STATUSCODE_GOOD) {
        throw StatusCodeException(status, "KeyValueMap_set failed");
    }
}

// Nothing is moved out: the value is copied like any other, and the argument keeps its content.
void KeyValueMap::set(QualifiedName const& key, Variant&& value) { set(key, static_cast<Variant const&>(value)); }

}  // namespace xq
