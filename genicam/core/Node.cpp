#include "genicam/core/Node.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "genicam/core/Limits.h"
#include "genicam/core/NodeMap.h"
#include "genicam/core/TextParse.h"

namespace GenApi {

namespace {

const char* InterfaceName(EInterfaceType type) {
    switch (type) {
        case intfIInteger:
            return "an Integer";
        case intfIFloat:
            return "a Float";
        case intfIBoolean:
            return "a Boolean";
        case intfIEnumeration:
            return "an Enumeration";
        case intfIEnumEntry:
            return "an enumeration entry";
        case intfICommand:
            return "a Command";
        case intfIString:
            return "a String";
        case intfIRegister:
            return "a Register";
        case intfICategory:
            return "a Category";
        case intfIPort:
            return "a Port";
        default:
            return "a plain node";
    }
}

bool Satisfies(EInterfaceType type, ENeed need) {
    bool integral = type == intfIInteger || type == intfIEnumeration || type == intfIBoolean;
    switch (need) {
        case ENeed::Any:
            return true;
        case ENeed::Integer:
            return integral;
        case ENeed::Number:
        case ENeed::Float:
        case ENeed::Truth:
            return integral || type == intfIFloat;
        case ENeed::String:
            return type == intfIString;
        case ENeed::Port:
            return type == intfIPort;
    }
    return false;
}

const char* NeedName(ENeed need) {
    switch (need) {
        case ENeed::Integer:
            return "an integer node";
        case ENeed::String:
            return "a string node";
        case ENeed::Port:
            return "a Port node";
        default:
            return "a numeric node";
    }
}

}  // namespace

CNode::CNode(CNodeMap& map, std::string name)
    : m_map(map), m_depth(map.EvaluationDepth()), m_name(std::move(name)) {}

CNode::~CNode() = default;

// ---- Loading ------------------------------------------------------------------------------

void CNode::ParseElement(const pugi::xml_node& element) {
    for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_element) {
            ParseProperty(child);
        }
    }
}

bool CNode::ParseProperty(const pugi::xml_node& property) {
    const char* name = property.name();
    if (std::strcmp(name, "ToolTip") == 0) {
        m_toolTip = ParseText(property);
    } else if (std::strcmp(name, "Description") == 0) {
        m_description = ParseText(property);
    } else if (std::strcmp(name, "DisplayName") == 0) {
        m_displayName = ParseText(property);
    } else if (std::strcmp(name, "Visibility") == 0) {
        m_visibility = static_cast<EVisibility>(
            ParseKeyword(property, {"Beginner", "Expert", "Guru", "Invisible"}));
    } else if (std::strcmp(name, "ImposedAccessMode") == 0) {
        m_imposedAccess = ParseAccessMode(property);
    } else if (std::strcmp(name, "pIsImplemented") == 0) {
        ParseRef(property, m_pIsImplemented);
    } else if (std::strcmp(name, "pIsAvailable") == 0) {
        ParseRef(property, m_pIsAvailable);
    } else if (std::strcmp(name, "pIsLocked") == 0) {
        ParseRef(property, m_pIsLocked);
    } else if (std::strcmp(name, "pInvalidator") == 0) {
        ParseRef(property, m_invalidators.emplace_back());
    } else if (std::strcmp(name, "pSelected") == 0) {
        ParseRef(property, m_selected.emplace_back());
    } else {
        // Known elements without effect here (Extension, EventID, pError, pAlias, Streamable,
        // PollingTime...) and unknown ones from newer schemas are both skipped.
        return false;
    }
    return true;
}

void CNode::Link() {
    Resolve(m_pIsImplemented, ENeed::Truth);
    Resolve(m_pIsAvailable, ENeed::Truth);
    Resolve(m_pIsLocked, ENeed::Truth);
    AddEdge(EFacet::Access, m_pIsImplemented, EFacet::Value);
    AddEdge(EFacet::Access, m_pIsAvailable, EFacet::Value);
    AddEdge(EFacet::Access, m_pIsLocked, EFacet::Value);
    for (CRef& ref : m_invalidators) {
        Resolve(ref, ENeed::Any);
        ref.node->m_invalidates.push_back(this);
    }
    for (CRef& ref : m_selected) {
        Resolve(ref, ENeed::Any);
        m_invalidates.push_back(ref.node);
        ref.node->m_selecting.push_back(this);
    }
}

EAccessMode CNode::ParseAccessMode(const pugi::xml_node& property) const {
    return static_cast<EAccessMode>(ParseKeyword(property, {"NI", "NA", "WO", "RO", "RW"}));
}

