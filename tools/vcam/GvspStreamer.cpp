#include "tools/vcam/GvspStreamer.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "gev/EthernetFrame.h"
#include "gev/GvspBlock.h"
#include "gev/GvspPacket.h"
#include "tools/vcam/CameraRegisters.h"
#include "tools/vcam/FramePattern.h"

namespace vcam {

namespace {

// IP and UDP headers: the packet size register counts from the IP header on.
constexpr uint32_t kIpUdpHeaders = ethframe::kIpHeaderSize + ethframe::kUdpHeaderSize;

constexpr auto kIdleWait = std::chrono::milliseconds(20);
constexpr auto kMinSleep = std::chrono::microseconds(100);

}  // namespace

CGvspStreamer::CGvspStreamer(CCameraDevice& device, const CAMERA_CONFIG& config, EventSink events)
    : m_device(device),
      m_events(std::move(events)),
      m_injector(config.seed, config.lossPermille, config.reorderPermille, config.duplicatePermille,
                 config.burstLength),
      m_trailerZeroLines(config.trailerZeroLines) {}

CGvspStreamer::~CGvspStreamer() {
    Stop();
}

bool CGvspStreamer::Start(uint32_t bindIp, const std::string& interfaceName, std::string& error) {
    if (!m_socket.Open(bindIp, 0, interfaceName, error)) {
        error = "stream channel: " + error;
        return false;
    }
    // The camera never fragments a stream packet: one that does not fit the path is lost, which
    // is what the packet-size test is there to find out.
    if (!m_socket.SetDoNotFragment(true)) {
        error = "stream channel: cannot set the do-not-fragment flag";
        return false;
    }
    m_device.SetStreamSourcePort(0, m_socket.LocalPort());
    m_thread =
        std::make_unique<platform::CThread>([this](const std::atomic<bool>& stop) { Run(stop); });
    m_thread->Resume();
    return true;
}

void CGvspStreamer::Stop() {
    if (m_thread) {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_shutdown = true;
            m_stopRequested = true;
        }
        m_wake.notify_all();
        m_thread->RequestStop();
        m_thread->Join();
        m_thread.reset();
    }
    m_socket.Close();
}

void CGvspStreamer::StartAcquisition() {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_running && !m_stopRequested) {
        return;  // already sending
    }
    // Runs after the current acquisition when that one is still winding down.
    m_startRequested = true;
    // The image format locks at once, before the host's next command can change it.
    m_device.SetAcquisitionActive(true);
    m_wake.notify_all();
}

void CGvspStreamer::StopAcquisition() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_startRequested = false;
    if (m_running) {
        m_stopRequested = true;
    } else {
        m_device.SetAcquisitionActive(false);
    }
    m_wake.notify_all();
}

STREAMER_STATS CGvspStreamer::Stats() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_stats;
}

void CGvspStreamer::Run(const std::atomic<bool>& stop) {
    while (!stop) {
        {
            std::unique_lock<std::mutex> lock(m_lock);
            m_wake.wait_for(lock, kIdleWait, [this] { return m_startRequested || m_shutdown; });
            if (m_shutdown) {
                break;
            }
            if (!m_startRequested) {
                continue;
            }
            m_startRequested = false;
            m_stopRequested = false;
            m_running = true;
        }
        Acquire();
        std::lock_guard<std::mutex> lock(m_lock);
        m_running = false;
        if (!m_startRequested) {
            m_device.SetAcquisitionActive(false);
        }
    }
    m_device.SetAcquisitionActive(false);
}

bool CGvspStreamer::WaitUntil(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(m_lock);
    m_wake.wait_until(lock, deadline, [this] { return m_stopRequested || m_shutdown; });
    return !m_stopRequested && !m_shutdown;
}

