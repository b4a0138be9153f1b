#include "genicam/nodes/FormulaNodes.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "genicam/core/Limits.h"
#include "genicam/core/TextParse.h"
#include "genicam/nodes/EnumerationNodes.h"

namespace GenApi {

// ---- Scope ------------------------------------------------------------------------------------

std::string CFormulaScope::AttributeName(const pugi::xml_node& property) const {
    std::string name = property.attribute("Name").value();
    bool valid =
        !name.empty() && (std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_');
    for (char c : name) {
        valid = valid && (std::isalnum(static_cast<unsigned char>(c)) || c == '_');
    }
    if (!valid) {
        GENICAM_THROW(LogicalErrorException, "Node '", m_owner.Name(), "': <", property.name(),
                      "> needs a Name made of letters, digits and '_', not '", name, "'");
    }
    return name;
}

void CFormulaScope::CheckCount() const {
    if (m_variables.size() + m_constants.size() + m_expressions.size() >=
        limits::kMaxFormulaSymbols) {
        GENICAM_THROW(LogicalErrorException, "Node '", m_owner.Name(), "' names more than ",
                      limits::kMaxFormulaSymbols, " variables, constants and expressions");
    }
}

bool CFormulaScope::ParseProperty(const pugi::xml_node& property) {
    const char* element = property.name();
    if (std::strcmp(element, "pVariable") == 0) {
        CheckCount();
        VARIABLE& variable = m_variables.emplace_back();
        variable.name = AttributeName(property);
        m_owner.ParseRef(property, variable.ref);
    } else if (std::strcmp(element, "Constant") == 0) {
        CheckCount();
        std::string name = AttributeName(property);
        std::string text = m_owner.ParseText(property);
        auto value = text::ParseFloat(text);
        if (!value) {
            GENICAM_THROW(LogicalErrorException, "Node '", m_owner.Name(), "': <Constant Name=\"",
                          name, "\"> '", text, "' is not a number");
        }
        auto integer = text::ParseInt(text);
        m_constants.push_back(CONSTANT{name, integer ? *integer : SaturatedToInt(*value), *value});
    } else if (std::strcmp(element, "Expression") == 0) {
        CheckCount();
        EXPRESSION& expression = m_expressions.emplace_back();
        expression.name = AttributeName(property);
        expression.formula = std::make_unique<CFormula>();
        Compile(*expression.formula, property);
    } else {
        return false;
    }
    return true;
}

void CFormulaScope::Compile(CFormula& formula, const pugi::xml_node& property) const {
    formula.Compile(property.child_value(), m_owner.Name(), property.name());
}

void CFormulaScope::Link() {
    for (VARIABLE& variable : m_variables) {
        m_owner.Resolve(variable.ref, ENeed::Number);
    }
    for (size_t i = 0; i < m_expressions.size(); ++i) {
        m_expressions[i].formula->Resolve(
            [this, i](CFormula::SYMBOL& symbol) { return Lookup(symbol, nullptr, i); });
    }
}

void CFormulaScope::Resolve(CFormula& formula, const char* argument,
                            std::initializer_list<EFacet> facets) {
    formula.Resolve([this, argument](CFormula::SYMBOL& symbol) {
        return Lookup(symbol, argument, m_expressions.size());
    });
    AddEdges(formula, facets);
}

void CFormulaScope::AddEdges(const CFormula& formula, std::initializer_list<EFacet> facets) {
    for (const CFormula::SYMBOL& symbol : formula.Symbols()) {
        if (symbol.kind == CFormula::ESymbolKind::Node) {
            for (EFacet facet : facets) {
                m_owner.AddEdge(facet, symbol.node, symbol.facet);
            }
        } else if (symbol.kind == CFormula::ESymbolKind::Expression) {
            // Expressions only name earlier ones, so this descent ends.
            AddEdges(*symbol.expression, facets);
        }
    }
}

bool CFormulaScope::Lookup(CFormula::SYMBOL& symbol, const char* argument,
                           size_t visibleExpressions) const {
    const std::string& text = symbol.text;
    if (argument != nullptr && text == argument) {
        symbol.kind = CFormula::ESymbolKind::Argument;
        return true;
    }
    size_t dot = text.find('.');
    std::string base = text.substr(0, dot);
    std::string suffix = dot == std::string::npos ? std::string() : text.substr(dot + 1);
    if (suffix.empty()) {
        for (const CONSTANT& constant : m_constants) {
            if (constant.name == base) {
                symbol.kind = CFormula::ESymbolKind::Constant;
                symbol.intValue = constant.intValue;
                symbol.floatValue = constant.floatValue;
                return true;
            }
        }
        for (size_t i = 0; i < visibleExpressions; ++i) {
            if (m_expressions[i].name == base) {
                symbol.kind = CFormula::ESymbolKind::Expression;
                symbol.expression = m_expressions[i].formula.get();
                return true;
            }
        }
    }
    auto variable = std::find_if(m_variables.begin(), m_variables.end(),
                                 [&](const VARIABLE& v) { return v.name == base; });
    if (variable == m_variables.end()) {
        return false;
    }
    symbol.kind = CFormula::ESymbolKind::Node;
    symbol.node = variable->ref.node;
    if (suffix.empty() || suffix == "Value") {
        symbol.facet = EFacet::Value;
    } else if (suffix == "Min") {
        symbol.facet = EFacet::Min;
    } else if (suffix == "Max") {
        symbol.facet = EFacet::Max;
    } else if (suffix == "Inc") {
        symbol.facet = EFacet::Inc;
    } else if (auto* enumeration = dynamic_cast<CEnumerationNode*>(symbol.node)) {
        // ENUM.Entry is the entry's value.
        CEnumEntryNode* entry = enumeration->FindBySymbolic(suffix);
        if (entry == nullptr) {
            return false;
        }
        symbol.kind = CFormula::ESymbolKind::Constant;
        symbol.node = nullptr;
        symbol.intValue = entry->Value();
        symbol.floatValue = static_cast<double>(entry->Value());
    } else {
        return false;
    }
    return true;
}

// ---- SwissKnife and IntSwissKnife -------------------------------------------------------------

namespace {

// Shared parsing of the two formula kinds that only read.
bool ParseKnife(CFormulaScope& scope, CFormula& formula, bool& hasFormula,
                const pugi::xml_node& property) {
    if (std::strcmp(property.name(), "Formula") == 0) {
        scope.Compile(formula, property);
        hasFormula = true;
        return true;
    }
    return scope.ParseProperty(property);
}

void RequireFormula(const CNode& node, bool hasFormula) {
    if (!hasFormula) {
        GENICAM_THROW(LogicalErrorException, "Node '", node.Name(), "' has no <Formula>");
    }
}

}  // namespace

bool CSwissKnifeNode::ParseProperty(const pugi::xml_node& property) {
    return ParseKnife(m_scope, m_formula, m_hasFormula, property) ||
           CFloatBase::ParseProperty(property);
}

void CSwissKnifeNode::Link() {
    CFloatBase::Link();
    RequireFormula(*this, m_hasFormula);
    m_scope.Link();
    m_scope.Resolve(m_formula, nullptr, {EFacet::Value});
}

void CSwissKnifeNode::Validate() {
    RequireFormula(*this, m_hasFormula);
}

bool CIntSwissKnifeNode::ParseProperty(const pugi::xml_node& property) {
    return ParseKnife(m_scope, m_formula, m_hasFormula, property) ||
           CIntegerBase::ParseProperty(property);
}

void CIntSwissKnifeNode::Link() {
    CIntegerBase::Link();
    RequireFormula(*this, m_hasFormula);
    m_scope.Link();
    m_scope.Resolve(m_formula, nullptr, {EFacet::Value});
}

void CIntSwissKnifeNode::Validate() {
    RequireFormula(*this, m_hasFormula);
}

// ---- Converters -------------------------------------------------------------------------------

bool CONVERTER_PARTS::ParseProperty(CNode& owner, const pugi::xml_node& property) {
    const char* name = property.name();
    if (std::strcmp(name, "pValue") == 0) {
        owner.ParseRef(property, pValue);
    } else if (std::strcmp(name, "FormulaTo") == 0) {
        scope.Compile(formulaTo, property);
        hasTo = true;
    } else if (std::strcmp(name, "FormulaFrom") == 0) {
        scope.Compile(formulaFrom, property);
        hasFrom = true;
    } else if (std::strcmp(name, "Slope") == 0) {
        slope = static_cast<ESlope>(
            owner.ParseKeyword(property, {"Increasing", "Decreasing", "Varying", "Automatic"}));
    } else {
        return scope.ParseProperty(property);
    }
    return true;
}

void CONVERTER_PARTS::Link(CNode& owner) {
    Validate(owner);
    owner.Resolve(pValue, ENeed::Float);
    scope.Link();
    scope.Resolve(formulaFrom, "TO", {EFacet::Value, EFacet::Min, EFacet::Max});
    scope.Resolve(formulaTo, "FROM", {EFacet::Value});
    owner.AddEdge(EFacet::Value, pValue, EFacet::Value);
    owner.AddEdge(EFacet::Min, pValue, EFacet::Min);
    owner.AddEdge(EFacet::Min, pValue, EFacet::Max);
    owner.AddEdge(EFacet::Max, pValue, EFacet::Min);
    owner.AddEdge(EFacet::Max, pValue, EFacet::Max);
    owner.AddEdge(EFacet::Access, pValue, EFacet::Access);
}

void CONVERTER_PARTS::Validate(const CNode& owner) const {
    if (!pValue.IsGiven()) {
        GENICAM_THROW(LogicalErrorException, "Node '", owner.Name(), "' has no <pValue>");
    }
    if (!hasTo || !hasFrom) {
        GENICAM_THROW(LogicalErrorException, "Node '", owner.Name(),
                      "' needs both <FormulaTo> and <FormulaFrom>");
    }
}

namespace {

// The node's range from the converted ends of the pValue node's range.
template <typename T>
std::pair<T, T> ConvertedRange(ESlope slope, T fromMin, T fromMax) {
    if (slope == Increasing) {
        return {fromMin, fromMax};
    }
    if (slope == Decreasing) {
        return {fromMax, fromMin};
    }
    return {std::min(fromMin, fromMax), std::max(fromMin, fromMax)};
}

}  // namespace

bool CConverterNode::ParseProperty(const pugi::xml_node& property) {
    return m_parts.ParseProperty(*this, property) || CFloatBase::ParseProperty(property);
}

void CConverterNode::Link() {
    CFloatBase::Link();
    m_parts.Link(*this);
}

double CConverterNode::ReadFloat(bool ignoreCache) {
    return m_parts.formulaFrom.EvaluateFloat(m_parts.pValue->FloatValue(ignoreCache));
}

void CConverterNode::WriteFloat(double value) {
    m_parts.pValue->SetFloatValue(m_parts.formulaTo.EvaluateFloat(value));
}

double CConverterNode::ReadFloatMin() {
    return ConvertedRange(m_parts.slope,
                          m_parts.formulaFrom.EvaluateFloat(m_parts.pValue->FloatMin()),
                          m_parts.formulaFrom.EvaluateFloat(m_parts.pValue->FloatMax()))
        .first;
}

double CConverterNode::ReadFloatMax() {
    return ConvertedRange(m_parts.slope,
                          m_parts.formulaFrom.EvaluateFloat(m_parts.pValue->FloatMin()),
                          m_parts.formulaFrom.EvaluateFloat(m_parts.pValue->FloatMax()))
        .second;
}

bool CIntConverterNode::ParseProperty(const pugi::xml_node& property) {
    return m_parts.ParseProperty(*this, property) || CIntegerBase::ParseProperty(property);
}

void CIntConverterNode::Link() {
    CIntegerBase::Link();
    m_parts.Link(*this);
}

int64_t CIntConverterNode::ReadInt(bool ignoreCache) {
    return m_parts.formulaFrom.EvaluateInt(m_parts.pValue->IntValue(ignoreCache));
}

void CIntConverterNode::WriteInt(int64_t value) {
    m_parts.pValue->SetIntValue(m_parts.formulaTo.EvaluateInt(value));
}

int64_t CIntConverterNode::ReadIntMin() {
    return ConvertedRange(m_parts.slope, m_parts.formulaFrom.EvaluateInt(m_parts.pValue->IntMin()),
                          m_parts.formulaFrom.EvaluateInt(m_parts.pValue->IntMax()))
        .first;
}

int64_t CIntConverterNode::ReadIntMax() {
    return ConvertedRange(m_parts.slope, m_parts.formulaFrom.EvaluateInt(m_parts.pValue->IntMin()),
                          m_parts.formulaFrom.EvaluateInt(m_parts.pValue->IntMax()))
        .second;
}

}  // namespace GenApi
