// The camera's features: its description file loaded into our GenICam node map, connected
// to a port (CFlatPort for a camera), and what 'features', 'get' and 'set' do with it: the
// tree walk, value texts, writing from text. Works on any node map and port, so tests use
// an in-memory one. Single-threaded, like the node map's user.
#pragma once

#include <string>
#include <vector>

#include "genicam/GenApi.h"
#include "tools/portix/Json.h"

namespace portixcli {

// A node map loaded from description-file text and connected to port: under the port name
// "Device" when the description has such a node, else "CameraPort", as the camera
// application connects its camera ports. Throws the node map's exceptions.
class CCameraFeatures {
public:
    CCameraFeatures(const std::string& xml, GenApi::IPort& port);
    GenApi::INodeMap& Map() const { return *m_map._Ptr(); }

private:
    GenApi::CNodeMapRef m_map;
};

// One feature as the tool shows it.
struct FEATURE_INFO {
    std::string name;
    std::string type;                    // "Integer", "Category", ...
    std::string access;                  // "RW", "RO", "WO", "NA", "NI"
    std::string visibility;              // "Beginner", ...
    bool hasValue = false;               // a readable, non-category, non-command feature
    std::string value;                   // ToString() of the feature
    CJson jsonValue;                     // the value typed: number, boolean or text
    std::string error;                   // why the value could not be read
    std::vector<FEATURE_INFO> children;  // categories only
    // Integers and floats: range and step as the camera states them now ("" when unknown);
    // enumerations: the entries available now.
    std::string minimum, maximum, increment, unit;
    CJson jsonMinimum, jsonMaximum, jsonIncrement;
    std::vector<std::string> entries;
};

// The feature and its value now (children not filled). Null node: throws CCliError.
FEATURE_INFO DescribeFeature(GenApi::INode* node);

// The category tree from "Root" (or from every top-level category when there is none). A
// category listed in two places appears in both; one that lists a category above it is not
// expanded again, so the walk always ends.
FEATURE_INFO BuildFeatureTree(GenApi::INodeMap& map);
std::string FormatFeatureTree(const FEATURE_INFO& root);
CJson FeatureJson(const FEATURE_INFO& feature);

// 'get' and 'set' by feature name; throw CCliError with the reason. A command feature is
// run by the value "execute". Integers shown as IPv4 or MAC addresses print and take the
// dotted ("192.168.0.2") and colon ("00:30:53:0A:0B:0C") forms; booleans are "true" or
// "false" in text as in JSON (set takes 1/0, on/off as well).
FEATURE_INFO GetFeature(GenApi::INodeMap& map, const std::string& name);
void SetFeature(GenApi::INodeMap& map, const std::string& name, const std::string& value);

}  // namespace portixcli
