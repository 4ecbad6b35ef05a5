#include "services/value_service.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <stdexcept>
#include <utility>
#include <variant>

#include <xq/client/attribute_accessors.hpp>
#include <xq/client/attribute_service.hpp>
#include <xq/types/byte_string.hpp>
#include <xq/types/date_time.hpp>
#include <xq/types/native_view.hpp>
#include <xq/types/status_code_exception.hpp>

#include "datatype/base64.hpp"
#include "datatype/data_type_schema.hpp"
#include "datatype/display_text.hpp"
#include "datatype/integer_semantics.hpp"
#include "datatype/json_writer.hpp"
#include "datatype/schema_metadata.hpp"
#include "datatype/value_json.hpp"
#include "datatype/value_normalizer.hpp"
#include "datatype/value_preview.hpp"
#include "datatype/value_text_encoding.hpp"
#include "services/service_support.hpp"
#include "services/typed_value_result.hpp"
#include "support/caught.hpp"
#include "support/thread_turn.hpp"

namespace xq::torvan {

using namespace services;
using namespace json::literals;

namespace {

constexpr std::uint32_t kMaxHistoryValues = 10000;
constexpr std::size_t kMaxHistoryPageBytes = 8u * 1024u * 1024u;
// A page of 10,000 values is a megabyte of text, which the page would read in one long task:
// it takes the values in parts of about this many bytes, each a short task of its own.
constexpr std::size_t kHistoryPartBytes = 128u * 1024u;
// NoSubDataTypes of AccessLevelEx.
constexpr std::uint32_t kNoSubDataTypesBit = 0x800;

bool statusGoodOrAbsent(xq::DataValue const& value) { return !value.hasStatus || value.status == 0; }
// Good in the severity bits, whatever the sub-code (GoodMoreData, GoodNoData, ...).
bool isGood(std::uint32_t status) { return (status & 0xC0000000u) == 0; }

// BaseDataType, Number, Integer, UInteger and Enumeration: a value of one of them is built
// from a concrete type the editor picks.
bool isAbstractValueType(std::string const& text) {
    try {
        xq::NodeId const id(text);
        if (id.namespaceIndex != 0 || id.idType() != UA_NODEIDTYPE_NUMERIC) return false;
        std::uint32_t const number = id.numericId();
        return number == UA_NS0ID_BASEDATATYPE || (number >= UA_NS0ID_NUMBER && number <= UA_NS0ID_ENUMERATION);
    } catch (...) {
        return false;  // text that is no NodeId names no abstract type, only a concrete or unknown one
    }
}

// False when the value holds an ExtensionObject the client could not decode: its type was not
// known to the client when the reply came.
bool decodedCompletely(xq::DataValue const& value) {
    if (!value.hasValue || value.value.type() != &UA_TYPES[UA_TYPES_EXTENSIONOBJECT]) return true;
    auto const* objects = static_cast<UA_ExtensionObject const*>(value.value.data());
    std::size_t const count = value.value.isScalar() ? 1 : value.value.arrayLength();
    for (std::size_t i = 0; i < count; ++i)
        if (objects[i].encoding != UA_EXTENSIONOBJECT_DECODED &&
            objects[i].encoding != UA_EXTENSIONOBJECT_DECODED_NODELETE)
            return false;
    return true;
}

UA_DataTypeArray const* customTypesOf(ConnectionServices const& connection) {
    if (connection.client == nullptr || *connection.client == nullptr) return nullptr;
    return (*connection.client)->config().rawCustomDataTypes();
}

bool standardType(UA_DataType const* type) { return type >= &UA_TYPES[0] && type < &UA_TYPES[UA_TYPES_COUNT]; }

// A value whose text is long to write (a large string or array, as the page's summary counts
// it) and that the codec writes from the stack's own tables alone: a standard type holding no
// structure, so no type of the connection's is read while the text is written elsewhere.
bool writtenApart(xq::DataValue const& value, UA_DataType const* declaredType) {
    if (!value.hasValue || !standardType(value.value.type())) return false;
    if (declaredType != nullptr && !standardType(declaredType)) return false;
    std::uint8_t const kind = value.value.type()->typeKind;
    if (kind > UA_DATATYPEKIND_LOCALIZEDTEXT && kind != UA_DATATYPEKIND_ENUM) return false;
    return datatype::valuePreview(value.value).has_value();
}

// What a plain Read answers as the text of a read attribute, also when it cannot be written.
std::string plainReadText(std::uint32_t attributeId, xq::DataValue const& value) {
    try {
        return support::readValueText(attributeId, value);
    } catch (...) {
        std::string reason;
        try {
            throw;
        } catch (xq::StatusCodeException const& e) {
            reason = support::statusText(e.code());
        } catch (std::exception const& e) {
            reason = e.what();
        } catch (...) {
            reason = support::statusText(UA_STATUSCODE_BADUNEXPECTEDERROR);
        }
        return "JSON encode failed: " + reason;
    }
}

// The plain Read's text of a Value read with its time stamps: a plain Read asks for none, so
// the text is made without them. The value is left as it came.
std::string plainValueTextWithoutTimes(xq::DataValue& value) {
    bool const source = value.hasSourceTimestamp, server = value.hasServerTimestamp;
    bool const sourcePicoseconds = value.hasSourcePicoseconds, serverPicoseconds = value.hasServerPicoseconds;
    value.hasSourceTimestamp = value.hasServerTimestamp = false;
    value.hasSourcePicoseconds = value.hasServerPicoseconds = false;
    std::string text = plainReadText(UA_ATTRIBUTEID_VALUE, value);
    value.hasSourceTimestamp = source;
    value.hasServerTimestamp = server;
    value.hasSourcePicoseconds = sourcePicoseconds;
    value.hasServerPicoseconds = serverPicoseconds;
    return text;
}

// The typed value record of a read attribute, written by the codec; throws what the codec
// throws. `runtimeType` finds the client's type of a data-type id; it is asked only for an
// attribute other than the Value. Touches nothing but its arguments.
std::optional<TypedValueResult> typedValueRecord(xq::DataValue const& value, std::uint32_t attributeId,
                                                 UA_DataType const* declaredType, std::string const& declaredText,
                                                 std::int32_t valueRank,
                                                 std::vector<std::uint32_t> const& arrayDimensions,
                                                 bool noSubDataTypes, bool preview,
                                                 datatype::SchemaMetadata const* metadata,
                                                 std::function<UA_DataType const*(std::string const&)> const& runtimeType) {
    bool const isValue = attributeId == UA_ATTRIBUTEID_VALUE;
    // Every return gives this one record, so that it is built where the caller keeps it and
    // never moved on the way out.
    std::optional<TypedValueResult> record;
    if (!isValue && value.hasStatus && isBad(value.status))
        throw OperationError(value.status, "The server could not read the attribute");
    UA_DataType const* declared = declaredType;
    std::string declaredId = declaredText;
    bool const fromValue = declaredId.empty();
    if (fromValue || !isValue) {
        if (!value.hasValue || value.value.type() == nullptr)
            throw OperationError(UA_STATUSCODE_BADNODATA, "The attribute holds no value");
    }
    if (fromValue) {
        declared = value.value.type();
        declaredId = datatype::nodeIdText(declared->typeId);
    }
    // A large value asked for as a preview is written as its first part: a view of the
    // read value with the cut copy in its place, so nothing of the reading is copied whole.
    std::optional<datatype::ValuePreview> cut;
    if (preview && value.hasValue) cut = datatype::valuePreview(value.value);
    UA_DataValue shown = xq::native(value);
    if (cut) shown.value = xq::native(cut->firstPart);
    xq::DataValue const& written = xq::wrapped(shown);
    // An abstract DataType (Number, Integer, UInteger, Enumeration) has no stack type of its
    // own: the value is written back as a concrete type, the one it holds or another the
    // editor offers, so the schemas are complete when the value's own type is described.
    // Only a declared type the client does not know can be one (the text is not parsed for
    // the others).
    bool const abstract = isValue && declared == nullptr && isAbstractValueType(declaredId);
    UA_DataType const* described = abstract && value.hasValue ? value.value.type() : declared;
    datatype::EncodedValue encoded =
        isValue ? datatype::encodeDataValue(written, described, metadata, datatype::kMaxTypedValueTextBytes, true)
                : datatype::encodeValue(written.value, described, metadata, datatype::kMaxTypedValueTextBytes);
    if (!isValue && fromValue && encoded.dataTypeId != declaredId) {
        declaredId = encoded.dataTypeId;
        if (UA_DataType const* runtime = runtimeType(declaredId)) declared = runtime;
    }
    record.emplace();
    record->valueJson = std::move(encoded.valueJson);
    record->valueJsonString = std::move(encoded.valueJsonString);
    record->dataTypeId = std::move(declaredId);
    record->runtimeDataTypeId = std::move(encoded.dataTypeId);
    record->schemasJson = std::move(encoded.schemasJson);
    record->sharedSchemasJson = encoded.sharedSchemasJson;
    record->schemasCompact = true;
    // A first part is never written back: the editor reads the whole value first.
    record->writable = (declared != nullptr || abstract) && !cut;
    record->schemaComplete = encoded.schemasComplete && record->writable;
    record->dataValueKind = isValue;
    record->valueRank = valueRank;
    record->arrayDimensions = arrayDimensions;
    record->noSubDataTypes = noSubDataTypes;
    if (cut) {
        record->previewSummary = std::move(cut->summary);
        record->previewLength = cut->length;
        record->previewShown = cut->shown;
    }
    if (auto const* semantic = datatype::attributeIntegerSemantic(attributeId))
        record->integerSemanticJson = datatype::encodeIntegerSemantic(*semantic);
    return record;
}

// On the record of a whole Value, what a preview read of the same reading answers, when the
// value is large enough to have one. A preview that cannot be written is left out: the whole
// value is then all there is.
void attachPreview(TypedValueResult& record, xq::DataValue const& value, UA_DataType const* declaredType,
                   std::string const& declaredText, std::int32_t valueRank,
                   std::vector<std::uint32_t> const& arrayDimensions, bool noSubDataTypes,
                   datatype::SchemaMetadata const* metadata) {
    if (!value.hasValue || !datatype::valuePreview(value.value)) return;
    try {
        std::optional<TypedValueResult> preview =
            typedValueRecord(value, UA_ATTRIBUTEID_VALUE, declaredType, declaredText, valueRank, arrayDimensions,
                             noSubDataTypes, true, metadata, {});
        if (preview && !preview->previewSummary.empty())
            record.previewResultText = typedValueResult(kGood, &*preview).resultText;
    } catch (...) {
        record.previewResultText.clear();
    }
}

// The answer of a typed read, written when it is handed over rather than now; it fails as
// writing it now would, its sentence in `log`. Holds nothing of the service. The record is
// built in place by `make`, so that it is never moved on its way to the answer.
class DeferredTypedValue final : public DeferredResult {
public:
    template <typename Make>
    DeferredTypedValue(Make const& make, std::shared_ptr<LogSink> log, std::string const& label)
        : record(make()), log_(std::move(log)), label_(label) {}

