/*
 * Turns start, stop and lock requests into accesses to the camera's node map. The two commands
 * throw when their node is unusable, while the lock is optional.
 */
#include "snapview/acquisition/CameraControl.h"

#include "snapview/nodemaps/NodeMaps.h"

namespace snapview {

namespace {

void Execute(GenApi::CNodeMapRef& camera, const char* name) {
    auto* command = dynamic_cast<GenApi::ICommand*>(GetFeature(camera, name));
    if (command == nullptr) {
        throw GenICam::LogicalErrorException(
            std::string("GenICam feature '") + name + "' is not a command", __FILE__, __LINE__);
    }
    command->Execute();
}

}  // namespace

void CNodeMapCameraControl::AcquisitionStart() {
    Execute(m_camera, "AcquisitionStart");
}

void CNodeMapCameraControl::AcquisitionStop() {
    Execute(m_camera, "AcquisitionStop");
}

void CNodeMapCameraControl::SetParamsLocked(bool locked) {
    auto* node = dynamic_cast<GenApi::IInteger*>(m_camera._GetNode("TLParamsLocked"));
    // A camera without the node is left alone, and m_onLocked is not called. It is also skipped
    // when SetValue throws.
    if (node == nullptr) {
        return;
    }
    node->SetValue(locked ? 1 : 0);
    if (m_onLocked) {
        m_onLocked(locked);
    }
}

}  // namespace snapview
