// The application's JSON5 reader on any text: it never crashes, and every accessor answers on
// every token it reaches.
#include <cstddef>
#include <cstdint>
#include <string>

#include "datatype/json_document.hpp"

namespace {

void walk(xq::torvan::json::Value value, unsigned depth) {
    std::string text;
    double number = 0;
    unsigned long integer = 0;
    bool boolean = false;
    (void)value.string(text);
    (void)value.number(number);
    (void)value.unsignedInteger(integer);
    (void)value.boolean(boolean);
    (void)value.encoded();
    (void)value.field("a");
    (void)value.withField("k", "1");
    if (depth > 16) return;
    for (xq::torvan::json::Value const& element : value.elements()) walk(element, depth + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    xq::torvan::json::Document const document(std::string(reinterpret_cast<char const*>(data), size));
    walk(document.root(), 0);
    return 0;
}
