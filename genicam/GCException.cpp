#include "genicam/GCException.h"

#include <utility>

namespace GenICam {

GenericException::GenericException(std::string description, std::string sourceFileName,
                                   unsigned int sourceLine)
    : m_description(std::move(description)),
      m_sourceFileName(std::move(sourceFileName)),
      m_sourceLine(sourceLine) {}

const char* GenericException::what() const noexcept {
    if (m_what.empty()) {
        try {
            m_what = std::string(GetExceptionType()) + ": " + m_description + " (" +
                     m_sourceFileName + ":" + std::to_string(m_sourceLine) + ")";
        } catch (...) {
            return m_description.c_str();
        }
    }
    return m_what.c_str();
}

}  // namespace GenICam
