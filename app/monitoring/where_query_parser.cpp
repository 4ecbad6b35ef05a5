/*
 * Parses the query text into a ContentFilter by recursive descent with one token of lookahead.
 * advance() cuts the next token and already turns literals, fields and node ids into finished
 * operands; the grammar methods read current_ and build a tree of Expression values. Definitions
 * after FOR are parsed into a map, since the condition that uses them comes first. Assembler then
 * resolves the names and flattens the tree into numbered elements. Syntax errors go through
 * failAt, which adds line and column, while exceeding the element limit throws WhereError.
 */
#include "monitoring/where_query_parser.hpp"

#include "monitoring/event_filter_builder.hpp"
#include "monitoring/where_error.hpp"

#include "datatype/display_text.hpp"
#include "datatype/ua_json_encoder.hpp"
#include "datatype/value_json.hpp"
#include "support/operation_error.hpp"

#include <xq/subscriptions/operand_text.hpp>
#include <xq/types/element_operand.hpp>
#include <xq/types/status_code_exception.hpp>

#include <nlohmann/json.hpp>
#include <open62541/types.h>

#include <array>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace xq::torvan::eventfilter {
namespace {

// Deep enough for any filter of 64 elements written with spare parentheses; keeps the
// recursive descent far from the stack's end on hostile input.
constexpr std::size_t kMaxNesting = 256;

// Operand covers everything that is a complete value by itself: literals, TRUE and FALSE, fields
// and node ids. Reference is "$name" and Define is ":=".
enum class TokenKind {
    End,
    OpenParen,
    CloseParen,
    OpenBracket,
    CloseBracket,
    Comma,
    Define,
    Reference,
    Keyword,
    Operand
};

// The order is part of the logic, because operatorOf casts the value: Between is 8 here and 8 as a
// filter operator. Words that are not operators must stay behind BitwiseOr.
enum class Keyword {
    Equals,
    IsNull,
    GreaterThan,
    LessThan,
    GreaterThanOrEqual,
    LessThanOrEqual,
    Like,
    Not,
    Between,
    InList,
    And,
    Or,
    Cast,
    InView,
    OfType,
    RelatedTo,
    BitwiseAnd,
    BitwiseOr,
    For,
    True,
    False
};

struct KeywordName {
    std::string_view name;
    Keyword keyword;
};

// Names must be in upper case, as word() converts just the input before comparing. Entry order is
// free, since the whole word has to match.
constexpr std::array<KeywordName, 21> kKeywords{{
    {"EQUALS", Keyword::Equals},
    {"ISNULL", Keyword::IsNull},
    {"GREATERTHAN", Keyword::GreaterThan},
    {"LESSTHAN", Keyword::LessThan},
    {"GREATERTHANOREQUAL", Keyword::GreaterThanOrEqual},
    {"LESSTHANOREQUAL", Keyword::LessThanOrEqual},
    {"LIKE", Keyword::Like},
    {"NOT", Keyword::Not},
    {"BETWEEN", Keyword::Between},
    {"INLIST", Keyword::InList},
    {"AND", Keyword::And},
    {"OR", Keyword::Or},
    {"CAST", Keyword::Cast},
    {"INVIEW", Keyword::InView},
    {"OFTYPE", Keyword::OfType},
    {"RELATEDTO", Keyword::RelatedTo},
    {"BITWISEAND", Keyword::BitwiseAnd},
    {"BITWISEOR", Keyword::BitwiseOr},
    {"FOR", Keyword::For},
    {"TRUE", Keyword::True},
    {"FALSE", Keyword::False},
}};

// Keywords are FilterOperator values up to BitwiseOr.
UA_FilterOperator operatorOf(Keyword keyword) { return static_cast<UA_FilterOperator>(keyword); }

// Operators written between two single operands. And and Or are absent because they have grammar
// levels of their own, Between and InList because a bracketed list follows them.
bool isBinary(Keyword keyword) {
    switch (keyword) {
        case Keyword::Equals:
        case Keyword::GreaterThan:
        case Keyword::LessThan:
        case Keyword::GreaterThanOrEqual:
        case Keyword::LessThanOrEqual:
        case Keyword::Like:
        case Keyword::Cast:
        case Keyword::RelatedTo:
        case Keyword::BitwiseAnd:
        case Keyword::BitwiseOr: return true;
        default: return false;
    }
}

// Operators written before their one operand.
bool isPrefix(Keyword keyword) {
    return keyword == Keyword::Not || keyword == Keyword::IsNull || keyword == Keyword::OfType ||
           keyword == Keyword::InView;
}

struct Token {
    TokenKind kind = TokenKind::End;
    std::size_t position = 0;
    // A view into the parsed text, so it is valid only as long as that text. It keeps the spelling
    // of the user for messages; for a Reference it leaves out the "$".
    std::string_view text;
    Keyword keyword = Keyword::Equals;
    xq::ExtensionObject operand;  // Operand: a literal, field or attribute operand
};

// One parsed expression: an operator with its operands, a ready operand, or a reference to a
// definition after FOR.
struct Expression {
    enum class Kind { Operator, Operand, Reference } kind = Kind::Operand;
    UA_FilterOperator filterOperator = UA_FILTEROPERATOR_EQUALS;
    std::vector<Expression> operands;
    xq::ExtensionObject operand;
    // Set for a Reference, without the "$".
    std::string name;
    // Byte offset used in error messages. For an operator it is the place of the keyword, not of
    // the left operand.
    std::size_t position = 0;
};

// These tests know plain ASCII only and ignore the locale, so the bytes of a multi-byte UTF-8
// character count as neither space, letter nor digit.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isNameChar(char c) { return isLetter(c) || isDigit(c); }

// Returns -1 for anything but a hex digit; percentDecoded uses that to leave a stray "%" alone.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

class Parser {
public:
    // Loads the first token, so the grammar methods can rely on current_ being filled. A text that
    // starts with an unreadable token therefore throws from the constructor already.
    explicit Parser(std::string_view text) : text_(text) { advance(); }

