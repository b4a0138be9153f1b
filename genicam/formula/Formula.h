// CFormula: a compiled SwissKnife/Converter formula. The text is compiled once into a
// small stack program (postfix, with jumps for ?:, && and ||), so evaluation neither
// re-parses nor recurses over the expression. Names in the formula are symbols that the
// owning node resolves after linking (pVariable, Constant, Expression, TO/FROM). Integer
// evaluation wraps on overflow and raises on division by zero; float evaluation raises on
// division by zero too. Owned by its formula node; evaluated with the map's lock held.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "genicam/core/Node.h"

namespace GenApi {

class CFormula {
public:
    enum class ESymbolKind : uint8_t { Unresolved, Node, Constant, Expression, Argument };

    struct SYMBOL {
        std::string text;  // as written, e.g. "W" or "Width.Max"
        ESymbolKind kind = ESymbolKind::Unresolved;
        CNode* node = nullptr;
        EFacet facet = EFacet::Value;
        int64_t intValue = 0;
        double floatValue = 0;
        const CFormula* expression = nullptr;
    };

    // Fills in a symbol from its text; false when the name is unknown.
    using Resolver = std::function<bool(SYMBOL& symbol)>;

    // Compiles `text`. Throws LogicalErrorException naming node and element on a syntax
    // error, an unknown function, or text over the length and nesting limits.
    void Compile(std::string_view text, const std::string& nodeName, const char* element);
    // Resolves every symbol (the built-in constants E and PI last). Throws naming the
    // node when a name stays unknown.
    void Resolve(const Resolver& resolver);

    const std::vector<SYMBOL>& Symbols() const { return m_symbols; }
    const std::string& Text() const { return m_text; }

    int64_t EvaluateInt(int64_t argument = 0) const;
    double EvaluateFloat(double argument = 0) const;

private:
    enum class EOp : uint8_t {
        Constant,
        Symbol,
        Negate,
        Not,
        BitNot,
        Add,
        Sub,
        Mul,
        Div,
        Mod,
        Pow,
        BitAnd,
        BitOr,
        BitXor,
        Shl,
        Shr,
        Eq,
        Ne,
        Lt,
        Gt,
        Le,
        Ge,
        ToBool,
        Jump,
        JumpIfZero,
        JumpIfNotZero,
        Function,
    };
    struct INSTRUCTION {
        EOp op;
        uint8_t argumentCount = 0;  // functions
        uint32_t operand = 0;       // symbol index, jump target or function id
        int64_t intValue = 0;       // constants
        double floatValue = 0;
    };
    class CParser;

    template <typename T>
    T Evaluate(T argument) const;
    template <typename T>
    T ReadSymbol(const SYMBOL& symbol, T argument) const;
    [[noreturn]] void Fail(const char* what) const;

    std::string m_text;
    std::string m_nodeName;
    std::string m_element;
    std::vector<INSTRUCTION> m_program;
    std::vector<SYMBOL> m_symbols;
    mutable std::vector<int64_t> m_intStack;
    mutable std::vector<double> m_floatStack;
};

}  // namespace GenApi
