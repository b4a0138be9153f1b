// The formula language of SwissKnife and IntSwissKnife nodes: operators, precedence,
// functions, variables, constants, named expressions and the arithmetic edge cases.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/genicam/GenicamTestSupport.h"

using namespace GenApi;
using genicamtest::CLoadedMap;

namespace {

// Variables A = 7, B = -3, Z = 0, F = 2.5 and the given formula, as an integer knife "I"
// and a float knife "D".
const char* kVariables = R"(
<Integer Name="VarA"><Value>7</Value><Min>-10</Min><Max>90</Max><Inc>1</Inc></Integer>
<Integer Name="VarB"><Value>-3</Value></Integer>
<Integer Name="VarZ"><Value>0</Value></Integer>
<Float Name="VarF"><Value>2.5</Value></Float>
<Enumeration Name="Mode"><EnumEntry Name="Off"><Value>0</Value></EnumEntry>
  <EnumEntry Name="On"><Value>5</Value></EnumEntry><Value>5</Value></Enumeration>
)";

std::string Knife(const char* kind, const char* name, const std::string& formula) {
    return std::string("<") + kind + " Name=\"" + name + R"(">
  <pVariable Name="A">VarA</pVariable><pVariable Name="B">VarB</pVariable>
  <pVariable Name="Z">VarZ</pVariable><pVariable Name="F">VarF</pVariable>
  <pVariable Name="M">Mode</pVariable>
  <Constant Name="C">100</Constant><Expression Name="E1">A*2</Expression>
  <Expression Name="E2">E1+1</Expression>
  <Formula>)" +
           formula + "</Formula></" + kind + ">";
}

std::string Escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '<') {
            out += "&lt;";
        } else if (c == '>') {
            out += "&gt;";
        } else if (c == '&') {
            out += "&amp;";
        } else {
            out += c;
        }
    }
    return out;
}

struct CKnives {
    explicit CKnives(const std::string& formula)
        : map(kVariables + Knife("IntSwissKnife", "I", Escape(formula)) +
              Knife("SwissKnife", "D", Escape(formula))) {}
    int64_t Int() { return map.As<IInteger>("I").GetValue(); }
    double Float() { return map.As<IFloat>("D").GetValue(); }
    CLoadedMap map;
};

}  // namespace

TEST(Formula, OperatorsAndPrecedence) {
    struct CASE {
        const char* formula;
        int64_t intResult;
        double floatResult;
    } cases[] = {
        {"1+2*3", 7, 7},
        {"(1+2)*3", 9, 9},
        {"10-4-3", 3, 3},  // left to right
        {"7/2", 3, 3.5},   // integer division truncates
        {"-7/2", -3, -3.5},
        {"7%3", 1, 1},
        {"2**10", 1024, 1024},
        {"2**3**2", 512, 512},  // right-associative
        {"-2**2", -4, -4},      // power binds tighter than unary minus
        {"2**-1", 0, 0.5},
        {"12&10", 8, 8},
        {"12|3", 15, 15},
        {"12^10", 6, 6},
        {"~0", -1, -1},
        {"1<<4", 16, 16},
        {"256>>4", 16, 16},
        {"-16>>2", -4, -4},  // arithmetic shift
        {"1<<64", 0, 0},     // shifts beyond the width give zero
        {"3=3", 1, 1},
        {"3<>3", 0, 0},
        {"2<3", 1, 1},
        {"3<=2", 0, 0},
        {"3>=3", 1, 1},
        {"4>5", 0, 0},
        {"1+1=2", 1, 1},  // arithmetic before comparison
        {"1|2=2", 1, 1},  // comparison before bitwise or, as in C
        {"1&&0", 0, 0},
        {"0||5", 1, 1},
        {"!0", 1, 1},
        {"!7", 0, 0},
        {"1?2:3", 2, 2},
        {"0?2:1?4:5", 4, 4},  // right-associative conditional
        {"A+B", 4, 4},
        {"A*F", 14, 17.5},  // the integer knife reads F as 2
        {"A.Min+A.Max", 80, 80},
        {"A.Inc", 1, 1},
        {"M.On", 5, 5},  // ENUM.Entry is the entry's value
        {"M=M.On", 1, 1},
        {"C+E2", 115, 115},
        {"0x10+0X0f", 31, 31},
        {"1.5*2", 2, 3},  // the integer knife truncates the literal
        {"  ( A )  ", 7, 7},
        {"Z ? 1/Z : 0", 0, 0},  // the untaken branch is not evaluated
        {"Z && 1/Z", 0, 0},
        {"A || 1/Z", 1, 1},
    };
    for (const CASE& c : cases) {
        CKnives knives(c.formula);
        EXPECT_EQ(knives.Int(), c.intResult) << c.formula;
        EXPECT_DOUBLE_EQ(knives.Float(), c.floatResult) << c.formula;
    }
}

