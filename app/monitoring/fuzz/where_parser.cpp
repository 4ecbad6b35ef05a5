// libFuzzer entry for the WHERE language: query text through parseWhere, printWhere (which
// parses its own output again and compares) and projectWhere; an input starting with '{' also
// goes through NormalizeEventWhere as a visual tree. Only crashes, hangs and sanitizer
// reports are findings: every refusal is an exception the functions document.
#include "monitoring/event_where_normalization.hpp"
#include "monitoring/where_error.hpp"
#include "monitoring/where_language.hpp"
#include "monitoring/where_printer.hpp"

#include <xq/types/status_code_exception.hpp>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

using namespace xq::torvan;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string const text(reinterpret_cast<char const*>(data), size);
    try {
        xq::ContentFilter const filter = eventfilter::parseWhere(text);
        try {
            (void)eventfilter::printWhere(filter);
        } catch (eventfilter::WhereError const&) {
        } catch (xq::StatusCodeException const&) {}
        try {
            (void)eventfilter::projectWhere(filter);
        } catch (eventfilter::WhereError const&) {}
    } catch (eventfilter::WhereError const&) {
    } catch (xq::StatusCodeException const&) {}

    if (!text.empty() && text.front() == '{') {
        requests::NormalizeEventWhere request;
        request.model.value = requests::Json::parse(text, nullptr, false);
        if (!request.model.value->is_discarded()) (void)eventfilter::normalizeEventWhere(request, nullptr);
    }
    return 0;
}
