// CNode: what every node of a map shares. It holds the common description properties
// (names, tool tip, visibility, imposed access, pIsImplemented/pIsAvailable/pIsLocked,
// pInvalidator, pSelected), the node's place in the reference graph, and the internal
// evaluation calls that node kinds override (integer, float, minimum, maximum, increment,
// access). Owned by its CNodeMap. Loading runs on one thread before the map is handed
// out; afterwards every call runs with the map's recursive lock held (public calls take
// it themselves, internal calls assume it).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "genicam/Interfaces.h"
#include "genicam/core/Limits.h"

namespace pugi {
class xml_node;
}

namespace GenApi {

class CNodeMap;
class CNode;

// The aspects of a node that other nodes read: a reference to a node's minimum depends
// on different nodes than a reference to its value. Cycles are checked per facet.
enum class EFacet : uint8_t { Value = 0, Min, Max, Inc, Access };
constexpr int kFacetCount = 5;

// What a referenced node must offer.
enum class ENeed : uint8_t {
    Any,      // any node (pFeature, pInvalidator, pSelected)
    Integer,  // an integer value (pValue of Integer, pAddress, pIndex, pLength)
    Number,   // an integer, float, boolean or enumeration value (pVariable, pMin)
    Float,    // an integer or float value (pValue of Float and Converter)
    Truth,    // something that reads as true or false (pIsAvailable and the like)
    String,   // a string (pValue of String)
    Port,     // a Port node (pPort)
};

// A reference by name, as in <pValue>WidthReg</pValue>; resolved when the map is linked.
struct CRef {
    std::string name;
    std::string element;  // the element it came from, for messages
    CNode* node = nullptr;

    bool IsGiven() const { return !name.empty(); }
    explicit operator bool() const { return node != nullptr; }
    CNode* operator->() const { return node; }
};

// A number given either as a constant (<Min>5</Min>) or through a node (<pMin>X</pMin>).
struct CIntProperty {
    bool given = false;
    int64_t constant = 0;
    CRef ref;
};
struct CFloatProperty {
    bool given = false;
    double constant = 0;
    CRef ref;
};

// Counts nested evaluation calls and refuses to go deeper than the limit, so that no
// description can exhaust the stack.
// Inline: it wraps every internal evaluation call.
class CEvaluationGuard {
public:
    explicit CEvaluationGuard(int& depth) : m_depth(depth) {
        if (++m_depth > limits::kMaxEvaluationDepth) {
            --m_depth;
            ThrowTooDeep();
        }
    }
    ~CEvaluationGuard() { --m_depth; }
    CEvaluationGuard(const CEvaluationGuard&) = delete;
    CEvaluationGuard& operator=(const CEvaluationGuard&) = delete;

private:
    [[noreturn]] static void ThrowTooDeep();

    int& m_depth;
};

class CNode : public virtual INode, public virtual ISelector {
public:
    CNode(CNodeMap& map, std::string name);
    ~CNode() override;
    CNode(const CNode&) = delete;
    CNode& operator=(const CNode&) = delete;

    // ---- Loading -----------------------------------------------------------------
    void SetNameSpace(ENameSpace nameSpace) { m_nameSpace = nameSpace; }
    // Reads every child element of the node's element.
    void ParseElement(const pugi::xml_node& element);
    // Reads one child element; false when this kind does not know it (it is then ignored).
    virtual bool ParseProperty(const pugi::xml_node& property);
    // Resolves references, checks their kinds and declares what each facet reads.
    virtual void Link();
    // Checks that need the references resolved (lengths, bit ranges).
    virtual void Validate() {}

    // ---- IBase / INode / ISelector -------------------------------------------------
    EAccessMode GetAccessMode() const override;
    gcstring GetName(bool FullQualified = false) const override;
    ENameSpace GetNameSpace() const override { return m_nameSpace; }
    EVisibility GetVisibility() const override { return m_visibility; }
    gcstring GetToolTip() const override { return m_toolTip; }
    gcstring GetDescription() const override { return m_description; }
    gcstring GetDisplayName() const override;
    EInterfaceType GetPrincipalInterfaceType() const override { return intfIBase; }
    ECachingMode GetCachingMode() const override;
    void InvalidateNode() override;
    void GetChildren(node_vector& Children) const override;
    void GetParents(node_vector& Parents) const override;
    INodeMap* GetNodeMap() const override;
    bool IsSelector() const override { return !m_selected.empty(); }
    void GetSelectedFeatures(value_vector& Features) const override;
    void GetSelectingFeatures(value_vector& Features) const override;

