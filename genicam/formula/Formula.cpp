#include "genicam/formula/Formula.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <numbers>

#include "genicam/core/Limits.h"

namespace GenApi {

namespace {

enum EFunction : uint32_t {
    kSgn,
    kNeg,
    kAtan,
    kCos,
    kSin,
    kTan,
    kAbs,
    kExp,
    kLn,
    kLg,
    kSqrt,
    kTrunc,
    kFloor,
    kCeil,
    kRound,
    kAsin,
    kAcos,
};

struct FUNCTION_INFO {
    const char* name;
    EFunction id;
    uint8_t minArguments;
    uint8_t maxArguments;
};

// ROUND takes an optional number of decimals.
constexpr FUNCTION_INFO kFunctions[] = {
    {"SGN", kSgn, 1, 1},     {"NEG", kNeg, 1, 1},   {"ATAN", kAtan, 1, 1},
    {"COS", kCos, 1, 1},     {"SIN", kSin, 1, 1},   {"TAN", kTan, 1, 1},
    {"ABS", kAbs, 1, 1},     {"EXP", kExp, 1, 1},   {"LN", kLn, 1, 1},
    {"LG", kLg, 1, 1},       {"SQRT", kSqrt, 1, 1}, {"TRUNC", kTrunc, 1, 1},
    {"FLOOR", kFloor, 1, 1}, {"CEIL", kCeil, 1, 1}, {"ROUND", kRound, 1, 2},
    {"ASIN", kAsin, 1, 1},   {"ACOS", kAcos, 1, 1},
};

bool SameIgnoringCase(std::string_view a, const char* b) {
    size_t n = std::strlen(b);
    if (a.size() != n) {
        return false;
    }
    for (size_t i = 0; i < n; ++i) {
        if (std::toupper(static_cast<unsigned char>(a[i])) != b[i]) {
            return false;
        }
    }
    return true;
}

bool IsIdentifierStart(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}
bool IsIdentifierPart(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// Two's complement arithmetic without the undefined behaviour of signed overflow.
int64_t Wrap(uint64_t value) {
    return static_cast<int64_t>(value);
}

int64_t IntPower(int64_t base, int64_t exponent) {
    if (exponent < 0) {
        if (base == 1) {
            return 1;
        }
        if (base == -1) {
            return (exponent & 1) != 0 ? -1 : 1;
        }
        return 0;  // the magnitude of 1/base^n is below one
    }
    uint64_t result = 1;
    uint64_t factor = static_cast<uint64_t>(base);
    for (uint64_t e = static_cast<uint64_t>(exponent); e != 0; e >>= 1) {
        if ((e & 1) != 0) {
            result *= factor;
        }
        factor *= factor;
    }
    return Wrap(result);
}

int64_t ShiftLeft(int64_t value, int64_t count) {
    if (count < 0 || count >= 64) {
        return 0;
    }
    return Wrap(static_cast<uint64_t>(value) << count);
}

int64_t ShiftRight(int64_t value, int64_t count) {
    if (count < 0 || count >= 64) {
        return value < 0 ? -1 : 0;
    }
    return value >> count;  // arithmetic shift (C++20)
}

}  // namespace

// Recursive-descent parser that emits the stack program while it reads. Recursion happens
// only for nesting (parentheses, unary operators, powers, conditionals, function arguments),
// and that nesting is bounded.
class CFormula::CParser {
public:
    CParser(CFormula& formula, std::string_view text) : m_formula(formula), m_text(text) {}

    void Run() {
        ParseConditional();
        SkipBlanks();
        if (m_pos != m_text.size()) {
            Fail("unexpected text");
        }
    }

private:
    // Binding strength of the binary operators (higher binds tighter); 0 for none.
    struct BINARY {
        EOp op;
        int strength;
        size_t length;
        bool logicalAnd;
        bool logicalOr;
    };

    void SkipBlanks() {
        while (m_pos < m_text.size() && std::isspace(static_cast<unsigned char>(m_text[m_pos]))) {
            ++m_pos;
        }
    }