int CNode::ParseKeyword(const pugi::xml_node& property,
                        std::initializer_list<const char*> keywords) const {
    std::string text = ParseText(property);
    std::string choices;
    int index = 0;
    for (const char* keyword : keywords) {
        if (text == keyword) {
            return index;
        }
        choices += (index++ == 0 ? "" : ", ") + std::string(keyword);
    }
    GENICAM_THROW(LogicalErrorException, "Node '", m_name, "': <", property.name(), "> '", text,
                  "' is not one of ", choices);
}

std::string CNode::ParseText(const pugi::xml_node& property) const {
    return std::string(text::Trim(property.child_value()));
}

int64_t CNode::ParseInt(const pugi::xml_node& property) const {
    const char* value = property.child_value();
    auto parsed = text::ParseInt(value);
    if (!parsed) {
        GENICAM_THROW(LogicalErrorException, "Node '", m_name, "': <", property.name(), "> '",
                      text::Trim(value), "' is not a 64-bit integer");
    }
    return *parsed;
}

double CNode::ParseFloat(const pugi::xml_node& property) const {
    const char* value = property.child_value();
    auto parsed = text::ParseFloat(value);
    if (!parsed) {
        GENICAM_THROW(LogicalErrorException, "Node '", m_name, "': <", property.name(), "> '",
                      text::Trim(value), "' is not a number");
    }
    return *parsed;
}

void CNode::ParseRef(const pugi::xml_node& property, CRef& ref) const {
    ref.name = ParseText(property);
    ref.element = property.name();
    if (ref.name.empty()) {
        GENICAM_THROW(LogicalErrorException, "Node '", m_name, "': <", property.name(),
                      "> names no node");
    }
}

bool CNode::ParseIntProperty(const pugi::xml_node& property, const char* constantName,
                             const char* refName, CIntProperty& target) const {
    if (std::strcmp(property.name(), constantName) == 0) {
        target.given = true;
        target.constant = ParseInt(property);
        return true;
    }
    if (refName != nullptr && std::strcmp(property.name(), refName) == 0) {
        target.given = true;
        ParseRef(property, target.ref);
        return true;
    }
    return false;
}

bool CNode::ParseFloatProperty(const pugi::xml_node& property, const char* constantName,
                               const char* refName, CFloatProperty& target) const {
    if (std::strcmp(property.name(), constantName) == 0) {
        target.given = true;
        target.constant = ParseFloat(property);
        return true;
    }
    if (refName != nullptr && std::strcmp(property.name(), refName) == 0) {
        target.given = true;
        ParseRef(property, target.ref);
        return true;
    }
    return false;
}

void CNode::Resolve(CRef& ref, ENeed need) {
    if (!ref.IsGiven()) {
        return;
    }
    ref.node = m_map.Find(ref.name);
    if (ref.node == nullptr) {
        GENICAM_THROW(LogicalErrorException, "Node '", m_name, "': <", ref.element,
                      "> refers to node '", ref.name, "', which the description does not define");
    }
    EInterfaceType type = ref.node->GetPrincipalInterfaceType();
    if (!Satisfies(type, need)) {
        GENICAM_THROW(LogicalErrorException, "Node '", m_name, "': <", ref.element, "> needs ",
                      NeedName(need), ", but '", ref.name, "' is ", InterfaceName(type));
    }
}

void CNode::AddEdge(EFacet from, CNode* target, EFacet to) {
    if (target == nullptr) {
        return;
    }
    m_edges.push_back(EDGE{target, from, to});
    if (target->m_dependents.empty() || target->m_dependents.back() != this) {
        target->m_dependents.push_back(this);
    }
}

// ---- Public node interface ----------------------------------------------------------------

AutoLock CNode::Guard() const {
    return AutoLock(m_map.GetLock());
}

EAccessMode CNode::GetAccessMode() const {
    auto lock = Guard();
    return const_cast<CNode*>(this)->Access();
}

gcstring CNode::GetName(bool FullQualified) const {
    if (!FullQualified) {
        return m_name;
    }
    return (m_nameSpace == Standard ? "Std::" : "Cust::") + m_name;
}

gcstring CNode::GetDisplayName() const {
    return m_displayName.empty() ? m_name : m_displayName;
}

ECachingMode CNode::GetCachingMode() const {
    return WriteThrough;
}

void CNode::InvalidateNode() {
    auto lock = Guard();
    m_map.InvalidateFrom(*this);
}

