/*
 * Turns definitions found in a server's address space into open62541 data types usable for
 * decoding. loadingOrder flattens the needed types into one list, and buildDataTypes wraps each
 * entry in a description, hands it to the type builder and keeps the results in one fixed block of
 * memory. Both look definitions up in modelTypes by position, so that vector must keep its order
 * between the two calls. A type that cannot be built costs a warning, not the whole array.
 */
#include "model-export/data_type_preparation.hpp"

#include <cstdlib>
#include <cstring>
#include <new>

#include "datatype/data_type_extras.hpp"
#include "datatype/runtime_data_type_builder.hpp"
#include "model-export/crawler.hpp"
#include "model-export/stack_views.hpp"

namespace xq::torvan::model_export::detail {

// Moves a candidate into the list the first time a structure's field names it. With structures S1
// (fields A, B) and S2 (fields B, C) and candidates A to D, the list becomes A, B, C, S1, S2, and
// D is dropped. Each structure's definition must hold a StructureDefinition, since its fields are
// read directly.
std::vector<LoadableType> loadingOrder(std::vector<LoadableType> structures,
                                       std::unordered_map<ModelNodeId, LoadableType> candidates,
                                       std::vector<ModelType> const& modelTypes,
                                       std::function<bool(UA_NodeId const&, ModelNodeId&)> const& identityOf) {
    std::vector<LoadableType> list;
    for (auto const& s : structures) {
        auto const* sd =
            scalarOf<UA_StructureDefinition>(rawVariant(modelTypes[s.type].definition), UA_TYPES_STRUCTUREDEFINITION);
        for (std::size_t f = 0; f < sd->fieldsSize; ++f) {
            ModelNodeId field;
            if (!identityOf(sd->fields[f].dataType, field)) continue;
            auto const it = candidates.find(field);
            if (it == candidates.end()) continue;
            list.push_back(std::move(it->second));
            // Once erased, a candidate is not found again by a later field of the same type, so it
            // is listed once.
            candidates.erase(it);
        }
    }
    // Structures keep their given order even if one uses a later one; the rounds in buildDataTypes
    // resolve that.
    for (auto& s : structures) list.push_back(std::move(s));
    return list;
}

std::shared_ptr<UA_DataTypeArray> buildDataTypes(std::vector<LoadableType> const& list,
                                                 std::vector<ModelType> const& modelTypes,
                                                 UA_DataTypeArray const* known, std::vector<std::string>& warnings) {
    auto* record = static_cast<UA_DataTypeArray*>(std::calloc(1, sizeof(UA_DataTypeArray)));
    auto* types = static_cast<UA_DataType*>(std::calloc(list.size(), sizeof(UA_DataType)));
    if (record == nullptr || types == nullptr) {
        std::free(record);
        std::free(types);
        throw std::bad_alloc();
    }
    *const_cast<UA_DataType const**>(&record->types) = types;
    std::shared_ptr<UA_DataTypeArray> owner = datatype::adoptDataTypeArray(record);
    // Both the number of finished types and the index of the next free slot: a failed attempt
    // leaves it alone, and the next entry reuses the slot.
    std::size_t built = 0;
    auto const setBuilt = [&](std::size_t n) { *const_cast<std::size_t*>(&record->typesSize) = n; };
    std::vector<UA_StatusCode> status(list.size(), UA_STATUSCODE_BADNOTFOUND);
    // A round that builds nothing ends the loop. For the list Outer, Inner, where Outer has an
    // Inner field, round one fails Outer and builds Inner into slot 0, round two builds Outer into
    // slot 1, and round three finds nothing to do.
    for (bool progress = true; progress;) {
        progress = false;
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (status[i] == UA_STATUSCODE_GOOD) continue;
            LoadableType const& entry = list[i];
            ModelType const& type = modelTypes[entry.type];
            UA_DataType& slot = types[built];
            std::memset(static_cast<void*>(&slot), 0, sizeof slot);
            UA_QualifiedName name = UA_QUALIFIEDNAME(0, const_cast<char*>(type.browseName.c_str()));
            UA_ExtensionObject description;
            UA_ExtensionObject_init(&description);
            // The content is only borrowed: it points to the locals here, which in turn refer to
            // strings and ids held by the model and the entry.
            description.encoding = UA_EXTENSIONOBJECT_DECODED_NODELETE;
            UA_StructureDescription structure;
            UA_EnumDescription enumeration;
            UA_SimpleTypeDescription simple;
            UA_StructureDefinition definitionCopy;
            UA_StructureDefinition_init(&definitionCopy);
            UA_Variant const& def = rawVariant(type.definition);
            if (entry.kind == LoadableKind::Structure) {
                UA_StructureDescription_init(&structure);
                structure.dataTypeId = rawId(entry.dataTypeId);
                structure.name = name;
                // A deep copy, because a missing default encoding id is filled in below and the
                // model's own definition must not change.
                if (UA_StructureDefinition_copy(static_cast<UA_StructureDefinition const*>(def.data),
                                                &definitionCopy) != UA_STATUSCODE_GOOD)
                    throw std::bad_alloc();
                if (UA_NodeId_isNull(&definitionCopy.defaultEncodingId))
                    UA_NodeId_copy(&rawId(entry.binaryEncodingId), &definitionCopy.defaultEncodingId);
                structure.structureDefinition = definitionCopy;
                description.content.decoded.type = &UA_TYPES[UA_TYPES_STRUCTUREDESCRIPTION];
                description.content.decoded.data = &structure;
            } else if (entry.kind == LoadableKind::Enumeration) {
                UA_EnumDescription_init(&enumeration);
                enumeration.dataTypeId = rawId(entry.dataTypeId);
                enumeration.name = name;
                // A shallow copy: the model still owns the fields, so this one must not be
                // cleared.
                enumeration.enumDefinition = *static_cast<UA_EnumDefinition const*>(def.data);
                enumeration.builtInType = 6;
                description.content.decoded.type = &UA_TYPES[UA_TYPES_ENUMDESCRIPTION];
                description.content.decoded.data = &enumeration;
            } else {
                UA_SimpleTypeDescription_init(&simple);
                simple.dataTypeId = rawId(entry.dataTypeId);
                simple.name = name;
                // open62541 counts type kinds from 0 and OPC UA numbers its built-in types from 1,
                // so Double, kind 10, becomes id 11.
                simple.baseDataType = UA_NODEID_NUMERIC(0, entry.builtInBase->typeKind + 1u);
                simple.builtInType = static_cast<UA_Byte>(entry.builtInBase->typeKind + 1);
                description.content.decoded.type = &UA_TYPES[UA_TYPES_SIMPLETYPEDESCRIPTION];
                description.content.decoded.data = &simple;
            }
            // Made anew for each attempt so that the builder sees the types finished so far as
            // well as the known ones.
            UA_DataTypeArray const chain{known, built, types, false};
            UA_StatusCode result = datatype::buildDataType(slot, description, &chain);
            // Frees the structure's copy; for the other kinds it is still in its initial state and
            // this does nothing.
            UA_StructureDefinition_clear(&definitionCopy);
            if (result == UA_STATUSCODE_GOOD && entry.kind == LoadableKind::Structure) {
                try {
                    datatype::recordRuntimeTypeExtras(&slot, {}, entry.xmlEncodingId);
                } catch (std::bad_alloc const&) {
                    // Without its extras the type counts as failed, so its contents are released
                    // before the slot is used again.
                    datatype::clearDataType(slot);
                    result = UA_STATUSCODE_BADOUTOFMEMORY;
                }
            }
            // A later attempt overwrites the status, so the warning below reports the latest one.
            status[i] = result;
            if (result == UA_STATUSCODE_GOOD) {
                setBuilt(++built);
                progress = true;
            }
        }
    }
    for (std::size_t i = 0; i < list.size(); ++i)
        if (status[i] != UA_STATUSCODE_GOOD)
            warnings.push_back("DataType " + modelTypes[list[i].type].id.toString() +
                               " cannot be loaded to decode values: " + describeStatus(xq::StatusCode(status[i])));
    return owner;
}
}  // namespace xq::torvan::model_export::detail
