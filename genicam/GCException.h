// Exceptions thrown across the node map's interfaces, of the kinds callers of a GenICam
// node map expect: a generic base and the access, range, argument, logic and runtime kinds.
// Each carries a description, the source file name and the line where it was raised.
// Programs throw AccessException from their ports too, so these are public and stable.
#pragma once

#include <exception>
#include <sstream>
#include <string>
#include <string_view>

namespace GenICam {

using gcstring = std::string;

class GenericException : public std::exception {
public:
    GenericException(std::string description, std::string sourceFileName, unsigned int sourceLine);

    // The text for the user, without type or location.
    const char* GetDescription() const noexcept { return m_description.c_str(); }
    const char* GetSourceFileName() const noexcept { return m_sourceFileName.c_str(); }
    unsigned int GetSourceLine() const noexcept { return m_sourceLine; }
    // The kind, e.g. "AccessException".
    virtual const char* GetExceptionType() const noexcept { return "GenericException"; }
    // Kind, description and location in one line, for logs.
    const char* what() const noexcept override;

private:
    std::string m_description;
    std::string m_sourceFileName;
    unsigned int m_sourceLine;
    mutable std::string m_what;
};

#define GENICAM_DECLARE_EXCEPTION(Name)                                          \
    class Name : public GenericException {                                       \
    public:                                                                      \
        using GenericException::GenericException;                                \
        const char* GetExceptionType() const noexcept override { return #Name; } \
    }

// A node or port cannot be read or written now (access mode, port failure).
GENICAM_DECLARE_EXCEPTION(AccessException);
// A value outside the node's range or increment.
GENICAM_DECLARE_EXCEPTION(OutOfRangeException);
// A caller's argument that cannot be used (text that does not parse, wrong buffer size).
GENICAM_DECLARE_EXCEPTION(InvalidArgumentException);
// A description or state that contradicts itself (missing node, reference cycle, bad formula).
GENICAM_DECLARE_EXCEPTION(LogicalErrorException);
// The description document itself cannot be used (malformed XML, too large).
GENICAM_DECLARE_EXCEPTION(RuntimeException);

#undef GENICAM_DECLARE_EXCEPTION

namespace detail {

constexpr const char* BaseName(const char* path) {
    const char* base = path;
    for (const char* p = path; *p != '\0'; ++p) {
        if (*p == '/') {
            base = p + 1;
        }
    }
    return base;
}

template <typename... TArgs>
std::string Text(const TArgs&... args) {
    std::ostringstream out;
    (out << ... << args);
    return out.str();
}

}  // namespace detail
}  // namespace GenICam

// Raises a GenICam exception of the given kind with a description built from the arguments.
#define GENICAM_THROW(Kind, ...)                                \
    throw ::GenICam::Kind(::GenICam::detail::Text(__VA_ARGS__), \
                          ::GenICam::detail::BaseName(__FILE__), __LINE__)