    bool Accept(const char* token) {
        SkipBlanks();
        size_t n = std::strlen(token);
        if (m_text.substr(m_pos, n) == token) {
            m_pos += n;
            return true;
        }
        return false;
    }

    [[noreturn]] void Fail(const char* what) const {
        GENICAM_THROW(LogicalErrorException, "Node '", m_formula.m_nodeName, "': <",
                      m_formula.m_element, "> '", m_text, "' cannot be read: ", what,
                      " at position ", m_pos + 1);
    }

    void Enter() {
        if (++m_nesting > limits::kMaxFormulaNesting) {
            Fail("nested too deeply");
        }
    }
    void Leave() { --m_nesting; }

    size_t Emit(INSTRUCTION instruction) {
        m_formula.m_program.push_back(instruction);
        return m_formula.m_program.size() - 1;
    }
    void PatchHere(size_t jump) {
        m_formula.m_program[jump].operand = static_cast<uint32_t>(m_formula.m_program.size());
    }

    void ParseConditional() {
        Enter();
        ParseBinary(1);
        if (Accept("?")) {
            size_t toElse = Emit({EOp::JumpIfZero});
            ParseConditional();
            if (!Accept(":")) {
                Fail("':' expected");
            }
            size_t toEnd = Emit({EOp::Jump});
            PatchHere(toElse);
            ParseConditional();
            PatchHere(toEnd);
        }
        Leave();
    }

    BINARY PeekBinary() {
        SkipBlanks();
        std::string_view rest = m_text.substr(m_pos);
        auto starts = [&](const char* token) {
            return rest.substr(0, std::strlen(token)) == token;
        };
        // Longer tokens first, so that "<=" is not read as "<".
        if (starts("||"))
            return {EOp::BitOr, 1, 2, false, true};
        if (starts("&&"))
            return {EOp::BitAnd, 2, 2, true, false};
        if (starts("<>"))
            return {EOp::Ne, 6, 2, false, false};
        if (starts("!="))
            return {EOp::Ne, 6, 2, false, false};
        if (starts("=="))
            return {EOp::Eq, 6, 2, false, false};
        if (starts("<="))
            return {EOp::Le, 7, 2, false, false};
        if (starts(">="))
            return {EOp::Ge, 7, 2, false, false};
        if (starts("<<"))
            return {EOp::Shl, 8, 2, false, false};
        if (starts(">>"))
            return {EOp::Shr, 8, 2, false, false};
        if (starts("**"))
            return {EOp::Pow, 0, 0, false, false};  // handled by ParsePower
        if (starts("|"))
            return {EOp::BitOr, 3, 1, false, false};
        if (starts("^"))
            return {EOp::BitXor, 4, 1, false, false};
        if (starts("&"))
            return {EOp::BitAnd, 5, 1, false, false};
        if (starts("="))
            return {EOp::Eq, 6, 1, false, false};
        if (starts("<"))
            return {EOp::Lt, 7, 1, false, false};
        if (starts(">"))
            return {EOp::Gt, 7, 1, false, false};
        if (starts("+"))
            return {EOp::Add, 9, 1, false, false};
        if (starts("-"))
            return {EOp::Sub, 9, 1, false, false};
        if (starts("*"))
            return {EOp::Mul, 10, 1, false, false};
        if (starts("/"))
            return {EOp::Div, 10, 1, false, false};
        if (starts("%"))
            return {EOp::Mod, 10, 1, false, false};
        return {EOp::Constant, 0, 0, false, false};
    }

    // Precedence climbing: left-associative operators loop instead of recursing.
    void ParseBinary(int minimum) {
        ParseUnary();
        for (;;) {
            BINARY binary = PeekBinary();
            if (binary.strength == 0 || binary.strength < minimum) {
                return;
            }
            m_pos += binary.length;
            if (binary.logicalAnd || binary.logicalOr) {
                // Short circuit: the right side is evaluated only when it decides the result.
                size_t decided = Emit({binary.logicalAnd ? EOp::JumpIfZero : EOp::JumpIfNotZero});
                ParseBinary(binary.strength + 1);
                Emit({EOp::ToBool});
                size_t toEnd = Emit({EOp::Jump});
                PatchHere(decided);
                Emit({EOp::Constant, 0, 0, binary.logicalOr ? 1 : 0, binary.logicalOr ? 1.0 : 0.0});
                PatchHere(toEnd);
            } else {
                ParseBinary(binary.strength + 1);
                Emit({binary.op});
            }
        }
    }

