/*
 * Carries a node map's register accesses to Portix on one stored handle. Read and Write share the
 * same checks and turn a refused argument or a failed transfer into an AccessException, whose
 * wording comes from the texts that the derived port passed to its constructor.
 */
#include "snapview/nodemaps/Ports.h"

namespace snapview {

namespace {

// The source name the access exceptions carry, for users' reports.
constexpr const char* kSourceName = "VideoWindow";

}  // namespace

void CFlatPort::Read(void* pBuffer, int64_t Address, int64_t Length) {
    uint32_t size = static_cast<uint32_t>(Length);
    // Portix takes a 32-bit size, so a negative or larger length is refused before the call and
    // the truncated copy in size is never used.
    if (Length < 0 || Length > int64_t{UINT32_MAX} || pBuffer == nullptr ||
        m_api.GCReadData(m_handle, static_cast<uint64_t>(Address), pBuffer, &size) !=
            GC_ERR_SUCCESS) {
        throw GenICam::AccessException(m_texts.readFailure, kSourceName, m_texts.readLine);
    }
}

void CFlatPort::Write(const void* pBuffer, int64_t Address, int64_t Length) {
    uint32_t size = static_cast<uint32_t>(Length);
    if (Length < 0 || Length > int64_t{UINT32_MAX} || pBuffer == nullptr ||
        m_api.GCWriteData(m_handle, static_cast<uint64_t>(Address), pBuffer, &size) !=
            GC_ERR_SUCCESS) {
        throw GenICam::AccessException(m_texts.writeFailure, kSourceName, m_texts.writeLine);
    }
}

// The numbers are passed on as the exception's line argument; they are fixed and do not follow
// edits to this source.
_CCameraPort::_CCameraPort(IPortixApi& api, DEV_HANDLE hDevice)
    : CFlatPort(api, hDevice,
                PORT_TEXTS{"Failure reading device data", 77, "Failure writing device data", 83}) {}

_GrabberPort::_GrabberPort(IPortixApi& api, TL_HANDLE hTL)
    : CFlatPort(
          api, hTL,
          PORT_TEXTS{"Failure reading grabber data", 109, "Failure writing grabber data", 115}) {}

}  // namespace snapview
