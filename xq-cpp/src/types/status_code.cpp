/*
 * Maps status codes to names and turns unwanted codes into StatusCodeException. The names come
 * from a table generated by including the code list with a macro, and the exception text ends with
 * the name found there.
 */
#include "xq/types/status_code.hpp"

#include "xq/types/status_code_exception.hpp"

namespace xq {
namespace {

struct NamedCode {
    UA_StatusCode code;
    char const* name;
};

// Our own table: the installed stack's names stop at an older edition of the standard.
constexpr NamedCode kNamedCodes[] = {
#define XQ_STATUS_CODE(name, value) {value, #name},
#include "xq/types/detail/status_code_list.inc"
#undef XQ_STATUS_CODE
};

char const* orEmpty(char const* text) { return text ? text : ""; }

}  // namespace

char const* StatusCode::name() const noexcept {
    // First entry in table order whose condition matches; info bits never change the name.
    for (auto const& entry : kNamedCodes) {
        // Only the upper 16 bits are compared, so 0x80010400 gets the same name as 0x80010000.
        if ((entry.code >> 16) == (code_ >> 16)) return entry.name;
    }
    return "Unknown StatusCode";
}

void StatusCode::check(StatusCode const& expected, char const* message) const {
    // Compares all 32 bits, so a difference in the info bits alone throws too.
    if (code_ != expected.code_) throw StatusCodeException(*this, orEmpty(message));
}

void throwOnBad(UA_StatusCode code, char const* message) {
    if (StatusCode(code).isBad()) throw StatusCodeException(code, orEmpty(message));
}

char const* StatusCodeException::what() const noexcept {
    // The text is built on the first call and kept in what_, which also keeps the returned pointer
    // valid after this function returns.
    if (!what_.empty()) return what_.c_str();
    std::string const& operation = error_.operation();
    std::string const& target = error_.target();
    std::string const& message = error_.message();
    std::string text;
    if (!operation.empty()) {
        // With operation "Read", target "x" and message "failed" the text becomes "Read [x]:
        // failed: " plus the code's name; empty parts are left out with their separators.
        text = operation;
        if (!target.empty()) text += " [" + target + "]";
    } else {
        text = target;
    }
    if (!message.empty()) text = text.empty() ? message : text + ": " + message;
    if (text.empty()) text = "xq::StatusCodeException";
    text += ": ";
    text += error_.code().name();
    what_ = std::move(text);
    return what_.c_str();
}

}  // namespace xq