    void ParseUnary() {
        SkipBlanks();
        EOp op;
        if (Accept("-")) {
            op = EOp::Negate;
        } else if (Accept("+")) {
            op = EOp::Constant;  // no-op marker
        } else if (Accept("~")) {
            op = EOp::BitNot;
        } else if (!StartsWith("!=") && Accept("!")) {
            op = EOp::Not;
        } else {
            ParsePower();
            return;
        }
        Enter();
        ParseUnary();
        Leave();
        if (op != EOp::Constant) {
            Emit({op});
        }
    }

    bool StartsWith(const char* token) { return m_text.substr(m_pos, std::strlen(token)) == token; }

    // Power binds tighter than the unary operators on its left and is right-associative:
    // -2**2 is -(2**2) and 2**3**2 is 2**(3**2).
    void ParsePower() {
        ParsePrimary();
        if (Accept("**")) {
            Enter();
            ParseUnary();
            Leave();
            Emit({EOp::Pow});
        }
    }

    void ParsePrimary() {
        SkipBlanks();
        if (m_pos >= m_text.size()) {
            Fail("operand expected");
        }
        char c = m_text[m_pos];
        if (c == '(') {
            ++m_pos;
            ParseConditional();
            if (!Accept(")")) {
                Fail("')' expected");
            }
            return;
        }
        if (std::isdigit(static_cast<unsigned char>(c)) || c == '.') {
            ParseNumber();
            return;
        }
        if (IsIdentifierStart(c)) {
            ParseName();
            return;
        }
        Fail("operand expected");
    }

    void ParseNumber() {
        size_t start = m_pos;
        INSTRUCTION constant{EOp::Constant};
        if (m_text.substr(m_pos, 2) == "0x" || m_text.substr(m_pos, 2) == "0X") {
            m_pos += 2;
            size_t digits = m_pos;
            while (m_pos < m_text.size() &&
                   std::isxdigit(static_cast<unsigned char>(m_text[m_pos]))) {
                ++m_pos;
            }
            uint64_t value = 0;
            auto [end, error] =
                std::from_chars(m_text.data() + digits, m_text.data() + m_pos, value, 16);
            if (digits == m_pos || error != std::errc()) {
                Fail("hexadecimal number expected or too large");
            }
            constant.intValue = Wrap(value);
            constant.floatValue = static_cast<double>(value);
        } else {
            bool isFloat = false;
            while (m_pos < m_text.size()) {
                char c = m_text[m_pos];
                if (std::isdigit(static_cast<unsigned char>(c))) {
                    ++m_pos;
                } else if (c == '.') {
                    isFloat = true;
                    ++m_pos;
                } else if ((c == 'e' || c == 'E') && m_pos + 1 < m_text.size() &&
                           (std::isdigit(static_cast<unsigned char>(m_text[m_pos + 1])) ||
                            m_text[m_pos + 1] == '-' || m_text[m_pos + 1] == '+')) {
                    isFloat = true;
                    m_pos += 2;
                } else {
                    break;
                }
            }
            std::string_view literal = m_text.substr(start, m_pos - start);
            if (isFloat) {
                double value = 0;
                auto [end, error] =
                    std::from_chars(literal.data(), literal.data() + literal.size(), value);
                if (error != std::errc() || end != literal.data() + literal.size()) {
                    Fail("malformed number");
                }
                constant.floatValue = value;
                constant.intValue = SaturatedToInt(value);
            } else {
                uint64_t value = 0;
                auto [end, error] =
                    std::from_chars(literal.data(), literal.data() + literal.size(), value);
                if (error != std::errc() || value > uint64_t{INT64_MAX}) {
                    Fail("integer too large");
                }
                constant.intValue = static_cast<int64_t>(value);
                constant.floatValue = static_cast<double>(value);
            }
        }
        Emit(constant);
    }

