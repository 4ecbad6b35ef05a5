#!/usr/bin/env python3
"""Generates the SDK's structure classes from the installed stack's type definitions.

Every class is the stack's structure of the same name, member for member: scalars become the
native type of their width, built-in types the SDK's owning wrappers, `size_t xSize; T *x;`
pairs an `xq::array<T>`, a lone pointer an `xq::optional<T>`, enumerations either the SDK's
enumeration type or the stack's own C enumeration. Copy, move and destruction are the implicit
member-wise ones, which is exactly the ownership rule of the wrappers.

Usage:
  gen_structures.py TYPES_HEADER OUTPUT_DIR          write the files
  gen_structures.py TYPES_HEADER OUTPUT_DIR --list   print the paths that would be written
"""
import re
import sys
from pathlib import Path

# The structures the SDK offers. Their embedded members and array elements are added on top,
# so that every class is complete. Add a name here to offer another stack structure.
ROOTS = """
AddNodesRequest AddNodesResponse AddReferencesRequest AddReferencesResponse ApplicationDescription
Argument BrowseDescription BrowseNextRequest BrowseNextResponse BrowsePath BrowsePathResult
BrowsePathTarget BrowseRequest BrowseResponse BrowseResult BuildInfo CallMethodRequest CallRequest
CallResponse ContentFilter DataTypeAttributes DeleteEventDetails DeleteMonitoredItemsRequest
DeleteNodesRequest DeleteNodesResponse DeleteRawModifiedDetails DeleteReferencesRequest
DeleteReferencesResponse ElementOperand EndpointDescription EnumDescription EventFieldList
EventFilter EventFilterResult FindServersOnNetworkRequest FindServersOnNetworkResponse
FindServersRequest FindServersResponse GetEndpointsRequest GetEndpointsResponse HistoryData
HistoryEvent HistoryModifiedData HistoryReadRequest HistoryReadResponse HistoryReadValueId
HistoryUpdateRequest HistoryUpdateResponse HistoryUpdateResult MethodAttributes
ModifyMonitoredItemsRequest ModifyMonitoredItemsResponse ModifySubscriptionRequest
MonitoringParameters ObjectAttributes ObjectTypeAttributes ReadAtTimeDetails ReadEventDetails
ReadProcessedDetails ReadRawModifiedDetails ReadRequest ReadResponse ReadValueId
ReferenceDescription ReferenceTypeAttributes RegisterNodesRequest RegisterNodesResponse
RegisterServer2Request RegisterServer2Response RegisterServerRequest RegisterServerResponse
RegisteredServer RelativePath RelativePathElement RequestHeader ResponseHeader RolePermissionType
SetMonitoringModeRequest SetMonitoringModeResponse SetPublishingModeRequest
SetPublishingModeResponse SetTriggeringRequest SimpleAttributeOperand SimpleTypeDescription
StructureDefinition StructureDescription TranslateBrowsePathsToNodeIdsRequest
TranslateBrowsePathsToNodeIdsResponse TrustListDataType UnregisterNodesRequest
UnregisterNodesResponse UpdateDataDetails UserTokenPolicy VariableAttributes
VariableTypeAttributes ViewAttributes WriteRequest WriteResponse WriteValue
KeyValuePair DeleteMonitoredItemsResponse SetTriggeringResponse ModifySubscriptionResponse
MonitoredItemCreateResult AttributeOperand LiteralOperand
""".split()

