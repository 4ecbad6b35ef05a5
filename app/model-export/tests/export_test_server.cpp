/*
 * Runs an open62541 server inside the test process. The constructor fills a configuration, creates
 * the server from it, registers the test namespaces in the order the index constants expect, adds
 * the chosen nodes and only then starts a thread that iterates the server. The node helpers run
 * before that thread exists, so nothing else touches the server while they add nodes. A bad status
 * that is checked becomes an exception, and the constructor then deletes the server and its custom
 * types before passing it on. The destructor stops the thread first and tears down in the same
 * order.
 */
#include "export_test_server.hpp"

#include "free_port.hpp"
#include "loopback_listener.hpp"
#include "stack_server.hpp"

#include <open62541/server_config_default.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "datatype/runtime_data_type_builder.hpp"

namespace xq::torvan::model_export::test {
namespace {

// Everything except exactly UA_STATUSCODE_GOOD throws, so an uncertain status fails too. The label
// leads the message, as in "Printer1: BadNodeIdExists", which tells which of the many add calls
// went wrong.
void check(UA_StatusCode status, char const* what) {
    if (status != UA_STATUSCODE_GOOD) throw std::runtime_error(std::string(what) + ": " + UA_StatusCode_name(status));
}

// The open62541 helpers take char* but just point at the text without copying it. The text must
// therefore outlive every use of the UA_String, UA_QualifiedName or UA_LocalizedText made from it.
char* c(char const* s) { return const_cast<char*>(s); }

// Index 0 is the OPC UA namespace and 1 the server's own, so the first URI added gets 2. These
// constants depend on the order of the UA_Server_addNamespace calls in the constructor and must
// change together with it.
constexpr UA_UInt16 kPrinter = 2;
constexpr UA_UInt16 kLine = 3;
constexpr UA_UInt16 kGenerated = 4;

// PrintJob {Name: String, Copies: UInt32, Note: String (optional)} built the way the client
// builds server types, so the server can encode its values.
void buildStateType(UA_DataType& out) {
    UA_EnumField fields[3];
    char const* names[3] = {"Idle", "Printing", "Failed"};
    for (int i = 0; i < 3; ++i) {
        UA_EnumField_init(&fields[i]);
        // The value is the position: Idle 0, Printing 1, Failed 2. The EnumStrings array in
        // addPrinterModel lists the same texts in the same order, since a client uses the value as
        // an index into it.
        fields[i].value = i;
        fields[i].name = UA_STRING(c(names[i]));
        fields[i].displayName = UA_LOCALIZEDTEXT(c(""), c(names[i]));
    }
    UA_EnumDescription description;
    UA_EnumDescription_init(&description);
    // The same id as the PrinterState node and the data type of the State variable in
    // addPrinterModel; the three must agree.
    description.dataTypeId = UA_NODEID_NUMERIC(kPrinter, 3010);
    description.name = UA_QUALIFIEDNAME(0, c("PrinterState"));
    description.enumDefinition.fields = fields;
    description.enumDefinition.fieldsSize = 3;
    // 6 is the built-in type id of Int32, the form in which OPC UA encodes enumeration values.
    description.builtInType = 6;
    UA_ExtensionObject eo;
    UA_ExtensionObject_init(&eo);
    // NODELETE marks the content as borrowed, so clearing the extension object would not try to
    // free the description, which lives on the stack.
    eo.encoding = UA_EXTENSIONOBJECT_DECODED_NODELETE;
    eo.content.decoded.type = &UA_TYPES[UA_TYPES_ENUMDESCRIPTION];
    eo.content.decoded.data = &description;
    check(datatype::buildDataType(out, eo, nullptr), "PrinterState type");
}

// Returns one block with two adjacent types: the PrintJob structure at index 0 and the
// PrinterState enumeration at index 1. The constructor passes the count 2 along with the block,
// addJobValues uses index 0 and addPrinterModel index 1, so the order and the size are fixed by
// those users.
UA_DataType* buildJobType() {
    UA_StructureField fields[3];
    for (auto& f : fields) UA_StructureField_init(&f);
    fields[0].name = UA_STRING(c("Name"));
    fields[0].dataType = UA_NODEID_NUMERIC(0, UA_NS0ID_STRING);
    // Value rank -1 means a scalar; 1 would make the field a one-dimensional array.
    fields[0].valueRank = -1;
    fields[1].name = UA_STRING(c("Copies"));
    fields[1].dataType = UA_NODEID_NUMERIC(0, UA_NS0ID_UINT32);
    fields[1].valueRank = -1;
    fields[2].name = UA_STRING(c("Note"));
    fields[2].dataType = UA_NODEID_NUMERIC(0, UA_NS0ID_STRING);
    fields[2].valueRank = -1;
    fields[2].isOptional = true;
    UA_StructureDescription description;
    UA_StructureDescription_init(&description);
    description.dataTypeId = UA_NODEID_NUMERIC(kPrinter, 3001);
    description.name = UA_QUALIFIEDNAME(0, c("PrintJob"));
    // This id must be that of the "Default Binary" object in addPrinterModel. It stands in front
    // of an encoded PrintJob and tells the reader how to decode the body.
    description.structureDefinition.defaultEncodingId = UA_NODEID_NUMERIC(kPrinter, 3002);
    description.structureDefinition.baseDataType = UA_NODEID_NUMERIC(0, UA_NS0ID_STRUCTURE);
    // Needed for the optional Note: this kind of structure is encoded with a leading mask that
    // says which optional fields follow. A plain structure has no way to leave a field out.
    description.structureDefinition.structureType = UA_STRUCTURETYPE_STRUCTUREWITHOPTIONALFIELDS;
    description.structureDefinition.fields = fields;
    description.structureDefinition.fieldsSize = 3;
    UA_ExtensionObject eo;
    UA_ExtensionObject_init(&eo);
    eo.encoding = UA_EXTENSIONOBJECT_DECODED_NODELETE;
    eo.content.decoded.type = &UA_TYPES[UA_TYPES_STRUCTUREDESCRIPTION];
    eo.content.decoded.data = &description;
    auto* type = static_cast<UA_DataType*>(std::calloc(2, sizeof(UA_DataType)));
    check(datatype::buildDataType(*type, eo, nullptr), "PrintJob type");
    buildStateType(type[1]);
    return type;
}

// The layout the builder gives PrintJob: an optional field is a pointer, null when absent.
struct PrintJob {
    // The order and types must match the fields in buildJobType, because the server reads this
    // memory through the offsets of the built type. On a 64-bit platform the name takes bytes 0 to
    // 15, copies 16 to 19, and after 4 bytes of padding the note pointer starts at 24.
    UA_String name;
    UA_UInt32 copies;
    UA_String* note;
};

class Builder {
public:
    explicit Builder(UA_Server* server) : server_(server) {}

