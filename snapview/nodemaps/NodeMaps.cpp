/*
 * Builds what a camera window needs to reach features by name. SetUpNodeMaps creates the ports,
 * loads and connects the device map, then the transport-layer map, and finally reads one register
 * directly through the API. An exception at any step discards the partly built set, so a caller
 * gets a complete one or none. GetFeature and GetIntegerFeature then look nodes up in such a map
 * and throw instead of returning null.
 */
#include "snapview/nodemaps/NodeMaps.h"

#include "snapview/app/Status.h"

namespace snapview {

namespace {

constexpr uint64_t kStreamChannelCountRegister = 0x0904;
constexpr size_t kMaxFeatureText = 1024;

}  // namespace

std::unique_ptr<CAMERA_NODEMAPS> SetUpNodeMaps(IPortixApi& api, TL_HANDLE hTL, DEV_HANDLE hDevice,
                                               const XML_LOADER_OPTIONS& options) {
    auto maps = std::make_unique<CAMERA_NODEMAPS>();
    maps->cameraPort = std::make_unique<_CCameraPort>(api, hDevice);
    maps->grabberPort = std::make_unique<_GrabberPort>(api, hTL);

    maps->deviceXml = LoadXml(api, hDevice, EXmlKind::Device, options);
    maps->camera = std::make_unique<GenApi::CNodeMapRef>("Device");
    maps->camera->_LoadXMLFromString(maps->deviceXml);
    maps->cameraPortName = maps->camera->_GetNode("Device") != nullptr ? "Device" : "CameraPort";
    maps->camera->_Connect(maps->cameraPort.get(), maps->cameraPortName);

    maps->grabberXml = LoadXml(api, hTL, EXmlKind::Grabber, options);
    maps->grabber = std::make_unique<GenApi::CNodeMapRef>("Device");
    maps->grabber->_LoadXMLFromString(maps->grabberXml);
    maps->grabber->_Connect(maps->grabberPort.get(), "GrabberPort");

    uint8_t bytes[4] = {};
    uint32_t size = sizeof(bytes);
    if (const GC_ERROR status =
            api.GCReadData(hDevice, kStreamChannelCountRegister, bytes, &size)) {
        // LoadXml runs this hook for its own Portix failures; this read happens outside it, so the
        // hook is called here.
        if (options.beforeFlatError) {
            options.beforeFlatError();
        }
        throw CSnapviewError(
            FlatError("Unable to obtain the number of supported video streams", status));
    }
    // The register arrives big-endian: bytes 00 00 00 02 give 2. Widening to uint32_t first keeps
    // a high first byte from shifting into the sign bit of an int.
    maps->streamChannels =
        uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
    return maps;
}

GenApi::INode* GetFeature(const GenApi::CNodeMapRef& map, const std::string& name) {
    if (GenApi::INode* node = map._GetNode(name)) {
        return node;
    }
    std::string text = "GenICam feature '" + name + "' is missing. Please update the XML file.";
    if (text.size() > kMaxFeatureText) {
        text.resize(kMaxFeatureText);
    }
    throw GenICam::GenericException(text, "VideoWindow", __LINE__);
}

GenApi::IInteger* GetIntegerFeature(const GenApi::CNodeMapRef& map, const std::string& name) {
    // GetFeature has already thrown for a missing node, so null here means a node of another type.
    auto* node = dynamic_cast<GenApi::IInteger*>(GetFeature(map, name));
    if (node == nullptr) {
        throw GenICam::LogicalErrorException(name + " is not an integer", __FILE__, __LINE__);
    }
    return node;
}

}  // namespace snapview
