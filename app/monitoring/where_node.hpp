// The visual form of a WHERE condition: a tree of blocks, each an operator with its operands,
// as the event editor builds it. compileWhere (where_language.hpp) turns a tree into the
// ContentFilter of an event filter; projectWhere (where_printer.hpp) turns a filter back.
//
//   auto severity = std::make_shared<WhereNode>();
//   severity->id = "b1";
//   severity->filterOperator = UA_FILTEROPERATOR_GREATERTHANOREQUAL;
//   severity->operands = {WhereOperand::fieldOperand(xq::parseSimpleAttributeOperand("/Severity")),
//                         WhereOperand::literal(xq::Variant(std::uint16_t{500}))};
//
// A null std::shared_ptr<WhereNode> is "no condition". Trees are plain values without
// synchronisation; nodes may be shared between trees only while nobody changes them.
#pragma once

#include <xq/types/simple_attribute_operand.hpp>
#include <xq/types/variant.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace xq::torvan::eventfilter {

struct WhereNode;

struct WhereOperand {
    enum class Kind : std::uint32_t { Field = 0, Literal = 1, Expression = 2 };

    Kind kind = Kind::Literal;
    xq::SimpleAttributeOperand field;  // Field
    xq::Variant value;                 // Literal
    std::shared_ptr<WhereNode> node;   // Expression

    static WhereOperand fieldOperand(xq::SimpleAttributeOperand field);
    static WhereOperand literal(xq::Variant value);
    static WhereOperand expression(std::shared_ptr<WhereNode> node);
};

struct WhereNode {
    // Chosen by the editor; unique within one tree and never empty when compiled.
    std::string id;
    // A FilterOperator value (Equals 0 ... BitwiseOr 17).
    std::uint32_t filterOperator = 0;
    std::vector<WhereOperand> operands;
};

}  // namespace xq::torvan::eventfilter
