// What the acquisition thread does to the camera besides the stream: the AcquisitionStart
// and AcquisitionStop commands and the transport-layer lock of the stream parameters
// (TLParamsLocked, when the camera has it). Calls throw GenICam exceptions or
// CSnapviewError. CNodeMapCameraControl works on a camera window's node map.
#pragma once

#include <functional>

#include "genicam/GenApi.h"

namespace snapview {

class ICameraControl {
public:
    virtual ~ICameraControl() = default;
    virtual void AcquisitionStart() = 0;
    virtual void AcquisitionStop() = 0;
    virtual void SetParamsLocked(bool locked) = 0;
};

class CNodeMapCameraControl final : public ICameraControl {
public:
    // onLocked runs after TLParamsLocked changed (the configuration dialog's locked state).
    CNodeMapCameraControl(GenApi::CNodeMapRef& camera, std::function<void(bool)> onLocked)
        : m_camera(camera), m_onLocked(std::move(onLocked)) {}

    void AcquisitionStart() override;
    void AcquisitionStop() override;
    void SetParamsLocked(bool locked) override;

private:
    GenApi::CNodeMapRef& m_camera;
    std::function<void(bool)> m_onLocked;
};

}  // namespace snapview
