// The camera side of an acquisition, shared by 'portix grab' and the GStreamer source:
// streaming started with AcquisitionStart and the transport parameters locked while it runs,
// undone by the destructor; and the payload size a buffer needs. Works on any node map.
// Single-threaded, like the node map's user.
#pragma once

#include <cstdint>

#include "genicam/GenApi.h"
#include "portix/api/Portix.h"
#include "tools/portix/CliError.h"

namespace portixcli {

class CCameraStreaming {
public:
    explicit CCameraStreaming(GenApi::INodeMap& map) : m_map(map) {
        GenApi::CIntegerPtr locked(map.GetNode("TLParamsLocked"));
        if (GenApi::IsWritable(locked)) {
            locked->SetValue(1);
            m_locked = true;
        }
        GenApi::CEnumerationPtr mode(map.GetNode("AcquisitionMode"));
        if (GenApi::IsWritable(mode) && mode->GetEntryByName("Continuous") != nullptr) {
            mode->FromString("Continuous");
        }
    }

    ~CCameraStreaming() {
        try {
            if (m_started) {
                GenApi::CCommandPtr stop(m_map.GetNode("AcquisitionStop"));
                if (GenApi::IsWritable(stop)) {
                    stop->Execute();
                }
            }
            if (m_locked) {
                GenApi::CIntegerPtr(m_map.GetNode("TLParamsLocked"))->SetValue(0);
            }
        } catch (const GenICam::GenericException&) {
            // The camera stops by itself when its heartbeat runs out.
        }
    }

    // The camera is gone: nothing is written to it on the way out.
    void Abandon() {
        m_started = false;
        m_locked = false;
    }

    CCameraStreaming(const CCameraStreaming&) = delete;
    CCameraStreaming& operator=(const CCameraStreaming&) = delete;

    void Start() {
        GenApi::CCommandPtr start(m_map.GetNode("AcquisitionStart"));
        if (!GenApi::IsWritable(start)) {
            throw CCliError("the camera has no usable AcquisitionStart command");
        }
        start->Execute();
        m_started = true;
    }

private:
    GenApi::INodeMap& m_map;
    bool m_locked = false;
    bool m_started = false;
};

// The oldest buffer a new-buffer event delivered, with its result: false when none is
// queued.
bool NextDeliveredBuffer(EVENT_HANDLE event, BUFFER_ID& id, int32_t& result);

// Info values of 4 or 8 bytes as 64 bits; 0 when the item cannot be had. Statistics answer
// whatever the acquisition state.
uint64_t StreamInfoValue(DS_HANDLE stream, int32_t cmd);
uint64_t BufferInfoValue(DS_HANDLE stream, BUFFER_ID id, int32_t cmd);

// Bytes of one frame: PayloadSize, else width x height in the pixel format; 0 when unknown.
uint64_t PayloadSize(GenApi::INodeMap& map);

}  // namespace portixcli
