/*
 * Checks how an extension object reports, hands out and replaces its body. One test builds the
 * possible bodies and runs the same queries over them, then tries the accessors that do not fit.
 * The rest follow ownership through setters, copies, moves and self-replacement, mostly by
 * comparing data pointers to see whether memory was copied or changed hands. Some tests cast the
 * object to the stack's UA_ExtensionObject to reach states the class interface does not set up
 * here.
 */
#include <cstdint>
#include <typeinfo>
#include <utility>

#include <gtest/gtest.h>
#include <open62541/types.h>

#include <xq/types/element_operand.hpp>
#include <xq/types/extension_object.hpp>
#include <xq/types/read_value_id.hpp>
#include <xq/types/status_code_exception.hpp>

namespace {

using xq::ExtensionObject;

xq::NodeId const binaryEncodingId{0, 298};

// The length stops at the first zero byte, so a body with an embedded zero would be cut short;
// "\x01\x02" gives two bytes.
xq::ByteString bytes(char const* text) {
    return xq::ByteString{reinterpret_cast<unsigned char const*>(text), std::char_traits<char>::length(text)};
}

TEST(ExtensionObjectBody, EncodingsAndTheirQueries) {
    ExtensionObject empty;
    xq::ElementOperand operand{.index = 4};
    ExtensionObject decoded{&operand, xq::UATypeInfo<xq::ElementOperand>::uaType};
    ExtensionObject binary{bytes("\x01\x02"), binaryEncodingId};
    ExtensionObject xml{xq::XmlElement{"<a/>"}, binaryEncodingId};
    ExtensionObject borrowed;
    // The object only points at the local operand. The no-delete form keeps its destructor from
    // freeing that address, and operand is declared first so that it outlives the borrower.
    UA_ExtensionObject_setValueNoDelete(reinterpret_cast<UA_ExtensionObject*>(&borrowed), &operand,
                                        &UA_TYPES[UA_TYPES_ELEMENTOPERAND]);

    struct Case {
        char const* name;
        // A reference, so the queries run on the object built above and not on a copy of it.
        ExtensionObject const& eo;
        int body;
        bool native;
    };
    // An owned and a borrowed decoded body both report 3, although the stack keeps a separate
    // encoding value for the borrowed one.
    for (Case const& c : {Case{"empty", empty, 0, false}, Case{"binary", binary, 1, false}, Case{"xml", xml, 2, false},
                          Case{"decoded", decoded, 3, true}, Case{"decoded, not owned", borrowed, 3, true}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.eo.bodyType(), c.body);
        EXPECT_EQ(c.eo.isEmpty(), c.body == 0);
        EXPECT_EQ(c.eo.isBinary(), c.body == 1);
        EXPECT_EQ(c.eo.isXml(), c.body == 2);
        EXPECT_EQ(c.eo.isNative(), c.native);
        EXPECT_EQ(c.eo.data() != nullptr, c.native);
        EXPECT_EQ(c.eo.type() != nullptr, c.native);
    }
    EXPECT_EQ(borrowed.data(), &operand);
    EXPECT_NE(decoded.data(), &operand);
    EXPECT_EQ(static_cast<xq::ElementOperand const*>(decoded.data())->index, 4u);

    EXPECT_TRUE(empty.typeId().isNull());
    // A decoded body reports the id of its data type; the encoded ones below report the id stored
    // with them.
    EXPECT_EQ(decoded.typeId(), (xq::NodeId{0, UA_NS0ID_ELEMENTOPERAND}));
    EXPECT_EQ(binary.typeId(), binaryEncodingId);
    EXPECT_EQ(xml.typeId(), binaryEncodingId);

    EXPECT_EQ(binary.binary(), bytes("\x01\x02"));
    EXPECT_EQ(xml.copyXml(), xq::XmlElement{"<a/>"});
    // Asking for the wrong kind of body throws instead of returning null or an empty value.
    EXPECT_THROW((void)binary.xml(), std::bad_cast);
    EXPECT_THROW((void)xml.binary(), std::bad_cast);
    EXPECT_THROW((void)decoded.copyBinary(), std::bad_cast);
    EXPECT_THROW((void)empty.copyXml(), std::bad_cast);
}

TEST(ExtensionObjectBody, EmptyBodyReportsNullTypeIdEvenWithAStoredOne) {
    ExtensionObject eo;
    auto* raw = reinterpret_cast<UA_ExtensionObject*>(&eo);
    // Written behind the class's back: the encoding still says there is no body, so typeId() must
    // look at the encoding before the stored id.
    raw->content.encoded.typeId = UA_NODEID_NUMERIC(0, 298);
    EXPECT_TRUE(eo.typeId().isNull());
}

TEST(ExtensionObjectBody, RvalueSettersTakeTheArgumentConstOnesCopy) {
    xq::ByteString body = bytes("abc");
    // Kept to tell a copy from a transfer later: the same address means that the buffer itself
    // moved.
    UA_Byte const* storage = body.data;
    ExtensionObject eo;
    eo.setBinary(body, binaryEncodingId);
    EXPECT_EQ(body, bytes("abc"));
    EXPECT_NE(eo.binary().data, storage);

    eo.setBinary(std::move(body), binaryEncodingId);
    EXPECT_EQ(body.data, nullptr);
    EXPECT_EQ(eo.binary().data, storage);

    xq::XmlElement text{"<b/>"};
    eo.setXml(std::move(text), binaryEncodingId);
    EXPECT_EQ(text.data, nullptr);
    EXPECT_TRUE(eo.isXml());

    // A string identifier owns memory, so a null nodeId afterwards shows that the item was really
    // moved from.
    xq::ReadValueId item{.nodeId = xq::NodeId{xq::StringView{"ns=1;s=Flow"}}, .attributeId = 13};
    eo.set(std::move(item));
    EXPECT_TRUE(item.nodeId.isNull());
    // Fatal on failure, because the next line casts the body to this type.
    ASSERT_EQ(eo.type(), &UA_TYPES[UA_TYPES_READVALUEID]);
    EXPECT_EQ(static_cast<xq::ReadValueId const*>(eo.data())->attributeId, 13u);
}

TEST(ExtensionObjectBody, CopiesAreDeepMovesLeaveNoBody) {
    xq::ReadValueId item{.nodeId = xq::NodeId{xq::StringView{"ns=1;s=Flow"}}};
    ExtensionObject original{&item, xq::UATypeInfo<xq::ReadValueId>::uaType};
    ExtensionObject copy(original);
    EXPECT_NE(copy.data(), original.data());
    EXPECT_TRUE(UA_equal(copy.data(), original.data(), &UA_TYPES[UA_TYPES_READVALUEID]));

    ExtensionObject moved(std::move(original));
    EXPECT_TRUE(original.isEmpty());
    EXPECT_TRUE(moved.isNative());

    // Assigning through an alias of the same object: freeing the old body before copying would
    // destroy the source.
    auto const& self = copy;
    copy = self;
    EXPECT_TRUE(copy.isNative());
    original = copy;
    EXPECT_NE(original.data(), copy.data());
    original = ExtensionObject{bytes("x"), binaryEncodingId};
    EXPECT_TRUE(original.isBinary());
}

TEST(ExtensionObjectBody, OwnershipTransferAndSelfReplacement) {
    // Allocated by the stack because the object adopts this pointer: false means no copy is made,
    // and the stack's deletion must be able to release it.
    auto* owned = static_cast<xq::ElementOperand*>(UA_new(&UA_TYPES[UA_TYPES_ELEMENTOPERAND]));
    owned->index = 9;
    ExtensionObject eo{owned, &UA_TYPES[UA_TYPES_ELEMENTOPERAND], false};
    EXPECT_EQ(eo.data(), owned);

    // Copying or moving the held body into itself must not free it first.
    eo.setCopy(eo.data(), eo.type());
    // The pointer in owned may be dangling after the replacement, so the checks read through
    // eo.data().
    EXPECT_EQ(static_cast<xq::ElementOperand const*>(eo.data())->index, 9u);
    eo.setMove(eo.data(), eo.type());
    EXPECT_EQ(static_cast<xq::ElementOperand const*>(eo.data())->index, 9u);
}

}  // namespace
