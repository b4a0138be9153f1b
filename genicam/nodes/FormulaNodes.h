// The computed node kinds: SwissKnife and IntSwissKnife (a read-only formula over
// variables), Converter and IntConverter (a formula pair translating between the node's
// value and a register's: FormulaFrom reads, FormulaTo writes). CFormulaScope holds what
// their formulas may name: <pVariable Name="X">, <Constant Name="C">, <Expression
// Name="E">. Owned by the map; lock as for every node.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "genicam/formula/Formula.h"
#include "genicam/nodes/ValueBases.h"

namespace GenApi {

class CFormulaScope {
public:
    explicit CFormulaScope(CNode& owner) : m_owner(owner) {}

    // pVariable, Constant and Expression elements.
    bool ParseProperty(const pugi::xml_node& property);
    // Compiles a formula element.
    void Compile(CFormula& formula, const pugi::xml_node& property) const;
    // Resolves the variables and the named expressions.
    void Link();
    // Resolves the names in a formula; `argument` names the converter's TO or FROM (or is
    // null). Declares that the owner's `facets` read the nodes the formula names.
    void Resolve(CFormula& formula, const char* argument, std::initializer_list<EFacet> facets);

private:
    struct VARIABLE {
        std::string name;
        CRef ref;
    };
    struct CONSTANT {
        std::string name;
        int64_t intValue;
        double floatValue;
    };
    struct EXPRESSION {
        std::string name;
        std::unique_ptr<CFormula> formula;
    };

    std::string AttributeName(const pugi::xml_node& property) const;
    void CheckCount() const;
    // Fills a symbol from the scope; `visibleExpressions` limits named expressions to those
    // defined earlier, so that they cannot refer to each other in a circle.
    bool Lookup(CFormula::SYMBOL& symbol, const char* argument, size_t visibleExpressions) const;
    void AddEdges(const CFormula& formula, std::initializer_list<EFacet> facets);

    CNode& m_owner;
    std::vector<VARIABLE> m_variables;
    std::vector<CONSTANT> m_constants;
    std::vector<EXPRESSION> m_expressions;
};

class CSwissKnifeNode final : public CFloatBase {
public:
    CSwissKnifeNode(CNodeMap& map, std::string name) : CFloatBase(map, std::move(name)) {}
    bool ParseProperty(const pugi::xml_node& property) override;
    void Link() override;
    void Validate() override;

protected:
    double ReadFloat(bool ignoreCache) override { return m_formula.EvaluateFloat(); }

private:
    CFormulaScope m_scope{*this};
    CFormula m_formula;
    bool m_hasFormula = false;
};

class CIntSwissKnifeNode final : public CIntegerBase {
public:
    CIntSwissKnifeNode(CNodeMap& map, std::string name) : CIntegerBase(map, std::move(name)) {}
    bool ParseProperty(const pugi::xml_node& property) override;
    void Link() override;
    void Validate() override;

protected:
    int64_t ReadInt(bool ignoreCache) override { return m_formula.EvaluateInt(); }

private:
    CFormulaScope m_scope{*this};
    CFormula m_formula;
    bool m_hasFormula = false;
};

// What Converter and IntConverter share: pValue, the two formulas and the slope that says
// how the value's range follows from the pValue node's.
struct CONVERTER_PARTS {
    explicit CONVERTER_PARTS(CNode& owner) : scope(owner) {}
    bool ParseProperty(CNode& owner, const pugi::xml_node& property);
    void Link(CNode& owner);
    void Validate(const CNode& owner) const;

    CFormulaScope scope;
    CRef pValue;
    CFormula formulaTo;    // device value from FROM (the node's value)
    CFormula formulaFrom;  // node value from TO (the device value)
    bool hasTo = false;
    bool hasFrom = false;
    ESlope slope = Automatic;
};

class CConverterNode final : public CFloatBase {
public:
    CConverterNode(CNodeMap& map, std::string name) : CFloatBase(map, std::move(name)) {}
    bool ParseProperty(const pugi::xml_node& property) override;
    void Link() override;
    void Validate() override { m_parts.Validate(*this); }

protected:
    EAccessMode OwnAccess() override { return m_parts.pValue->Access(); }
    double ReadFloat(bool ignoreCache) override;
    void WriteFloat(double value) override;
    double ReadFloatMin() override;
    double ReadFloatMax() override;

private:
    CONVERTER_PARTS m_parts{*this};
};

class CIntConverterNode final : public CIntegerBase {
public:
    CIntConverterNode(CNodeMap& map, std::string name) : CIntegerBase(map, std::move(name)) {}
    bool ParseProperty(const pugi::xml_node& property) override;
    void Link() override;
    void Validate() override { m_parts.Validate(*this); }

protected:
    EAccessMode OwnAccess() override { return m_parts.pValue->Access(); }
    int64_t ReadInt(bool ignoreCache) override;
    void WriteInt(int64_t value) override;
    int64_t ReadIntMin() override;
    int64_t ReadIntMax() override;

private:
    CONVERTER_PARTS m_parts{*this};
};

}  // namespace GenApi