# Built-in types of the stack and the SDK type that stands for each. Scalars map to native types;
# the rest to the owning wrappers and the header that declares them.
BUILTINS = {
    "Boolean": ("bool", None), "SByte": ("std::int8_t", None), "Byte": ("std::uint8_t", None),
    "Int16": ("std::int16_t", None), "UInt16": ("std::uint16_t", None),
    "Int32": ("std::int32_t", None), "UInt32": ("std::uint32_t", None),
    "Int64": ("std::int64_t", None), "UInt64": ("std::uint64_t", None),
    "Float": ("float", None), "Double": ("double", None),
    "String": ("String", "string.hpp"), "ByteString": ("ByteString", "byte_string.hpp"),
    "XmlElement": ("XmlElement", "xml_element.hpp"), "Guid": ("Guid", "guid.hpp"),
    "NodeId": ("NodeId", "node_id.hpp"), "ExpandedNodeId": ("ExpandedNodeId", "expanded_node_id.hpp"),
    "QualifiedName": ("QualifiedName", "qualified_name.hpp"),
    "LocalizedText": ("LocalizedText", "localized_text.hpp"), "DateTime": ("DateTime", "date_time.hpp"),
    "StatusCode": ("StatusCode", "status_code.hpp"), "Variant": ("Variant", "variant.hpp"),
    "ExtensionObject": ("ExtensionObject", "extension_object.hpp"),
    "DataValue": ("DataValue", "data_value.hpp"), "DiagnosticInfo": ("DiagnosticInfo", "diagnostic_info.hpp"),
}
# Value-like built-ins that own nothing: they need a zero initializer in a default member.
ZERO_INIT = {"bool", "std::int8_t", "std::uint8_t", "std::int16_t", "std::uint16_t", "std::int32_t",
             "std::uint32_t", "std::int64_t", "std::uint64_t", "float", "double"}

# Enumerations the SDK has its own type for (hand-written headers); other enumerations keep the
# stack's C type, which has the same 32-bit layout.
SDK_ENUMS = {"NodeClass", "TimestampsToReturn", "MonitoringMode", "MessageSecurityMode",
             "ApplicationType", "UserTokenType", "PubSubState"}

NODE_ATTRIBUTES = {"ObjectAttributes", "VariableAttributes", "MethodAttributes", "ObjectTypeAttributes",
                   "VariableTypeAttributes", "ReferenceTypeAttributes", "DataTypeAttributes",
                   "ViewAttributes"}

# Operations declared on a generated class and defined by hand in src/types.
EXTRA_MEMBERS = {
    "TrustListDataType": [
        "/// Appends copies of the entries of each list that `other` selects and that this list",
        "/// does not hold yet, and marks those lists as present. Throws StatusCodeException",
        "/// \"TrustListDataType::add failed\" when memory runs out; the object is then unchanged.",
        "void add(TrustListDataType const& other);",
        "/// Removes from each list the entries that the corresponding list of `other` holds.",
        "void remove(TrustListDataType const& other);",
        "/// The byte size of all entries of the four lists (saturates at the 32-bit maximum).",
        "std::uint32_t sizeInBytes() const;",
    ],
}


def snake(name):
    s = re.sub(r"([A-Z]+)([A-Z][a-z])", r"\1_\2", name)
    s = re.sub(r"([a-z0-9])([A-Z])", r"\1_\2", s)
    return s.lower()


def parse(header_text):
    structs, aliases, enums, indices = {}, {}, set(), {}
    for m in re.finditer(r"typedef struct \{(.*?)\} UA_(\w+);", header_text, re.S):
        members = []
        for line in m.group(1).strip().splitlines():
            line = line.strip()
            mm = re.fullmatch(r"(?:const\s+)?(UA_\w+|size_t)\s+(\*?)(\w+);", line)
            if not mm:
                raise SystemExit(f"gen_structures: unsupported member in {m.group(2)}: {line}")
            members.append((mm.group(1), mm.group(2) == "*", mm.group(3)))
        structs[m.group(2)] = members
    for m in re.finditer(r"typedef UA_(\w+) UA_(\w+);", header_text):
        aliases[m.group(2)] = m.group(1)
    for m in re.finditer(r"typedef enum \{.*?\} UA_(\w+);", header_text, re.S):
        enums.add(m.group(1))
    for m in re.finditer(r"#define UA_TYPES_(\w+) (\d+)", header_text):
        indices[m.group(1)] = int(m.group(2))
    return structs, aliases, enums, indices


