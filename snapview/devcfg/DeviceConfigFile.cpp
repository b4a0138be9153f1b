/*
 * Moves feature values between a GenApi node map and an XML document. Export builds the whole
 * document in memory while walking the nodes and saves it once at the end. Import parses the whole
 * file first, then writes values to the camera one by one, so stopping midway leaves the earlier
 * features changed. Exceptions are caught per feature inside both loops.
 */
#include "snapview/devcfg/DeviceConfigFile.h"

#include <pugixml.hpp>

namespace snapview {

namespace {

constexpr const char* kRootName = "CameraDeviceConfiguration";

bool IsReadWrite(GenApi::INode* node) {
    // Only an exact RW passes: export has to read the value and import has to write it, so
    // read-only and write-only nodes both drop out.
    return node->GetAccessMode() == GenApi::RW;
}

// The element name of a feature kind the file holds; null for the other kinds.
const char* ElementName(GenApi::INode* node) {
    if (GenApi::CIntegerPtr(node).IsValid()) {
        return "Integer";
    }
    if (GenApi::CBooleanPtr(node).IsValid()) {
        return "Boolean";
    }
    if (GenApi::CFloatPtr(node).IsValid()) {
        return "Float";
    }
    return nullptr;
}

}  // namespace

bool ExportDeviceConfiguration(const std::string& path, GenApi::INodeMap& nodeMap,
                               IDevCfgProgress& progress, const DevCfgErrorSink& showError) {
    pugi::xml_document document;
    pugi::xml_node root = document.append_child(kRootName);
    GenApi::node_vector nodes;
    nodeMap.GetNodes(nodes);
    progress.SetRange(int(nodes.size()));
    for (GenApi::INode* node : nodes) {
        // Steps before any skip, so the progress still reaches the node count set as its range.
        progress.Step();
        try {
            if (GenApi::CRegisterPtr(node).IsValid() || !IsReadWrite(node)) {
                continue;
            }
            const std::string name = node->GetName().c_str();
            progress.SetText("Exporting " + name);
            const char* kind = ElementName(node);
            if (kind == nullptr) {
                continue;
            }
            // Read before the element is appended: if the conversion throws, no empty element is
            // left in the document.
            const std::string value = GenApi::CValuePtr(node)->ToString(false).c_str();
            pugi::xml_node element = root.append_child(kind);
            element.text().set(value.c_str());
            element.append_attribute("Name").set_value(name.c_str());
        } catch (const GenICam::GenericException& e) {
            showError(e.GetDescription());
        }
    }
    if (!document.save_file(path.c_str(), "", pugi::format_raw)) {
        showError("Cannot write the device configuration file " + path);
        return false;
    }
    return true;
}

bool ImportDeviceConfiguration(const std::string& path, GenApi::INodeMap& nodeMap,
                               IDevCfgProgress& progress, const DevCfgErrorSink& showError) {
    pugi::xml_document document;
    const pugi::xml_parse_result parsed = document.load_file(path.c_str());
    if (!parsed) {
        showError("Cannot read the device configuration file " + path + ": " +
                  parsed.description() + " at offset " + std::to_string(parsed.offset));
        return false;
    }
    const pugi::xml_node root = document.document_element();
    int count = 0;
    // Counts children of every type, because the loop below steps once for each: three children
    // give a range of 3 and three steps.
    for (pugi::xml_node child = root.first_child(); child; child = child.next_sibling()) {
        ++count;
    }
    progress.SetRange(count);
    for (pugi::xml_node child = root.first_child(); child; child = child.next_sibling()) {
        progress.Step();
        // pugixml's default parsing drops comments and whitespace-only text, so indented files
        // pass this test and stray words do not.
        if (child.type() != pugi::node_element) {
            showError("The device configuration file " + path +
                      " holds text where a feature element was expected");
            return false;
        }
        const std::string name = child.attribute("Name").value();
        try {
            GenApi::INode* node = nodeMap.GetNode(name.c_str());
            // Access is checked when the element's turn comes, so a value written earlier can
            // decide whether this feature is writable. The null test must come first.
            if (node == nullptr || !IsReadWrite(node) || !GenApi::CValuePtr(node).IsValid()) {
                continue;
            }
            progress.SetText("Importing " + name);
            GenApi::CValuePtr(node)->FromString(child.text().get(), true);
        } catch (const GenICam::GenericException& e) {
            showError(e.GetDescription());
        }
    }
    // Reached even when single features were skipped or reported an error.
    return true;
}

}  // namespace snapview