void CGvspStreamer::Acquire() {
    if (m_device.EventEnabled(reg::kEventIds[0])) {
        m_events(reg::kEventIds[0], 0);
    }
    const STREAM_SETTINGS first = m_device.StreamSettings();
    const uint64_t limit = first.acquisitionMode == 1   ? 1
                           : first.acquisitionMode == 2 ? first.frameCount
                                                        : UINT64_MAX;
    auto next = std::chrono::steady_clock::now();
    for (uint64_t sent = 0; sent < limit; ++sent) {
        const STREAM_SETTINGS settings = m_device.StreamSettings();
        uint64_t frameIndex;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (m_stopRequested || m_shutdown) {
                break;
            }
            frameIndex = m_nextFrame++;
        }
        if (SendFrame(settings, frameIndex) && m_device.EventEnabled(reg::kEventIds[2])) {
            m_events(reg::kEventIds[2], BlockIdForFrame(frameIndex));
        }
        if (settings.frameRateMilliHz != 0) {
            next += std::chrono::microseconds(1000000000ull / settings.frameRateMilliHz);
        } else {
            next = std::chrono::steady_clock::now();
        }
        if (!WaitUntil(next)) {
            break;
        }
    }
    if (m_device.EventEnabled(reg::kEventIds[1])) {
        m_events(reg::kEventIds[1], 0);
    }
}

void CGvspStreamer::Transmit(const std::vector<uint8_t>& packet, const STREAM_SETTINGS& settings) {
    const bool ok =
        m_socket.SendTo(packet.data(), packet.size(), settings.hostIp, settings.hostPort);
    std::lock_guard<std::mutex> lock(m_lock);
    ++m_stats.packets;
    if (!ok) {
        ++m_stats.sendErrors;
    }
}

bool CGvspStreamer::SendFrame(const STREAM_SETTINGS& settings, uint64_t frameIndex) {
    if (settings.hostIp == 0 || settings.hostPort == 0 ||
        gvsp::PayloadBytesPerPacket(settings.packetSize) == 0) {
        return false;
    }
    const FRAME_FORMAT format{settings.width, settings.height, settings.offsetX, settings.offsetY,
                              settings.pixelFormat};
    m_frame.resize(FrameBytes(format));
    if (m_frame.empty() || !FillFrame(format, frameIndex, m_frame.data(), m_frame.size())) {
        return false;
    }
    uint32_t payloadPackets = 0;
    if (!gvsp::PacketCountForBytes(settings.packetSize, m_frame.size(), payloadPackets)) {
        return false;
    }
    auto owned = std::make_shared<BLOCK>();
    BLOCK& block = *owned;
    block.blockId = BlockIdForFrame(frameIndex);
    block.packets.reserve(payloadPackets + 2);

    gvsp::LEADER_FIELDS leader;
    leader.timestamp = m_device.Timestamp();
    leader.pixelFormat = settings.pixelFormat;
    leader.sizeX = settings.width;
    leader.sizeY = settings.height;
    leader.offsetX = settings.offsetX;
    leader.offsetY = settings.offsetY;
    std::vector<uint8_t> packet(gvsp::kLeaderSize);
    gvsp::BuildLeader(packet.data(), packet.size(), block.blockId, leader);
    block.packets.push_back(std::move(packet));
    for (uint32_t packetId = 1; packetId <= payloadPackets; ++packetId) {
        uint64_t offset = 0;
        uint64_t length = 0;
        gvsp::SliceForPacket(settings.packetSize, packetId, m_frame.size(), offset, length);
        packet.assign(gvsp::kHeaderSize + length, 0);
        gvsp::BuildPayload(packet.data(), packet.size(), block.blockId, packetId,
                           m_frame.data() + offset, length);
        block.packets.push_back(std::move(packet));
    }
    gvsp::TRAILER_FIELDS trailer;
    trailer.sizeY = m_trailerZeroLines ? 0 : settings.height;
    packet.assign(gvsp::kTrailerSize, 0);
    gvsp::BuildTrailer(packet.data(), packet.size(), block.blockId, payloadPackets + 1, trailer);
    block.packets.push_back(std::move(packet));
    // Kept before the first packet leaves: a resend request may follow any packet at once.
    Remember(owned);

    // Inter-packet delay in timestamp ticks (nanoseconds). Short delays add up until a sleep
    // is worth it; a sender behind schedule does not sleep.
    const auto delay = std::chrono::nanoseconds(settings.packetDelayTicks);
    auto due = std::chrono::steady_clock::now();
    const CPacketInjector::Emit emit = [&](const std::vector<uint8_t>& p) {
        Transmit(p, settings);
        if (delay.count() != 0) {
            due += delay;
            if (due - std::chrono::steady_clock::now() > kMinSleep) {
                std::this_thread::sleep_until(due);
            }
        }
    };
    for (const auto& p : block.packets) {
        m_injector.Process(p, emit);
    }
    m_injector.Flush(emit);
    {
        std::lock_guard<std::mutex> lock(m_lock);
        ++m_stats.blocks;
        m_stats.injector = m_injector.Stats();
    }
    return true;
}