    OperationResult make() const override {
        try {
            return typedValueResult(kGood, &*record);
        } catch (...) {
            return typedValueResult(reportFailure(log_.get(), label_.c_str(), UA_STATUSCODE_BADUNEXPECTEDERROR),
                                    nullptr);
        }
    }

    std::optional<TypedValueResult> record;

private:
    std::shared_ptr<LogSink> log_;
    std::string label_;
};

// Whether every value of a page is of a standard built-in type that holds no structure, so
// that writing its text reads nothing but the value and the stack's own type table.
bool standardValuesOnly(xq::HistoryReadResult const& item) {
    auto const& history = *static_cast<UA_HistoryData const*>(xq::native(item.historyData).content.decoded.data);
    for (std::size_t i = 0; i < history.dataValuesSize; ++i) {
        UA_Variant const& value = history.dataValues[i].value;
        if (value.type == nullptr) continue;
        if (value.type < &UA_TYPES[0] || value.type >= &UA_TYPES[UA_TYPES_COUNT]) return false;
        auto const kind = value.type->typeKind;
        if (kind > UA_DATATYPEKIND_DIAGNOSTICINFO || kind == UA_DATATYPEKIND_EXTENSIONOBJECT ||
            kind == UA_DATATYPEKIND_VARIANT || kind == UA_DATATYPEKIND_DATAVALUE)
            return false;
    }
    return true;
}

// A page's result: at most `maxValues` values and 8 MiB of their JSON, "truncated" when cut or
// when the server holds more, and the continuation point in Base64, with where its "values" may
// be cut into parts. `hasData` tells that the result holds a decoded HistoryData.
OperationResult historyPageResult(xq::HistoryReadResult const& item, bool hasData, std::uint32_t maxValues) {
    std::vector<std::size_t> partStarts;
    std::string continuationPoint;
    bool truncated = false;
    if (item.continuationPoint.length > 0) {
        continuationPoint = item.continuationPoint.toBase64().toStdString();
        truncated = true;
    }
    json::Writer out;
    out.beginObject();
    out.key("values"_key);
    out.beginArray();
    if (hasData) {
        auto const& history = *static_cast<UA_HistoryData const*>(xq::native(item.historyData).content.decoded.data);
        std::size_t total = 0;
        std::size_t kept = 0;
        std::size_t partBytes = 0;
        for (std::size_t i = 0; i < history.dataValuesSize; ++i) {
            if (kept >= maxValues) {
                truncated = true;
                break;
            }
            std::string const text = datatype::encodeDataValueJson(xq::wrapped(history.dataValues[i]));
            total += text.size();
            if (total > kMaxHistoryPageBytes) {
                truncated = true;
                break;
            }
            // The writer puts a comma before every element but the first.
            if (kept == 0 || partBytes >= kHistoryPartBytes) {
                partStarts.push_back(out.size() + (kept == 0 ? 0 : 1));
                partBytes = 0;
            }
            out.raw(text);
            partBytes += text.size();
            ++kept;
        }
    }
    out.endArray();
    out.key("truncated"_key);
    out.boolean(truncated);
    out.key("continuationPoint"_key);
    out.string(continuationPoint);
    out.endObject();
    // Fewer values than two parts: nothing to cut.
    if (partStarts.size() < 2) partStarts.clear();
    OperationResult result{kGood, nullptr, out.take(), std::move(partStarts)};
    result.partArray = "values";
    return result;
}

}  // namespace

ValueService::ValueService(ConnectionServices const& connection, OperationRuntime& runtime,
                           datatype::SchemaMetadata& metadata, PostFunction post, std::shared_ptr<LogSink> logSink)
    : ConnectedService(connection, runtime, std::move(post), "Value", std::move(logSink)),
      metadata_(metadata),
      loader_(connection, metadata, post_) {}

ValueService::~ValueService() {
    retire();
    // An encode still running would post to a loop that may be gone next: wait for it (one
    // encode at most is left). Its token died with retire, so it answers nothing.
    if (encodeThread_.joinable()) encodeThread_.join();
}

void ValueService::inTurn(std::function<void()> work) { startInTurn(encodeThread_, std::move(work)); }

void ValueService::execute(std::uint64_t operationId, OperationRequest const& request) {
    XQ_CHECK_SEQUENCE(sequence_);
    switch (request.kind()) {
#define XQ_VALUE_OPERATION(kind, Name, Record, decoding, handler) XQ_OPERATION_CASE(Name, handler, operationId, request)
#include "requests/operations.def"
        default: return sendOperationResult(operationId, UA_STATUSCODE_BADSERVICEUNSUPPORTED);
    }
}

// --- Read ------------------------------------------------------------------------------------

void ValueService::onRead(std::uint64_t operationId, requests::Read const& request) {
    if (!request.nodeToRead.value || !request.nodeToRead.value->nodeId.value ||
        !request.nodeToRead.value->attributeId.value || *request.nodeToRead.value->attributeId.value > 0xFFFFFFFFu)
        return sendReadResult(operationId, UA_STATUSCODE_BADDECODINGERROR, nullptr);
    read(operationId, *request.nodeToRead.value->nodeId.value,
         static_cast<std::uint32_t>(*request.nodeToRead.value->attributeId.value));
}

void ValueService::read(std::uint64_t operationId, std::string const& nodeId, std::uint32_t attributeId) {
    if (!connectionReady(connection_)) return sendReadResult(operationId, UA_STATUSCODE_BADNOTCONNECTED, nullptr);
    CallbackToken const token = bindOperation(operationId);
    try {
        xq::ReadValueId item;
        item.nodeId = xq::NodeId(nodeId);
        item.attributeId = attributeId;
        connectedClient(connection_)
            .readAsync(item, xq::TimestampsToReturn::Neither)
            .then([this, token, operationId, attributeId](xq::Result<xq::DataValue, xq::Error> result) {
                if (!token.alive()) return;
                std::uint32_t status = kGood;
                std::shared_ptr<std::string> text;
                if (result.hasValue()) {
                    text = std::make_shared<std::string>(plainReadText(attributeId, result.value()));
                } else {
                    status = outcomeStatus(result);
                }
                post_([this, token, operationId, status, text] {
                    if (token.alive()) sendReadResult(operationId, status, text.get());
                });
            });
    } catch (...) {
        sendReadResult(operationId, failureStatus(UA_STATUSCODE_BADUNEXPECTEDERROR), nullptr);
    }
}

void ValueService::sendReadResult(std::uint64_t operationId, std::uint32_t status, std::string const* text) {
    nlohmann::ordered_json result = nlohmann::ordered_json::object();
    if (status == kGood && text != nullptr) result["valueText"] = *text;
    completeOperation(operationId, status, std::move(result));
}

// --- Copy of a whole value -------------------------------------------------------------------

namespace {

// The connection's types for an encode off the main thread, kept alive by the client's own list
// of them (a chain of arrays never changed once registered) even if the client goes meanwhile.
struct KeptTypes {
    UA_DataTypeArray const* types = nullptr;
    xq::Client::DataTypeArrays arrays;
};

// A Copy's outcome, handed from the encode thread to the main thread's turn: the answer, and
// whatever it holds of the page's window, is let go there.
template <class Post, class Token, class Answer>
void answerCopyInTurn(Post const& post, Token const& token, Answer answer, std::uint32_t status,
                      std::shared_ptr<std::string> bytes, char const* where) {
    try {
        post([token, answer = std::move(answer), status, bytes = std::move(bytes)] {
            if (token.alive()) (*answer)(status, std::move(*bytes));
        });
    } catch (...) {
        logCaught(where);
    }
}

KeptTypes keepConnectionTypes(ConnectionServices const& connection) {
    KeptTypes kept;
    try {
        if (connection.client != nullptr && *connection.client != nullptr) {
            xq::Client& client = **connection.client;
            kept.arrays = client.registerDataTypes(nullptr);
            kept.types = client.config().rawCustomDataTypes();
        }
    } catch (...) {
        // A client that is stopping has no types to give; the value is encoded with the standard ones.
        kept = KeptTypes{};
    }
    return kept;
}

}  // namespace

void ValueService::copyValue(CopyValueRequest const& request,
                             std::function<void(std::uint32_t status, std::string bytes)> done) {
    auto const answer = std::make_shared<std::function<void(std::uint32_t, std::string)>>(std::move(done));
    auto const fail = [this, answer](std::uint32_t status) {
        post_([answer, status] { (*answer)(status, std::string()); });
    };
    if (!request.valueToken.empty()) {
        std::shared_ptr<std::string const> held = heldClipboard().decoded(request.valueToken);
        if (!held) return fail(UA_STATUSCODE_BADNOTFOUND);
        return copyStandaloneValue(request, std::move(held), answer);
    }
    if (!request.valueJson.empty())
        return copyStandaloneValue(request, std::make_shared<std::string const>(request.valueJson), answer);
    if (!connectionReady(connection_)) return fail(UA_STATUSCODE_BADNOTCONNECTED);
    try {
        UA_DataType const* const dataType = datatype::dataTypeFromText(request.dataTypeId, customTypesOf(connection_));
        xq::ReadValueId item;
        item.nodeId = xq::NodeId(request.nodeId);
        item.attributeId = request.attributeId;
        if (!request.indexRange.empty()) item.indexRange = xq::String(request.indexRange);
        connectedClient(connection_)
            .readAsync(item, xq::TimestampsToReturn::Both)
            .then([this, token = serviceToken(), answer, dataType, format = request.format,
                   encoding = request.encoding](xq::Result<xq::DataValue, xq::Error> result) {
                if (!token.alive()) return;
                auto const fail = [this, token, answer](std::uint32_t status) {
                    post_([token, answer, status] {
                        if (token.alive()) (*answer)(status, std::string());
                    });
                };
                if (!result.hasValue()) return fail(outcomeStatus(result));
                if (result.value().status.isBad()) return fail(result.value().status);
                // The text of a Double[1000000] or of 16 MiB takes the main thread tens of
                // milliseconds and more, in which no window presents a frame: it is written on
                // the encode thread, and the XML check reads it back there with the
                // connection's types as they are now.
                auto reading = std::make_shared<xq::DataValue>(std::move(result.value()));
                auto work = [post = post_, token, answer, reading = std::move(reading), dataType, format, encoding,
                             types = keepConnectionTypes(connection_)]() mutable {
                    std::uint32_t status = kGood;
                    auto bytes = std::make_shared<std::string>();
                    try {
                        *bytes = datatype::encodeReadValueBytes(std::move(*reading), format, encoding, dataType,
                                                                kMaximumValueCopyBytes, types.types);
                    } catch (...) {
                        status = currentExceptionStatus(UA_STATUSCODE_BADUNEXPECTEDERROR);
                        bytes->clear();
                    }
                    // The reading and the types are let go here, not in the main thread's turn.
                    reading.reset();
                    types = KeptTypes{};
                    answerCopyInTurn(post, token, std::move(answer), status, std::move(bytes), "ValueService: posting a Copy");
                };
                try {
                    inTurn(std::move(work));
                } catch (...) {
                    fail(currentExceptionStatus(UA_STATUSCODE_BADRESOURCEUNAVAILABLE));
                }
            });
    } catch (...) {
        fail(currentExceptionStatus(UA_STATUSCODE_BADUNEXPECTEDERROR));
    }
}

void ValueService::copyStandaloneValue(CopyValueRequest const& request, std::shared_ptr<std::string const> valueJson,
                                       std::shared_ptr<std::function<void(std::uint32_t, std::string)>> answer) {
    // Encoding a value of 16 MiB takes most of a second: off this thread, so the windows stay
    // live meanwhile, with the connection's types when there is one.
    auto work = [post = post_, token = serviceToken(), answer, format = request.format, encoding = request.encoding,
                 dataTypeId = request.dataTypeId, valueJson = std::move(valueJson),
                 types = keepConnectionTypes(connection_)]() mutable {
        std::uint32_t status = kGood;
        auto bytes = std::make_shared<std::string>();
        try {
            bool const binary = encoding == "binary";
            *bytes = datatype::encodeValueText(*valueJson, format, encoding, dataTypeId, types.types, true,
                                               kMaximumValueCopyBytes);
            // The binary text is Base64 of at most the bound's bytes; the clipboard takes the bytes.
            if (binary) {
                std::string decoded;
                if (!base64Decode(*bytes, decoded)) throw OperationError(UA_STATUSCODE_BADENCODINGERROR, std::string());
                *bytes = std::move(decoded);
            }
        } catch (...) {
            status = currentExceptionStatus(UA_STATUSCODE_BADUNEXPECTEDERROR);
            bytes->clear();
        }
        types = KeptTypes{};
        valueJson.reset();
        answerCopyInTurn(post, token, std::move(answer), status, std::move(bytes), "ValueService: posting a standalone Copy");
    };
    try {
        inTurn(std::move(work));
    } catch (...) {
        std::uint32_t const status = currentExceptionStatus(UA_STATUSCODE_BADRESOURCEUNAVAILABLE);
        post_([token = serviceToken(), answer, status] {
            if (token.alive()) (*answer)(status, std::string());
        });
    }
}

// --- ReadTypedValue --------------------------------------------------------------------------

void ValueService::onReadTypedValue(std::uint64_t operationId, requests::ReadTypedValue const& request) {
    std::uint64_t const attribute = request.attributeId.value.value_or(UA_ATTRIBUTEID_VALUE);
    if (!request.nodeId.value || attribute < 1 || attribute > 27)
        return runtime_.complete(operationId, typedValueResult(UA_STATUSCODE_BADDECODINGERROR, nullptr));
    readTypedValue(operationId, {*request.nodeId.value, static_cast<std::uint32_t>(attribute),
                                 request.preview.value.value_or(false), request.valueText.value.value_or(false),
                                 request.withPreview.value.value_or(false)});
}

void ValueService::readTypedValue(std::uint64_t operationId, ReadTypedValueRequest const& request) {
    if (!connectionReady(connection_))
        return runtime_.complete(operationId, typedValueResult(UA_STATUSCODE_BADNOTCONNECTED, nullptr));
    CallbackToken token = bindOperation(operationId);
    try {
        std::uint32_t const attribute = request.attributeId;
        if (attribute != UA_ATTRIBUTEID_VALUE) {
            UA_DataType const* declared = nullptr;
            std::int32_t valueRank = -1;
            if (attribute == UA_ATTRIBUTEID_NODECLASS) {
                declared = &UA_TYPES[UA_TYPES_NODECLASS];
            } else if (attribute == UA_ATTRIBUTEID_ARRAYDIMENSIONS) {
                declared = &UA_TYPES[UA_TYPES_UINT32];
                valueRank = 1;
            } else if (attribute == UA_ATTRIBUTEID_ROLEPERMISSIONS || attribute == UA_ATTRIBUTEID_USERROLEPERMISSIONS) {
                declared = &UA_TYPES[UA_TYPES_ROLEPERMISSIONTYPE];
                valueRank = 1;
            }
            std::string const text = declared != nullptr ? datatype::nodeIdText(declared->typeId) : std::string();
            return readTypedAttributeValue(operationId, request.nodeId, attribute, declared, text, valueRank, {}, true,
                                           request.preview);
        }

        // The Value attribute: what the node declares for it, and the value itself in the same
        // request. The value is used when it decoded completely; one of a server type the
        // client did not know yet is read again once the type is loaded.
        std::array<xq::ReadValueId, 5> items;
        xq::NodeId const node(request.nodeId);
        std::uint32_t const attributes[] = {UA_ATTRIBUTEID_DATATYPE, UA_ATTRIBUTEID_VALUERANK,
                                            UA_ATTRIBUTEID_ARRAYDIMENSIONS, UA_ATTRIBUTEID_ACCESSLEVELEX,
                                            UA_ATTRIBUTEID_VALUE};
        for (std::size_t i = 0; i < items.size(); ++i) {
            items[i].nodeId = node;
            items[i].attributeId = attributes[i];
        }
        connectedClient(connection_)
            .readAsync(std::span<xq::ReadValueId const>(items), xq::TimestampsToReturn::Both)
            .then([this, token = std::move(token), operationId, nodeId = request.nodeId, preview = request.preview,
                   withText = request.valueText, withPreview = request.withPreview && !request.preview](
                      xq::Result<xq::array<xq::DataValue>, xq::Error> result) mutable {
                if (!token.alive()) return;
                DeclaredValue found;
                found.withPreview = withPreview;
                if (!result.hasValue()) {
                    found.status = outcomeStatus(result);
                } else {
                    xq::array<xq::DataValue>& values = result.value();
                    // As a plain Read sent now would have answered it: the value as it came,
                    // before any type is loaded for it.
                    if (withText && values.size >= 5) found.plainText = plainValueTextWithoutTimes(values[4]);
                    if (values.size >= 1 && values[0].hasStatus && isBad(values[0].status))
                        found.status = values[0].status;
                    else if (values.size >= 2 && values[1].hasStatus && isBad(values[1].status))
                        found.status = values[1].status;
                    if (values.size >= 3 && values[0].hasValue && statusGoodOrAbsent(values[0]) &&
                        values[0].value.isScalar() && values[0].value.type() == &UA_TYPES[UA_TYPES_NODEID] &&
                        values[1].hasValue && statusGoodOrAbsent(values[1]) && values[1].value.isScalar() &&
                        values[1].value.type() == &UA_TYPES[UA_TYPES_INT32]) {
                        found.valid = true;
                        found.dataType = *static_cast<xq::NodeId const*>(values[0].value.data());
                        found.valueRank = *static_cast<std::int32_t const*>(values[1].value.data());
                        if (values[2].hasValue && statusGoodOrAbsent(values[2]) && values[2].value.isArray() &&
                            values[2].value.type() == &UA_TYPES[UA_TYPES_UINT32]) {
                            auto const* dims = static_cast<std::uint32_t const*>(values[2].value.data());
                            found.arrayDimensions.assign(dims, dims + values[2].value.arrayLength());
                        }
                        if (values.size >= 4 && values[3].hasValue && statusGoodOrAbsent(values[3]) &&
                            values[3].value.isScalar() && values[3].value.type() == &UA_TYPES[UA_TYPES_UINT32])
                            found.noSubDataTypes =
                                (*static_cast<std::uint32_t const*>(values[3].value.data()) & kNoSubDataTypesBit) != 0;
                        if (values.size >= 5 && decodedCompletely(values[4])) {
                            found.valueRead = true;
                            found.value = std::move(values[4]);
                        }
                    }
                }
                if (!found.valid) return runtime_.complete(operationId, typedValueResult(found.status, nullptr));
                // The common case, a value of a standard type read whole: it needs no other
                // request, so it is written here, as a plain read's answer is, and leaves
                // through complete()'s post. A standard type is the client's own at once.
                if (found.dataType.namespaceIndex == 0 && found.valueRead) {
                    UA_DataType const* const type = loader_.standardType(found.dataType, found.value.value.type());
                    if (token.alive()) finishTypedValue(operationId, nodeId, preview, found, type);
                    return;
                }
                // The declared type may be the server's own, or the value must be read again:
                // both send requests, which go out from a posted step, not from the stack's
                // frames. The continuation runs once, so its captures move on.
                post_([this, token = std::move(token), operationId, nodeId = std::move(nodeId), preview,
                       found = std::make_shared<DeclaredValue>(std::move(found))] {
                    if (!token.alive()) return;
                    if (found->dataType.namespaceIndex == 0) {
                        UA_DataType const* const type = loader_.standardType(found->dataType);
                        if (token.alive()) finishTypedValue(operationId, nodeId, preview, *found, type);
                        return;
                    }
                    // Make the declared type known to the client; a value that came
                    // undecodable is read again, to decode as that type. The loader calls
                    // back only while the token lives.
                    loader_.load(token, found->dataType,
                                 [this, operationId, nodeId, preview, found](UA_DataType const* type) {
                                     finishTypedValue(operationId, nodeId, preview, *found, type);
                                 });
                });
            });
    } catch (...) {
        runtime_.complete(operationId, typedValueResult(failureStatus(UA_STATUSCODE_BADUNEXPECTEDERROR), nullptr));
    }
}

void ValueService::finishTypedValue(std::uint64_t operationId, std::string const& nodeId, bool preview,
                                    DeclaredValue& found, UA_DataType const* type) {
    try {
        std::string const declaredText = prefixedNodeIdText(found.dataType);
        if (found.valueRead) {
            if (!preview && writtenApart(found.value, type))
                return answerApart(operationId, std::move(found.value), type, declaredText, found.valueRank,
                                   found.arrayDimensions, found.noSubDataTypes, std::move(found.plainText),
                                   found.withPreview);
            std::uint32_t status = kGood;
            auto answer = std::make_shared<DeferredTypedValue>(
                [&] {
                    return typedRecord(found.value, UA_ATTRIBUTEID_VALUE, type, declaredText, found.valueRank,
                                       found.arrayDimensions, found.noSubDataTypes, preview, status);
                },
                logSink_, label());
            if (std::optional<TypedValueResult>& record = answer->record) {
                record->plainValueText = std::move(found.plainText);
                if (found.withPreview)
                    attachPreview(*record, found.value, type, declaredText, found.valueRank, found.arrayDimensions,
                                  found.noSubDataTypes, &metadata_);
                OperationResult result;
                result.deferred = std::move(answer);
                return runtime_.complete(operationId, std::move(result));
            }
            return runtime_.complete(operationId, typedValueResult(status, nullptr));
        }
        readTypedAttributeValue(operationId, nodeId, UA_ATTRIBUTEID_VALUE, type, declaredText, found.valueRank,
                                found.arrayDimensions, found.noSubDataTypes, preview, std::move(found.plainText),
                                found.withPreview);
    } catch (...) {
        runtime_.complete(operationId, typedValueResult(failureStatus(UA_STATUSCODE_BADUNEXPECTEDERROR), nullptr));
    }
}

void ValueService::readTypedAttributeValue(std::uint64_t operationId, std::string const& nodeId,
                                           std::uint32_t attributeId, UA_DataType const* declaredType,
                                           std::string const& declaredText, std::int32_t valueRank,
                                           std::vector<std::uint32_t> const& arrayDimensions, bool noSubDataTypes,
                                           bool preview, std::optional<std::string> plainText,
                                           bool withPreview) {
    CallbackToken const token = bindOperation(operationId);
    try {
        xq::ReadValueId item;
        item.nodeId = xq::NodeId(nodeId);
        item.attributeId = attributeId;
        bool const isValue = attributeId == UA_ATTRIBUTEID_VALUE;
        connectedClient(connection_)
            .readAsync(item, isValue ? xq::TimestampsToReturn::Both : xq::TimestampsToReturn::Neither)
            .then([this, token, operationId, attributeId, declaredType, declaredText, valueRank, arrayDimensions,
                   noSubDataTypes, preview, plainText, withPreview](xq::Result<xq::DataValue, xq::Error> result) {
                if (!token.alive()) return;
                bool const alsoPreview = withPreview && attributeId == UA_ATTRIBUTEID_VALUE && !preview;
                if (attributeId == UA_ATTRIBUTEID_VALUE && !preview && result.hasValue() && writtenApart(result.value(), declaredType))
                    return answerApart(operationId, std::move(result.value()), declaredType, declaredText, valueRank,
                                       arrayDimensions, noSubDataTypes, plainText, alsoPreview);
                std::uint32_t status = kGood;
                std::optional<TypedValueResult> record;
                if (!result.hasValue()) {
                    status = outcomeStatus(result);
                } else {
                    record = typedRecord(result.value(), attributeId, declaredType, declaredText, valueRank,
                                         arrayDimensions, noSubDataTypes, preview, status);
                    if (record) record->plainValueText = plainText;
                    if (record && alsoPreview)
                        attachPreview(*record, result.value(), declaredType, declaredText, valueRank, arrayDimensions,
                                      noSubDataTypes, &metadata_);
                }
                post_([this, token, operationId, status, record = std::move(record)] {
                    if (!token.alive()) return;
                    runtime_.complete(operationId, typedValueResult(status, record ? &*record : nullptr));
                });
            });
    } catch (...) {
        runtime_.complete(operationId, typedValueResult(failureStatus(UA_STATUSCODE_BADUNEXPECTEDERROR), nullptr));
    }
}

std::optional<TypedValueResult> ValueService::typedRecord(xq::DataValue const& value, std::uint32_t attributeId,
                                                          UA_DataType const* declaredType,
                                                          std::string const& declaredText, std::int32_t valueRank,
                                                          std::vector<std::uint32_t> const& arrayDimensions,
                                                          bool noSubDataTypes, bool preview, std::uint32_t& status) {
    try {
        return typedValueRecord(value, attributeId, declaredType, declaredText, valueRank, arrayDimensions,
                                noSubDataTypes, preview, &metadata_, [this](std::string const& id) {
                                    return connectionReady(connection_)
                                               ? connectedClient(connection_).findDataType(xq::NodeId(id))
                                               : nullptr;
                                });
    } catch (...) {
        status = failureStatus(UA_STATUSCODE_BADENCODINGERROR);
        return std::nullopt;
    }
}

void ValueService::answerApart(std::uint64_t operationId, xq::DataValue value, UA_DataType const* type,
                               std::string const& declaredText, std::int32_t valueRank,
                               std::vector<std::uint32_t> const& arrayDimensions, bool noSubDataTypes,
                               std::optional<std::string> plainText, bool withPreview) {
    // Writing a 16 MiB value's text takes the main thread tens of milliseconds, in which no
    // window presents a frame: it is written on the encode thread, from a copy of the
    // session's metadata and the stack's own types, and the answer posted back.
    auto reading = std::make_shared<xq::DataValue>(std::move(value));
    auto metadata = std::make_shared<datatype::SchemaMetadata const>(metadata_);
    auto work = [this, post = post_, token = bindOperation(operationId), operationId, reading, type, declaredText,
                 valueRank, arrayDimensions, noSubDataTypes, metadata, plainText = std::move(plainText),
                 withPreview]() mutable {
        OperationResult result;
        std::exception_ptr failure;
        std::uint32_t otherwise = UA_STATUSCODE_BADENCODINGERROR;
        try {
            std::optional<TypedValueResult> record =
                typedValueRecord(*reading, UA_ATTRIBUTEID_VALUE, type, declaredText, valueRank, arrayDimensions,
                                 noSubDataTypes, false, metadata.get(), {});
            record->plainValueText = std::move(plainText);
            if (withPreview)
                attachPreview(*record, *reading, type, declaredText, valueRank, arrayDimensions, noSubDataTypes,
                              metadata.get());
            otherwise = UA_STATUSCODE_BADUNEXPECTEDERROR;
            result = typedValueResult(kGood, &*record);
        } catch (...) {
            failure = std::current_exception();
        }
        // The reading and the copy are let go here, not in the main thread's turn.
        reading.reset();
        metadata.reset();
        try {
            post([this, token, operationId, result = std::move(result), failure, otherwise]() mutable {
                if (!token.alive()) return;
                if (failure) {
                    std::uint32_t status = otherwise;
                    try {
                        std::rethrow_exception(failure);
                    } catch (...) {
                        status = failureStatus(otherwise);
                    }
                    return runtime_.complete(operationId, typedValueResult(status, nullptr));
                }
                runtime_.complete(operationId, std::move(result));
            });
        } catch (...) {
            logCaught("ValueService: posting a typed value's answer");
        }
    };
    try {
        inTurn(std::move(work));
    } catch (...) {
        runtime_.complete(operationId, typedValueResult(failureStatus(UA_STATUSCODE_BADRESOURCEUNAVAILABLE), nullptr));
    }
}

// --- WriteTypedValue -------------------------------------------------------------------------

void ValueService::onWriteTypedValue(std::uint64_t operationId, requests::WriteTypedValue const& request) {
    std::uint64_t const attribute = request.attributeId.value.value_or(UA_ATTRIBUTEID_VALUE);
    if (!request.nodeId.value || !request.dataTypeId.value || !request.valueJson.value || attribute < 1 ||
        attribute > 27)
        return sendWriteResult(operationId, UA_STATUSCODE_BADDECODINGERROR);
    writeTypedValue(operationId, {*request.nodeId.value, static_cast<std::uint32_t>(attribute),
                                  *request.dataTypeId.value, *request.valueJson.value});
}

void ValueService::writeTypedValue(std::uint64_t operationId, WriteTypedValueRequest const& request) {
    if (!connectionReady(connection_)) return sendWriteResult(operationId, UA_STATUSCODE_BADNOTCONNECTED);
    CallbackToken const token = bindOperation(operationId);
    try {
        xq::NodeId const node(request.nodeId);
        auto const requested = std::make_shared<xq::NodeId>(request.dataTypeId);
        // Hands the node's current type to the posted write step.
        auto next = [this, token, operationId, request, requested](bool known, std::uint32_t status,
                                                                   std::shared_ptr<xq::NodeId> current) {
            post_([this, token, operationId, request, requested, known, status, current] {
                if (!token.alive()) return;
                writeTypedAttributeValue(operationId, request.nodeId, request.attributeId, request.valueJson, known,
                                         status, *current, *requested);
            });
        };
        xq::Client& client = connectedClient(connection_);
        if (request.attributeId == UA_ATTRIBUTEID_VALUE) {
            client.readDataTypeAsync(node).then([token, next](xq::Result<xq::NodeId, xq::Error> result) {
                if (!token.alive()) return;
                auto current = std::make_shared<xq::NodeId>();
                if (result.hasValue()) {
                    *current = result.value();
                    return next(true, kGood, current);
                }
                next(false, outcomeStatus(result), current);
            });
            return;
        }
        xq::ReadValueId item;
        item.nodeId = node;
        item.attributeId = request.attributeId;
        client.readAsync(item, xq::TimestampsToReturn::Neither)
            .then([token, next](xq::Result<xq::DataValue, xq::Error> result) {
                if (!token.alive()) return;
                auto current = std::make_shared<xq::NodeId>();
                if (!result.hasValue()) return next(false, outcomeStatus(result), current);
                xq::DataValue const& value = result.value();
                if (!value.hasValue || value.value.type() == nullptr)
                    return next(false, UA_STATUSCODE_BADNODATA, current);
                *current = xq::NodeId(datatype::nodeIdText(value.value.type()->typeId));
                next(true, kGood, current);
            });
    } catch (...) {
        sendWriteResult(operationId, failureStatus(UA_STATUSCODE_BADUNEXPECTEDERROR));
    }
}

void ValueService::writeTypedAttributeValue(std::uint64_t operationId, std::string const& nodeId,
                                            std::uint32_t attributeId, std::string const& valueJson, bool currentKnown,
                                            std::uint32_t unknownStatus, xq::NodeId const& currentType,
                                            xq::NodeId const& requestedType) {
    // The write never went out: the answer says so, since a status such as a closed connection
    // alone would leave the caller thinking the value may have been written.
    if (!currentKnown) return completeOperation(operationId, unknownStatus, nlohmann::ordered_json{{"sent", false}});
    // Exactly the type the value was built for: a subtype or supertype is another type.
    if (!UA_NodeId_equal(&xq::native(currentType), &xq::native(requestedType)))
        return sendWriteResult(operationId, UA_STATUSCODE_BADTYPEMISMATCH);
    CallbackToken const token = bindOperation(operationId);
    try {
        xq::WriteValue write;
        write.nodeId = xq::NodeId(nodeId);
        write.attributeId = attributeId;
        UA_DataTypeArray const* customTypes = customTypesOf(connection_);
        // A write takes a value as large as the editor opens (the typed read's bound).
        if (attributeId == UA_ATTRIBUTEID_VALUE) {
            write.value = datatype::decodeDataValue(valueJson, customTypes, datatype::kMaxTypedValueTextBytes);
            // A text that decodes to no value (say, another JSON dialect's {"Type":..,"Body":..})
            // would empty the variable on the server while the write reports success.
            if (!write.value.hasValue || write.value.value.type() == nullptr)
                return sendWriteResult(operationId, UA_STATUSCODE_BADDECODINGERROR);
        } else {
            write.value.value = datatype::decodeValue(valueJson, customTypes, datatype::kMaxTypedValueTextBytes);
            write.value.hasValue = true;
        }
        connectedClient(connection_)
            .writeAsync(write)
            .then([this, token, operationId](xq::Result<void, xq::Error> result) {
                if (!token.alive()) return;
                std::uint32_t const status = result.hasError()   ? static_cast<std::uint32_t>(result.error().code())
                                             : result.hasValue() ? kGood
                                                                 : UA_STATUSCODE_BADINVALIDSTATE;
                post_([this, token, operationId, status] {
                    if (token.alive()) sendWriteResult(operationId, status);
                });
            });
    } catch (...) {
        sendWriteResult(operationId, failureStatus(UA_STATUSCODE_BADDECODINGERROR));
    }
}

void ValueService::sendWriteResult(std::uint64_t operationId, std::uint32_t status) {
    completeOperation(operationId, status,
                      status == kGood ? nlohmann::ordered_json(0) : nlohmann::ordered_json::object());
}

// --- HistoryReadRaw --------------------------------------------------------------------------

void ValueService::onHistoryReadRaw(std::uint64_t operationId, requests::HistoryReadRaw const& request) {
    auto filled = [](requests::Field<std::string> const& field) { return field.value && !field.value->empty(); };
    bool const release = request.releaseContinuationPoint.value.value_or(false);
    std::string const continuation = request.continuationPoint.value.value_or(std::string());
    if (!filled(request.nodeId) || !filled(request.startTime) || !filled(request.endTime) ||
        !request.indexRange.value || !request.maxValues.value || *request.maxValues.value < 1 ||
        *request.maxValues.value > kMaxHistoryValues || !request.returnBounds.value ||
        !request.timestampsToReturn.value || *request.timestampsToReturn.value > 3 || (release && continuation.empty()))
        return sendHistoryReadResult(operationId, UA_STATUSCODE_BADDECODINGERROR);
    readHistoryRaw(operationId, *request.nodeId.value, *request.startTime.value, *request.endTime.value,
                   static_cast<std::uint32_t>(*request.maxValues.value), *request.returnBounds.value,
                   static_cast<std::uint32_t>(*request.timestampsToReturn.value), *request.indexRange.value,
                   continuation, release);
}

void ValueService::readHistoryRaw(std::uint64_t operationId, std::string const& nodeId, std::string const& startTime,
                                  std::string const& endTime, std::uint32_t maxValues, bool returnBounds,
                                  std::uint32_t timestampsToReturn, std::string const& indexRange,
                                  std::string const& continuationPoint, bool release) {
    if (!connectionReady(connection_))
        return sendHistoryReadResult(operationId, UA_STATUSCODE_BADNOTCONNECTED);
    CallbackToken const token = bindOperation(operationId);
    try {
        xq::DateTime const start{xq::StringView{startTime}};
        xq::DateTime const end{xq::StringView{endTime}};
        if (!(start < end)) return sendHistoryReadResult(operationId, UA_STATUSCODE_BADINVALIDARGUMENT);

        xq::HistoryReadValueId item;
        item.nodeId = xq::NodeId(nodeId);
        item.indexRange = xq::String(indexRange);
        // A continuation point that is not base64 is refused: read as empty, it would
        // restart the read from its first page and leave the server's one open.
        try {
            item.continuationPoint = xq::ByteString::fromBase64(continuationPoint);
        } catch (std::runtime_error const&) {
            return sendHistoryReadResult(operationId, UA_STATUSCODE_BADCONTINUATIONPOINTINVALID);
        }

        UA_ReadRawModifiedDetails details;
        UA_ReadRawModifiedDetails_init(&details);
        details.isReadModified = false;
        details.startTime = start.ticks;
        details.endTime = end.ticks;
        details.numValuesPerNode = maxValues;
        details.returnBounds = returnBounds;
        xq::HistoryReadRequest request;
        request.historyReadDetails = xq::ExtensionObject(&details, &UA_TYPES[UA_TYPES_READRAWMODIFIEDDETAILS]);
        request.timestampsToReturn = static_cast<xq::TimestampsToReturn>(timestampsToReturn);
        request.releaseContinuationPoints = release;
        request.nodesToRead = xq::array<xq::HistoryReadValueId>(1);
        request.nodesToRead[0] = std::move(item);

        connectedClient(connection_)
            .serviceCalls.historyReadAsync(request)
            .then([this, token, operationId, maxValues](xq::Result<xq::HistoryReadResponse, xq::Error> result) {
                if (!token.alive()) return;
                // The checks are quick and stay here; the values are written on the encode thread.
                std::shared_ptr<xq::HistoryReadResponse> response;
                bool hasData = false;
                try {
                    if (!result.hasValue()) throw outcomeFailure(result);
                    response = std::make_shared<xq::HistoryReadResponse>(std::move(result.value()));
                    std::uint32_t const serviceResult = response->responseHeader.serviceResult;
                    if (serviceResult != kGood)
                        throw OperationError(serviceResult, "The server refused the history read");
                    if (response->results.size != 1)
                        throw OperationError(UA_STATUSCODE_BADUNEXPECTEDERROR,
                                             "The server answered the history read with " +
                                                 std::to_string(response->results.size) + " results for one node");
                    xq::HistoryReadResult const& item = response->results[0];
                    // GoodMoreData and GoodNoData are answers too: their values and their
                    // continuation point go to the caller, or the server's point would leak.
                    std::uint32_t const itemStatus = item.statusCode;
                    if (!isGood(itemStatus))
                        throw OperationError(itemStatus, "The server could not read the node's history");
                    auto const& data = xq::native(item.historyData);
                    if (data.encoding == UA_EXTENSIONOBJECT_ENCODED_NOBODY && data.content.encoded.body.length == 0) {
                        // No history data at all: a page without values.
                    } else if ((data.encoding != UA_EXTENSIONOBJECT_DECODED &&
                                data.encoding != UA_EXTENSIONOBJECT_DECODED_NODELETE) ||
                               data.content.decoded.type != &UA_TYPES[UA_TYPES_HISTORYDATA]) {
                        throw OperationError(UA_STATUSCODE_BADTYPEMISMATCH,
                                             "The server's history data is not a HistoryData");
                    } else {
                        hasData = true;
                    }
                } catch (...) {
                    return sendHistoryReadResult(operationId, failureStatus(UA_STATUSCODE_BADUNEXPECTEDERROR));
                }
                // Values of the server's own types point into the client's type tables, which a
                // type load may replace meanwhile: those pages are written here, in this turn.
                if (hasData && !standardValuesOnly(response->results[0])) {
                    OperationResult page;
                    try {
                        page = historyPageResult(response->results[0], hasData, maxValues);
                    } catch (...) {
                        return sendHistoryReadResult(operationId, failureStatus(UA_STATUSCODE_BADENCODINGERROR));
                    }
                    return runtime_.complete(operationId, std::move(page));
                }
                answerHistoryApart(operationId, std::move(response), hasData, maxValues);
            });
    } catch (...) {
        sendHistoryReadResult(operationId, failureStatus(UA_STATUSCODE_BADDECODINGERROR));
    }
}

void ValueService::answerHistoryApart(std::uint64_t operationId, std::shared_ptr<xq::HistoryReadResponse> response,
                                      bool hasData, std::uint32_t maxValues) {
    // A page of 10,000 values is tens of milliseconds of writing, in which no window would
    // present a frame: it is written on the encode thread and the answer posted back.
    auto work = [this, post = post_, token = bindOperation(operationId), operationId, response, hasData,
                 maxValues]() mutable {
        OperationResult page;
        bool failed = false;
        try {
            page = historyPageResult(response->results[0], hasData, maxValues);
        } catch (...) {
            failed = true;
        }
        // The server's answer is let go here, not in the main thread's turn.
        response.reset();
        try {
            post([this, token, operationId, page = std::move(page), failed]() mutable {
                if (!token.alive()) return;
                if (failed) return sendHistoryReadResult(operationId, UA_STATUSCODE_BADENCODINGERROR);
                runtime_.complete(operationId, std::move(page));
            });
        } catch (...) {
            logCaught("ValueService: posting a history page's answer");
        }
    };
    try {
        inTurn(std::move(work));
    } catch (...) {
        sendHistoryReadResult(operationId, failureStatus(UA_STATUSCODE_BADRESOURCEUNAVAILABLE));
    }
}

void ValueService::sendHistoryReadResult(std::uint64_t operationId, std::uint32_t status) {
    completeOperation(operationId, status, nlohmann::ordered_json::object());
}

// --- Conversions without the server ----------------------------------------------------------

void ValueService::onNormalizeValueJson(std::uint64_t operationId, requests::NormalizeValueJson const& request) {
    if (!request.valueJson.value || !request.format.value || !request.dataTypeId.value)
        return sendOperationResult(operationId, UA_STATUSCODE_BADDECODINGERROR);
    try {
        auto [json, runtimeType] =
            datatype::normalizeJson(*request.valueJson.value, *request.format.value, *request.dataTypeId.value,
                                    request.currentValueJson.value.value_or("{}"), customTypesOf(connection_));
        nlohmann::ordered_json result = nlohmann::ordered_json::object();
        result["valueJson"] = std::move(json);
        result["runtimeDataTypeId"] = std::move(runtimeType);
        completeOperation(operationId, kGood, std::move(result));
    } catch (...) {
        sendOperationResult(operationId, failureStatus(UA_STATUSCODE_BADDECODINGERROR));
    }
}

namespace {

// A paste's text of 16 MiB, or a large value's JSON to encode, and its answer as large: tens of
// milliseconds and more, in which no window presents a frame.
constexpr std::size_t kConvertedApartBytes = 1u << 20;
// The most Base64 a binary paste decodes, as the page bounds the text it sends itself: counted
// without the white space the decode takes out, so that Base64 in lines pastes as it does from
// the page's own field.
constexpr std::size_t kMaximumBinaryPasteCharacters = 33'554'432;

// The result of a conversion; none for a direction that is neither.
std::optional<nlohmann::ordered_json> convertedValue(requests::ConvertValueEncoding const& request,
                                                     UA_DataTypeArray const* customTypes) {
    bool const standalone = request.standalone.value.value_or(false);
    nlohmann::ordered_json result = nlohmann::ordered_json::object();
    if (*request.direction.value == "encode") {
        result["encodedValue"] = datatype::encodeValueText(*request.value.value, *request.format.value,
                                                           *request.encoding.value, *request.dataTypeId.value,
                                                           customTypes, standalone);
    } else if (*request.direction.value == "decode") {
        auto [json, runtimeType] = datatype::decodeValueText(
            *request.value.value, *request.format.value, *request.encoding.value, *request.dataTypeId.value,
            request.currentValueJson.value.value_or("{}"), customTypes, standalone);
        result["valueJson"] = std::move(json);
        result["runtimeDataTypeId"] = std::move(runtimeType);
    } else {
        return std::nullopt;
    }
    return result;
}

// The text a decode of held clipboard content reads: the Base64 of clipboard bytes, or the
// clipboard's text; a binary decode of text takes it without the white space the page's own
// paste strips too.
std::string heldDecodeText(HeldClipboard::Content const& held, std::string const& encoding) {
    if (held.binary) return base64Encode(*held.data);
    if (encoding != "binary") return *held.data;
    std::string text;
    text.reserve(held.data->size());
    for (char const c : *held.data) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') text += c;
    }
    return text;
}

}  // namespace

