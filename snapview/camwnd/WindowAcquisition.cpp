/*
 * Runs the path of a camera's frames from stream set-up to display and disk. SetUpStream reads the
 * image format and readies the stream, Play starts a run on it, and Display then converts frames
 * on the acquisition thread, keeps the last one and passes it to the view or to a multi-snapshot
 * series. Changes that affect the stream go through ReleaseStream, which stops the run first, and
 * then SetUpStream again. The converter, the kept picture and the series are shared by both
 * threads under the display lock, while reports for the window are queued to the UI thread.
 */
#include "snapview/camwnd/WindowAcquisition.h"

#include <QApplication>
#include <QCursor>
#include <QWidget>
#include <algorithm>

#include "platform/Clock.h"
#include "snapview/acquisition/AcquisitionTexts.h"
#include "snapview/acquisition/StreamSizes.h"
#include "snapview/app/Status.h"
#include "snapview/display/VideoView.h"

namespace snapview {

namespace text = acquisition_text;

namespace {

constexpr uint64_t kPrivilegeRegister = 0x0A00;
constexpr uint32_t kFieldFormatRate = 100;

// Features whose change needs a new stream.
constexpr const char* kStreamFeatures[] = {
    "Width",   "Height",     "PixelFormat",      "SpecialTriggerMode",   "OffsetX",
    "OffsetY", "Binning",    "BinningVertical",  "InitializeParameters", "GevSCPD",
    "GevSCDA", "PacketSize", "GevSCPSPacketSize"};

// Shows the wait cursor for as long as the object lives, so early returns and exceptions restore
// it too. Qt stacks override cursors, so each set needs its own restore.
class CWaitCursor {
public:
    CWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~CWaitCursor() { QApplication::restoreOverrideCursor(); }
};

int64_t IntegerFeature(GenApi::CNodeMapRef& map, const char* name) {
    return GetIntegerFeature(map, name)->GetValue();
}

// The symbolic name of an enumeration's current entry; empty when it has none.
std::string EnumerationEntry(GenApi::IEnumeration* node) {
    GenApi::IEnumEntry* entry = node != nullptr ? node->GetCurrentEntry() : nullptr;
    return entry != nullptr ? entry->GetSymbolic() : std::string();
}

}  // namespace

CWindowAcquisition::CWindowAcquisition(SNAPVIEW_CONTEXT& context, QWidget& window,
                                       CAMERA_NODEMAPS& maps, DEV_HANDLE device, uint32_t channel,
                                       CVideoView& view, WINDOW_ACQUISITION_EVENTS events)
    : m_context(context),
      m_window(window),
      m_maps(maps),
      m_device(device),
      m_channel(channel),
      m_view(view),
      m_events(std::move(events)),
      m_stream(context.api),
      m_acquisition(context.api, platform::Clock(), MakeHooks()),
      m_converter(PortixBayerConversion()),
      m_freeSpace(VolumeFreeSpace()) {
    // The lock callback posts its report instead of calling the window directly, so the window's
    // handler runs on the UI thread whichever thread changes the lock.
    m_camera = std::make_unique<CNodeMapCameraControl>(*maps.camera, [this](bool locked) {
        QMetaObject::invokeMethod(
            this,
            [this, locked] {
                if (m_events.paramsLocked) {
                    m_events.paramsLocked(locked);
                }
            },
            Qt::QueuedConnection);
    });
    try {
        m_statistics = StatsRecordsFrom(*maps.grabber);
    } catch (const GenICam::GenericException& failure) {
        ShowError(failure.GetDescription());
    }
}

// The hooks only capture this: the constructor calls this method while the converter and picture
// members are not built yet, so nothing here may use them. The hook bodies reach them later, when
// a run calls them.
ACQUISITION_HOOKS CWindowAcquisition::MakeHooks() {
    ACQUISITION_HOOKS hooks;
    hooks.display = [this](const RAW_FRAME& frame, std::string& error) {
        return Display(frame, error);
    };
    hooks.error = [this](std::string failure) {
        QMetaObject::invokeMethod(
            this, [this, failure] { ShowError(failure); }, Qt::QueuedConnection);
    };
    hooks.ended = [this](uint64_t run) {
        QMetaObject::invokeMethod(
            this,
            [this, run] {
                // A Stop posted by a run that the user stopped and played again meanwhile
                // must not stop the new run.
                if (run == m_acquisition.Run() && m_events.ended) {
                    m_events.ended();
                }
            },
            Qt::QueuedConnection);
    };
    hooks.statistics = [this](std::vector<STATS_RECORD> records) {
        QMetaObject::invokeMethod(
            this,
            [this, records = std::move(records)] {
                if (m_events.statistics) {
                    m_events.statistics(records);
                }
            },
            Qt::QueuedConnection);
    };
    return hooks;
}

// The run is stopped explicitly because the converter, the kept frame and the series are declared
// after m_acquisition and so are destroyed before it, while Display uses them. The stream goes
// next, since a run works on it; a failure is dropped without a box.
CWindowAcquisition::~CWindowAcquisition() {
    m_acquisition.Stop();
    std::string ignored;
    m_stream.Release(ignored);
}

void CWindowAcquisition::ShowError(const std::string& failure) {
    m_context.prompts.MessageBox(&m_window, "Error", QString::fromStdString(failure), EIcon::Error,
                                 EButtons::Ok);
}

void CWindowAcquisition::Warn(const QString& message, EIcon icon) {
    m_context.prompts.MessageBox(&m_window, kProgramName, message, icon, EButtons::Ok);
}

void CWindowAcquisition::ReadImageFormat() {
    const int64_t width = IntegerFeature(*m_maps.camera, "Width");
    int64_t height = IntegerFeature(*m_maps.camera, "Height");
    auto* format = dynamic_cast<GenApi::IEnumeration*>(GetFeature(*m_maps.camera, "PixelFormat"));
    if (format == nullptr) {
        throw GenICam::LogicalErrorException("PixelFormat is not an enumeration", __FILE__,
                                             __LINE__);
    }
    const uint32_t pixelFormat = static_cast<uint32_t>(format->GetIntValue());
    std::string failure;
    uint64_t payload = 0;
    // The payload is worked out before the height is doubled, as a buffer holds one field: with
    // Height 480 in a field format the payload is for 480 rows and m_height becomes 960.
    if (!StreamPayloadSize(width, height, pixelFormat, payload, failure)) {
        throw CSnapviewError(failure);
    }
    if (IsFieldFormat(pixelFormat)) {
        // One field per buffer: the picture has twice the rows; fields come twice as often.
        height *= 2;
        m_maxDisplayRate = kFieldFormatRate;
    }
    m_width = static_cast<uint32_t>(width);
    m_height = static_cast<uint32_t>(height);
    m_pixelFormat = pixelFormat;
    m_payload = payload;

    // This default stays for other modes, for a camera without AcquisitionMode, and for MultiFrame
    // without a frame count.
    m_settings.cycleLimit = 0xFFFFFFFF;
    if (auto* mode =
            dynamic_cast<GenApi::IEnumeration*>(m_maps.camera->_GetNode("AcquisitionMode"))) {
        const std::string entry = EnumerationEntry(mode);
        if (entry == "SingleFrame") {
            m_settings.cycleLimit = 1;
        } else if (entry == "MultiFrame") {
            if (auto* count = dynamic_cast<GenApi::IInteger*>(
                    m_maps.camera->_GetNode("AcquisitionFrameCount"))) {
                // A negative count becomes 0 before the cast; -1 would otherwise turn into a huge
                // unsigned limit.
                m_settings.cycleLimit =
                    static_cast<uint64_t>(std::max<int64_t>(count->GetValue(), 0));
            }
        }
    }
}

// Compares the heartbeat settings of grabber and camera, and does nothing unless both exist.
// Grabber off with camera on asks at each set-up whether to enable the grabber's; the other
// combinations only warn, at most once per object. Both off gives two warnings, camera off alone
// gives one. A FromString that throws ends in the catch of SetUpStream.
void CWindowAcquisition::CheckHeartbeat() {
    auto* grabber = dynamic_cast<GenApi::IEnumeration*>(m_maps.grabber->_GetNode("HeartBeatMgmt"));
    auto* device = dynamic_cast<GenApi::IEnumeration*>(m_maps.camera->_GetNode("HeartbeatMode"));
    if (grabber == nullptr || device == nullptr) {
        return;
    }
    const bool grabberOn = EnumerationEntry(grabber) == "Enabled";
    const bool deviceOn = EnumerationEntry(device) == "Enabled";
    if (!grabberOn && deviceOn) {
        if (m_context.prompts.MessageBox(&m_window, kProgramName, text::kAskGrabberHeartbeat,
                                         EIcon::Error, EButtons::YesNo) == EAnswer::Yes) {
            grabber->FromString("Enabled");
        }
        return;
    }
    if (!m_heartbeatWarned) {
        if (!grabberOn) {
            Warn(text::kGrabberHeartbeatOff, EIcon::Warning);
        }
        if (!deviceOn) {
            Warn(text::kDeviceHeartbeatOff, EIcon::Warning);
        }
        m_heartbeatWarned = true;
    }
}

bool CWindowAcquisition::SetUpStream() {
    CWaitCursor wait;
    try {
        // Drops cached node values so that the format read below comes from the camera, not from
        // an earlier read.
        m_maps.camera->_InvalidateNodes();
        uint8_t bytes[4] = {};
        uint32_t size = sizeof(bytes);
        const PORT_HANDLE port = m_device;
        if (m_context.api.GCReadData(port, kPrivilegeRegister, bytes, &size) != GC_ERR_SUCCESS) {
            m_monitorMode = true;
        } else {
            // The register arrives most significant byte first: 00 00 00 02 gives 2. For 2 the
            // same four bytes are written back, and monitor mode ends only if that write succeeds;
            // 1 ends it at once, and other values or a failed read keep it on.
            const uint32_t privilege = uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 |
                                       uint32_t{bytes[2]} << 8 | bytes[3];
            m_monitorMode = true;
            if (privilege == 1) {
                m_monitorMode = false;
            } else if (privilege == 2) {
                uint32_t written = sizeof(bytes);
                m_monitorMode = m_context.api.GCWriteData(port, kPrivilegeRegister, bytes,
                                                          &written) != GC_ERR_SUCCESS;
            }
        }
        m_settings.monitorMode = m_monitorMode;
        ReadImageFormat();
        m_settings.pixelFormat = m_pixelFormat;
        {
            // A save must not get a picture from the old stream, so the kept frame is dropped and
            // CopyCurrentFrame returns false until a new one arrives. The lock is needed because
            // Display uses the same members.
            auto lock = m_acquisition.LockDisplay();
            m_converter.ResetFieldParity();
            m_currentPicture.reset();
            m_currentSamples.reset();
        }
        std::string failure;
        // Needs m_payload from ReadImageFormat above. A packet that is too large has its own box;
        // other failures are thrown to share the box below.
        switch (m_stream.SetUp(m_device, m_channel, m_payload, m_poolMegabytes, failure)) {
            case EStreamSetUp::PacketTooLarge:
                m_context.prompts.MessageBox(&m_window, kProgramName, text::kPacketTooLarge,
                                             EIcon::Error, EButtons::Ok);
                return false;
            case EStreamSetUp::Failed:
                throw CSnapviewError(failure);
            case EStreamSetUp::Ready:
                break;
        }
        if (!IsKnownDisplayFormat(m_pixelFormat)) {
            Warn(text::kUnsupportedFormat, EIcon::Warning);
        }
        CheckHeartbeat();
        return true;
    } catch (const CSnapviewError& failure) {
        ShowError(failure.what());
    } catch (const GenICam::GenericException& failure) {
        ShowError(failure.GetDescription());
    }
    return false;
}

bool CWindowAcquisition::ReleaseStream() {
    CWaitCursor wait;
    m_acquisition.Stop();
    {
        auto lock = m_acquisition.LockDisplay();
        m_currentPicture.reset();
        m_currentSamples.reset();
    }
    std::string failure;
    if (!m_stream.Release(failure)) {
        ShowError(failure);
        return false;
    }
    return true;
}

bool CWindowAcquisition::Play() {
    if (Running()) {
        return false;
    }
    if (!m_stream.Exists()) {
        m_context.prompts.MessageBox(&m_window, text::kCannotStartPlaying, text::kPacketTooLarge,
                                     EIcon::Error, EButtons::Ok);
        return false;
    }
    uint64_t interval = 0;
    // Worked out afresh for each run, because ReadImageFormat may have set m_maxDisplayRate to 100
    // without touching the interval.
    if (MinimumDisplayInterval(platform::Clock().QueryPerformanceFrequency(), m_maxDisplayRate,
                               interval)) {
        m_acquisition.m_displayInterval = interval;
    }
    std::string failure;
    if (!m_acquisition.Play(m_stream, *m_camera, m_settings, m_statistics, failure)) {
        ShowError(failure);
        return false;
    }
    return true;
}

void CWindowAcquisition::Stop() {
    {
        // Ends a series before the run, so a frame displayed after this point is not saved to it.
        // The lock is released before m_acquisition.Stop(), which waits for the thread: if it were
        // held, a thread waiting to enter Display could never finish.
        auto lock = m_acquisition.LockDisplay();
        m_multiSnapshot.active = false;
    }
    m_acquisition.Stop();
}

bool CWindowAcquisition::Display(const RAW_FRAME& frame, std::string& error) {
    if (!m_converter.Convert(frame, error)) {
        // A frame too small for its format is skipped; a conversion that cannot work ends.
        return frame.pixelFormat != pixel_format::kBayer12Packed &&
               frame.pixelFormat != pixel_format::kBayerBG12;
    }
    // The stored size starts at 0 by 0, so the first frame is reported too; after that only a
    // change is.
    if (frame.width != m_currentWidth || frame.height != m_currentHeight) {
        m_currentWidth = frame.width;
        m_currentHeight = frame.height;
        const uint32_t width = frame.width;
        const uint32_t height = frame.height;
        QMetaObject::invokeMethod(
            this,
            [this, width, height] {
                if (m_events.imageSize) {
                    m_events.imageSize(width, height);
                }
            },
            Qt::QueuedConnection);
    }
    // A new copy for each frame: the view, the kept frame and a save can share it while the
    // converter works on the next one.
    auto picture = std::make_shared<const DISPLAY_FRAME>(m_converter.Picture());
    // The samples a TIFF holds, bounded by what the format needs of the buffer.
    std::shared_ptr<std::vector<uint8_t>> samples;
    if (frame.pixelFormat == pixel_format::kMono10Packed ||
        frame.pixelFormat == pixel_format::kMono12Packed) {
        const std::vector<uint16_t>& unpacked = m_converter.Unpacked();
        const auto* bytes = reinterpret_cast<const uint8_t*>(unpacked.data());
        samples = std::make_shared<std::vector<uint8_t>>(bytes, bytes + unpacked.size() * 2);
    } else {
        // The smaller size bounds the copy: with 800 bytes needed, a 1000-byte buffer gives 800
        // and a 600-byte one gives 600.
        const uint64_t needed = std::min<uint64_t>(
            RequiredFrameBytes(frame.pixelFormat, frame.width, frame.height), frame.size);
        samples = std::make_shared<std::vector<uint8_t>>(frame.data, frame.data + needed);
    }
    m_currentPicture = picture;
    m_currentSamples = std::move(samples);

    // During a series the view gets no frames from here; they go to MultiSnapshotStep instead, on
    // this thread and under the lock.
    if (!m_multiSnapshot.active) {
        m_view.Deliver(std::move(picture));
        return true;
    }
    SAVE_FRAME copy;
    copy.picture = *m_currentPicture;
    copy.width = frame.width;
    copy.height = frame.height;
    copy.pixelFormat = frame.pixelFormat;
    copy.samples = *m_currentSamples;
    std::string failure;
    const ESnapshotStep step = MultiSnapshotStep(
        m_multiSnapshot, m_freeSpace,
        [&copy](const std::string& path, std::string& why) {
            return SaveFrameFile(path, copy, why);
        },
        failure);
    const MULTI_SNAPSHOT_STATE state = m_multiSnapshot;
    QMetaObject::invokeMethod(
        this,
        [this, state, failure, step] {
            if (step == ESnapshotStep::WriteFailed) {
                ShowError(failure);
            }
            if (m_events.multiSnapshot) {
                m_events.multiSnapshot(state);
            }
        },
        Qt::QueuedConnection);
    return true;
}

bool CWindowAcquisition::CopyCurrentFrame(SAVE_FRAME& frame) {
    std::shared_ptr<const DISPLAY_FRAME> picture;
    std::shared_ptr<const std::vector<uint8_t>> samples;
    {
        // Only pointers and numbers are copied here, which keeps the acquisition thread from
        // waiting for a whole image copy. The shared pointers keep the data alive if Display
        // replaces the kept frame meanwhile.
        auto lock = m_acquisition.LockDisplay();
        picture = m_currentPicture;
        samples = m_currentSamples;
        frame.width = m_currentWidth;
        frame.height = m_currentHeight;
        frame.pixelFormat = m_pixelFormat;
    }
    // The pictures are never changed once made: copies outside the lock are safe.
    if (!picture || !samples) {
        return false;
    }
    frame.picture = *picture;
    frame.samples = *samples;
    return true;
}

bool CWindowAcquisition::SaveSnapshot(const std::string& path, std::string& error) {
    SAVE_FRAME frame;
    if (!CopyCurrentFrame(frame)) {
        error = "There is no picture to save yet";
        return false;
    }
    return SaveFrameFile(path, frame, error);
}

bool CWindowAcquisition::SaveBitmap(const std::string& path) {
    SAVE_FRAME frame;
    std::string error;
    return CopyCurrentFrame(frame) && WriteBmp(path, frame.picture, error);
}

MULTI_SNAPSHOT_STATE CWindowAcquisition::MultiSnapshot() {
    auto lock = m_acquisition.LockDisplay();
    return m_multiSnapshot;
}

void CWindowAcquisition::SetMultiSnapshot(const MULTI_SNAPSHOT_STATE& state) {
    auto lock = m_acquisition.LockDisplay();
    m_multiSnapshot = state;
    // The counter the caller passes is ignored, so a series starts from 0. With active set, the
    // next frame Display converts is its first.
    m_multiSnapshot.counter = 0;
}

void CWindowAcquisition::SetImageTimeout(uint32_t milliseconds, bool check) {
    m_settings.imageTimeoutMs = milliseconds;
    m_settings.timeoutCheck = check;
}

void CWindowAcquisition::SetPoolMegabytes(uint32_t megabytes) {
    // SetUpStream hands the pool size to the stream, so a new size takes effect only through a
    // fresh set-up. This ends a running acquisition and does not start it again.
    ReleaseStream();
    m_poolMegabytes = megabytes;
    SetUpStream();
}

bool CWindowAcquisition::SetMaxDisplayRate(uint32_t rate) {
    uint64_t interval = 0;
    if (!MinimumDisplayInterval(platform::Clock().QueryPerformanceFrequency(), rate, interval)) {
        return false;
    }
    m_maxDisplayRate = rate;
    m_acquisition.m_displayInterval = interval;
    return true;
}

bool CWindowAcquisition::ReadDestination(uint32_t& address) {
    try {
        address = static_cast<uint32_t>(IntegerFeature(*m_maps.camera, "GevSCDA"));
        return true;
    } catch (const GenICam::GenericException& failure) {
        ShowError(failure.GetDescription());
    }
    return false;
}

void CWindowAcquisition::SetDestination(uint32_t address) {
    ReleaseStream();
    try {
        auto* node = dynamic_cast<GenApi::IInteger*>(GetFeature(*m_maps.camera, "GevSCDA"));
        if (node != nullptr) {
            node->SetValue(address);
        }
    } catch (const GenICam::GenericException& failure) {
        ShowError(failure.GetDescription());
    }
    // Done even after a refused write, so that the window gets a stream again with the address the
    // camera has.
    SetUpStream();
}

// Returns 0 to accept and 1 to refuse. A stream feature during a run is refused unless the user
// agrees to stop; without a run it is accepted without a question. AcquisitionStart is refused
// when Play fails, and names not handled here are accepted with no action.
intptr_t CWindowAcquisition::FeatureChanged(const std::string& name) {
    const bool needsStream = std::any_of(std::begin(kStreamFeatures), std::end(kStreamFeatures),
                                         [&name](const char* feature) { return name == feature; });
    if (needsStream) {
        if (Running()) {
            if (m_context.prompts.MessageBox(&m_window, text::kAttention, text::kAskStopForChange,
                                             EIcon::Warning, EButtons::YesNo) != EAnswer::Yes) {
                return 1;
            }
            Stop();
        }
        // Queued, so that the rebuild starts only after this call has returned its answer. The
        // window's ended handler runs even if the set-up fails, as the run is over either way.
        QMetaObject::invokeMethod(
            this,
            [this] {
                ReleaseStream();
                SetUpStream();
                if (m_events.ended) {
                    m_events.ended();
                }
            },
            Qt::QueuedConnection);
        return 0;
    }
    if (name == "AcquisitionStart") {
        return Play() ? 0 : 1;
    }
    if (name == "AcquisitionStop") {
        Stop();
        if (m_events.ended) {
            m_events.ended();
        }
    }
    return 0;
}

}  // namespace snapview