    void ParseName() {
        size_t start = m_pos;
        while (m_pos < m_text.size() && (IsIdentifierPart(m_text[m_pos]) ||
                                         (m_text[m_pos] == '.' && m_pos + 1 < m_text.size() &&
                                          IsIdentifierStart(m_text[m_pos + 1])))) {
            ++m_pos;
        }
        std::string_view name = m_text.substr(start, m_pos - start);
        if (Accept("(")) {
            ParseCall(name);
            return;
        }
        auto& symbols = m_formula.m_symbols;
        uint32_t index = 0;
        while (index < symbols.size() && symbols[index].text != name) {
            ++index;
        }
        if (index == symbols.size()) {
            if (symbols.size() >= limits::kMaxFormulaSymbols) {
                Fail("too many names");
            }
            symbols.push_back(SYMBOL{std::string(name)});
        }
        Emit({EOp::Symbol, 0, index});
    }

    void ParseCall(std::string_view name) {
        const FUNCTION_INFO* function = nullptr;
        for (const FUNCTION_INFO& info : kFunctions) {
            if (SameIgnoringCase(name, info.name)) {
                function = &info;
            }
        }
        if (function == nullptr) {
            Fail("unknown function");
        }
        Enter();
        uint8_t count = 0;
        do {
            ParseConditional();
            ++count;
        } while (count < function->maxArguments && Accept(","));
        Leave();
        if (!Accept(")")) {
            Fail("')' expected after the function's arguments");
        }
        if (count < function->minArguments) {
            Fail("too few arguments");
        }
        Emit({EOp::Function, count, function->id});
    }