void ValueService::onConvertValueEncoding(std::uint64_t operationId, requests::ConvertValueEncoding const& request) {
    if (!request.value.value || !request.direction.value || !request.encoding.value || !request.format.value ||
        !request.dataTypeId.value)
        return sendOperationResult(operationId, UA_STATUSCODE_BADDECODINGERROR);
    if (request.clipboardToken.value) {
        // The page's paste of content too large for its field, kept since the paste's read.
        std::shared_ptr<HeldClipboard::Content const> held = heldClipboard().content(*request.clipboardToken.value);
        if (!held) return sendOperationResult(operationId, UA_STATUSCODE_BADNOTFOUND);
        if (*request.direction.value != "decode") return sendOperationResult(operationId, UA_STATUSCODE_BADINVALIDARGUMENT);
        return convertApart(operationId, request, std::move(held), *request.clipboardToken.value);
    }
    std::size_t const size = request.value.value->size() + request.currentValueJson.value.value_or(std::string()).size();
    if (size >= kConvertedApartBytes) return convertApart(operationId, request);
    try {
        std::optional<nlohmann::ordered_json> result = convertedValue(request, customTypesOf(connection_));
        if (!result) return sendOperationResult(operationId, UA_STATUSCODE_BADINVALIDARGUMENT);
        completeOperation(operationId, kGood, std::move(*result));
    } catch (...) {
        sendOperationResult(operationId, failureStatus(UA_STATUSCODE_BADDECODINGERROR));
    }
}