TEST(Formula, Functions) {
    struct CASE {
        const char* formula;
        double expected;
    } cases[] = {
        {"SGN(B)", -1},
        {"SGN(0)", 0},
        {"NEG(A)", -7},
        {"ABS(B)", 3},
        {"SQRT(16)", 4},
        {"EXP(0)", 1},
        {"LN(E)", 1},
        {"LG(1000)", 3},
        {"TRUNC(-2.7)", -2},
        {"FLOOR(-2.5)", -3},
        {"CEIL(2.1)", 3},
        {"ROUND(2.5)", 3},
        {"ROUND(1.2345, 2)", 1.23},
        {"SIN(0)", 0},
        {"COS(0)", 1},
        {"TAN(0)", 0},
        {"ATAN(1)*4", M_PI},
        {"ASIN(1)*2", M_PI},
        {"ACOS(1)", 0},
        {"PI", M_PI},
        {"round(F)", 3},
    };
    for (const CASE& c : cases) {
        CKnives knives(c.formula);
        EXPECT_NEAR(knives.Float(), c.expected, 1e-9) << c.formula;
    }
    CKnives integer("SQRT(A*A+15)");
    EXPECT_EQ(integer.Int(), 8);
}

TEST(Formula, IntegerArithmeticWrapsInsteadOfFaulting) {
    CLoadedMap m(R"(
<Integer Name="Big"><Value>9223372036854775807</Value></Integer>
<Integer Name="Small"><Value>-9223372036854775808</Value></Integer>
<IntSwissKnife Name="Sum"><pVariable Name="X">Big</pVariable><Formula>X+1</Formula></IntSwissKnife>
<IntSwissKnife Name="Quot"><pVariable Name="X">Small</pVariable><Formula>X/-1</Formula></IntSwissKnife>
<IntSwissKnife Name="Rem"><pVariable Name="X">Small</pVariable><Formula>X%-1</Formula></IntSwissKnife>
<IntSwissKnife Name="Neg"><pVariable Name="X">Small</pVariable><Formula>-X</Formula></IntSwissKnife>
<IntSwissKnife Name="Pow"><Formula>3**100</Formula></IntSwissKnife>
)");
    EXPECT_EQ(m.As<IInteger>("Sum").GetValue(), INT64_MIN);
    EXPECT_EQ(m.As<IInteger>("Quot").GetValue(), INT64_MIN);
    EXPECT_EQ(m.As<IInteger>("Rem").GetValue(), 0);
    EXPECT_EQ(m.As<IInteger>("Neg").GetValue(), INT64_MIN);
    EXPECT_NO_THROW(m.As<IInteger>("Pow").GetValue());
}

TEST(Formula, ConstantsBeyondTheIntegerRangeSaturate) {
    CLoadedMap m(R"(
<SwissKnife Name="F"><Constant Name="HUGE">1e300</Constant><Formula>HUGE/1e299</Formula></SwissKnife>
<IntSwissKnife Name="I"><Constant Name="HUGE">1e300</Constant><Formula>HUGE</Formula></IntSwissKnife>
<IntSwissKnife Name="L"><Formula>-1e30 + 0.5e1</Formula></IntSwissKnife>)");
    EXPECT_DOUBLE_EQ(m.As<IFloat>("F").GetValue(), 10.0);
    EXPECT_EQ(m.As<IInteger>("I").GetValue(), INT64_MAX);
    EXPECT_EQ(m.As<IInteger>("L").GetValue(), -INT64_MAX + 5);  // 1e30 saturates, then the minus
}

TEST(Formula, DivisionByZeroRaisesNamingTheNode) {
    CLoadedMap m(R"(
<Integer Name="Zero"><Value>0</Value></Integer>
<IntSwissKnife Name="IntDiv"><pVariable Name="Z">Zero</pVariable><Formula>10/Z</Formula></IntSwissKnife>
<IntSwissKnife Name="IntMod"><pVariable Name="Z">Zero</pVariable><Formula>10%Z</Formula></IntSwissKnife>
<SwissKnife Name="FloatDiv"><pVariable Name="Z">Zero</pVariable><Formula>1.5/Z</Formula></SwissKnife>
<SwissKnife Name="NotANumber"><Formula>SQRT(-1)</Formula></SwissKnife>
<IntSwissKnife Name="NaNToInt"><Formula>SQRT(-1)</Formula></IntSwissKnife>
)");
    for (const char* name : {"IntDiv", "IntMod", "FloatDiv"}) {
        try {
            m.As<IValue>(name).ToString();
            FAIL() << name;
        } catch (const GenICam::LogicalErrorException& e) {
            EXPECT_NE(std::string(e.GetDescription()).find(name), std::string::npos);
            EXPECT_NE(std::string(e.GetDescription()).find("division by zero"), std::string::npos);
        }
    }
    EXPECT_TRUE(std::isnan(m.As<IFloat>("NotANumber").GetValue()));
    EXPECT_THROW(m.As<IInteger>("NaNToInt").GetValue(), GenICam::OutOfRangeException);
}

TEST(Formula, KnivesAreReadOnlyAndFollowTheirVariables) {
    CKnives knives("A*10");
    EXPECT_EQ(knives.map.Node("I")->GetAccessMode(), RO);
    EXPECT_THROW(knives.map.As<IInteger>("I").SetValue(1), GenICam::AccessException);
    knives.map.As<IInteger>("VarA").SetValue(9);
    EXPECT_EQ(knives.Int(), 90);
}
