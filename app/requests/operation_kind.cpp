#include "requests/operation_kind.hpp"

#include <array>
#include <stdexcept>

namespace xq::torvan {
namespace {

constexpr std::array<char const*, operationKindCount> operationNames{
#define XQ_OPERATION(kind, Name, Record, Route, Decoding, handler) #Name,
#include "requests/operations.def"
};

// The rows stand in kind order without a gap, so a name's position is its kind.
constexpr bool rowsInKindOrder() {
    std::uint32_t position = 0;
    bool ordered = true;
#define XQ_OPERATION(kind, Name, Record, Route, Decoding, handler)                                                     \
    ordered = ordered && static_cast<std::uint32_t>(OperationKind::Name) == position++;
#include "requests/operations.def"
    return ordered && position == operationKindCount;
}
static_assert(rowsInKindOrder());

}  // namespace

char const* operationName(OperationKind kind) {
    auto const index = static_cast<std::uint32_t>(kind);
    if (index >= operationKindCount) throw std::invalid_argument("Invalid operation kind");
    return operationNames[index];
}

OperationKind operationKind(std::string const& name) {
    // 47 short names, once per request: a linear scan beats building a map.
    for (std::uint32_t index = 0; index < operationKindCount; ++index) {
        if (name == operationNames[index]) return static_cast<OperationKind>(index);
    }
    throw std::invalid_argument("Unsupported operation " + name);
}

}  // namespace xq::torvan