void ValueService::convertApart(std::uint64_t operationId, requests::ConvertValueEncoding const& request,
                                std::shared_ptr<HeldClipboard::Content const> held, std::string heldToken) {
    // On the encode thread, with the connection's types as they are now; the answer's text is
    // written there too, and posted back whole.
    auto work = [this, post = post_, token = bindOperation(operationId), operationId,
                 converting = std::make_shared<requests::ConvertValueEncoding>(request), held = std::move(held),
                 heldToken = std::move(heldToken), types = keepConnectionTypes(connection_)]() mutable {
        OperationResult result;
        std::exception_ptr failure;
        std::shared_ptr<std::string const> decoded;
        try {
            if (held) converting->value.value = heldDecodeText(*held, *converting->encoding.value);
            bool const tooLarge = held && *converting->encoding.value == "binary" &&
                                  converting->value.value->size() > kMaximumBinaryPasteCharacters;
            std::optional<nlohmann::ordered_json> converted =
                tooLarge ? std::nullopt : convertedValue(*converting, types.types);
            if (converted && held) {
                // A Copy of the pasted value, unchanged, is encoded from this instead of the
                // page's text of it.
                decoded = std::make_shared<std::string const>((*converted)["valueJson"].get<std::string>());
                (*converted)["heldValueToken"] = heldToken;
            }
            if (converted)
                result = OperationResult{kGood, nullptr, converted->dump()};
            else
                result = OperationResult{tooLarge ? UA_STATUSCODE_BADREQUESTTOOLARGE : UA_STATUSCODE_BADINVALIDARGUMENT,
                                         nlohmann::ordered_json::object()};
        } catch (...) {
            failure = std::current_exception();
        }
        converting.reset();
        held.reset();
        types = KeptTypes{};
        try {
            post([this, token, operationId, result = std::move(result), failure, decoded = std::move(decoded),
                  heldToken = std::move(heldToken)]() mutable {
                if (decoded) heldClipboard().keepDecoded(heldToken, std::move(decoded));
                if (!token.alive()) return;
                if (failure) {
                    std::uint32_t status = UA_STATUSCODE_BADDECODINGERROR;
                    try {
                        std::rethrow_exception(failure);
                    } catch (...) {
                        status = failureStatus(UA_STATUSCODE_BADDECODINGERROR);
                    }
                    return sendOperationResult(operationId, status);
                }
                runtime_.complete(operationId, std::move(result));
            });
        } catch (...) {
            logCaught("ValueService: posting a conversion's answer");
        }
    };
    try {
        inTurn(std::move(work));
    } catch (...) {
        sendOperationResult(operationId, failureStatus(UA_STATUSCODE_BADRESOURCEUNAVAILABLE));
    }
}

