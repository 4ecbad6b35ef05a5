#pragma once
// Key-value parameters for a connection manager's openConnection, built the way the stack
// builds them (namespace-0 keys, values copied into the map):
//
//   xq::test::Params params;
//   params.port(0).flag("listen").text("address", "127.0.0.1");
//   cm->openConnection(cm, params.get(), application, context, callback);
//
// The map is the object's own and freed with it; not copyable.

#include <open62541/types.h>
#include <open62541/util.h>

#include <vector>

namespace xq::test {

class Params {
public:
    Params() = default;
    Params(Params const&) = delete;
    Params& operator=(Params const&) = delete;
    ~Params() { UA_KeyValueMap_clear(&map_); }

    Params& port(UA_UInt16 value) { return scalar("port", &value, UA_TYPES_UINT16); }
    Params& flag(char const* key, bool value = true) {
        UA_Boolean b = value;
        return scalar(key, &b, UA_TYPES_BOOLEAN);
    }
    Params& text(char const* key, char const* value) {
        UA_String s = UA_STRING(const_cast<char*>(value));
        return scalar(key, &s, UA_TYPES_STRING);
    }
    Params& texts(char const* key, std::vector<char const*> const& values) {
        std::vector<UA_String> strings;
        for (char const* v : values) strings.push_back(UA_STRING(const_cast<char*>(v)));
        UA_Variant variant;
        UA_Variant_setArray(&variant, strings.data(), strings.size(), &UA_TYPES[UA_TYPES_STRING]);
        UA_KeyValueMap_set(&map_, UA_QUALIFIEDNAME(0, const_cast<char*>(key)), &variant);
        return *this;
    }
    // Any value of the stack's type `type` (an index into UA_TYPES), also of a type the manager
    // does not expect for that key.
    template <class T>
    Params& scalar(char const* key, T* value, int type) {
        UA_KeyValueMap_setScalar(&map_, UA_QUALIFIEDNAME(0, const_cast<char*>(key)), value, &UA_TYPES[type]);
        return *this;
    }
    UA_KeyValueMap const* get() const { return &map_; }

private:
    UA_KeyValueMap map_ = UA_KEYVALUEMAP_NULL;
};

}  // namespace xq::test
