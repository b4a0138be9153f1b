// The SVPATH functions against a live engine (bound to a fake adapter) in this process.
#pragma once

#include "svpath/Svpath.h"
#include "svpath/SvpathStream.h"
#include "tests/svpathd/EngineFixture.h"

namespace svpathtest {

using namespace platform::kernel;
using enginetest::CEngineTest;
using gvspframes::Frame;

class CSvpathTest : public CEngineTest {
protected:
    void TearDown() override {
        for (void* stream : m_streams) {
            SVPATHCloseStream(stream);
        }
        CEngineTest::TearDown();
    }

    void* OpenStream(uint32_t imageTimeMs = 10000, uint32_t resendWindowMs = 200) {
        const SVPATH_STREAM_CONFIG config =
            gvspframes::StreamConfig(m_camera, kPacketSize, imageTimeMs, resendWindowMs);
        void* stream = nullptr;
        EXPECT_EQ(SVPATHOpenStream(&config, &stream), 1);
        m_streams.push_back(stream);
        return stream;
    }

    // Closes a stream the test opened (so TearDown does not close it again).
    void CloseStream(void* stream) {
        m_streams.erase(std::remove(m_streams.begin(), m_streams.end(), stream), m_streams.end());
        EXPECT_EQ(SVPATHCloseStream(stream), 1);
    }

    static svpath::STREAM& Internals(void* stream) { return *static_cast<svpath::STREAM*>(stream); }

    std::vector<void*> m_streams;
};

}  // namespace svpathtest