void ValueService::onResolveDataType(std::uint64_t operationId, requests::ResolveDataType const& request) {
    auto answer = [this, operationId](std::string const& schemasJson) {
        nlohmann::ordered_json result = nlohmann::ordered_json::object();
        result["schemas"] = nlohmann::ordered_json::parse(schemasJson);
        completeOperation(operationId, kGood, std::move(result));
    };
    try {
        std::string const text = request.dataTypeId.value.value_or(std::string());
        if (text.empty()) return answer(datatype::standardTypeSchemas().schemasJson);
        xq::NodeId const id(text);
        if (UA_DataType const* known = UA_findDataType(&xq::native(id)))
            return answer(datatype::encodeSchemas({known}, &metadata_).schemasJson);
        if (!connectionReady(connection_)) return sendOperationResult(operationId, UA_STATUSCODE_BADDATATYPEIDUNKNOWN);

        // A server type: its IsAbstract attribute, then its definition, both without blocking
        // the loop (the client on the GLib loop refuses synchronous reads).
        CallbackToken const token = bindOperation(operationId);
        connectedClient(connection_)
            .readIsAbstractAsync(id)
            .then([this, token, operationId, id, answer](xq::Result<bool, xq::Error> abstract) {
                if (!token.alive()) return;
                std::uint32_t const status = abstract.hasValue()
                                                 ? (abstract.value() ? UA_STATUSCODE_BADTYPEMISMATCH : kGood)
                                                 : outcomeStatus(abstract);
                post_([this, token, operationId, id, answer, status] {
                    if (!token.alive()) return;
                    if (status != kGood) return sendOperationResult(operationId, status);
                    loader_.load(token, id, [this, operationId, answer](UA_DataType const* type) {
                        try {
                            if (type == nullptr)
                                return sendOperationResult(operationId, UA_STATUSCODE_BADDATATYPEIDUNKNOWN);
                            answer(datatype::encodeSchemas({type}, &metadata_).schemasJson);
                        } catch (...) {
                            sendOperationResult(operationId, failureStatus(UA_STATUSCODE_BADDATATYPEIDUNKNOWN));
                        }
                    });
                });
            });
    } catch (...) {
        sendOperationResult(operationId, failureStatus(UA_STATUSCODE_BADDATATYPEIDUNKNOWN));
    }
}

void ValueService::sendOperationResult(std::uint64_t operationId, std::uint32_t status) {
    completeOperation(operationId, status, nlohmann::ordered_json::object());
}

}  // namespace xq::torvan
