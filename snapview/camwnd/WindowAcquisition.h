// The acquisition side of a camera window: stream set-up and release with their checks and
// warnings (control privilege, image size and format, acquisition mode, heartbeat), Play and
// Stop, the frames handed to the picture and kept for saving, the multi-snapshot series, the
// option values of the four option dialogs and the reaction to feature changes.
//
// UI thread, except the display hook, which runs on the acquisition thread under the display
// lock. What the thread reports reaches the UI as queued calls on this object carrying
// copies; they are dropped when the object is gone, and the destructor joins the thread
// first.
#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "snapview/acquisition/AcquisitionStream.h"
#include "snapview/acquisition/AcquisitionThread.h"
#include "snapview/app/Context.h"
#include "snapview/display/DisplayConvert.h"
#include "snapview/nodemaps/NodeMaps.h"
#include "snapview/saving/ImageSave.h"
#include "snapview/saving/MultiSnapshot.h"

class QWidget;

namespace snapview {

class CVideoView;

// What the window does with the thread's reports (all on the UI thread).
struct WINDOW_ACQUISITION_EVENTS {
    std::function<void()> ended;  // show Stop
    std::function<void(const std::vector<STATS_RECORD>&)> statistics;
    std::function<void(bool)> paramsLocked;  // the configuration's locked state
    std::function<void(const MULTI_SNAPSHOT_STATE&)> multiSnapshot;  // progress of a series
    std::function<void(uint32_t, uint32_t)> imageSize;  // a frame of another size arrived
};

class CWindowAcquisition : public QObject {
    Q_OBJECT

public:
    CWindowAcquisition(SNAPVIEW_CONTEXT& context, QWidget& window, CAMERA_NODEMAPS& maps,
                       DEV_HANDLE device, uint32_t channel, CVideoView& view,
                       WINDOW_ACQUISITION_EVENTS events);
    ~CWindowAcquisition() override;

    // The stream set-up; boxes for what failed or needs a warning. False without a stream.
    bool SetUpStream();
    // Revokes the buffers and closes the stream; a box when that fails.
    bool ReleaseStream();
    bool HasStream() const { return m_stream.Exists(); }
    DS_HANDLE StreamHandle() const { return m_stream.Handle(); }

    bool Play();
    void Stop();
    bool Running() const { return m_acquisition.Running(); }
    uint32_t FrameCount() const { return m_acquisition.m_frameCount.load(); }
    double Fps() const { return m_acquisition.m_fps.load(); }
    bool MonitorMode() const { return m_monitorMode; }
    uint32_t ImageWidth() const { return m_width; }
    uint32_t ImageHeight() const { return m_height; }
    uint32_t PixelFormat() const { return m_pixelFormat; }
    void SetShowVideo(bool show) { m_acquisition.m_showVideo = show; }
    void SetPaused(bool paused) { m_acquisition.m_paused = paused; }

    // The frame shown last, copied out under the display lock; false before the first one.
    bool CopyCurrentFrame(SAVE_FRAME& frame);
    // Saves the frame shown last by the file name's extension; false with a text.
    bool SaveSnapshot(const std::string& path, std::string& error);
    // The remote control's save: always a bitmap, whatever the extension.
    bool SaveBitmap(const std::string& path);

    // The multi-snapshot series (the dialog's view of it).
    MULTI_SNAPSHOT_STATE MultiSnapshot();
    void SetMultiSnapshot(const MULTI_SNAPSHOT_STATE& state);

    // Option values and their actions.
    uint32_t ImageTimeoutMs() const { return m_settings.imageTimeoutMs; }
    bool TimeoutCheck() const { return m_settings.timeoutCheck; }
    void SetImageTimeout(uint32_t milliseconds, bool check);
    uint32_t PoolMegabytes() const { return m_poolMegabytes; }
    // Releases the stream, stores the size and sets the stream up again.
    void SetPoolMegabytes(uint32_t megabytes);
    uint32_t MaxDisplayRate() const { return m_maxDisplayRate; }
    // False (nothing changes) for a rate of 0.
    bool SetMaxDisplayRate(uint32_t rate);
    // GevSCDA in host order; the stream is released before and set up after the change.
    bool ReadDestination(uint32_t& address);
    void SetDestination(uint32_t address);

    // A feature changed in the device configuration; nonzero refuses the change.
    intptr_t FeatureChanged(const std::string& name);

    // Statistics: the records (names and ids) and whether the window shows them.
    const std::vector<STATS_RECORD>& StatisticsRecords() const { return m_statistics; }
    void SetStatisticsWanted(bool wanted) { m_acquisition.m_statisticsWanted = wanted; }

private:
    // The thread's reports as queued calls on this object.
    ACQUISITION_HOOKS MakeHooks();
    void ShowError(const std::string& text);
    void Warn(const QString& text, EIcon icon);
    void ReadImageFormat();
    void CheckHeartbeat();
    bool Display(const RAW_FRAME& frame, std::string& error);

    SNAPVIEW_CONTEXT& m_context;
    QWidget& m_window;
    CAMERA_NODEMAPS& m_maps;
    DEV_HANDLE m_device;
    uint32_t m_channel;
    CVideoView& m_view;
    WINDOW_ACQUISITION_EVENTS m_events;
    CAcquisitionStream m_stream;
    std::unique_ptr<ICameraControl> m_camera;
    CAcquisition m_acquisition;
    ACQUISITION_SETTINGS m_settings;
    std::vector<STATS_RECORD> m_statistics;
    bool m_monitorMode = false;
    bool m_heartbeatWarned = false;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    uint32_t m_pixelFormat = 0;
    uint64_t m_payload = 0;
    uint32_t m_poolMegabytes = 50;
    uint32_t m_maxDisplayRate = 30;

    // Under the display lock: the converter, the frame shown last and the series.
    CDisplayConverter m_converter;
    std::shared_ptr<const DISPLAY_FRAME> m_currentPicture;
    std::shared_ptr<const std::vector<uint8_t>> m_currentSamples;
    uint32_t m_currentWidth = 0;
    uint32_t m_currentHeight = 0;
    MULTI_SNAPSHOT_STATE m_multiSnapshot;
    FreeSpaceQuery m_freeSpace;
};

}  // namespace snapview
