// XmlTree: a small read-only XML element tree for the value decoder: element names (local
// part, prefix dropped), their character data with entities and CDATA resolved, the raw text
// of each element's content, and the xsi:nil flag. Comments, processing instructions and the
// XML declaration are skipped; DOCTYPE declarations are refused, so no entity can expand.
//
//     XmlTree tree(text);
//     if (!tree.valid()) return;
//     XmlTree::Node const& root = tree.root();
//     XmlTree::Node const* low = root.child("Low");
//
// Nesting is limited to 256 elements. Immutable after construction; any thread may read it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace xq::torvan::datatype {

class XmlTree {
public:
    struct Node {
        std::string_view name;       // local name
        std::string text;            // character data of this element (children's not included)
        std::size_t innerBegin = 0;  // raw content: text.substr(innerBegin, innerEnd - innerBegin)
        std::size_t innerEnd = 0;
        bool nil = false;
        std::vector<Node> children;

        Node const* child(std::string_view localName) const {
            for (Node const& c : children)
                if (c.name == localName) return &c;
            return nullptr;
        }
    };

    explicit XmlTree(std::string text);
    XmlTree(XmlTree const&) = delete;
    XmlTree& operator=(XmlTree const&) = delete;

    bool valid() const { return valid_; }
    Node const& root() const { return root_; }
    std::string_view inner(Node const& node) const {
        return std::string_view(text_).substr(node.innerBegin, node.innerEnd - node.innerBegin);
    }

private:
    std::string text_;
    Node root_;
    bool valid_ = false;
};

}  // namespace xq::torvan::datatype
