#pragma once
// The XML parts of document packages, parsed as hostile input through
// libxml2, and the few steps the readers take through the trees.

#include <libxml/tree.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace welmo::detail {

struct XMLDocumentDeleter {
    void operator()(xmlDoc* document) const { xmlFreeDoc(document); }
};
using XMLDocument = std::unique_ptr<xmlDoc, XMLDocumentDeleter>;

// The well-formed XML document in the bytes, or null. A document type
// declaration is refused where it starts, before any entity is declared:
// package parts never have one, and so neither external entities nor entity
// expansion bombs get a chance. Nothing is fetched from the network, and
// nesting stops at libxml2's depth limit (256 elements).
//   "<a><b>x</b></a>"                                  => a document
//   "<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>"       => null
//   "<a><b></a>"                                       => null
XMLDocument parsePackageXML(std::span<const std::uint8_t> bytes);

// The start of such a document, cut anywhere: what the bytes hold, with the
// elements still open closed at their end (libxml2's recovery), under the
// same rules; null when not even the root element has begun.
//   "<a><b>x</b><b>y"  => <a><b>x</b><b>y</b></a>
XMLDocument parsePackageXMLStart(std::span<const std::uint8_t> bytes);

// Whether the node is an element of the namespace with the local name.
bool isElement(const xmlNode* node, std::string_view namespaceURI, std::string_view localName);
// The element's namespace, empty for none.
std::string_view namespaceOf(const xmlNode* node);
std::string_view localNameOf(const xmlNode* node);

// The value of the element's attribute with the local name in the namespace
// (empty namespace: an attribute without one); nullopt when it has none.
std::optional<std::string> attributeValue(const xmlNode* node, std::string_view namespaceURI, std::string_view localName);

// The first element child with the namespace and local name, or null.
const xmlNode* firstChildElement(const xmlNode* node, std::string_view namespaceURI, std::string_view localName);

// The text of the node and everything below it.
//   <a>x<b>y</b></a> => "xy"
std::string textContent(const xmlNode* node);

// Element children, for range-for: for (const xmlNode* child : elementChildren(node)).
class ElementChildren {
public:
    class Iterator {
    public:
        explicit Iterator(const xmlNode* node) : m_node(skip(node)) {}
        const xmlNode* operator*() const { return m_node; }
        Iterator& operator++()
        {
            m_node = skip(m_node->next);
            return *this;
        }
        bool operator!=(const Iterator& other) const { return m_node != other.m_node; }

    private:
        static const xmlNode* skip(const xmlNode* node)
        {
            while (node && node->type != XML_ELEMENT_NODE)
                node = node->next;
            return node;
        }
        const xmlNode* m_node;
    };
    explicit ElementChildren(const xmlNode* parent) : m_first(parent ? parent->children : nullptr) {}
    Iterator begin() const { return Iterator(m_first); }
    Iterator end() const { return Iterator(nullptr); }

private:
    const xmlNode* m_first;
};
inline ElementChildren elementChildren(const xmlNode* node) { return ElementChildren(node); }

inline std::string_view xmlText(const xmlChar* text)
{
    return text ? std::string_view(reinterpret_cast<const char*>(text)) : std::string_view();
}

} // namespace welmo::detail
