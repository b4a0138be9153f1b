// Bounds on what a description file may ask of us. Description files come from cameras,
// so every size, count and depth taken from one is checked against these before use.
#pragma once

#include <cstddef>
#include <cstdint>

namespace GenApi::limits {

// Whole document, in bytes. Shipped description files are a few MB at most.
constexpr size_t kMaxDocumentBytes = 32u << 20;
// Markup in one document: elements (counted by their '<') plus attributes (by their '=').
// The parsed tree costs some 60 bytes for each, whatever the text, so a document of empty
// elements would cost twenty times its size; it is counted and refused before it is built.
constexpr size_t kMaxMarkupItems = 1u << 20;
// Nodes in one map (a 1 MB description holds a few thousand).
constexpr size_t kMaxNodes = 200000;
// Entries of one enumeration.
constexpr size_t kMaxEnumEntries = 4096;
// Characters of one formula or named expression.
constexpr size_t kMaxFormulaLength = 8192;
// Nesting of parentheses, unary operators and conditionals inside one formula.
constexpr int kMaxFormulaNesting = 64;
// Variables, constants and named expressions of one formula node.
constexpr size_t kMaxFormulaSymbols = 256;
// Longest chain of references a value may be computed through.
constexpr int kMaxReferenceDepth = 64;
// Nested evaluation calls at run time; a second line of defence behind the check above.
constexpr int kMaxEvaluationDepth = 256;
// Bytes of a Register, StringReg or String.
constexpr int64_t kMaxRegisterLength = 1 << 20;
// Characters of a node name.
constexpr size_t kMaxNameLength = 1024;
// Nesting of Group elements.
constexpr int kMaxGroupNesting = 16;

}  // namespace GenApi::limits
