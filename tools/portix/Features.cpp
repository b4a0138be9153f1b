#include "tools/portix/Features.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "tools/portix/CliError.h"
#include "tools/portix/TextFormat.h"

namespace portixcli {

using namespace GenApi;

namespace {

const char* TypeName(EInterfaceType type) {
    switch (type) {
        case intfIValue:
            return "Value";
        case intfIBase:
            return "Base";
        case intfIInteger:
            return "Integer";
        case intfIBoolean:
            return "Boolean";
        case intfICommand:
            return "Command";
        case intfIFloat:
            return "Float";
        case intfIString:
            return "String";
        case intfIRegister:
            return "Register";
        case intfICategory:
            return "Category";
        case intfIEnumeration:
            return "Enumeration";
        case intfIEnumEntry:
            return "EnumEntry";
        case intfIPort:
            return "Port";
    }
    return "Node";
}

INode* RequireNode(INodeMap& map, const std::string& name) {
    INode* node = map.GetNode(name);
    if (node == nullptr) {
        throw CCliError("no feature '" + name + "' in the camera's description file");
    }
    return node;
}

// path holds the categories being expanded above this one: a category that lists one of
// them is shown without children instead of recursing forever.
void AddChildren(INodeMap& map, FEATURE_INFO& category, INode* node, std::set<INode*>& path) {
    auto* asCategory = dynamic_cast<ICategory*>(node);
    if (asCategory == nullptr || !path.insert(node).second) {
        return;
    }
    value_vector features;
    asCategory->GetFeatures(features);
    for (IValue* feature : features) {
        INode* child = feature != nullptr ? feature->GetNode() : nullptr;
        if (child == nullptr) {
            continue;
        }
        FEATURE_INFO info = DescribeFeature(child);
        AddChildren(map, info, child, path);
        category.children.push_back(std::move(info));
    }
    path.erase(node);
}

// "[16..640 step 4] px" or "{Mono8, Mono16}": what a value may be, for the text listing.
std::string RangeText(const FEATURE_INFO& feature) {
    std::string text;
    if (!feature.minimum.empty() && !feature.maximum.empty()) {
        text =
            "[" + feature.minimum + ".." + feature.maximum +
            (feature.increment.empty() || feature.increment == "1" ? std::string()
                                                                   : " step " + feature.increment) +
            "]";
    }
    if (!feature.entries.empty()) {
        text = "{";
        for (size_t i = 0; i < feature.entries.size(); ++i) {
            text += (i == 0 ? "" : ", ") + feature.entries[i];
        }
        text += "}";
    }
    if (!feature.unit.empty()) {
        text += (text.empty() ? "" : " ") + feature.unit;
    }
    return text;
}

std::string FloatText(double value) {
    char text[32];
    std::snprintf(text, sizeof(text), "%g", value);
    return text;
}

// An integer shown as an address: the IPv4 address in its low 32 bits, the MAC in its low
// 48 bits.
std::string AddressText(ERepresentation representation, int64_t value) {
    const auto bits = static_cast<uint64_t>(value);
    if (representation == IPV4Address) {
        return FormatIpv4(static_cast<uint32_t>(bits));
    }
    uint8_t mac[6];
    for (int i = 0; i < 6; ++i) {
        mac[i] = static_cast<uint8_t>(bits >> (40 - 8 * i));
    }
    return FormatMac(mac);
}

// The integer that an address text stands for; false when text is no such address.
bool ParseAddressText(ERepresentation representation, const std::string& text, int64_t& value) {
    if (representation == IPV4Address) {
        uint32_t ip = 0;
        if (!ParseIpv4(text, ip)) {
            return false;
        }
        value = ip;
        return true;
    }
    uint8_t mac[6];
    if (representation != MACAddress || !ParseMac(text, mac)) {
        return false;
    }
    uint64_t bits = 0;
    for (uint8_t byte : mac) {
        bits = (bits << 8) | byte;
    }
    value = static_cast<int64_t>(bits);
    return true;
}

void FormatLines(const FEATURE_INFO& feature, int depth, std::string& out) {
    std::string line(static_cast<size_t>(depth) * 2, ' ');
    line += Printable(feature.name);
    if (feature.type != "Category") {
        line.resize(std::max<size_t>(line.size() + 1, 40), ' ');
        line += feature.access + "  " + feature.type;
        if (feature.hasValue && !feature.value.empty()) {
            line += "  " + Printable(feature.value);
        } else if (!feature.error.empty()) {
            line += "  <" + Printable(feature.error) + ">";
        } else if (feature.type == "Command") {
            line += "  (command)";
        }
        const std::string range = RangeText(feature);
        if (!range.empty()) {
            line += "  " + Printable(range);
        }
    }
    out += line + "\n";
    for (const FEATURE_INFO& child : feature.children) {
        FormatLines(child, depth + 1, out);
    }
}

}  // namespace

// ---- CCameraFeatures ---------------------------------------------------------------

CCameraFeatures::CCameraFeatures(const std::string& xml, IPort& port) : m_map("Device") {
    m_map._LoadXMLFromString(xml);
    m_map._Connect(&port, m_map._GetNode("Device") != nullptr ? "Device" : "CameraPort");
}

// ---- Features ------------------------------------------------------------------------

FEATURE_INFO DescribeFeature(INode* node) {
    if (node == nullptr) {
        throw CCliError("no such feature");
    }
    FEATURE_INFO info;
    info.name = node->GetName();
    const EInterfaceType type = node->GetPrincipalInterfaceType();
    info.type = TypeName(type);
    info.visibility = VisibilityName(node->GetVisibility());
    try {
        const EAccessMode mode = node->GetAccessMode();
        info.access = AccessModeName(mode);
        auto* value = dynamic_cast<IValue*>(node);
        if (type == intfICategory || type == intfICommand || value == nullptr ||
            !IsReadable(mode)) {
            return info;
        }
        info.value = value->ToString();
        info.hasValue = true;
        if (auto* integer = dynamic_cast<IInteger*>(node)) {
            const int64_t number = integer->GetValue();
            info.jsonValue = number;
            const ERepresentation representation = integer->GetRepresentation();
            if (representation == IPV4Address || representation == MACAddress) {
                info.value = AddressText(representation, number);
                info.jsonValue = info.value;
            } else {
                info.minimum = std::to_string(integer->GetMin());
                info.maximum = std::to_string(integer->GetMax());
                info.increment = std::to_string(integer->GetInc());
                info.jsonMinimum = integer->GetMin();
                info.jsonMaximum = integer->GetMax();
                info.jsonIncrement = integer->GetInc();
            }
            info.unit = integer->GetUnit();
        } else if (auto* floating = dynamic_cast<IFloat*>(node)) {
            info.jsonValue = floating->GetValue();
            info.minimum = FloatText(floating->GetMin());
            info.maximum = FloatText(floating->GetMax());
            info.jsonMinimum = floating->GetMin();
            info.jsonMaximum = floating->GetMax();
            if (floating->HasInc()) {
                info.increment = FloatText(floating->GetInc());
                info.jsonIncrement = floating->GetInc();
            }
            info.unit = floating->GetUnit();
        } else if (auto* boolean = dynamic_cast<IBoolean*>(node)) {
            info.jsonValue = boolean->GetValue();
            info.value = boolean->GetValue() ? "true" : "false";
        } else if (auto* enumeration = dynamic_cast<IEnumeration*>(node)) {
            info.jsonValue = info.value;
            StringList_t symbolics;
            enumeration->GetSymbolics(symbolics);
            for (const auto& symbolic : symbolics) {
                info.entries.push_back(symbolic);
            }
        } else {
            info.jsonValue = info.value;
        }
    } catch (const GenICam::GenericException& e) {
        info.hasValue = false;
        info.value.clear();
        info.jsonValue = CJson();
        info.error = e.GetDescription();
    }
    return info;
}

FEATURE_INFO BuildFeatureTree(INodeMap& map) {
    std::set<INode*> path;
    if (INode* root = map.GetNode("Root"); dynamic_cast<ICategory*>(root) != nullptr) {
        FEATURE_INFO tree = DescribeFeature(root);
        AddChildren(map, tree, root, path);
        return tree;
    }
    // No Root: every category that no other category lists.
    FEATURE_INFO tree;
    tree.name = "Root";
    tree.type = "Category";
    tree.access = "RO";
    node_vector nodes;
    map.GetNodes(nodes);
    for (INode* node : nodes) {
        if (dynamic_cast<ICategory*>(node) == nullptr) {
            continue;
        }
        node_vector parents;
        node->GetParents(parents);
        const bool listed = std::any_of(parents.begin(), parents.end(), [](INode* parent) {
            return dynamic_cast<ICategory*>(parent) != nullptr;
        });
        if (!listed) {
            FEATURE_INFO info = DescribeFeature(node);
            AddChildren(map, info, node, path);
            tree.children.push_back(std::move(info));
        }
    }
    return tree;
}

std::string FormatFeatureTree(const FEATURE_INFO& root) {
    std::string out;
    FormatLines(root, 0, out);
    return out;
}

CJson FeatureJson(const FEATURE_INFO& feature) {
    CJson json = CJson::Object();
    json.Set("name", feature.name).Set("type", feature.type).Set("access", feature.access);
    json.Set("visibility", feature.visibility);
    if (feature.hasValue) {
        json.Set("value", feature.jsonValue);
    } else if (!feature.error.empty()) {
        json.Set("error", feature.error);
    }
    if (feature.jsonMinimum.Kind() != CJson::EKind::Null) {
        json.Set("min", feature.jsonMinimum).Set("max", feature.jsonMaximum);
    }
    if (feature.jsonIncrement.Kind() != CJson::EKind::Null) {
        json.Set("increment", feature.jsonIncrement);
    }
    if (!feature.unit.empty()) {
        json.Set("unit", feature.unit);
    }
    if (!feature.entries.empty()) {
        CJson entries = CJson::Array();
        for (const std::string& entry : feature.entries) {
            entries.Push(entry);
        }
        json.Set("entries", std::move(entries));
    }
    if (feature.type == "Category") {
        CJson children = CJson::Array();
        for (const FEATURE_INFO& child : feature.children) {
            children.Push(FeatureJson(child));
        }
        json.Set("features", std::move(children));
    }
    return json;
}

FEATURE_INFO GetFeature(INodeMap& map, const std::string& name) {
    FEATURE_INFO info = DescribeFeature(RequireNode(map, name));
    if (!info.error.empty()) {
        throw CCliError("cannot read feature '" + name + "': " + info.error);
    }
    if (!info.hasValue) {
        throw CCliError("feature '" + name + "' has no value to read (" + info.type + ", access " +
                        info.access + ")");
    }
    return info;
}

void SetFeature(INodeMap& map, const std::string& name, const std::string& value) {
    INode* node = RequireNode(map, name);
    try {
        const EAccessMode mode = node->GetAccessMode();
        if (!IsWritable(mode)) {
            throw CCliError("feature '" + name + "' is not writable (access " +
                            AccessModeName(mode) + ")");
        }
        if (auto* command = dynamic_cast<ICommand*>(node)) {
            if (ToLower(value) != "execute") {
                throw CCliError("feature '" + name + "' is a command: run it with the value " +
                                "'execute'");
            }
            command->Execute();
            return;
        }
        auto* feature = dynamic_cast<IValue*>(node);
        if (feature == nullptr || dynamic_cast<ICategory*>(node) != nullptr) {
            throw CCliError("feature '" + name + "' takes no value");
        }
        if (auto* integer = dynamic_cast<IInteger*>(node)) {
            int64_t address = 0;
            if (ParseAddressText(integer->GetRepresentation(), value, address)) {
                integer->SetValue(address, true);
                return;
            }
        }
        if (auto* boolean = dynamic_cast<IBoolean*>(node)) {
            const std::string word = ToLower(value);
            if (word == "true" || word == "false" || word == "on" || word == "off" || word == "1" ||
                word == "0") {
                boolean->SetValue(word == "true" || word == "on" || word == "1", true);
                return;
            }
        }
        feature->FromString(value, true);
    } catch (const GenICam::GenericException& e) {
        throw CCliError("cannot set feature '" + name + "' to '" + value +
                        "': " + e.GetDescription());
    }
}

}  // namespace portixcli
