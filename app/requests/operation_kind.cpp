#include "requests/operation_kind.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>
#include <string_view>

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

// The names ordered by length, then by their bytes, each with its kind: a lookup compares the
// bytes of the few names of its own length only, where a scan compared about half of all the
// names with every request.
struct NamedKind {
    std::string_view name;
    std::uint32_t kind;
};

constexpr bool shorterOrBefore(std::string_view a, std::string_view b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
}

constexpr auto namesByLength = [] {
    std::array<NamedKind, operationKindCount> sorted{};
    for (std::uint32_t kind = 0; kind < operationKindCount; ++kind) sorted[kind] = {operationNames[kind], kind};
    std::sort(sorted.begin(), sorted.end(),
              [](NamedKind const& a, NamedKind const& b) { return shorterOrBefore(a.name, b.name); });
    return sorted;
}();

constexpr bool namesDistinct() {
    for (std::size_t i = 1; i < namesByLength.size(); ++i)
        if (namesByLength[i - 1].name == namesByLength[i].name) return false;
    return true;
}
static_assert(namesDistinct(), "two rows of operations.def have the same name");

// Where the names of each length begin in namesByLength; the end is the next length's
// beginning.
constexpr std::size_t kLongestName = [] {
    std::size_t longest = 0;
    for (NamedKind const& row : namesByLength) longest = std::max(longest, row.name.size());
    return longest;
}();

constexpr auto firstOfLength = [] {
    std::array<std::uint8_t, kLongestName + 2> first{};
    std::size_t row = 0;
    for (std::size_t length = 0; length < first.size(); ++length) {
        while (row < namesByLength.size() && namesByLength[row].name.size() < length) ++row;
        first[length] = static_cast<std::uint8_t>(row);
    }
    return first;
}();
static_assert(operationKindCount < 256);

}  // namespace

char const* operationName(OperationKind kind) {
    auto const index = static_cast<std::uint32_t>(kind);
    if (index >= operationKindCount) throw std::invalid_argument("Invalid operation kind");
    return operationNames[index];
}

std::optional<OperationKind> findOperationKind(std::string_view name) noexcept {
    if (name.size() > kLongestName) return std::nullopt;
    for (std::size_t row = firstOfLength[name.size()]; row < firstOfLength[name.size() + 1]; ++row)
        if (std::memcmp(namesByLength[row].name.data(), name.data(), name.size()) == 0)
            return static_cast<OperationKind>(namesByLength[row].kind);
    return std::nullopt;
}

OperationKind operationKind(std::string const& name) {
    if (std::optional<OperationKind> const kind = findOperationKind(name)) return *kind;
    throw std::invalid_argument("Unsupported operation " + name);
}

}  // namespace xq::torvan
