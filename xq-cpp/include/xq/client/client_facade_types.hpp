#pragma once
// Declarations of the facade types that xq::Client's facade members name (client.hpp);
// the full definitions are in the facade headers. Included by client.hpp before the class.

#include <cstdint>

namespace xq {

class BrowseCursor;
class ClientBrowseOperation;
struct BrowseOptions;
struct BrowseQuery;
struct BrowsePage;
struct CallResult;
enum class AttributeWriteMask : std::uint32_t;
enum class AccessLevelMask : std::uint8_t;
enum class ValueRank : std::int32_t;

}  // namespace xq
