/*
 * Turns a byte string into a quoted JSON literal in one pass over its bytes.
 */
#include "datatype/json_quote.hpp"

namespace xq::torvan::json {

std::string quote(std::string const& text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (char const ch : text) {
        // A plain char may be signed: without the cast, UTF-8 bytes from 0x80 would compare below
        // 0x20 and be escaped.
        unsigned char const c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out.push_back(kHex[c >> 4]);
                    out.push_back(kHex[c & 0xF]);
                } else {
                    out.push_back(ch);
                }
        }
    }
    out.push_back('"');
    return out;
}

}  // namespace xq::torvan::json
