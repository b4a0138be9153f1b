// Test helpers for the node map: an in-memory port that counts transfers and can be told
// to fail, and a loader that wraps node descriptions into a complete document.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>

#include "genicam/GenApi.h"

namespace genicamtest {

// Device memory as a sparse byte map (unset bytes read as 0). Not thread-safe by itself;
// the node map calls it with its lock held.
class CMemoryPort : public GenApi::IPort {
public:
    void Read(void* pBuffer, int64_t Address, int64_t Length) override {
        ++reads;
        if (failReads) {
            GENICAM_THROW(AccessException, "Failure reading device data");
        }
        auto* out = static_cast<uint8_t*>(pBuffer);
        for (int64_t i = 0; i < Length; ++i) {
            auto it = memory.find(Address + i);
            out[i] = it == memory.end() ? 0 : it->second;
        }
    }
    void Write(const void* pBuffer, int64_t Address, int64_t Length) override {
        ++writes;
        if (failWrites) {
            GENICAM_THROW(AccessException, "Failure writing device data");
        }
        const auto* in = static_cast<const uint8_t*>(pBuffer);
        for (int64_t i = 0; i < Length; ++i) {
            memory[Address + i] = in[i];
        }
    }
    GenApi::EAccessMode GetAccessMode() const override { return mode; }

    void SetBE(int64_t address, uint64_t value, int length = 4) {
        for (int i = length - 1; i >= 0; --i, value >>= 8) {
            memory[address + i] = static_cast<uint8_t>(value);
        }
    }
    uint64_t GetBE(int64_t address, int length = 4) const {
        uint64_t value = 0;
        for (int i = 0; i < length; ++i) {
            auto it = memory.find(address + i);
            value = (value << 8) | (it == memory.end() ? 0 : it->second);
        }
        return value;
    }
    void SetLE(int64_t address, uint64_t value, int length = 4) {
        for (int i = 0; i < length; ++i, value >>= 8) {
            memory[address + i] = static_cast<uint8_t>(value);
        }
    }
    uint64_t GetLE(int64_t address, int length = 4) const {
        uint64_t value = 0;
        for (int i = length - 1; i >= 0; --i) {
            auto it = memory.find(address + i);
            value = (value << 8) | (it == memory.end() ? 0 : it->second);
        }
        return value;
    }

    std::map<int64_t, uint8_t> memory;
    int reads = 0;
    int writes = 0;
    bool failReads = false;
    bool failWrites = false;
    GenApi::EAccessMode mode = GenApi::RW;
};

// Wraps node elements into a RegisterDescription with a Port named "Device".
inline std::string Document(const std::string& nodes) {
    return R"(<?xml version="1.0" encoding="utf-8"?>
<RegisterDescription ModelName="Test" VendorName="Lumenar" StandardNameSpace="None"
    SchemaMajorVersion="1" SchemaMinorVersion="1" SchemaSubMinorVersion="0"
    MajorVersion="1" MinorVersion="0" SubMinorVersion="0" ToolTip="test" ProductGuid="x"
    VersionGuid="y" xmlns="http://www.genicam.org/GenApi/Version_1_1">
<Port Name="Device"/>
)" + nodes +
           "\n</RegisterDescription>\n";
}

// A loaded map connected to its own memory port.
struct CLoadedMap {
    explicit CLoadedMap(const std::string& nodes) {
        map._LoadXMLFromString(Document(nodes));
        map._Connect(&port, "Device");
    }
    GenApi::INode* Node(const std::string& name) const {
        GenApi::INode* node = map._GetNode(name);
        if (node == nullptr) {
            throw std::runtime_error("no node " + name);
        }
        return node;
    }
    template <typename T>
    T& As(const std::string& name) const {
        T* typed = dynamic_cast<T*>(Node(name));
        if (typed == nullptr) {
            throw std::runtime_error("node " + name + " has not the expected interface");
        }
        return *typed;
    }

    CMemoryPort port;
    GenApi::CNodeMapRef map{"Device"};
};

}  // namespace genicamtest
