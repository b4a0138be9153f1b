// 'portix grab': acquires frames through a data stream with announced buffers and a
// new-buffer event, as a client program does, optionally saving each frame.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <vector>

#include "tools/portix/CliError.h"
#include "tools/portix/Commands.h"
#include "tools/portix/Features.h"
#include "tools/portix/ImageFiles.h"
#include "tools/portix/ImagePool.h"
#include "tools/portix/Json.h"
#include "tools/portix/PacketSize.h"
#include "tools/portix/Session.h"
#include "tools/portix/Streaming.h"

namespace portixcli {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint64_t kMaxPayloadBytes = 1ull << 30;
constexpr uint64_t kMaxPoolBytes = 2ull << 30;
constexpr uint32_t kWaitSliceMs = 100;
constexpr auto kProgressInterval = std::chrono::milliseconds(250);
// How long the capture engine may hold a block waiting for resent packets: the transport
// layer's default resend window, after the next block has started. The pool covers twice
// that, so that a grab slowed down for a moment loses no frame either.
constexpr double kResendWindowSeconds = 0.2;
constexpr double kHeldSeconds = 2 * kResendWindowSeconds;
// Buffers beyond those the engine fills: delivered ones the grab still saves or queues.
constexpr uint32_t kClientBuffers = 4;

std::atomic<bool> s_interrupted{false};

void OnInterrupt(int) {
    s_interrupted = true;
}

// SIGINT and SIGTERM end the acquisition loop instead of the process, so the camera is
// stopped and the buffers are revoked on the way out.
class CInterruptScope {
public:
    CInterruptScope() {
        s_interrupted = false;
        struct sigaction action {};
        action.sa_handler = OnInterrupt;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &m_previousInt);
        sigaction(SIGTERM, &action, &m_previousTerm);
    }
    ~CInterruptScope() {
        sigaction(SIGINT, &m_previousInt, nullptr);
        sigaction(SIGTERM, &m_previousTerm, nullptr);
    }

private:
    struct sigaction m_previousInt {};
    struct sigaction m_previousTerm {};
};

// The stream side of one grab: announced buffers, the new-buffer event and the running
// acquisition. The destructor undoes them in reverse order.
class CAcquisition {
public:
    CAcquisition(DS_HANDLE stream, uint32_t bufferCount, uint32_t bufferSize)
        : m_stream(stream), m_pool(bufferCount, bufferSize) {
        for (uint32_t i = 0; i < bufferCount; ++i) {
            uint8_t* const memory = m_pool.Buffer(i);
            BUFFER_ID id = 0;
            Check(DSAnnounceBuffer(m_stream, memory, bufferSize, nullptr, &id),
                  "cannot announce a buffer");
            m_buffers.emplace(id, memory);
            Check(DSQueueBuffer(m_stream, id), "cannot queue a buffer");
        }
        m_userEvent = Portix_CreateEvent(1, 0);
        if (m_userEvent == nullptr) {
            throw CCliError("cannot create an event");
        }
        Check(GCRegisterEvent(m_stream, EVENT_NEW_BUFFER, m_userEvent, &m_event),
              "cannot register the new-buffer event");
    }

    ~CAcquisition() {
        Stop();
        if (m_event != nullptr) {
            GCUnregisterEvent(m_event, EVENT_NEW_BUFFER);
        }
        Portix_CloseEvent(m_userEvent);
        DSFlushQueue(m_stream, ACQ_QUEUE_ALL_DISCARD);
        for (auto& buffer : m_buffers) {
            DSRevokeBuffer(m_stream, buffer.first, nullptr, nullptr);
        }
        DSClose(m_stream);
    }

    CAcquisition(const CAcquisition&) = delete;
    CAcquisition& operator=(const CAcquisition&) = delete;

    void Start() {
        Check(DSStartAcquisition(m_stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE),
              "cannot start the acquisition");
        m_started = true;
    }

    void Stop() {
        if (m_started) {
            DSStopAcquisition(m_stream, ACQ_STOP_FLAGS_DEFAULT);
            m_started = false;
        }
    }

    // Waits until an entry is queued or timeoutMs passed.
    void Wait(uint32_t timeoutMs) { Portix_WaitEvent(m_userEvent, timeoutMs); }