    // Adds a readable and writable variable of BaseDataVariableType and gives back the id it was
    // passed. The server stores its own copy of the attributes, so the value may point at locals
    // of the caller. The name serves as browse name, display name and error label.
    UA_NodeId variable(UA_NodeId id, UA_NodeId parent, UA_NodeId reference, char const* name, UA_UInt16 ns,
                       UA_Variant const& value, UA_NodeId dataType, UA_Int32 valueRank) {
        UA_VariableAttributes a = UA_VariableAttributes_default;
        a.displayName = UA_LOCALIZEDTEXT(c("en"), c(name));
        a.value = value;
        a.dataType = dataType;
        a.valueRank = valueRank;
        // The number of dimensions has to equal the value rank. A dimension of 0 sets no fixed
        // length, so arrays of 2, 3 or 4 elements all pass. The pointer to zero_ is needed just
        // until the add call returns.
        if (valueRank == 1) {
            a.arrayDimensionsSize = 1;
            a.arrayDimensions = &zero_;
        }
        a.accessLevel = UA_ACCESSLEVELMASK_READ | UA_ACCESSLEVELMASK_WRITE;
        check(UA_Server_addVariableNode(server_, id, parent, reference, UA_QUALIFIEDNAME(ns, c(name)),
                                        UA_NODEID_NUMERIC(0, UA_NS0ID_BASEDATAVARIABLETYPE), a, nullptr, nullptr),
              name);
        return id;
    }

