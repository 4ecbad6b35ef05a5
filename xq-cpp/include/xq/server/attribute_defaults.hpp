#pragma once
// Completion of attribute records before a node is added: every attribute the caller left
// unset gets a default, and the mask of specified attributes is brought in line with what is
// filled. Callers may therefore start from a default-constructed record and set only what they
// care about:
//
//   xq::VariableAttributes given;
//   given.value = xq::Variant{2.5};
//   auto full = xq::server_detail::completeVariableAttributes(given, {1, "Pressure"});
//   // full: display name "Pressure", data type Double, value rank -1, access level 0x61
//
// An attribute counts as given when its mask bit is set or its field differs from the empty
// value (non-empty text, non-zero number, true flag, non-null NodeId). Pure functions: no
// server, no locks; the caller's record is never changed. Copy failures throw std::bad_alloc.

#include "xq/server/server.hpp"

#include <cstdint>

namespace xq::server_detail {

[[nodiscard]] bool hasText(LocalizedText const& text) noexcept;
[[nodiscard]] bool hasSpecifiedAttribute(std::uint32_t mask, std::uint32_t bit) noexcept;
[[nodiscard]] LocalizedText inferredDisplayName(QualifiedName const& browseName);

[[nodiscard]] VariableAttributes completeVariableAttributes(VariableAttributes const& given,
                                                            QualifiedName const& browseName);
[[nodiscard]] VariableTypeAttributes completeVariableTypeAttributes(VariableTypeAttributes const& given,
                                                                    QualifiedName const& browseName);
[[nodiscard]] ObjectAttributes completeObjectAttributes(ObjectAttributes const& given, QualifiedName const& browseName);
[[nodiscard]] ObjectTypeAttributes completeObjectTypeAttributes(ObjectTypeAttributes const& given,
                                                                QualifiedName const& browseName);
[[nodiscard]] ViewAttributes completeViewAttributes(ViewAttributes const& given, QualifiedName const& browseName);
[[nodiscard]] ReferenceTypeAttributes completeReferenceTypeAttributes(ReferenceTypeAttributes const& given,
                                                                      QualifiedName const& browseName);
[[nodiscard]] DataTypeAttributes completeDataTypeAttributes(DataTypeAttributes const& given,
                                                            QualifiedName const& browseName);
// A method with a callback is executable (and user-executable) unless the caller said otherwise.
[[nodiscard]] MethodAttributes completeMethodAttributes(MethodAttributes const& given, QualifiedName const& browseName,
                                                        Server::MethodCallback const& callback);

}  // namespace xq::server_detail
