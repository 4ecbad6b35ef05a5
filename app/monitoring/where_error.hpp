// WhereError: why a WHERE condition cannot be parsed, checked, compiled, printed or projected.
// what() is a fixed sentence shown to the user as it stands ("Duplicate block identity");
// `detail` names the visual block that caused it, or is empty when there is none (query text,
// or a limit of the whole filter).
#pragma once

#include <stdexcept>
#include <string>

namespace xq::torvan::eventfilter {

class WhereError : public std::runtime_error {
public:
    WhereError(std::string const& message, std::string detail)
        : std::runtime_error(message), detail(std::move(detail)) {}

    // Filled in on the way out of a filter check when the failing element is known.
    std::string detail;
};

}  // namespace xq::torvan::eventfilter