class Model:
    def __init__(self, header_text):
        self.structs, self.aliases, self.enums, self.indices = parse(header_text)

    def resolve(self, name):
        while name in self.aliases:
            name = self.aliases[name]
        return name

    def cpp_type(self, ua):
        """(C++ type, header to include or None, kind) of a stack member type."""
        name = self.resolve(ua[3:])
        if name in BUILTINS:
            cpp, hdr = BUILTINS[name]
            return cpp, hdr, "builtin"
        if name in self.enums:
            if name in SDK_ENUMS:
                return name, snake(name) + ".hpp", "enum"
            return "UA_" + name, None, "enum"
        if name in self.structs:
            return name, snake(name) + ".hpp", "struct"
        raise SystemExit(f"gen_structures: unknown member type {ua}")

    def layout(self, name):
        """Members as (kind, C++ type, member name, header, stack member names)."""
        out, members, i = [], self.structs[name], 0
        while i < len(members):
            ua, ptr, mname = members[i]
            if ua == "size_t":
                nxt = members[i + 1] if i + 1 < len(members) else None
                if not nxt or not nxt[1] or nxt[2] + "Size" != mname:
                    raise SystemExit(f"gen_structures: size without array in {name}.{mname}")
                cpp, hdr, _ = self.cpp_type(nxt[0])
                out.append(("array", cpp, nxt[2], hdr, (mname, nxt[2])))
                i += 2
                continue
            cpp, hdr, kind = self.cpp_type(ua)
            if ptr:
                out.append(("optional", cpp, mname, hdr, (mname,)))
            else:
                out.append((kind, cpp, mname, hdr, (mname,)))
            i += 1
        return out

    def closure(self):
        todo, seen = list(ROOTS), []
        while todo:
            name = todo.pop(0)
            if name in seen:
                continue
            if name not in self.structs:
                raise SystemExit(f"gen_structures: {name} is no structure of the installed stack")
            seen.append(name)
            for kind, cpp, _, _, _ in self.layout(name):
                if cpp in self.structs and cpp not in seen:
                    todo.append(cpp)
        return sorted(seen)


def type_index(model, name):
    key = name.upper()
    if key not in model.indices:
        raise SystemExit(f"gen_structures: no UA_TYPES index for {name}")
    return "UA_TYPES_" + key


def header_for(model, name):
    lines = [
        "// Generated by xq-cpp/tools/gen_structures.py from the installed stack's type definitions.",
        "// Do not edit: change the generator instead.",
        "#pragma once",
        "",
        "#include <cstdint>",
        "",
        "#include <open62541/types.h>",
        "#include <open62541/types_generated.h>",
        "#include <xq/types/ua_type_info.hpp>",
    ]
    members = model.layout(name)
    includes = set()
    for kind, cpp, _, hdr, _ in members:
        if kind == "array":
            includes.add("array.hpp")
        if kind == "optional":
            includes.add("optional.hpp")
        if hdr:
            includes.add(hdr)
    if uses_stack_enum_array(members):
        includes.add("stack_enums.hpp")
    lines += [f"#include <xq/types/{h}>" for h in sorted(includes)]
    lines += [
        "",
        "namespace xq {",
        "",
        f"struct {name};",
        "",
        "template <>",
        f"struct UATypeInfo<{name}> {{",
        f"    static constexpr UA_DataType const* const uaType = &UA_TYPES[{type_index(model, name)}];",
        "};",
        "",
        f"/// The stack's {name}, member for member: a pointer to it is a pointer to UA_{name}.",
        "/// Copying deep-copies, moving takes the owned members (scalars keep their values).",
        f"struct {name} {{",
    ]
    for kind, cpp, mname, _, _ in members:
        if kind == "array":
            lines.append(f"    array<{cpp}> {mname};")
        elif kind == "optional":
            lines.append(f"    optional<{cpp}> {mname};")
        elif kind == "enum" or cpp in ZERO_INIT:
            lines.append(f"    {cpp} {mname}{{}};")
        else:
            lines.append(f"    {cpp} {mname};")
    if name in NODE_ATTRIBUTES:
        lines += ["", f"    /// The stack's UA_{name}_default, viewed as this class.",
                  f"    static {name} const* const defaultAttributes;"]
    if name in EXTRA_MEMBERS:
        lines.append("")
        lines += ["    " + l for l in EXTRA_MEMBERS[name]]
    lines += ["};", "", "} // namespace xq", ""]
    return "\n".join(lines)