    // The oldest delivered buffer: false when none is queued.
    bool Next(BUFFER_ID& id, int32_t& result) { return NextDeliveredBuffer(m_event, id, result); }

    const uint8_t* Memory(BUFFER_ID id) const {
        const auto found = m_buffers.find(id);
        return found != m_buffers.end() ? found->second : nullptr;
    }

    uint64_t BufferInfo(BUFFER_ID id, int32_t cmd) const {
        return BufferInfoValue(m_stream, id, cmd);
    }

    uint64_t StreamInfo(int32_t cmd) const { return StreamInfoValue(m_stream, cmd); }

    void Requeue(BUFFER_ID id) { Check(DSQueueBuffer(m_stream, id), "cannot queue a buffer"); }

private:
    DS_HANDLE m_stream;
    CImagePool m_pool;
    std::map<BUFFER_ID, uint8_t*> m_buffers;
    USER_EVENT_HANDLE m_userEvent = nullptr;
    EVENT_HANDLE m_event = nullptr;
    bool m_started = false;
};

// The buffers a grab announces: the count asked for, or enough for every frame that can be
// in the engine's hands at once (a frame period and the resend window of frames) and those
// the grab itself holds.
uint32_t PoolSize(const CLI_OPTIONS& options, GenApi::INodeMap& map, uint64_t payload) {
    uint64_t wanted = options.buffers;
    if (wanted == 0) {
        wanted = kMinAutoBuffers;
        GenApi::CFloatPtr rate(map.GetNode("AcquisitionFrameRate"));
        if (GenApi::IsReadable(rate)) {
            const double fps = rate->GetValue();
            if (fps > 0 && fps <= 1e6) {
                const double inFlight = std::ceil(fps * kHeldSeconds) + 1 + kClientBuffers;
                wanted = std::max<uint64_t>(wanted, static_cast<uint64_t>(inFlight));
            }
        }
    }
    return static_cast<uint32_t>(std::max<uint64_t>(
        1, std::min<uint64_t>({wanted, options.frames, kMaxPoolBytes / payload})));
}

struct GRAB_COUNTS {
    uint32_t received = 0;
    uint32_t completed = 0;
    uint32_t incomplete = 0;
    uint32_t saved = 0;
    uint32_t unsaved = 0;  // frames delivered without a usable size (leader lost)
    uint64_t bytes = 0;    // image bytes of the frames after the first
    Clock::time_point first;
    Clock::time_point last;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t pixelFormat = 0;
};

const char* PacketSizeText(const PACKET_SIZE_CHOICE& choice) {
    const std::string source = choice.source;
    return source == "negotiated" ? "negotiated with test packets"
           : source == "kept"     ? "the camera fires no test packets: its own size kept"
           : source == "set"      ? "as asked"
                                  : "the camera's";
}

double Seconds(Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

// Rates over the interval from the first frame to the last, which leaves the start-up of
// the camera out.
double FramesPerSecond(const GRAB_COUNTS& counts) {
    const double seconds = Seconds(counts.last - counts.first);
    return counts.received >= 2 && seconds > 0 ? (counts.received - 1) / seconds : 0.0;
}

double MegabytesPerSecond(const GRAB_COUNTS& counts) {
    const double seconds = Seconds(counts.last - counts.first);
    return counts.received >= 2 && seconds > 0 ? counts.bytes / seconds / 1e6 : 0.0;
}

void ShowProgress(const GRAB_COUNTS& counts, uint32_t frames) {
    std::fprintf(stderr, "\rgrab: %u/%u frames  %.1f frames/s  %.1f MB/s   ", counts.received,
                 frames, FramesPerSecond(counts), MegabytesPerSecond(counts));
    std::fflush(stderr);
}

}  // namespace