void CNode::GetChildren(node_vector& Children) const {
    auto lock = Guard();
    Children.clear();
    for (const EDGE& edge : m_edges) {
        if (std::find(Children.begin(), Children.end(), edge.target) == Children.end()) {
            Children.push_back(edge.target);
        }
    }
}

void CNode::GetParents(node_vector& Parents) const {
    auto lock = Guard();
    Parents.clear();
    for (CNode* node : m_dependents) {
        if (std::find(Parents.begin(), Parents.end(), node) == Parents.end()) {
            Parents.push_back(node);
        }
    }
}

INodeMap* CNode::GetNodeMap() const {
    return &m_map;
}

void CNode::GetSelectedFeatures(value_vector& Features) const {
    auto lock = Guard();
    Features.clear();
    for (const CRef& ref : m_selected) {
        if (auto* value = dynamic_cast<IValue*>(ref.node)) {
            Features.push_back(value);
        }
    }
}

void CNode::GetSelectingFeatures(value_vector& Features) const {
    auto lock = Guard();
    Features.clear();
    for (CNode* node : m_selecting) {
        if (auto* value = dynamic_cast<IValue*>(node)) {
            Features.push_back(value);
        }
    }
}

// ---- Internal evaluation --------------------------------------------------------------------

EAccessMode CNode::Access() {
    CEvaluationGuard guard(m_depth);
    if (m_pIsImplemented && !m_pIsImplemented->Truth()) {
        return NI;
    }
    if (m_pIsAvailable && !m_pIsAvailable->Truth()) {
        return NA;
    }
    EAccessMode mode = CombineAccess(m_imposedAccess, OwnAccess());
    if (m_pIsLocked && IsWritable(mode) && m_pIsLocked->Truth()) {
        mode = mode == RW ? RO : NA;
    }
    return mode;
}

bool CNode::Truth() {
    if (GetPrincipalInterfaceType() == intfIFloat) {
        return FloatValue() != 0.0;
    }
    return IntValue() != 0;
}

int64_t CNode::ReadInt(bool) {
    GENICAM_THROW(LogicalErrorException, "Node '", m_name, "' has no integer value");
}

void CNode::WriteInt(int64_t) {
    GENICAM_THROW(AccessException, "Node '", m_name, "' cannot be written");
}

double CNode::ReadFloat(bool ignoreCache) {
    return static_cast<double>(ReadInt(ignoreCache));
}

void CNode::WriteFloat(double value) {
    if (std::isnan(value)) {
        GENICAM_THROW(OutOfRangeException, "Node '", m_name, "': NaN cannot be written");
    }
    WriteInt(CheckedToInt(std::round(value), m_name));
}

void CNode::CheckReadable() {
    EAccessMode mode = Access();
    if (!IsReadable(mode)) {
        GENICAM_THROW(AccessException, "Node '", m_name, "' is not readable (access mode ",
                      AccessModeName(mode), ")");
    }
}

void CNode::CheckWritable() {
    EAccessMode mode = Access();
    if (!IsWritable(mode)) {
        GENICAM_THROW(AccessException, "Node '", m_name, "' is not writable (access mode ",
                      AccessModeName(mode), ")");
    }
}

void CNode::Changed() {
    m_map.NodeChanged(*this);
}

int64_t CNode::Evaluate(const CIntProperty& property, bool ignoreCache) {
    return property.ref.node != nullptr ? property.ref.node->IntValue(ignoreCache)
                                        : property.constant;
}

double CNode::Evaluate(const CFloatProperty& property, bool ignoreCache) {
    return property.ref.node != nullptr ? property.ref.node->FloatValue(ignoreCache)
                                        : property.constant;
}

// ---- Helpers ----------------------------------------------------------------------------------

void CEvaluationGuard::ThrowTooDeep() {
    GENICAM_THROW(LogicalErrorException, "Evaluation nests deeper than ",
                  limits::kMaxEvaluationDepth, " levels");
}

namespace {
// 2^63 is exactly representable; everything below it in magnitude converts.
constexpr double kIntLimit = 9223372036854775808.0;
}  // namespace

int64_t CheckedToInt(double value, const std::string& nodeName) {
    if (std::isnan(value) || value >= kIntLimit || value < -kIntLimit) {
        GENICAM_THROW(OutOfRangeException, "Node '", nodeName, "': ", value,
                      " does not fit a 64-bit integer");
    }
    return static_cast<int64_t>(value);
}

int64_t SaturatedToInt(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    if (value >= kIntLimit) {
        return INT64_MAX;
    }
    if (value < -kIntLimit) {
        return INT64_MIN;
    }
    return static_cast<int64_t>(value);
}

}  // namespace GenApi