    xq::ContentFilter run() {
        Expression condition = expression(0);
        std::map<std::string, Expression, std::less<>> definitions;
        if (current_.kind == TokenKind::Keyword && current_.keyword == Keyword::For) {
            advance();
            for (;;) {
                if (current_.kind != TokenKind::Reference) fail("Expected a definition such as $name := (...)");
                // Name and position are copied before advance(), which overwrites current_; both
                // are needed for the messages below.
                std::string name(current_.text);
                std::size_t const position = current_.position;
                advance();
                if (current_.kind != TokenKind::Define) fail("Expected ':=' after $" + name);
                advance();
                Expression body = expression(0);
                // emplace leaves an existing entry untouched and reports it, so a second
                // definition of a name is an error and does not silently replace the first.
                if (!definitions.emplace(name, std::move(body)).second) {
                    failAt(position, "The name $" + name + " is defined twice");
                }
                // After a comma the loop demands another "$name", so a trailing comma is refused.
                if (current_.kind != TokenKind::Comma) break;
                advance();
            }
        }
        // The whole text must be used up; otherwise "(a) (b)" would be accepted as just "(a)".
        if (current_.kind != TokenKind::End) fail("Unexpected " + describe(current_) + " after the condition");
        // Names are resolved here, when the definitions are complete, so they may refer to each
        // other in either direction as long as no cycle arises. A definition that is not reached
        // from the condition adds no element.
        return Assembler(*this, definitions).assemble(condition);
    }

private:
    // ---- errors -------------------------------------------------------------------------

    [[noreturn]] void failAt(std::size_t position, std::string const& message) const {
        std::size_t line = 1;
        std::size_t column = 1;
        for (std::size_t i = 0; i < position && i < text_.size(); ++i) {
            if (text_[i] == '\n') {
                ++line;
                column = 1;
            } else if ((static_cast<unsigned char>(text_[i]) & 0xC0) != 0x80) {
                ++column;
            }
        }
        // Quoted input may hold bytes that are no UTF-8 (a "%FF" in a field): the message travels
        // to the page as JSON text, so it is made valid here.
        std::string const where = " at line " + std::to_string(line) + ", column " + std::to_string(column);
        throw OperationError(UA_STATUSCODE_BADCONTENTFILTERINVALID,
                             datatype::UaJsonEncoder::validUtf8(message.data(), message.size()) + where);
    }
    [[noreturn]] void fail(std::string const& message) const { failAt(current_.position, message); }

