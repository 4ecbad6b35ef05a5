// Helpers the asio connection managers share: listening address texts and address printing.
// Included once per flavour (see asio_event_loop_record.hpp).

#include "eventloop/asio_event_loop_record.hpp"

#include <net/if.h>

namespace xq::detail::XQ_ASIO_NS {

bool listenAddressTexts(UA_KeyValueMap const* params, std::vector<std::string>& texts) {
    texts.clear();
    UA_Variant const* value = UA_KeyValueMap_get(params, paramKey("address"));
    if (!value) {
        texts.emplace_back();
        return true;
    }
    if (value->type != &UA_TYPES[UA_TYPES_STRING]) return false;
    auto const* strings = static_cast<UA_String const*>(value->data);
    if (UA_Variant_isScalar(value)) {
        texts.push_back(toText(*strings));
        return true;
    }
    for (std::size_t i = 0; i < value->arrayLength; ++i) texts.push_back(toText(strings[i]));
    if (texts.empty()) texts.emplace_back();
    return true;
}

std::string addressText(net::ip::address const& address) {
    if (address.is_v4()) return address.to_v4().to_string();
    net::ip::address_v6 const v6 = address.to_v6();
    unsigned long const scope = v6.scope_id();
    // Printed without its scope first; the scope follows in the form the stack expects.
    std::string text = net::ip::address_v6(v6.to_bytes()).to_string();
    if (scope == 0) return text;
    bool const linkLocal = v6.is_link_local() || v6.is_multicast_link_local();
    char name[IF_NAMESIZE] = {};
    if (linkLocal && if_indextoname(static_cast<unsigned int>(scope), name)) return text + "%" + name;
    return text + "%" + std::to_string(scope);
}

}  // namespace xq::detail::XQ_ASIO_NS