int RunGrab(CCamera& camera, const CLI_OPTIONS& options, std::string& out) {
    // What cannot work is said before anything is set up.
    if (camera.BusName().rfind("Socket\\", 0) == 0) {
        throw CCliError("cannot grab on " + camera.BusName() +
                        ": a socket bus carries control traffic only; grab on the capture "
                        "filter's bus of that adapter ('portix setup status', 'portix list')");
    }
    if (!camera.HasControl()) {
        throw CCliError("cannot grab: " + camera.HeldElsewhereText());
    }
    const std::string xml = LoadDescription(camera);
    CFlatPort port(camera.Port());
    CCameraFeatures features(xml, port);
    const uint64_t payload = PayloadSize(features.Map());
    if (payload == 0 || payload > kMaxPayloadBytes) {
        throw CCliError("the camera reports an unusable payload size of " +
                        std::to_string(payload) + " bytes");
    }
    const std::filesystem::path folder(options.output);
    if (!options.output.empty()) {
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        if (!std::filesystem::is_directory(folder)) {
            throw CCliError("cannot create the folder " + options.output +
                            (error ? ": " + error.message() : std::string()));
        }
    }
    const uint32_t bufferCount = PoolSize(options, features.Map(), payload);

    const PACKET_SIZE_CHOICE packetSize = ApplyPacketSize(camera, options.packetSize);
    DS_HANDLE stream = nullptr;
    if (const int32_t created = DevCreateDataStream(camera.Handle(), 0, &stream);
        created != GC_ERR_SUCCESS) {
        throw CCliError(DataStreamFailure(camera, created));
    }
    const uint32_t packetBytes = StreamPacketSize(camera);
    CAcquisition acquisition(stream, bufferCount, static_cast<uint32_t>(payload));
    CCameraStreaming streaming(features.Map());
    CInterruptScope interrupts;
    const bool progress = isatty(STDERR_FILENO) == 1;

    acquisition.Start();
    streaming.Start();
    GRAB_COUNTS counts;
    const Clock::time_point started = Clock::now();
    Clock::time_point lastArrival = started;
    Clock::time_point lastProgress = started;
    bool timedOut = false;
    bool lost = false;
    uint32_t failedWaits = 0;
    while (counts.received < options.frames && !s_interrupted) {
        if (camera.IsLost()) {
            lost = true;
            break;
        }
        acquisition.Wait(kWaitSliceMs);
        BUFFER_ID id = 0;
        int32_t result = GC_ERR_SUCCESS;
        while (counts.received < options.frames && acquisition.Next(id, result)) {
            const uint8_t* memory = acquisition.Memory(id);
            if (memory == nullptr) {
                ++failedWaits;  // a wait that delivered no buffer
                continue;
            }
            const Clock::time_point now = Clock::now();
            lastArrival = now;
            IMAGE_FRAME frame;
            frame.width = static_cast<uint32_t>(acquisition.BufferInfo(id, BUFFER_INFO_WIDTH));
            frame.height = static_cast<uint32_t>(acquisition.BufferInfo(id, BUFFER_INFO_HEIGHT));
            frame.pixelFormat =
                static_cast<uint32_t>(acquisition.BufferInfo(id, BUFFER_INFO_PIXELFORMAT));
            frame.data = memory;
            frame.size = static_cast<size_t>(payload);
            const uint64_t frameBytes = FrameBytes(frame.pixelFormat, frame.width, frame.height);
            const uint64_t bytes = frameBytes != 0 && frameBytes <= payload ? frameBytes : payload;
            if (counts.received == 0) {
                counts.first = now;
                counts.width = frame.width;
                counts.height = frame.height;
                counts.pixelFormat = frame.pixelFormat;
            } else {
                counts.bytes += bytes;
            }
            counts.last = now;
            ++counts.received;
            ++(result == GC_ERR_SUCCESS ? counts.completed : counts.incomplete);
            if (!options.output.empty() && (frame.width == 0 || frame.height == 0)) {
                ++counts.unsaved;
            } else if (!options.output.empty()) {
                std::string error;
                bool badFrame = false;
                const std::string name = FrameFileName(counts.received, options.format,
                                                       frame.pixelFormat, options.debayer);
                if (SaveFrame((folder / name).string(), options.format, frame, error,
                              options.debayer, &badFrame)) {
                    ++counts.saved;
                } else if (badFrame) {
                    ++counts.unsaved;  // a damaged leader: the grab goes on
                } else {
                    throw CCliError(error);
                }
            }
            if (counts.received < options.frames) {
                acquisition.Requeue(id);
            }
        }
        const Clock::time_point now = Clock::now();
        if (progress && now - lastProgress >= kProgressInterval) {
            ShowProgress(counts, options.frames);
            lastProgress = now;
        }
        if (now - lastArrival > std::chrono::milliseconds(options.timeoutMs)) {
            timedOut = true;
            break;
        }
    }
    if (progress) {
        ShowProgress(counts, options.frames);
        std::fputs("\n", stderr);
    }
    // Statistics while the stream still runs: the engine's figures of resent packets and of
    // blocks lost for lack of a buffer.
    const uint64_t missingMinusLate = acquisition.StreamInfo(STREAM_INFO_MISSING_MINUS_LATE);
    const uint64_t late = acquisition.StreamInfo(STREAM_INFO_LATE_PACKETS);
    const uint64_t underrun = acquisition.StreamInfo(STREAM_INFO_NUM_UNDERRUN);
    const uint64_t resendRequested = missingMinusLate + late;

    const double fps = FramesPerSecond(counts);
    const double mbps = MegabytesPerSecond(counts);
    const char* formatName = PixelFormatName(counts.pixelFormat);
    if (options.json) {
        CJson json = CJson::Object();
        json.Set("device", camera.Name()).Set("requested", options.frames);
        json.Set("received", counts.received).Set("completed", counts.completed);
        json.Set("incomplete", counts.incomplete);
        json.Set("seconds", Seconds(Clock::now() - started));
        json.Set("framesPerSecond", fps).Set("megabytesPerSecond", mbps);
        json.Set("resendRequested", resendRequested).Set("resendRecovered", late);
        json.Set("lostForLackOfBuffer", underrun);
        json.Set("width", counts.width).Set("height", counts.height);
        json.Set("packetSize", packetBytes).Set("packetSizeSource", packetSize.source);
        json.Set("pixelFormat", formatName != nullptr ? CJson(formatName) : CJson());
        json.Set("saved", counts.saved).Set("unsaved", counts.unsaved);
        if (!options.output.empty()) {
            json.Set("folder", options.output).Set("format", ImageFormatName(options.format));
        }
        out += json.Write();
    } else {
        char line[512];
        std::snprintf(line, sizeof(line), "grab: %u of %u frames (%ux%u %s) from %s in %.2f s\n",
                      counts.received, options.frames, counts.width, counts.height,
                      formatName != nullptr ? formatName : "?", camera.Name().c_str(),
                      Seconds(Clock::now() - started));
        out += line;
        std::snprintf(
            line, sizeof(line),
            "  frames/s    %.2f\n  MB/s        %.2f\n  completed   %u\n"
            "  incomplete  %u\n  resent      %llu packets requested, %llu recovered\n"
            "  lost        %llu frames (no free buffer%s)\n"
            "  packets     %u bytes (%s)\n",
            fps, mbps, counts.completed, counts.incomplete,
            static_cast<unsigned long long>(resendRequested), static_cast<unsigned long long>(late),
            static_cast<unsigned long long>(underrun),
            underrun != 0
                ? ("; " + std::to_string(bufferCount) + " buffers were too few, see --buffers")
                      .c_str()
                : "",
            packetBytes, PacketSizeText(packetSize));
        out += line;
        if (!options.output.empty()) {
            out += "  saved       " + std::to_string(counts.saved) + " " +
                   ImageFormatName(options.format) + " files in " + options.output +
                   (counts.unsaved != 0 ? " (" + std::to_string(counts.unsaved) +
                                              " frames not saved: damaged or without a size)"
                                        : std::string()) +
                   "\n";
        }
    }
    if (lost) {
        streaming.Abandon();
        throw CCliError("camera lost: it stopped answering its heartbeat (" +
                            std::to_string(counts.received) + " of " +
                            std::to_string(options.frames) + " frames arrived)",
                        EXIT_NOT_ANSWERING);
    }
    if (s_interrupted) {
        throw CCliError("interrupted after " + std::to_string(counts.received) + " frames",
                        EXIT_INTERRUPTED);
    }
    if (timedOut) {
        throw CCliError(
            "no frame for " + std::to_string(options.timeoutMs) + " ms; " +
                std::to_string(counts.received) + " of " + std::to_string(options.frames) +
                " frames arrived" +
                (failedWaits != 0 ? " (" + std::to_string(failedWaits) + " waits failed)"
                                  : std::string()),
            EXIT_INCOMPLETE);
    }
    if (counts.incomplete != 0) {
        throw CCliError(std::to_string(counts.incomplete) + " of " +
                            std::to_string(counts.received) + " frames were incomplete",
                        EXIT_INCOMPLETE);
    }
    return EXIT_OK;
}

}  // namespace portixcli