    // Quotes at most 40 bytes of a token. If byte 40 continues a character that began at byte 39,
    // the cut moves back to 39 and the character is left out whole.
    static std::string describe(Token const& token) {
        if (token.kind == TokenKind::End) return "end of text";
        std::size_t cut = std::min<std::size_t>(token.text.size(), 40);
        // Never end inside a UTF-8 sequence.
        while (cut < token.text.size() && cut > 0 && (static_cast<unsigned char>(token.text[cut]) & 0xC0) == 0x80)
            --cut;
        return "'" + std::string(token.text.substr(0, cut)) + (cut < token.text.size() ? "...'" : "'");
    }

    // ---- tokens -------------------------------------------------------------------------

    void advance() {
        while (next_ < text_.size() && isSpace(text_[next_])) ++next_;
        // A fresh token has the kind End, so returning at the end of the text is all it takes to
        // report it, however often advance() is called there. The position is taken after the
        // white space, so messages point at the token itself.
        current_ = Token{};
        current_.position = next_;
        if (next_ == text_.size()) return;
        char const c = text_[next_];
        auto single = [&](TokenKind kind) {
            current_.kind = kind;
            current_.text = text_.substr(next_, 1);
            ++next_;
        };
        switch (c) {
            case '(': return single(TokenKind::OpenParen);
            case ')': return single(TokenKind::CloseParen);
            case '[': return single(TokenKind::OpenBracket);
            case ']': return single(TokenKind::CloseBracket);
            case ',': return single(TokenKind::Comma);
            // A colon without "=" leaves the switch, matches none of the tests below and ends as
            // an unexpected character.
            case ':':
                if (next_ + 1 < text_.size() && text_[next_ + 1] == '=') {
                    current_.kind = TokenKind::Define;
                    current_.text = text_.substr(next_, 2);
                    next_ += 2;
                    return;
                }
                break;
            case '$': return reference();
            case '"': return stringLiteral();
            case '{': return jsonLiteral();
            default: break;
        }
        // A sign belongs to the number only if a digit follows directly; the grammar has no
        // arithmetic that could claim it. A number cannot start with a point, because "." begins a
        // path.
        if (isDigit(c) || ((c == '-' || c == '+') && next_ + 1 < text_.size() && isDigit(text_[next_ + 1]))) {
            return numberLiteral();
        }
        if (isLetter(c)) {
            std::size_t end = next_;
            while (end < text_.size() && isNameChar(text_[end])) ++end;
            // A word followed by '=' or ';' begins a node id ("i=2041", "ns=1;s=Tank").
            if (end == text_.size() || (text_[end] != '=' && text_[end] != ';')) return word(end);
        }
        // A letter gets here only when its word was followed by "=" or ";", since word() has taken
        // the other cases.
        if (c == '/' || c == '.' || c == '<' || c == '#' || c == '&' || isLetter(c)) return fieldOrNodeId();
        // Takes in the continuation bytes, so the message quotes a whole UTF-8 character and not
        // its first byte.
        std::size_t end = next_ + 1;
        while (end < text_.size() && (static_cast<unsigned char>(text_[end]) & 0xC0) == 0x80) ++end;
        fail("Unexpected character '" + std::string(text_.substr(next_, end - next_)) + "'");
    }

    // For "$e12" at offset 0 the end is 4 and the name is "e12". A name may begin with a digit,
    // and unlike keywords it is case-sensitive.
    void reference() {
        std::size_t end = next_ + 1;
        while (end < text_.size() && isNameChar(text_[end])) ++end;
        if (end == next_ + 1) fail("Expected a name after '$'");
        current_.kind = TokenKind::Reference;
        current_.text = text_.substr(next_ + 1, end - next_ - 1);
        next_ = end;
    }

    void word(std::size_t end) {
        std::string_view const text = text_.substr(next_, end - next_);
        for (KeywordName const& entry : kKeywords) {
            // The length test comes first, so the loop below cannot index past the table entry,
            // and "LESSTHAN" is not mistaken for "LESSTHANOREQUAL".
            if (entry.name.size() != text.size()) continue;
            bool same = true;
            for (std::size_t i = 0; i < text.size() && same; ++i) {
                same = std::toupper(static_cast<unsigned char>(text[i])) == entry.name[i];
            }
            if (!same) continue;
            current_.text = text;
            next_ = end;
            // TRUE and FALSE become Boolean operands at once, so the grammar does not meet them as
            // keywords.
            if (entry.keyword == Keyword::True || entry.keyword == Keyword::False) {
                literal(xq::Variant(entry.keyword == Keyword::True));
                return;
            }
            current_.kind = TokenKind::Keyword;
            current_.keyword = entry.keyword;
            return;
        }
        fail("Unknown word '" + std::string(text.substr(0, 40)) + "'; event fields begin with '/', such as /" +
             std::string(text.substr(0, 40)));
    }