    CFormula& m_formula;
    std::string_view m_text;
    size_t m_pos = 0;
    int m_nesting = 0;
};

void CFormula::Compile(std::string_view text, const std::string& nodeName, const char* element) {
    m_nodeName = nodeName;
    m_element = element;
    m_text = std::string(text);
    m_program.clear();
    m_symbols.clear();
    if (text.size() > limits::kMaxFormulaLength) {
        GENICAM_THROW(LogicalErrorException, "Node '", nodeName, "': <", element, "> has ",
                      text.size(), " characters; the limit is ", limits::kMaxFormulaLength);
    }
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) {
        GENICAM_THROW(LogicalErrorException, "Node '", nodeName, "': <", element, "> is empty");
    }
    CParser(*this, m_text).Run();
}

void CFormula::Resolve(const Resolver& resolver) {
    for (SYMBOL& symbol : m_symbols) {
        if (resolver(symbol)) {
            continue;
        }
        if (symbol.text == "PI" || symbol.text == "E") {
            symbol.kind = ESymbolKind::Constant;
            symbol.floatValue = symbol.text == "PI" ? std::numbers::pi : std::numbers::e;
            symbol.intValue = static_cast<int64_t>(symbol.floatValue);
            continue;
        }
        GENICAM_THROW(LogicalErrorException, "Node '", m_nodeName, "': <", m_element, "> '", m_text,
                      "' uses the name '", symbol.text,
                      "', which is no variable, constant or expression of the node");
    }
}

void CFormula::Fail(const char* what) const {
    GENICAM_THROW(LogicalErrorException, "Node '", m_nodeName, "': ", what, " in formula '", m_text,
                  "'");
}

template <typename T>
T CFormula::ReadSymbol(const SYMBOL& symbol, T argument) const {
    switch (symbol.kind) {
        case ESymbolKind::Constant:
            if constexpr (std::is_same_v<T, int64_t>) {
                return symbol.intValue;
            } else {
                return symbol.floatValue;
            }
        case ESymbolKind::Argument:
            return argument;
        case ESymbolKind::Expression:
            return symbol.expression->Evaluate<T>(argument);
        case ESymbolKind::Node:
            if constexpr (std::is_same_v<T, int64_t>) {
                switch (symbol.facet) {
                    case EFacet::Min:
                        return symbol.node->IntMin();
                    case EFacet::Max:
                        return symbol.node->IntMax();
                    case EFacet::Inc:
                        return symbol.node->IntInc();
                    default:
                        return symbol.node->IntValue();
                }
            } else {
                switch (symbol.facet) {
                    case EFacet::Min:
                        return symbol.node->FloatMin();
                    case EFacet::Max:
                        return symbol.node->FloatMax();
                    case EFacet::Inc:
                        return static_cast<double>(symbol.node->IntInc());
                    default:
                        return symbol.node->FloatValue();
                }
            }
        case ESymbolKind::Unresolved:
            break;
    }
    Fail("unresolved name");
}

namespace {

int64_t ToInt(int64_t value, const std::string&) {
    return value;
}
int64_t ToInt(double value, const std::string& node) {
    return CheckedToInt(std::trunc(value), node);
}

template <typename T>
T FromInt(int64_t value) {
    return static_cast<T>(value);
}

double ApplyFloatFunction(uint32_t id, double x, double y, uint8_t count) {
    switch (id) {
        case kSgn:
            return x > 0 ? 1.0 : x < 0 ? -1.0 : 0.0;
        case kNeg:
            return -x;
        case kAtan:
            return std::atan(x);
        case kCos:
            return std::cos(x);
        case kSin:
            return std::sin(x);
        case kTan:
            return std::tan(x);
        case kAbs:
            return std::fabs(x);
        case kExp:
            return std::exp(x);
        case kLn:
            return std::log(x);
        case kLg:
            return std::log10(x);
        case kSqrt:
            return std::sqrt(x);
        case kTrunc:
            return std::trunc(x);
        case kFloor:
            return std::floor(x);
        case kCeil:
            return std::ceil(x);
        case kRound: {
            if (count < 2) {
                return std::round(x);
            }
            double scale = std::pow(10.0, y);
            return std::round(x * scale) / scale;
        }
        case kAsin:
            return std::asin(x);
        case kAcos:
            return std::acos(x);
        default:
            return x;
    }
}

}  // namespace

template <typename T>
T CFormula::Evaluate(T argument) const {
    constexpr bool kInt = std::is_same_v<T, int64_t>;
    std::vector<T>& stack = [this]() -> std::vector<T>& {
        if constexpr (kInt) {
            return m_intStack;
        } else {
            return m_floatStack;
        }
    }();
    // Every instruction pushes at most one value, so the program length bounds the depth.
    if (stack.size() < m_program.size() + 1) {
        stack.resize(m_program.size() + 1);
    }
    size_t top = 0;  // number of values on the stack
    size_t pc = 0;
    auto pop = [&]() -> T { return stack[--top]; };
    auto push = [&](T value) { stack[top++] = value; };
    auto asInt = [&](T value) -> int64_t { return ToInt(value, m_nodeName); };
    while (pc < m_program.size()) {
        const INSTRUCTION& in = m_program[pc++];
        switch (in.op) {
            case EOp::Constant:
                if constexpr (kInt) {
                    push(in.intValue);
                } else {
                    push(in.floatValue);
                }
                break;
            case EOp::Symbol:
                push(ReadSymbol<T>(m_symbols[in.operand], argument));
                break;
            case EOp::Negate: {
                T a = pop();
                if constexpr (kInt) {
                    push(Wrap(uint64_t{0} - static_cast<uint64_t>(a)));
                } else {
                    push(-a);
                }
                break;
            }
            case EOp::Not:
                push(pop() == T{0} ? T{1} : T{0});
                break;
            case EOp::BitNot:
                push(FromInt<T>(~asInt(pop())));
                break;
            case EOp::ToBool:
                push(pop() != T{0} ? T{1} : T{0});
                break;
            case EOp::Jump:
                pc = in.operand;
                break;
            case EOp::JumpIfZero:
                if (pop() == T{0}) {
                    pc = in.operand;
                }
                break;
            case EOp::JumpIfNotZero:
                if (pop() != T{0}) {
                    pc = in.operand;
                }
                break;
            case EOp::Function: {
                T y = in.argumentCount > 1 ? pop() : T{0};
                T x = pop();
                if constexpr (kInt) {
                    switch (in.operand) {
                        case kSgn:
                            push(x > 0 ? 1 : x < 0 ? -1 : 0);
                            break;
                        case kNeg:
                            push(Wrap(uint64_t{0} - static_cast<uint64_t>(x)));
                            break;
                        case kAbs:
                            push(x < 0 ? Wrap(uint64_t{0} - static_cast<uint64_t>(x)) : x);
                            break;
                        case kTrunc:
                        case kFloor:
                        case kCeil:
                            push(x);
                            break;
                        case kRound:
                            if (in.argumentCount < 2) {
                                push(x);
                                break;
                            }
                            [[fallthrough]];
                        default:
                            push(ToInt(ApplyFloatFunction(in.operand, static_cast<double>(x),
                                                          static_cast<double>(y), in.argumentCount),
                                       m_nodeName));
                    }
                } else {
                    push(ApplyFloatFunction(in.operand, x, y, in.argumentCount));
                }
                break;
            }
            default: {
                T b = pop();
                T a = pop();
                switch (in.op) {
                    case EOp::Add:
                        if constexpr (kInt) {
                            push(Wrap(static_cast<uint64_t>(a) + static_cast<uint64_t>(b)));
                        } else {
                            push(a + b);
                        }
                        break;
                    case EOp::Sub:
                        if constexpr (kInt) {
                            push(Wrap(static_cast<uint64_t>(a) - static_cast<uint64_t>(b)));
                        } else {
                            push(a - b);
                        }
                        break;
                    case EOp::Mul:
                        if constexpr (kInt) {
                            push(Wrap(static_cast<uint64_t>(a) * static_cast<uint64_t>(b)));
                        } else {
                            push(a * b);
                        }
                        break;
                    case EOp::Div:
                        if (b == T{0}) {
                            Fail("division by zero");
                        }
                        if constexpr (kInt) {
                            push(a == INT64_MIN && b == -1 ? a : a / b);
                        } else {
                            push(a / b);
                        }
                        break;
                    case EOp::Mod:
                        if (b == T{0}) {
                            Fail("division by zero");
                        }
                        if constexpr (kInt) {
                            push(b == -1 ? 0 : a % b);
                        } else {
                            push(std::fmod(a, b));
                        }
                        break;
                    case EOp::Pow:
                        if constexpr (kInt) {
                            push(IntPower(a, b));
                        } else {
                            push(std::pow(a, b));
                        }
                        break;
                    case EOp::BitAnd:
                        push(FromInt<T>(asInt(a) & asInt(b)));
                        break;
                    case EOp::BitOr:
                        push(FromInt<T>(asInt(a) | asInt(b)));
                        break;
                    case EOp::BitXor:
                        push(FromInt<T>(asInt(a) ^ asInt(b)));
                        break;
                    case EOp::Shl:
                        push(FromInt<T>(ShiftLeft(asInt(a), asInt(b))));
                        break;
                    case EOp::Shr:
                        push(FromInt<T>(ShiftRight(asInt(a), asInt(b))));
                        break;
                    case EOp::Eq:
                        push(a == b ? T{1} : T{0});
                        break;
                    case EOp::Ne:
                        push(a != b ? T{1} : T{0});
                        break;
                    case EOp::Lt:
                        push(a < b ? T{1} : T{0});
                        break;
                    case EOp::Gt:
                        push(a > b ? T{1} : T{0});
                        break;
                    case EOp::Le:
                        push(a <= b ? T{1} : T{0});
                        break;
                    case EOp::Ge:
                        push(a >= b ? T{1} : T{0});
                        break;
                    default:
                        Fail("internal error: unknown instruction");
                }
            }
        }
    }
    if (top != 1) {
        Fail("internal error: unbalanced program");
    }
    return stack[0];
}

int64_t CFormula::EvaluateInt(int64_t argument) const {
    return Evaluate<int64_t>(argument);
}

double CFormula::EvaluateFloat(double argument) const {
    return Evaluate<double>(argument);
}

}  // namespace GenApi
