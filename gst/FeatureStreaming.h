// A camera's features through the C feature interface (PortixFeature.h), as the GStreamer
// source and the Python module use them: an owning handle whose calls throw CCliError with
// the node map's text, and the camera side of an acquisition (transport parameters locked,
// continuous mode, AcquisitionStart; undone by the destructor). Single-threaded, like the
// feature handle's user.
#pragma once

#include <cstdint>
#include <string>

#include "portix/api/PortixFeature.h"
#include "tools/portix/CliError.h"

namespace portixgst {

class CFeatures {
public:
    explicit CFeatures(DEV_HANDLE device) {
        Check(Portix_FeatureOpen(device, &m_handle), "cannot load the camera's description file");
    }
    ~CFeatures() { Portix_FeatureClose(m_handle); }
    CFeatures(const CFeatures&) = delete;
    CFeatures& operator=(const CFeatures&) = delete;

    FEATURE_HANDLE Handle() const { return m_handle; }

    // Throws CCliError("<what>: <the node map's text> (<status name>)").
    static void Check(GC_ERROR status, const std::string& what) {
        if (status == GC_ERR_SUCCESS) {
            return;
        }
        throw portixcli::CCliError(what + ": " + LastText());
    }
    static std::string LastText() {
        char text[1024];
        uint32_t size = sizeof(text);
        if (Portix_FeatureGetLastErrorText(text, &size) != GC_ERR_SUCCESS) {
            return "the feature interface failed";
        }
        return text;
    }

    bool Has(const char* name) const {
        int32_t access = FEATURE_ACCESS_NI;
        return Portix_FeatureGetAccess(m_handle, name, &access) == GC_ERR_SUCCESS &&
               access != FEATURE_ACCESS_NI;
    }
    bool Writable(const char* name) const {
        int32_t access = FEATURE_ACCESS_NI;
        return Portix_FeatureGetAccess(m_handle, name, &access) == GC_ERR_SUCCESS &&
               (access == FEATURE_ACCESS_RW || access == FEATURE_ACCESS_WO);
    }
    bool Readable(const char* name) const {
        int32_t access = FEATURE_ACCESS_NI;
        return Portix_FeatureGetAccess(m_handle, name, &access) == GC_ERR_SUCCESS &&
               (access == FEATURE_ACCESS_RW || access == FEATURE_ACCESS_RO);
    }
    int64_t Integer(const char* name) const {
        int64_t value = 0;
        Check(Portix_FeatureGetInteger(m_handle, name, &value), std::string("cannot read ") + name);
        return value;
    }
    double Float(const char* name) const {
        double value = 0;
        Check(Portix_FeatureGetFloat(m_handle, name, &value), std::string("cannot read ") + name);
        return value;
    }
    void SetInteger(const char* name, int64_t value) {
        Check(Portix_FeatureSetInteger(m_handle, name, value), std::string("cannot set ") + name);
    }
    void Execute(const char* name) {
        Check(Portix_FeatureExecute(m_handle, name), std::string("cannot run ") + name);
    }
    // A setting as a user writes it: a command runs with "execute", anything else is text.
    void SetText(const std::string& name, const std::string& value) {
        int32_t type = FEATURE_TYPE_OTHER;
        if (Portix_FeatureGetType(m_handle, name.c_str(), &type) == GC_ERR_SUCCESS &&
            type == FEATURE_TYPE_COMMAND && value == "execute") {
            Execute(name.c_str());
            return;
        }
        Check(Portix_FeatureSetString(m_handle, name.c_str(), value.c_str()),
              "cannot set " + name + " to '" + value + "'");
    }

private:
    FEATURE_HANDLE m_handle = nullptr;
};

// Streaming started with AcquisitionStart and the transport parameters locked while it
// runs; the destructor stops the camera and unlocks them, quietly: a camera that is gone
// stops by itself when its heartbeat runs out.
class CFeatureStreaming {
public:
    explicit CFeatureStreaming(CFeatures& features) : m_features(features) {
        if (features.Writable("TLParamsLocked")) {
            features.SetInteger("TLParamsLocked", 1);
            m_locked = true;
        }
        if (features.Writable("AcquisitionMode")) {
            Portix_FeatureSetString(features.Handle(), "AcquisitionMode", "Continuous");
        }
    }
    ~CFeatureStreaming() {
        if (m_started) {
            Portix_FeatureExecute(m_features.Handle(), "AcquisitionStop");
        }
        if (m_locked) {
            Portix_FeatureSetInteger(m_features.Handle(), "TLParamsLocked", 0);
        }
    }
    CFeatureStreaming(const CFeatureStreaming&) = delete;
    CFeatureStreaming& operator=(const CFeatureStreaming&) = delete;

    void Start() {
        if (!m_features.Writable("AcquisitionStart")) {
            throw portixcli::CCliError("the camera has no usable AcquisitionStart command");
        }
        m_features.Execute("AcquisitionStart");
        m_started = true;
    }

private:
    CFeatures& m_features;
    bool m_locked = false;
    bool m_started = false;
};

}  // namespace portixgst
