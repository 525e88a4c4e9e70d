#include "xml_documents.hpp"

#include <libxml/parser.h>

#include <climits>

namespace welmo::detail {

namespace {

struct ParseState {
    bool sawDocumentType = false;
};

void refuseDocumentType(void* context, const xmlChar*, const xmlChar*, const xmlChar*)
{
    auto* parser = static_cast<xmlParserCtxtPtr>(context);
    static_cast<ParseState*>(parser->_private)->sawDocumentType = true;
    xmlStopParser(parser);
}

struct ParserDeleter {
    void operator()(xmlParserCtxt* parser) const { xmlFreeParserCtxt(parser); }
};

} // namespace

namespace {

XMLDocument parse(std::span<const std::uint8_t> bytes, bool whole)
{
    static const bool initialised = [] {
        xmlInitParser();
        return true;
    }();
    (void)initialised;
    if (bytes.empty() || bytes.size() > INT_MAX)
        return nullptr;
    std::unique_ptr<xmlParserCtxt, ParserDeleter> parser(xmlNewParserCtxt());
    if (!parser || !parser->sax)
        return nullptr;
    ParseState state;
    parser->_private = &state;
    parser->sax->internalSubset = refuseDocumentType;
    XMLDocument document(xmlCtxtReadMemory(parser.get(), reinterpret_cast<const char*>(bytes.data()),
                                           static_cast<int>(bytes.size()), nullptr, nullptr,
                                           XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_COMPACT
                                               | (whole ? 0 : XML_PARSE_RECOVER)));
    if (state.sawDocumentType || (whole && !parser->wellFormed) || !document || !xmlDocGetRootElement(document.get()))
        return nullptr;
    return document;
}

} // namespace

XMLDocument parsePackageXML(std::span<const std::uint8_t> bytes) { return parse(bytes, true); }

XMLDocument parsePackageXMLStart(std::span<const std::uint8_t> bytes) { return parse(bytes, false); }

std::string_view namespaceOf(const xmlNode* node)
{
    return node && node->ns ? xmlText(node->ns->href) : std::string_view();
}

std::string_view localNameOf(const xmlNode* node) { return node ? xmlText(node->name) : std::string_view(); }

bool isElement(const xmlNode* node, std::string_view namespaceURI, std::string_view localName)
{
    return node && node->type == XML_ELEMENT_NODE && localNameOf(node) == localName && namespaceOf(node) == namespaceURI;
}

std::optional<std::string> attributeValue(const xmlNode* node, std::string_view namespaceURI, std::string_view localName)
{
    if (!node || node->type != XML_ELEMENT_NODE)
        return std::nullopt;
    for (const xmlAttr* attribute = node->properties; attribute; attribute = attribute->next) {
        const std::string_view attributeNamespace = attribute->ns ? xmlText(attribute->ns->href) : std::string_view();
        if (xmlText(attribute->name) != localName || attributeNamespace != namespaceURI)
            continue;
        std::string value;
        for (const xmlNode* child = attribute->children; child; child = child->next)
            if (child->type == XML_TEXT_NODE)
                value += xmlText(child->content);
        return value;
    }
    return std::nullopt;
}

const xmlNode* firstChildElement(const xmlNode* node, std::string_view namespaceURI, std::string_view localName)
{
    for (const xmlNode* child : elementChildren(node))
        if (isElement(child, namespaceURI, localName))
            return child;
    return nullptr;
}

std::string textContent(const xmlNode* node)
{
    std::string text;
    if (!node)
        return text;
    if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE)
        return std::string(xmlText(node->content));
    // The tree is at most libxml2's depth limit deep.
    for (const xmlNode* child = node->children; child; child = child->next)
        text += textContent(child);
    return text;
}

} // namespace welmo::detail