    // Fills in the kind and the operand only. Callers set current_.text and move next_ past the
    // token themselves.
    void literal(xq::Variant value) {
        current_.kind = TokenKind::Operand;
        current_.operand = literalOperand(value);
    }

    // Finds the closing quote by stepping over a backslash together with the byte after it, and
    // leaves the decoding of escapes to the JSON parser. A backslash at the very end carries the
    // index one past the size, hence the >= test.
    void stringLiteral() {
        std::size_t end = next_ + 1;
        while (end < text_.size() && text_[end] != '"') end += text_[end] == '\\' ? 2 : 1;
        if (end >= text_.size()) fail("The string literal has no closing '\"'");
        std::string_view const source = text_.substr(next_, end + 1 - next_);
        // With exceptions turned off, bad input yields a discarded value that is not a string, so
        // one test covers it. A raw line break between the quotes is refused this way, as JSON
        // requires it to be escaped.
        nlohmann::json const parsed = nlohmann::json::parse(source, nullptr, false);
        if (!parsed.is_string()) fail("The string literal is not a valid JSON string");
        current_.text = source;
        next_ = end + 1;
        literal(xq::Variant(parsed.get<std::string>()));
    }

    // Finds the matching end by counting braces and brackets together, ignoring those inside
    // strings: in {"a":"}"} the first "}" does not count. Mismatched pairs such as "{]" are not
    // noticed here but left to the decoder.
    void jsonLiteral() {
        std::size_t depth = 0;
        std::size_t end = next_;
        bool inString = false;
        for (; end < text_.size(); ++end) {
            char const c = text_[end];
            if (inString) {
                if (c == '\\')
                    ++end;
                else if (c == '"')
                    inString = false;
            } else if (c == '"') {
                inString = true;
            } else if (c == '{' || c == '[') {
                ++depth;
            } else if ((c == '}' || c == ']') && --depth == 0) {
                // The token starts with "{", so depth is at least 1 when a closing character is
                // met and the decrement cannot wrap around.
                break;
            }
        }
        if (end >= text_.size()) fail("The JSON literal has no closing '}'");
        std::string const source(text_.substr(next_, end + 1 - next_));
        // The decoder knows nothing of the surrounding query, so its error is replaced by one that
        // carries the line and column of the literal.
        try {
            xq::Variant value = datatype::decodeValue(source, nullptr);
            current_.text = text_.substr(next_, end + 1 - next_);
            next_ = end + 1;
            literal(value);
        } catch (OperationError const& refused) {
            fail("The JSON literal is not a valid value (" + support::statusText(refused.code()) + ")");
        }
    }

    // The spelling decides the type: 500 becomes an Int32, 3000000000 an Int64, and 5.0 or 1e3 a
    // Double. Other types need the JSON literal form.
    void numberLiteral() {
        std::size_t end = next_;
        if (text_[end] == '-' || text_[end] == '+') ++end;
        bool fraction = false;
        while (end < text_.size() && isDigit(text_[end])) ++end;
        if (end < text_.size() && text_[end] == '.') {
            fraction = true;
            ++end;
            while (end < text_.size() && isDigit(text_[end])) ++end;
        }
        if (end < text_.size() && (text_[end] == 'e' || text_[end] == 'E')) {
            fraction = true;
            ++end;
            if (end < text_.size() && (text_[end] == '-' || text_[end] == '+')) ++end;
            while (end < text_.size() && isDigit(text_[end])) ++end;
        }
        std::string_view const source = text_.substr(next_, end - next_);
        current_.text = source;
        // std::from_chars accepts a leading "-" but not a "+", so the plus sign is skipped.
        char const* first = source.data() + (source.front() == '+' ? 1 : 0);
        char const* last = source.data() + source.size();
        if (fraction) {
            double value = 0;
            auto const [stop, error] = std::from_chars(first, last, value);
            // Comparing stop with last refuses a half-read number: for "1e" the conversion ends
            // after the "1". A value too large for a double, such as 1e999, is caught by the error
            // code.
            if (error != std::errc() || stop != last) fail("The number '" + std::string(source) + "' is not readable");
            next_ = end;
            return literal(xq::Variant(value));
        }
        std::int64_t value = 0;
        auto const [stop, error] = std::from_chars(first, last, value);
        if (error != std::errc() || stop != last) fail("The number '" + std::string(source) + "' is out of range");
        next_ = end;
        // Both limits are included, so 2147483647 is still an Int32 and 2147483648 becomes an
        // Int64.
        if (value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max()) {
            return literal(xq::Variant(static_cast<std::int32_t>(value)));
        }
        literal(xq::Variant(value));
    }