    // The variant borrows the address of the by-value parameter, which lives until variable() has
    // returned. T must be the C type that belongs to UA_TYPES[type]; the compiler cannot check
    // this, because the address is passed as void*.
    template <typename T>
    void scalar(UA_NodeId parent, UA_UInt32 id, char const* name, T value, int type) {
        UA_Variant v;
        UA_Variant_setScalar(&v, &value, &UA_TYPES[type]);
        variable(UA_NODEID_NUMERIC(kPrinter, id), parent, UA_NODEID_NUMERIC(0, UA_NS0ID_HASCOMPONENT), name, kPrinter,
                 v, UA_TYPES[type].typeId, -1);
    }

private:
    UA_Server* server_;
    UA_UInt32 zero_ = 0;
};

// Adds parents before children and types before instances, because each add call refers to nodes
// that must already exist. Of jobType just the second entry is used here, for the State value; the
// PrintJob values come later from addJobValues, which relies on the nodes added here.
void addPrinterModel(UA_Server* server, UA_DataType const* jobType) {
    Builder b(server);
    UA_NodeId const objects = UA_NODEID_NUMERIC(0, UA_NS0ID_OBJECTSFOLDER);
    UA_NodeId const organizes = UA_NODEID_NUMERIC(0, UA_NS0ID_ORGANIZES);
    UA_NodeId const hasComponent = UA_NODEID_NUMERIC(0, UA_NS0ID_HASCOMPONENT);
    UA_NodeId const hasSubtype = UA_NODEID_NUMERIC(0, UA_NS0ID_HASSUBTYPE);

    // Object types: PrinterType <- FastPrinterType, with a mandatory instance declaration.
    UA_ObjectTypeAttributes ot = UA_ObjectTypeAttributes_default;
    ot.displayName = UA_LOCALIZEDTEXT(c("en"), c("PrinterType"));
    // The ampersand and angle brackets have to be escaped in XML, so this text shows whether an
    // exporter does so.
    ot.description = UA_LOCALIZEDTEXT(c("en"), c("A printer & its <parts>"));
    check(UA_Server_addObjectTypeNode(server, UA_NODEID_NUMERIC(kPrinter, 1001),
                                      UA_NODEID_NUMERIC(0, UA_NS0ID_BASEOBJECTTYPE), hasSubtype,
                                      UA_QUALIFIEDNAME(kPrinter, c("PrinterType")), ot, nullptr, nullptr),
          "PrinterType");
    ot.displayName = UA_LOCALIZEDTEXT(c("en"), c("FastPrinterType"));
    // The attributes are reused from PrinterType, so the description is emptied here; otherwise
    // the subtype would carry the text of its parent.
    ot.description = UA_LOCALIZEDTEXT(c(""), c(""));
    ot.isAbstract = false;
    check(UA_Server_addObjectTypeNode(server, UA_NODEID_NUMERIC(kPrinter, 1002), UA_NODEID_NUMERIC(kPrinter, 1001),
                                      hasSubtype, UA_QUALIFIEDNAME(kPrinter, c("FastPrinterType")), ot, nullptr,
                                      nullptr),
          "FastPrinterType");
    UA_Double speed = 12.5;
    UA_Variant v;
    // The variant just points at a local and is set again further down without being cleared.
    // Clearing it would try to free stack memory.
    UA_Variant_setScalar(&v, &speed, &UA_TYPES[UA_TYPES_DOUBLE]);
    b.variable(UA_NODEID_NUMERIC(kPrinter, 1003), UA_NODEID_NUMERIC(kPrinter, 1001), hasComponent, "Speed", kPrinter, v,
               UA_TYPES[UA_TYPES_DOUBLE].typeId, -1);
    // With this rule the server gives each instance of PrinterType or a subtype its own Speed. It
    // has to be in place before Printer1 and Line1 are added, because the children are copied when
    // an object is created.
    check(UA_Server_addReference(server, UA_NODEID_NUMERIC(kPrinter, 1003),
                                 UA_NODEID_NUMERIC(0, UA_NS0ID_HASMODELLINGRULE),
                                 UA_EXPANDEDNODEID_NUMERIC(0, UA_NS0ID_MODELLINGRULE_MANDATORY), true),
          "modelling rule");

    // The structure PrintJob with its binary encoding node.
    UA_DataTypeAttributes dt = UA_DataTypeAttributes_default;
    dt.displayName = UA_LOCALIZEDTEXT(c("en"), c("PrintJob"));
    check(UA_Server_addDataTypeNode(server, UA_NODEID_NUMERIC(kPrinter, 3001), UA_NODEID_NUMERIC(0, UA_NS0ID_STRUCTURE),
                                    hasSubtype, UA_QUALIFIEDNAME(kPrinter, c("PrintJob")), dt, nullptr, nullptr),
          "PrintJob");
    UA_ObjectAttributes encoding = UA_ObjectAttributes_default;
    encoding.displayName = UA_LOCALIZEDTEXT(c(""), c("Default Binary"));
    // Created with neither parent nor reference type; the HasEncoding reference added next is what
    // ties it to PrintJob.
    check(UA_Server_addObjectNode(server, UA_NODEID_NUMERIC(kPrinter, 3002), UA_NODEID_NULL, UA_NODEID_NULL,
                                  UA_QUALIFIEDNAME(0, c("Default Binary")),
                                  UA_NODEID_NUMERIC(0, UA_NS0ID_DATATYPEENCODINGTYPE), encoding, nullptr, nullptr),
          "PrintJob encoding");
    check(UA_Server_addReference(server, UA_NODEID_NUMERIC(kPrinter, 3001), UA_NODEID_NUMERIC(0, UA_NS0ID_HASENCODING),
                                 UA_EXPANDEDNODEID_NUMERIC(kPrinter, 3002), true),
          "HasEncoding");

    // The enumeration PrinterState with its EnumStrings.
    dt.displayName = UA_LOCALIZEDTEXT(c("en"), c("PrinterState"));
    check(UA_Server_addDataTypeNode(server, UA_NODEID_NUMERIC(kPrinter, 3010),
                                    UA_NODEID_NUMERIC(0, UA_NS0ID_ENUMERATION), hasSubtype,
                                    UA_QUALIFIEDNAME(kPrinter, c("PrinterState")), dt, nullptr, nullptr),
          "PrinterState");
    UA_LocalizedText states[3] = {UA_LOCALIZEDTEXT(c(""), c("Idle")), UA_LOCALIZEDTEXT(c(""), c("Printing")),
                                  UA_LOCALIZEDTEXT(c(""), c("Failed"))};
    UA_Variant_setArray(&v, states, 3, &UA_TYPES[UA_TYPES_LOCALIZEDTEXT]);
    // Filled by hand because Builder::variable fixes the type definition to BaseDataVariableType,
    // while EnumStrings is a property. It also gives its exact length, 3, as array dimension,
    // where the builder leaves the length open, and keeps the default access level.
    UA_VariableAttributes es = UA_VariableAttributes_default;
    es.displayName = UA_LOCALIZEDTEXT(c(""), c("EnumStrings"));
    es.value = v;
    es.dataType = UA_TYPES[UA_TYPES_LOCALIZEDTEXT].typeId;
    es.valueRank = 1;
    UA_UInt32 three = 3;
    es.arrayDimensionsSize = 1;
    es.arrayDimensions = &three;
    check(UA_Server_addVariableNode(server, UA_NODEID_NUMERIC(kPrinter, 3011), UA_NODEID_NUMERIC(kPrinter, 3010),
                                    UA_NODEID_NUMERIC(0, UA_NS0ID_HASPROPERTY), UA_QUALIFIEDNAME(0, c("EnumStrings")),
                                    UA_NODEID_NUMERIC(0, UA_NS0ID_PROPERTYTYPE), es, nullptr, nullptr),
          "EnumStrings");

    // The printer object and its variables.
    UA_ObjectAttributes oa = UA_ObjectAttributes_default;
    oa.displayName = UA_LOCALIZEDTEXT(c("en"), c("Printer 1"));
    // Bit 0 of the event notifier says that clients may subscribe to events at this object. The
    // same attributes serve for Line1 below, which sets the value back to 0.
    oa.eventNotifier = 1;
    UA_NodeId const printer = UA_NODEID_STRING(kPrinter, c("Printer1"));
    // The type is FastPrinterType, so Speed is inherited over two levels of the type chain. The
    // string id also sets this node apart from the numeric ids around it.
    check(UA_Server_addObjectNode(server, printer, objects, organizes, UA_QUALIFIEDNAME(kPrinter, c("Printer1")),
                                  UA_NODEID_NUMERIC(kPrinter, 1002), oa, nullptr, nullptr),
          "Printer1");
    // The values are out of reach of a neighbouring type: 200 does not fit a signed byte, 60000
    // exceeds 32767, 4000000000 exceeds 2147483647 and 18000000000000000000 exceeds the largest
    // Int64. A conversion through a narrower or signed type would change them.
    b.scalar<UA_Boolean>(printer, 2001, "Boolean", true, UA_TYPES_BOOLEAN);
    b.scalar<UA_SByte>(printer, 2002, "SByte", -5, UA_TYPES_SBYTE);
    b.scalar<UA_Byte>(printer, 2003, "Byte", 200, UA_TYPES_BYTE);
    b.scalar<UA_Int16>(printer, 2004, "Int16", -300, UA_TYPES_INT16);
    b.scalar<UA_UInt16>(printer, 2005, "UInt16", 60000, UA_TYPES_UINT16);
    b.scalar<UA_Int32>(printer, 2006, "Int32", -70000, UA_TYPES_INT32);
    b.scalar<UA_UInt32>(printer, 2007, "UInt32", 4000000000u, UA_TYPES_UINT32);
    b.scalar<UA_Int64>(printer, 2008, "Int64", -9000000000LL, UA_TYPES_INT64);
    b.scalar<UA_UInt64>(printer, 2009, "UInt64", 18000000000000000000ULL, UA_TYPES_UINT64);
    b.scalar<UA_Float>(printer, 2010, "Float", 1.5f, UA_TYPES_FLOAT);
    // 0.1 has no exact binary form, so its text needs enough digits to read back as the same
    // double; the Float 1.5 above is exact.
    b.scalar<UA_Double>(printer, 2011, "Double", 0.1, UA_TYPES_DOUBLE);
    // An XML parser turns a literal CR LF into a single LF, so the carriage return survives just
    // as a character reference. The ampersand and the angle brackets need escaping as well.
    b.scalar<UA_String>(printer, 2012, "String", UA_STRING(c("line one\r\nline two & <three>")), UA_TYPES_STRING);
    // A text that merely looks like a date must keep its bytes.
    b.scalar<UA_String>(printer, 2013, "DateLikeText", UA_STRING(c("12345-01-01T00:00:00Z")), UA_TYPES_STRING);
    // UA_DateTime is a signed 64-bit integer in C, just like UA_Int64, and UA_StatusCode below is
    // an unsigned 32-bit one. The type index alone makes the server treat them as a time and a
    // status.
    b.scalar<UA_DateTime>(printer, 2014, "DateTime", UA_DateTime(133500000000000000LL), UA_TYPES_DATETIME);
    UA_Guid guid{0x12345678, 0x9abc, 0xdef0, {1, 2, 3, 4, 5, 6, 7, 8}};
    b.scalar<UA_Guid>(printer, 2015, "Guid", guid, UA_TYPES_GUID);
    // UA_BYTESTRING measures the text up to its terminating zero, so this gives 3 bytes and could
    // not hold a zero byte. 0xff cannot occur in UTF-8, so the value is no valid text.
    b.scalar<UA_ByteString>(printer, 2016, "ByteString", UA_BYTESTRING(c("\x01\x02\xff")), UA_TYPES_BYTESTRING);
    b.scalar<UA_NodeId>(printer, 2017, "NodeId", UA_NODEID_STRING(kPrinter, c("Printer1")), UA_TYPES_NODEID);
    b.scalar<UA_StatusCode>(printer, 2018, "StatusCode", UA_STATUSCODE_BADNOTREADABLE, UA_TYPES_STATUSCODE);
    // The value carries namespace index 3 although its node lies in namespace 2. Such an index
    // inside a value needs translation as much as the one in a node id.
    b.scalar<UA_QualifiedName>(printer, 2019, "QualifiedName", UA_QUALIFIEDNAME(kLine, c("Name")),
                               UA_TYPES_QUALIFIEDNAME);
    b.scalar<UA_LocalizedText>(printer, 2020, "LocalizedText", UA_LOCALIZEDTEXT(c("de"), c("Drucker")),
                               UA_TYPES_LOCALIZEDTEXT);
    b.scalar<UA_ExpandedNodeId>(printer, 2021, "ExpandedNodeId", UA_EXPANDEDNODEID_NUMERIC(kLine, 7),
                                UA_TYPES_EXPANDEDNODEID);
    UA_Int32 ints[4] = {1, -2, 3, 2147483647};
    UA_Variant_setArray(&v, ints, 4, &UA_TYPES[UA_TYPES_INT32]);
    b.variable(UA_NODEID_NUMERIC(kPrinter, 2030), printer, hasComponent, "Int32Array", kPrinter, v,
               UA_TYPES[UA_TYPES_INT32].typeId, 1);
    UA_String texts[2] = {UA_STRING(c("a")), UA_STRING(c("b c"))};
    UA_Variant_setArray(&v, texts, 2, &UA_TYPES[UA_TYPES_STRING]);
    b.variable(UA_NODEID_NUMERIC(kPrinter, 2031), printer, hasComponent, "StringArray", kPrinter, v,
               UA_TYPES[UA_TYPES_STRING].typeId, 1);
    // -1e300 lies far beyond the range of a float, so a detour through single precision would lose
    // it.
    UA_Double doubles[3] = {0.5, -1e300, 3.25};
    UA_Variant_setArray(&v, doubles, 3, &UA_TYPES[UA_TYPES_DOUBLE]);
    b.variable(UA_NODEID_NUMERIC(kPrinter, 2032), printer, hasComponent, "DoubleArray", kPrinter, v,
               UA_TYPES[UA_TYPES_DOUBLE].typeId, 1);
    // An enumeration value is stored as an Int32, and 1 is Printing. The variant needs the custom
    // type at index 1, not UA_TYPES_INT32, to be marked as a PrinterState.
    UA_Int32 state = 1;
    UA_Variant_setScalar(&v, &state, &jobType[1]);
    b.variable(UA_NODEID_NUMERIC(kPrinter, 2033), printer, hasComponent, "State", kPrinter, v,
               UA_NODEID_NUMERIC(kPrinter, 3010), -1);
    b.scalar<UA_Double>(printer, 2034, "SampledSlowly", 1.0, UA_TYPES_DOUBLE);
    // Builder::variable leaves this attribute at its default, so it is written after the node
    // exists. The fraction would be lost if the interval were handled as an integer.
    UA_Server_writeMinimumSamplingInterval(server, UA_NODEID_NUMERIC(kPrinter, 2034), 100.5);

    // Method Start(Copies: UInt32) -> Accepted: Boolean
    UA_Argument input;
    UA_Argument_init(&input);
    input.name = UA_STRING(c("Copies"));
    input.dataType = UA_TYPES[UA_TYPES_UINT32].typeId;
    input.valueRank = -1;
    input.description = UA_LOCALIZEDTEXT(c("en"), c("How many"));
    UA_Argument output;
    UA_Argument_init(&output);
    output.name = UA_STRING(c("Accepted"));
    output.dataType = UA_TYPES[UA_TYPES_BOOLEAN].typeId;
    output.valueRank = -1;
    UA_MethodAttributes ma = UA_MethodAttributes_default;
    ma.displayName = UA_LOCALIZEDTEXT(c("en"), c("Start"));
    ma.executable = true;
    // The Ex form takes fixed ids for the InputArguments and OutputArguments properties, here 2041
    // and 2042, so they are the same in every run. The callback reports Good without touching
    // Accepted.
    check(UA_Server_addMethodNodeEx(
              server, UA_NODEID_NUMERIC(kPrinter, 2040), printer, hasComponent, UA_QUALIFIEDNAME(kPrinter, c("Start")),
              ma,
              [](UA_Server*, UA_NodeId const*, void*, UA_NodeId const*, void*, UA_NodeId const*, void*, size_t,
                 UA_Variant const*, size_t, UA_Variant*) -> UA_StatusCode { return UA_STATUSCODE_GOOD; },
              1, &input, UA_NODEID_NUMERIC(kPrinter, 2041), nullptr, 1, &output, UA_NODEID_NUMERIC(kPrinter, 2042),
              nullptr, nullptr, nullptr),
          "Start");

    // The second namespace: its object is a printer of the first namespace and organises it.
    oa.displayName = UA_LOCALIZEDTEXT(c("en"), c("Line 1"));
    oa.eventNotifier = 0;
    UA_NodeId const line = UA_NODEID_NUMERIC(kLine, 1);
    check(UA_Server_addObjectNode(server, line, objects, organizes, UA_QUALIFIEDNAME(kLine, c("Line1")),
                                  UA_NODEID_NUMERIC(kPrinter, 1001), oa, nullptr, nullptr),
          "Line1");
    // Printer1 now has two Organizes parents, the Objects folder and Line1, so a walk through the
    // address space meets it twice.
    check(UA_Server_addReference(server, line, organizes, UA_EXPANDEDNODEID_STRING(kPrinter, c("Printer1")), true),
          "Line1 organizes Printer1");
}

// Needs addPrinterModel to have run, as the variables hang below Printer1 and use the data type
// node 3001. The values are plain PrintJob memory that the server interprets through jobType.
void addJobValues(UA_Server* server, UA_DataType const* jobType) {
    Builder b(server);
    UA_NodeId const printer = UA_NODEID_STRING(kPrinter, c("Printer1"));
    UA_NodeId const hasComponent = UA_NODEID_NUMERIC(0, UA_NS0ID_HASCOMPONENT);
    UA_String note = UA_STRING(c("rush"));
    PrintJob job{UA_STRING(c("Bracket")), 3, &note};
    UA_Variant v;
    UA_Variant_setScalar(&v, &job, jobType);
    b.variable(UA_NODEID_NUMERIC(kPrinter, 2050), printer, hasComponent, "CurrentJob", kPrinter, v,
               UA_NODEID_NUMERIC(kPrinter, 3001), -1);
    // The first job leaves Note out and the second has it, so one array holds both forms of the
    // encoding mask. Sharing the note between jobs is fine because the server copies the values.
    PrintJob jobs[2] = {{UA_STRING(c("A")), 1, nullptr}, {UA_STRING(c("B")), 2, &note}};
    UA_Variant_setArray(&v, jobs, 2, jobType);
    b.variable(UA_NODEID_NUMERIC(kPrinter, 2051), printer, hasComponent, "Queue", kPrinter, v,
               UA_NODEID_NUMERIC(kPrinter, 3001), 1);
}

void addGenerated(UA_Server* server, std::size_t count) {
    Builder b(server);
    UA_NodeId const organizes = UA_NODEID_NUMERIC(0, UA_NS0ID_ORGANIZES);
    UA_NodeId const hasComponent = UA_NODEID_NUMERIC(0, UA_NS0ID_HASCOMPONENT);
    UA_ObjectAttributes oa = UA_ObjectAttributes_default;
    // Rounds up: 250 variables give 349 / 100 = 3 folders, 200 give 2 and 0 gives none.
    std::size_t folders = (count + 99) / 100;
    for (std::size_t f = 0; f < folders; ++f) {
        std::string const name = "Folder" + std::to_string(f);
        oa.displayName = UA_LOCALIZEDTEXT(c(""), c(name.c_str()));
        // Folder ids start at 1000000 and variable ids run from 1 to count, so the two ranges stay
        // apart as long as count is below 1000000.
        UA_NodeId const folder = UA_NODEID_NUMERIC(kGenerated, static_cast<UA_UInt32>(1000000 + f));
        check(UA_Server_addObjectNode(server, folder, UA_NODEID_NUMERIC(0, UA_NS0ID_OBJECTSFOLDER), organizes,
                                      UA_QUALIFIEDNAME(kGenerated, c(name.c_str())),
                                      UA_NODEID_NUMERIC(0, UA_NS0ID_FOLDERTYPE), oa, nullptr, nullptr),
              "folder");
        // The second bound is the folder's own range, the first cuts the last folder short: with
        // 250 variables folder 2 gets 200 to 249. Ids are i + 1 because open62541 takes a numeric
        // id of 0 as a request to generate one.
        for (std::size_t i = f * 100; i < count && i < (f + 1) * 100; ++i) {
            std::string const v = "Value" + std::to_string(i);
            UA_Double x = static_cast<double>(i);
            UA_Variant value;
            UA_Variant_setScalar(&value, &x, &UA_TYPES[UA_TYPES_DOUBLE]);
            b.variable(UA_NODEID_NUMERIC(kGenerated, static_cast<UA_UInt32>(i + 1)), folder, hasComponent, v.c_str(),
                       kGenerated, value, UA_TYPES[UA_TYPES_DOUBLE].typeId, -1);
        }
    }
}

}  // namespace

ExportTestServer::ExportTestServer(ExportServerOptions const& options) {
    UA_ServerConfig storage{};
    UA_ServerConfig* config = &storage;
    // Set before the defaults are filled in, so that they find a logger already in place.
    config->logging = xq::test::quietStackLogger();
    std::uint16_t const port = xq::test::freePort();
    check(UA_ServerConfig_setMinimal(config, port, nullptr), "server configuration");
    // Written after setMinimal, which fills in the defaults. 0, the default of the options, means
    // no limit.
    config->maxNodesPerRead = options.maxNodesPerRead;
    config->maxNodesPerBrowse = options.maxNodesPerBrowse;
    url_ = xq::test::listenOnLoopbackOnly(*config, port);
    if (options.printerModel) {
        jobType_ = buildJobType();
        customTypes_ = datatype::makeDataTypeArray(jobType_, 2);
        // The server keeps this pointer instead of copying the types, so the array has to outlive
        // it. The types are registered even when options.populate supplies the nodes.
        config->customDataTypes = customTypes_;
    }
    // The server takes over the content of config, so from here on changes have to go through
    // UA_Server_getConfig.
    server_ = UA_Server_newWithConfig(config);
    if (server_ == nullptr) throw std::runtime_error("server creation failed");
    // Set only now: namespace 0 is built with browsing of its own that this limit would break.
    if (options.maxReferencesPerNode != 0)
        UA_Server_getConfig(server_)->maxReferencesPerNode = options.maxReferencesPerNode;
    // An exception leaving a constructor means the destructor does not run, so the handler below
    // does the clean-up itself. The thread does not exist yet and needs no join.
    try {
        // Confirms that the first URI got index 2; the two that follow then get 3 and 4.
        check(UA_Server_addNamespace(server_, kPrinterUri) == kPrinter ? UA_STATUSCODE_GOOD
                                                                       : UA_STATUSCODE_BADINTERNALERROR,
              "namespace");
        UA_Server_addNamespace(server_, kLineUri);
        UA_Server_addNamespace(server_, "urn:xq:test:Generated");
        if (options.populate) {
            check(options.populate(server_), "compiled model");
        } else if (options.printerModel) {
            addPrinterModel(server_, jobType_);
            addJobValues(server_, jobType_);
        }
        if (options.generatedNodes != 0) addGenerated(server_, options.generatedNodes);
        check(UA_Server_run_startup(server_), "server start-up");
    } catch (...) {
        UA_Server_delete(server_);
        if (customTypes_) datatype::freeDataTypeArray(customTypes_);
        throw;
    }
    // Started last, when all members are set and the nodes are in place. Passing true lets each
    // iteration wait for network events or timers instead of spinning. The flag is atomic because
    // the destructor clears it from another thread.
    thread_ = std::thread([this] {
        while (running_) UA_Server_run_iterate(server_, true);
    });
}

ExportTestServer::~ExportTestServer() {
    // The flag must be cleared before the join, or the loop would not end. Shutdown follows the
    // join so that no iteration is still running on the server.
    running_ = false;
    if (thread_.joinable()) thread_.join();
    UA_Server_run_shutdown(server_);
    UA_Server_delete(server_);
    // Freed last, since deleting the server still needs these types to clear the stored PrintJob
    // and PrinterState values.
    if (customTypes_) datatype::freeDataTypeArray(customTypes_);
}

}  // namespace xq::torvan::model_export::test