def uses_stack_enum_array(members):
    return any(k == "array" and cpp.startswith("UA_") for k, cpp, _, _, _ in members)


def stack_enums_header(model):
    lines = [
        "// Generated by xq-cpp/tools/gen_structures.py: the stack's own enumerations as element",
        "// types of xq::array. Do not edit.",
        "#pragma once",
        "",
        "#include <open62541/types.h>",
        "#include <open62541/types_generated.h>",
        "#include <xq/types/ua_type_info.hpp>",
        "",
        "namespace xq {",
    ]
    for e in sorted(model.enums - SDK_ENUMS):
        lines += ["", "template <>", f"struct UATypeInfo<UA_{e}> {{",
                  f"    static constexpr UA_DataType const* const uaType = &UA_TYPES[{type_index(model, e)}];",
                  "};"]
    lines += ["", "} // namespace xq", ""]
    return "\n".join(lines)


def umbrella(names):
    lines = [
        "// Generated by xq-cpp/tools/gen_structures.py. Do not edit.",
        "// Every structure class of the SDK, and XQ_STRUCTURE_TYPES(X), which applies X to each name.",
        "#pragma once",
        "",
    ]
    lines += [f"#include <xq/types/{snake(n)}.hpp>" for n in names]
    lines += ["", "#define XQ_STRUCTURE_TYPES(X) \\"]
    lines += [f"    X({n}) \\" for n in names]
    lines += ["", ""]
    return "\n".join(lines)


def layout_source(model, names):
    lines = [
        "// Generated by xq-cpp/tools/gen_structures.py. Do not edit.",
        "// Proves at compile time that every structure class has the stack's size and offsets,",
        "// and binds the default node attributes.",
        "#include <cstddef>",
        "",
        "#include <open62541/util.h>",
        "#include <xq/types/structures.hpp>",
        "",
        "namespace xq {",
        "",
    ]
    for n in names:
        lines.append(f"static_assert(sizeof({n}) == sizeof(UA_{n}) && alignof({n}) == alignof(UA_{n}));")
        for kind, cpp, mname, _, stack in model.layout(n):
            lines.append(f"static_assert(offsetof({n}, {mname}) == offsetof(UA_{n}, {stack[0]}));")
            if kind == "array":
                lines.append(f"static_assert(offsetof({n}, {mname}) + offsetof(array<{cpp}>, data) == "
                             f"offsetof(UA_{n}, {stack[1]}));")
        if n in NODE_ATTRIBUTES:
            lines.append(f"{n} const* const {n}::defaultAttributes = "
                         f"reinterpret_cast<{n} const*>(&UA_{n}_default);")
        lines.append("")
    lines += ["} // namespace xq", ""]
    return "\n".join(lines)


def outputs(out_dir, names):
    inc = Path(out_dir) / "include" / "xq" / "types"
    files = {inc / f"{snake(n)}.hpp": n for n in names}
    return inc, files


def write_if_changed(path, text):
    path.parent.mkdir(parents=True, exist_ok=True)
    if path.exists() and path.read_text() == text:
        return
    path.write_text(text)


def main(argv):
    if len(argv) < 3:
        raise SystemExit(__doc__)
    model = Model(Path(argv[1]).read_text())
    names = model.closure()
    inc, files = outputs(argv[2], names)
    extra = [inc / "structures.hpp", inc / "stack_enums.hpp", Path(argv[2]) / "structure_layout.cpp"]
    if len(argv) > 3 and argv[3] == "--list":
        print(";".join(str(p) for p in list(files) + extra))
        return
    for path, n in files.items():
        write_if_changed(path, header_for(model, n))
    write_if_changed(extra[0], umbrella(names))
    write_if_changed(extra[1], stack_enums_header(model))
    write_if_changed(extra[2], layout_source(model, names))


if __name__ == "__main__":
    main(sys.argv)
