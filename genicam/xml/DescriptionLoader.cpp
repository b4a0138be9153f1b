#include "genicam/xml/DescriptionLoader.h"

#include <pugixml.hpp>

#include <cstring>
#include <memory>

#include "genicam/core/Limits.h"
#include "genicam/core/NodeMap.h"
#include "genicam/nodes/BooleanNode.h"
#include "genicam/nodes/CategoryNode.h"
#include "genicam/nodes/CommandNode.h"
#include "genicam/nodes/EnumerationNodes.h"
#include "genicam/nodes/FloatNode.h"
#include "genicam/nodes/FormulaNodes.h"
#include "genicam/nodes/IntegerNode.h"
#include "genicam/nodes/PortNode.h"
#include "genicam/nodes/RegisterNodes.h"
#include "genicam/nodes/StringNode.h"

namespace GenApi {

namespace {

using Factory = std::unique_ptr<CNode> (*)(CNodeMap&, std::string);

template <typename T>
std::unique_ptr<CNode> Make(CNodeMap& map, std::string name) {
    return std::make_unique<T>(map, std::move(name));
}

struct KIND {
    const char* element;
    Factory factory;
};

constexpr KIND kKinds[] = {
    {"Node", &Make<CNode>},
    {"Category", &Make<CCategoryNode>},
    {"Integer", &Make<CIntegerNode>},
    {"IntReg", &Make<CIntRegNode>},
    {"MaskedIntReg", &Make<CMaskedIntRegNode>},
    {"Float", &Make<CFloatNode>},
    {"FloatReg", &Make<CFloatRegNode>},
    {"Converter", &Make<CConverterNode>},
    {"IntConverter", &Make<CIntConverterNode>},
    {"SwissKnife", &Make<CSwissKnifeNode>},
    {"IntSwissKnife", &Make<CIntSwissKnifeNode>},
    {"Boolean", &Make<CBooleanNode>},
    {"Enumeration", &Make<CEnumerationNode>},
    {"Command", &Make<CCommandNode>},
    {"String", &Make<CStringNode>},
    {"StringReg", &Make<CStringRegNode>},
    {"Register", &Make<CRegisterNode>},
    {"Port", &Make<CPortNode>},
};

class CLoader {
public:
    explicit CLoader(CNodeMap& map) : m_map(map) {}

    void LoadChildren(const pugi::xml_node& parent, int groupDepth) {
        for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling()) {
            if (child.type() != pugi::node_element) {
                continue;
            }
            const char* element = child.name();
            if (std::strcmp(element, "Group") == 0) {
                if (groupDepth >= limits::kMaxGroupNesting) {
                    GENICAM_THROW(LogicalErrorException, "Groups are nested deeper than ",
                                  limits::kMaxGroupNesting, " levels");
                }
                LoadChildren(child, groupDepth + 1);
            } else if (std::strcmp(element, "StructReg") == 0) {
                LoadStruct(child);
            } else if (Factory factory = FactoryFor(element)) {
                CNode& node = m_map.Add(factory(m_map, NameOf(child)));
                ApplyNameSpace(node, child);
                node.ParseElement(child);
            }
            // Other elements (ConfRom, TextDesc, IntKey, AdvFeatureLock, SmartFeature and
            // whatever newer schemas add) describe nothing this map offers; skipped.
        }
    }

private:
    static Factory FactoryFor(const char* element) {
        for (const KIND& kind : kKinds) {
            if (std::strcmp(kind.element, element) == 0) {
                return kind.factory;
            }
        }
        return nullptr;
    }

    static std::string NameOf(const pugi::xml_node& element) {
        std::string name = element.attribute("Name").value();
        if (name.empty()) {
            GENICAM_THROW(LogicalErrorException, "A <", element.name(), "> element at byte ",
                          element.offset_debug(), " has no Name");
        }
        return name;
    }

    static void ApplyNameSpace(CNode& node, const pugi::xml_node& element) {
        if (std::strcmp(element.attribute("NameSpace").value(), "Standard") == 0) {
            node.SetNameSpace(Standard);
        }
    }

    // Each StructEntry becomes a MaskedIntReg that takes the StructReg's register
    // properties first and its own after them.
    void LoadStruct(const pugi::xml_node& structReg) {
        for (pugi::xml_node entry = structReg.child("StructEntry"); entry;
             entry = entry.next_sibling("StructEntry")) {
            CNode& node = m_map.Add(std::make_unique<CMaskedIntRegNode>(m_map, NameOf(entry)));
            ApplyNameSpace(node, entry);
            for (pugi::xml_node shared = structReg.first_child(); shared;
                 shared = shared.next_sibling()) {
                if (shared.type() == pugi::node_element &&
                    std::strcmp(shared.name(), "StructEntry") != 0) {
                    node.ParseProperty(shared);
                }
            }
            node.ParseElement(entry);
        }
    }

    CNodeMap& m_map;
};

// Elements and attributes a document can hold at most: its '<' and '=' characters. Counted in
// one pass before anything is allocated.
size_t CountMarkup(std::string_view xml) {
    size_t count = 0;
    for (const char c : xml) {
        count += (c == '<') + (c == '=');
    }
    return count;
}

}  // namespace

void LoadDescription(CNodeMap& map, std::string_view xml) {
    if (xml.size() > limits::kMaxDocumentBytes) {
        GENICAM_THROW(RuntimeException, "The description has ", xml.size(), " bytes; the limit is ",
                      limits::kMaxDocumentBytes);
    }
    if (const size_t markup = CountMarkup(xml); markup > limits::kMaxMarkupItems) {
        GENICAM_THROW(RuntimeException, "The description holds up to ", markup,
                      " elements and attributes; the limit is ", limits::kMaxMarkupItems);
    }
    // parse_default leaves the DOCTYPE out and expands only the predefined entities; a
    // reference to any other entity stays as literal text.
    pugi::xml_document document;
    pugi::xml_parse_result result =
        document.load_buffer(xml.data(), xml.size(), pugi::parse_default & ~pugi::parse_doctype);
    if (!result) {
        GENICAM_THROW(RuntimeException,
                      "The description is not well-formed XML: ", result.description(), " at byte ",
                      result.offset);
    }
    pugi::xml_node root = document.document_element();
    if (std::strcmp(root.name(), "RegisterDescription") != 0) {
        GENICAM_THROW(RuntimeException, "The description's root element is <", root.name(),
                      ">, not <RegisterDescription>");
    }
    CLoader(map).LoadChildren(root, 0);
    map.Link();
}

}  // namespace GenApi