void CGvspStreamer::Remember(const std::shared_ptr<BLOCK>& block) {
    for (const auto& p : block->packets) {
        block->bytes += p.size();
    }
    std::lock_guard<std::mutex> lock(m_historyLock);
    m_historyBytes += block->bytes;
    m_history.push_back(block);
    while (m_history.size() > 1 &&
           (m_history.size() > kHistoryBlocks || m_historyBytes > kHistoryBytes)) {
        m_historyBytes -= m_history.front()->bytes;
        m_history.pop_front();
    }
}

void CGvspStreamer::Resend(uint16_t blockId, uint32_t firstPacketId, uint32_t lastPacketId) {
    const STREAM_SETTINGS settings = m_device.StreamSettings();
    uint64_t resent = 0;
    uint64_t unavailable = 0;
    {
        std::lock_guard<std::mutex> lock(m_historyLock);
        auto block = std::find_if(
            m_history.begin(), m_history.end(),
            [&](const std::shared_ptr<const BLOCK>& b) { return b->blockId == blockId; });
        if (lastPacketId < firstPacketId) {
            // nothing asked for
        } else if (block == m_history.end()) {
            unavailable = uint64_t{lastPacketId} - firstPacketId + 1;
        } else {
            const uint64_t count = (*block)->packets.size();
            // Only ids the block has; the rest of the range cannot be served.
            const uint64_t end = std::min<uint64_t>(uint64_t{lastPacketId} + 1, count);
            for (uint64_t id = firstPacketId; id < end; ++id) {
                const auto& p = (*block)->packets[id];
                if (m_socket.SendTo(p.data(), p.size(), settings.hostIp, settings.hostPort)) {
                    ++resent;
                }
            }
            unavailable = uint64_t{lastPacketId} + 1 - std::max<uint64_t>(end, firstPacketId);
        }
    }
    std::lock_guard<std::mutex> lock(m_lock);
    ++m_stats.resendRequests;
    m_stats.resentPackets += resent;
    m_stats.packets += resent;
    m_stats.unavailablePackets += unavailable;
}

void CGvspStreamer::SendTestPacket() {
    const STREAM_SETTINGS settings = m_device.StreamSettings();
    if (settings.hostIp == 0 || settings.hostPort == 0 || settings.packetSize <= kIpUdpHeaders) {
        return;
    }
    // A datagram that fills a packet of the configured size exactly. Its GVSP header names
    // no block (id 0), so no receiver takes it for image data.
    const std::vector<uint8_t> packet(settings.packetSize - kIpUdpHeaders, 0);
    const bool ok =
        m_socket.SendTo(packet.data(), packet.size(), settings.hostIp, settings.hostPort);
    std::lock_guard<std::mutex> lock(m_lock);
    ++m_stats.testPackets;
    if (!ok) {
        ++m_stats.sendErrors;
    }
}

}  // namespace vcam