    // An event field, another attribute operand, or a bare node id literal. The token ends at
    // unescaped white space, parentheses and commas, and at a ']' that closes no index range.
    void fieldOrNodeId() {
        std::size_t end = next_;
        std::size_t depth = 0;
        for (; end < text_.size(); ++end) {
            char const c = text_[end];
            // "&" escapes the next character, which therefore cannot end the token. An "&" as the
            // last byte pushes the index past the end, which the std::min below corrects.
            if (c == '&') {
                ++end;
                continue;
            }
            // Inside an index range such as "/A[0:1,2:3]" the comma belongs to the field. A "]" at
            // depth 0 closes the list around the field instead, as in "INLIST [/A, /B]".
            if (c == '[') {
                ++depth;
            } else if (c == ']') {
                if (depth == 0) break;
                --depth;
            } else if (depth == 0 && (isSpace(c) || c == '(' || c == ')' || c == ',')) {
                break;
            }
        }
        end = std::min(end, text_.size());
        current_.text = text_.substr(next_, end - next_);
        // Decoding comes after the end has been found, so "/Tank%2c1" stays one token and turns
        // into "/Tank,1" here.
        std::string const source = percentDecoded(current_.text);
        // One unescaped path character makes the token a field; without any it is a node id. Since
        // this runs on the decoded text, "%2e" counts as a point as well, and a node id containing
        // one has to be written "ns=1;s=a&.b".
        bool pathLike = false;
        for (std::size_t i = 0; i < source.size(); ++i) {
            if (source[i] == '&') {
                ++i;
            } else if (std::string_view("/.<#[").find(source[i]) != std::string_view::npos) {
                pathLike = true;
                break;
            }
        }
        current_.kind = TokenKind::Operand;
        try {
            if (!pathLike) {
                // Removes the "&" escapes, which belong to the query text and not to the node id.
                // A lone "&" at the end is kept as it is.
                std::string plain;
                for (std::size_t i = 0; i < source.size(); ++i) {
                    if (source[i] == '&' && i + 1 < source.size()) ++i;
                    plain.push_back(source[i]);
                }
                literal(xq::Variant(xq::NodeId(plain)));
            } else {
                current_.operand = fieldOperand(source);
            }
        } catch (xq::StatusCodeException const& failure) {
            fail("Invalid event field " + describe(current_) + ": " + failure.message());
        } catch (std::runtime_error const&) {
            fail("Invalid node id " + describe(current_));
        }
        next_ = end;
    }

