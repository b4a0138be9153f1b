/*
 * Builds a camera's node map from the description file the camera names, and carries the node
 * map's register access. Load asks the device for its URL, fetches the XML, parses it and connects
 * the port last, as a node map needs its nodes first. From then on node map reads and writes
 * arrive in CDevicePort, whose Check keeps the status and raises the exception that WithFeature
 * turns back into that status.
 */
#include "portix/api/FeatureMap.h"

#include <cstdio>

#include "portix/errors/Status.h"
#include "tools/portix/DescriptionFile.h"

namespace portixfeature {

namespace {

// Room for the longest URL the camera's two 512-byte URL registers can hold, and more.
constexpr uint32_t kMaxUrlBytes = 2048;

// Pads to at least 8 digits: 0xA00 gives "0x00000A00". All 16 digits of a 64-bit address fit.
std::string HexAddress(int64_t address) {
    char text[24];
    std::snprintf(text, sizeof(text), "0x%08llX", static_cast<unsigned long long>(address));
    return text;
}

// Call it right after the failed transfer, as it asks for the last port status. A timeout brought
// no answer, so that number is left out.
std::string PortFailureText(GC_ERROR status) {
    if (status == GC_ERR_TIMEOUT) {
        return "the camera did not answer (GC_ERR_TIMEOUT)";
    }
    char text[96];
    std::snprintf(text, sizeof(text), "%s (GigE Vision status 0x%04X)", GCStatusName(status),
                  Portix_GetLastPortStatus());
    return text;
}

}  // namespace

void CDevicePort::Check(GC_ERROR status, const char* what, int64_t address) {
    if (status == GC_ERR_SUCCESS) {
        return;
    }
    // Kept before the throw, because the exception carries only text.
    m_failure = status;
    GENICAM_THROW(AccessException, "Failure ", what, " device data at ", HexAddress(address), ": ",
                  PortFailureText(status));
}

void CDevicePort::Read(void* buffer, int64_t address, int64_t length) {
    // Tested before the casts below, which would cut a longer length to 32 bits.
    if (address < 0 || length < 0 || length > UINT32_MAX) {
        m_failure = GC_ERR_INVALID_PARAMETER;
        GENICAM_THROW(AccessException, "Failure reading device data: bad range");
    }
    uint32_t size = static_cast<uint32_t>(length);
    Check(GCReadData(m_device, static_cast<uint64_t>(address), buffer, &size), "reading", address);
}

void CDevicePort::Write(const void* buffer, int64_t address, int64_t length) {
    if (address < 0 || length < 0 || length > UINT32_MAX) {
        m_failure = GC_ERR_INVALID_PARAMETER;
        GENICAM_THROW(AccessException, "Failure writing device data: bad range");
    }
    uint32_t size = static_cast<uint32_t>(length);
    Check(GCWriteData(m_device, static_cast<uint64_t>(address), buffer, &size), "writing", address);
}

std::unique_ptr<CFeatureMap> CFeatureMap::Load(DEV_HANDLE device, GC_ERROR& status,
                                               std::string& error) {
    // The extra zero byte ends the URL even if it fills the size offered.
    char url[kMaxUrlBytes + 1] = {};
    uint32_t size = kMaxUrlBytes;
    status = GCGetURL(device, url, &size, 1);
    if (status != GC_ERR_SUCCESS) {
        error = "cannot read the description file URL: " + PortFailureText(status);
        return nullptr;
    }
    GC_ERROR readStatus = GC_ERR_SUCCESS;
    std::string xml;
    const bool fetched = portixcli::FetchDescription(
        url,
        [&](uint32_t address, uint8_t* buffer, uint32_t length, std::string& readError) {
            uint32_t bytes = length;
            // Kept outside the callback, so the status outlives the fetch.
            readStatus = GCReadData(device, address, buffer, &bytes);
            if (readStatus != GC_ERR_SUCCESS) {
                readError = "cannot read the description file (" + std::to_string(length) +
                            " bytes at " + HexAddress(address) +
                            "): " + PortFailureText(readStatus);
                return false;
            }
            return true;
        },
        xml, error);
    if (!fetched) {
        // No failed register read means the trouble lay with the file itself.
        status = readStatus != GC_ERR_SUCCESS ? readStatus : GC_ERR_FILE_IO;
        return nullptr;
    }
    // The constructor is private, so make_unique cannot reach it.
    std::unique_ptr<CFeatureMap> features(new CFeatureMap(device));
    try {
        features->m_map._LoadXMLFromString(xml);
        GenApi::CNodeMapRef& map = features->m_map;
        // Descriptions name their port node differently. The port lives as long as the map, being
        // its neighbour in one object.
        map._Connect(&features->m_port,
                     map._GetNode("Device") != nullptr ? "Device" : "CameraPort");
    } catch (const GenICam::GenericException& failure) {
        status = GC_ERR_ERROR;
        error = std::string("the camera's description file cannot be used: ") +
                failure.GetDescription();
        return nullptr;
    }
    status = GC_ERR_SUCCESS;
    return features;
}

}  // namespace portixfeature