    // ---- Internal evaluation (map lock held) ------------------------------------------
    // Each guards the evaluation depth and forwards to the kind's Read*/Write*.
    EAccessMode Access();
    int64_t IntValue(bool ignoreCache = false) {
        return Guarded([&] { return ReadInt(ignoreCache); });
    }
    void SetIntValue(int64_t value) {
        Guarded([&] { WriteInt(value); });
    }
    double FloatValue(bool ignoreCache = false) {
        return Guarded([&] { return ReadFloat(ignoreCache); });
    }
    void SetFloatValue(double value) {
        Guarded([&] { WriteFloat(value); });
    }
    int64_t IntMin() {
        return Guarded([&] { return ReadIntMin(); });
    }
    int64_t IntMax() {
        return Guarded([&] { return ReadIntMax(); });
    }
    int64_t IntInc() {
        return Guarded([&] { return ReadIntInc(); });
    }
    double FloatMin() {
        return Guarded([&] { return ReadFloatMin(); });
    }
    double FloatMax() {
        return Guarded([&] { return ReadFloatMax(); });
    }
    // For pIsAvailable and the like: the value is not zero.
    bool Truth();
    // Drops this node's own cached bytes (registers only).
    virtual void InvalidateCache() {}
    virtual bool HasCache() const { return false; }

    const std::string& Name() const { return m_name; }
    CNodeMap& Map() const { return m_map; }

    // ---- Helpers for node kinds and their parts ------------------------------------
    AutoLock Guard() const;
    void CheckReadable();
    void CheckWritable();
    // Tells the map that this node's stored value changed (invalidators fire).
    void Changed();

    // Parsing helpers; each raises an exception naming this node and the element.
    int64_t ParseInt(const pugi::xml_node& property) const;
    double ParseFloat(const pugi::xml_node& property) const;
    std::string ParseText(const pugi::xml_node& property) const;
    EAccessMode ParseAccessMode(const pugi::xml_node& property) const;
    // The position of the element's text among `keywords`; raises naming them all.
    int ParseKeyword(const pugi::xml_node& property,
                     std::initializer_list<const char*> keywords) const;
    void ParseRef(const pugi::xml_node& property, CRef& ref) const;
    // <Min>/<pMin>-style pairs; returns false when the element is neither.
    bool ParseIntProperty(const pugi::xml_node& property, const char* constantName,
                          const char* refName, CIntProperty& target) const;
    bool ParseFloatProperty(const pugi::xml_node& property, const char* constantName,
                            const char* refName, CFloatProperty& target) const;

    // Linking helpers.
    void Resolve(CRef& ref, ENeed need);
    void AddEdge(EFacet from, CNode* target, EFacet to);
    void AddEdge(EFacet from, const CRef& ref, EFacet to) { AddEdge(from, ref.node, to); }
    int64_t Evaluate(const CIntProperty& property, bool ignoreCache = false);
    double Evaluate(const CFloatProperty& property, bool ignoreCache = false);

    // ---- Reference graph (built while linking, read-only afterwards) ------------------
    struct EDGE {
        CNode* target;
        EFacet from;
        EFacet to;
    };
    const std::vector<EDGE>& Edges() const { return m_edges; }
    const std::vector<CNode*>& Dependents() const { return m_dependents; }
    const std::vector<CNode*>& Invalidates() const { return m_invalidates; }
    uint32_t m_index = 0;  // position in document order
    uint32_t m_mark = 0;   // traversal stamp, owned by CNodeMap

protected:
    virtual EAccessMode OwnAccess() { return RO; }
    virtual int64_t ReadInt(bool ignoreCache);
    virtual void WriteInt(int64_t value);
    virtual double ReadFloat(bool ignoreCache);
    virtual void WriteFloat(double value);
    virtual int64_t ReadIntMin() { return std::numeric_limits<int64_t>::min(); }
    virtual int64_t ReadIntMax() { return std::numeric_limits<int64_t>::max(); }
    virtual int64_t ReadIntInc() { return 1; }
    virtual double ReadFloatMin() { return std::numeric_limits<double>::lowest(); }
    virtual double ReadFloatMax() { return std::numeric_limits<double>::max(); }

    CNodeMap& m_map;
    int& m_depth;  // the map's evaluation depth, for CEvaluationGuard
    std::string m_name;
    ENameSpace m_nameSpace = Custom;
    std::string m_toolTip;
    std::string m_description;
    std::string m_displayName;
    EVisibility m_visibility = Beginner;
    EAccessMode m_imposedAccess = RW;
    CRef m_pIsImplemented;
    CRef m_pIsAvailable;
    CRef m_pIsLocked;
    std::vector<CRef> m_invalidators;  // nodes whose change makes this one stale
    std::vector<CRef> m_selected;      // features this node selects
    std::vector<CNode*> m_selecting;   // selectors of this node

private:
    template <typename F>
    std::invoke_result_t<F> Guarded(F&& evaluate) {
        CEvaluationGuard guard(m_depth);
        return evaluate();
    }

    std::vector<EDGE> m_edges;
    std::vector<CNode*> m_dependents;
    std::vector<CNode*> m_invalidates;
};

// Converts a computed double to an integer: truncates toward zero, refuses NaN and values
// outside the 64-bit range (a conversion the language leaves undefined).
int64_t CheckedToInt(double value, const std::string& nodeName);
// The same conversion clamped to the 64-bit range instead; NaN gives 0.
int64_t SaturatedToInt(double value);

}  // namespace GenApi