    // Turns "%2e" into the byte 2 * 16 + 14 = 46, a point. A "%" without two hex digits behind it
    // is copied unchanged and is no error.
    static std::string percentDecoded(std::string_view text) {
        std::string decoded;
        decoded.reserve(text.size());
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
                decoded.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
                i += 2;
            } else {
                decoded.push_back(text[i]);
            }
        }
        return decoded;
    }

    // A path of "/" steps only is an event field (SimpleAttributeOperand; the Objects folder or
    // no node stands for BaseEventType); anything else stays an AttributeOperand.
    static xq::ExtensionObject fieldOperand(std::string const& text) {
        xq::AttributeOperand parsed = xq::parseAttributeOperand(text);
        // Stays true for an empty path too, so "#Value" without steps also becomes a
        // SimpleAttributeOperand. A single step with another reference type, direction or subtype
        // rule makes it false.
        bool simple = true;
        for (xq::RelativePathElement const& step : parsed.browsePath.elements) {
            simple = simple && !step.isInverse && step.includeSubtypes &&
                     step.referenceTypeId == xq::NodeId(xq::NodeId::Namespace0::HierarchicalReferences);
        }
        xq::ExtensionObject result;
        if (!simple) {
            result.set(std::move(parsed));
            return result;
        }
        xq::SimpleAttributeOperand field;
        // The reverse of the replacement in printWhereField; the two must change together, or
        // printed fields would come back with another type.
        field.typeDefinitionId = parsed.nodeId == xq::NodeId(xq::NodeId::Namespace0::ObjectsFolder)
                                     ? xq::NodeId(xq::NodeId::Namespace0::BaseEventType)
                                     : std::move(parsed.nodeId);
        // A SimpleAttributeOperand stores names alone. Nothing is lost, as the check above has
        // shown that the steps have the same reference type, direction and subtype rule.
        for (xq::RelativePathElement& step : parsed.browsePath.elements)
            field.browsePath.push_back(std::move(step.targetName));
        field.attributeId = parsed.attributeId;
        field.indexRange = std::move(parsed.indexRange);
        result.set(std::move(field));
        return result;
    }

    // ---- grammar ------------------------------------------------------------------------

    void enter(std::size_t depth) const {
        // Used while parsing, where the current token is the place to report. enterAt does the
        // same for the assembly.
        if (depth > kMaxNesting) fail("The condition nests too deeply");
    }

    bool atKeyword(Keyword keyword) const { return current_.kind == TokenKind::Keyword && current_.keyword == keyword; }

    // Every operator becomes one element (definitions included, which the printer only writes
    // for elements), so counting them here bounds the tree before it grows.
    Expression binary(UA_FilterOperator filterOperator, std::size_t position, std::vector<Expression> operands) {
        if (++operators_ > kMaxFilterElements)
            throw WhereError("At most 64 filter elements are allowed", std::string());
        Expression result;
        result.kind = Expression::Kind::Operator;
        result.filterOperator = filterOperator;
        result.position = position;
        result.operands = std::move(operands);
        return result;
    }

    // Or binds weakest, then And, then the prefix operators, then comparisons, so "a OR b AND c"
    // is read as a OR (b AND c). Repeated operators group to the left: "a OR b OR c" becomes (a OR
    // b) OR c, two elements.
    Expression expression(std::size_t depth) {
        enter(depth);
        Expression left = conjunction(depth);
        while (atKeyword(Keyword::Or)) {
            std::size_t const position = current_.position;
            advance();
            std::vector<Expression> operands;
            operands.push_back(std::move(left));
            operands.push_back(conjunction(depth));
            left = binary(UA_FILTEROPERATOR_OR, position, std::move(operands));
        }
        return left;
    }

    // The loop of expression() one level tighter. It stops at an Or without consuming it, and the
    // caller picks it up.
    Expression conjunction(std::size_t depth) {
        Expression left = prefixed(depth);
        while (atKeyword(Keyword::And)) {
            std::size_t const position = current_.position;
            advance();
            std::vector<Expression> operands;
            operands.push_back(std::move(left));
            operands.push_back(prefixed(depth));
            left = binary(UA_FILTEROPERATOR_AND, position, std::move(operands));
        }
        return left;
    }

    // The operand is read by this same method, so "NOT NOT a" works and "NOT /A EQUALS 1" negates
    // the whole comparison. An And is not taken in: "NOT a AND b" means (NOT a) AND b. The depth
    // grows with each prefix, as each one is a recursive call.
    Expression prefixed(std::size_t depth) {
        enter(depth);
        if (current_.kind == TokenKind::Keyword && isPrefix(current_.keyword)) {
            std::size_t const position = current_.position;
            UA_FilterOperator const filterOperator = operatorOf(current_.keyword);
            advance();
            std::vector<Expression> operands;
            operands.push_back(prefixed(depth + 1));
            return binary(filterOperator, position, std::move(operands));
        }
        return comparison(depth);
    }

    // Takes one operator at most, so comparisons do not chain: in "a EQUALS b EQUALS c" the second
    // EQUALS is left over and refused by the caller.
    Expression comparison(std::size_t depth) {
        Expression left = primary(depth);
        if (current_.kind != TokenKind::Keyword) return left;
        Keyword const keyword = current_.keyword;
        std::size_t const position = current_.position;
        std::vector<Expression> operands;
        operands.push_back(std::move(left));
        if (isBinary(keyword)) {
            advance();
            // The right side is a primary, so a prefix operator there needs parentheses, as in "/A
            // EQUALS (NOT /B)".
            operands.push_back(primary(depth));
            return binary(operatorOf(keyword), position, std::move(operands));
        }
        // And, Or, For and other keywords are not consumed here. The left side was moved into the
        // vector, so it is handed back from there.
        if (keyword != Keyword::Between && keyword != Keyword::InList) return std::move(operands.front());
        advance();
        if (current_.kind != TokenKind::OpenBracket) {
            fail("Expected '[' after " + std::string(keyword == Keyword::Between ? "BETWEEN" : "INLIST"));
        }
        advance();
        for (;;) {
            // Reads an entry before looking for a bracket, so an empty list "[]" is refused.
            // Entries are full expressions; how many of them an operator takes is not checked at
            // this point.
            operands.push_back(expression(depth + 1));
            if (current_.kind != TokenKind::Comma) break;
            advance();
        }
        if (current_.kind != TokenKind::CloseBracket) fail("Expected ',' or ']', found " + describe(current_));
        advance();
        return binary(operatorOf(keyword), position, std::move(operands));
    }

    // Parentheses leave no trace in the tree: the inner expression is returned as it is, with its
    // own position.
    Expression primary(std::size_t depth) {
        Expression result;
        result.position = current_.position;
        switch (current_.kind) {
            case TokenKind::OpenParen: {
                advance();
                result = expression(depth + 1);
                if (current_.kind != TokenKind::CloseParen) fail("Expected ')', found " + describe(current_));
                advance();
                return result;
            }
            case TokenKind::Reference:
                result.kind = Expression::Kind::Reference;
                result.name = std::string(current_.text);
                advance();
                return result;
            case TokenKind::Operand:
                result.kind = Expression::Kind::Operand;
                // Moved out before advance(), which resets current_ and would discard the operand.
                result.operand = std::move(current_.operand);
                advance();
                return result;
            default: fail("Expected an operand, found " + describe(current_));
        }
    }

    // ---- assembly -----------------------------------------------------------------------

    // Turns the expressions into elements. Every operator expression, and every definition
    // once however often it is referred to, is one element; the elements are numbered in a
    // topological order (parents before what they refer to, depth first), so that every
    // ElementOperand points to a later element even when sub-expressions are shared.
    class Assembler {
    public:
        // Holds references to the parser and the definitions and empties the latter while
        // building, so it serves for a single assemble() within run().
        Assembler(Parser const& parser, std::map<std::string, Expression, std::less<>>& definitions)
            : parser_(parser), definitions_(definitions) {}

        xq::ContentFilter assemble(Expression& condition) {
            Built const root = build(condition, 0);
            // Tested after references are resolved, so "$a FOR $a := /Severity" is refused just
            // like a bare "/Severity".
            if (!std::holds_alternative<std::size_t>(root)) {
                parser_.failAt(condition.position, "The condition must be an operator expression such as "
                                                   "(/Severity GREATERTHAN 500), not a single operand");
            }
            return emit(std::get<std::size_t>(root));
        }

    private:
        // An operand is either a finished value or the index of another node in nodes_. These
        // indices follow the order of building and are not the final element numbers.
        struct Node {
            UA_FilterOperator filterOperator;
            std::vector<std::variant<xq::ExtensionObject, std::size_t>> operands;
        };
        using Built = std::variant<xq::ExtensionObject, std::size_t>;

        // Consumes the expression: each one is built once (a definition's result is kept).
        Built build(Expression& expression, std::size_t depth) {
            parser_.enterAt(depth, expression.position);
            switch (expression.kind) {
                // Moves the value out, which is fine because an expression is visited once;
                // repeated references get their copy from resolved_ instead.
                case Expression::Kind::Operand: return std::move(expression.operand);
                case Expression::Kind::Reference: return resolve(expression, depth);
                case Expression::Kind::Operator: break;
            }
            if (nodes_.size() >= kMaxFilterElements) {
                throw WhereError("At most 64 filter elements are allowed", std::string());
            }
            // The node takes its place before its children are built. They append to nodes_ and
            // may reallocate it, so operands are gathered in a local vector and the node is
            // addressed by index afterwards, not by a reference.
            std::size_t const index = nodes_.size();
            nodes_.push_back(Node{expression.filterOperator, {}});
            std::vector<Built> operands;
            operands.reserve(expression.operands.size());
            for (Expression& operand : expression.operands) operands.push_back(build(operand, depth + 1));
            nodes_[index].operands = std::move(operands);
            return index;
        }

        Built resolve(Expression const& reference, std::size_t depth) {
            auto const found = definitions_.find(reference.name);
            if (found == definitions_.end()) {
                parser_.failAt(reference.position, "$" + reference.name + " is not defined after FOR");
            }
            // A new name starts out without a value. Meeting it again in that state means its own
            // definition is still being built, as with "$a FOR $a := (NOT $a)".
            auto [state, inserted] = resolved_.try_emplace(reference.name);
            if (!inserted) {
                if (!state->second) {
                    parser_.failAt(reference.position, "The definition of $" + reference.name + " refers to itself");
                }
                // Returns a copy. For an operator that is the same index, so the element is
                // shared; for a literal or field it is another copy of the value, as operands are
                // not elements.
                return *state->second;
            }
            Built built = build(found->second, depth + 1);
            // Stored after the build has finished, which ends the cycle state and lets later
            // references find the result.
            resolved_[reference.name] = built;
            return built;
        }

        // Numbers the nodes first and writes the elements afterwards, because a parent precedes
        // its children and needs their numbers.
        xq::ContentFilter emit(std::size_t root) {
            // Counts references, not distinct parents: "$s AND $s" gives $s a count of 2, which
            // its parent takes down again in two steps.
            std::vector<std::size_t> parents(nodes_.size(), 0);
            for (Node const& node : nodes_) {
                for (auto const& operand : node.operands) {
                    if (auto const* child = std::get_if<std::size_t>(&operand)) ++parents[*child];
                }
            }
            std::vector<std::uint32_t> order(nodes_.size(), 0);
            std::vector<std::size_t> sequence;
            std::vector<std::size_t> ready{root};
            while (!ready.empty()) {
                std::size_t const node = ready.back();
                ready.pop_back();
                order[node] = static_cast<std::uint32_t>(sequence.size());
                sequence.push_back(node);
                auto const& operands = nodes_[node].operands;
                // ready is a stack, so operands are pushed in reverse and the first one is
                // numbered next. A child is pushed once its last reference has been seen: in "(NOT
                // $s) AND ($s OR $t)" the And gets 0, Not 1, Or 2 and $s, if an operator, 3.
                for (auto it = operands.rbegin(); it != operands.rend(); ++it) {
                    if (auto const* child = std::get_if<std::size_t>(&*it); child && --parents[*child] == 0) {
                        ready.push_back(*child);
                    }
                }
            }
            xq::ContentFilter filter;
            for (std::size_t const node : sequence) {
                xq::ContentFilterElement element;
                element.filterOperator = nodes_[node].filterOperator;
                for (auto& operand : nodes_[node].operands) {
                    if (auto const* child = std::get_if<std::size_t>(&operand)) {
                        xq::ExtensionObject reference;
                        reference.set(xq::ElementOperand{order[*child]});
                        element.filterOperands.push_back(std::move(reference));
                    } else {
                        // Moving is possible because sequence holds a node once, so its operands
                        // are not needed again.
                        element.filterOperands.push_back(std::move(std::get<xq::ExtensionObject>(operand)));
                    }
                }
                filter.elements.push_back(std::move(element));
            }
            return filter;
        }

        Parser const& parser_;
        std::map<std::string, Expression, std::less<>>& definitions_;
        std::vector<Node> nodes_;
        // A name maps to nothing while its definition is being built (a cycle if met again).
        std::map<std::string, std::optional<Built>> resolved_;
    };

    // During assembly the text has been read to its end, so the position comes from the
    // expression. The depth also grows through references, which a chain of definitions could
    // otherwise use to nest far deeper than the written parentheses.
    void enterAt(std::size_t depth, std::size_t position) const {
        if (depth > kMaxNesting) failAt(position, "The condition nests too deeply");
    }

    // Not owned. The text must outlive the parser, and the tokens point into it too.
    std::string_view text_;
    // Offset of the first byte behind the current token, which makes it the start of the search
    // for the next one.
    std::size_t next_ = 0;
    Token current_;
    // Counts operators in the condition and the definitions together, including definitions that
    // are not referred to.
    std::size_t operators_ = 0;
};

}  // namespace

// An empty text is an error here ("Expected an operand, found end of text"), not an empty filter.
xq::ContentFilter parseWhereQuery(std::string_view text) { return Parser(text).run(); }

}  // namespace xq::torvan::eventfilter
