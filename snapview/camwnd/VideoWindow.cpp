/*
 * Builds and runs one camera window: set-up creates the actions, the labels, the picture, the
 * acquisition and the white-balance mode, and afterwards commands are forwarded to m_acquisition,
 * m_view or a dialog. KickIdle() derives ticks, enabled states and texts afresh from the
 * acquisition, the dialog pointers and the owner, so handlers change the state first and refresh
 * last. The modeless dialogs are held in QPointers: null means closed, and deleting a dialog
 * clears its pointer. Initialize() has to run before playing, and the destructor takes the parts
 * down in dependency order.
 */
#include "snapview/camwnd/VideoWindow.h"

#include <QAction>
#include <QCloseEvent>
#include <QMenuBar>
#include <QStatusBar>
#include <QToolBar>

#include "platform/Clock.h"
#include "snapview/acquisition/AcquisitionDialogs.h"
#include "snapview/acquisition/AcquisitionTexts.h"
#include "snapview/acquisition/StatisticsWindow.h"
#include "snapview/app/Icons.h"
#include "snapview/camwnd/Commands.h"
#include "snapview/camwnd/OpenVideoStreamDlg.h"
#include "snapview/camwnd/StatusTexts.h"
#include "snapview/devcfg/DevCfgExportImportDlg.h"
#include "snapview/devcfg/DeviceConfigFile.h"
#include "snapview/display/VideoView.h"
#include "snapview/saving/MultiSnapDlg.h"

namespace snapview {

namespace {

// Dialog 130: 418 x 332 dialog units of MS Shell Dlg 8.
constexpr int kWindowWidth = 627;
// A dialog unit is a quarter of the font's base width and an eighth of its base height. With a
// base of 6 x 13 pixels, 418 x 6 / 4 = 627 and 332 x 13 / 8 = 539.5, rounded up to 540.
constexpr int kWindowHeight = 540;
constexpr uint32_t kFpsRefreshMs = 300;
constexpr int kMaxStreamItems = 10;

// The first window gets 1 and the count goes up from there, so the number of a closed window does
// not come back. The counter has no lock and relies on windows being created on the UI thread.
int NextWindowId() {
    static int next = 0;
    return ++next;
}

}  // namespace

// The setup is moved into m_setup, so the body has to read m_setup and not the emptied parameter.
CVideoWindow::CVideoWindow(SNAPVIEW_CONTEXT& context, ICameraWindowOwner& owner, CAMERA_SETUP setup)
    : m_context(context), m_owner(owner), m_setup(std::move(setup)), m_windowId(NextWindowId()) {
    setAttribute(Qt::WA_DeleteOnClose);
    m_cameraComPort = std::make_unique<CameraPort>(context.api, m_setup.device);
    // The device is registered before the node maps are checked, because the destructor
    // unregisters it whether or not the maps exist. Registering it only for constructed windows
    // would unbalance the two calls.
    m_context.sharing.Add(m_setup.device);
    if (m_setup.maps != nullptr) {
        m_streamChannels = m_setup.maps->streamChannels;
        m_constructed = true;
    }
}

CVideoWindow::~CVideoWindow() {
    // The picture outlives this body (Qt deletes children later); what it signals then must
    // not reach members that are gone.
    if (m_view != nullptr) {
        m_view->disconnect(this);
    }
    // The dialogs go first because their hooks call back into this window and into m_acquisition.
    // Deleting a null pointer does nothing, so a closed dialog needs no special case.
    delete m_multiSnapshot.data();
    delete m_statistics.data();
    if (m_deviceConfig != nullptr) {
        delete m_deviceConfig.data();
    }
    // The thread stops and the stream goes before the node maps and the device.
    m_acquisition.reset();
    // A window closed in the white-balance mode gives the camera its gains back.
    if (m_whiteBalance != nullptr) {
        m_whiteBalance->Abandon();
        m_whiteBalance.reset();
    }
    // The node maps use the device's port: they go before the device may close.
    m_setup.maps.reset();
    m_context.sharing.Remove(m_setup.device);
}

// The order matters. The actions must exist before CreateWhiteBalanceMode() looks one up, the
// labels before ReadImageSize() fills them, and m_view before CreateAcquisition() passes it on by
// reference. Needs a window whose Constructed() is true, since the node maps are dereferenced on
// the way.
void CVideoWindow::Initialize() {
    setWindowTitle(QString::fromStdString(WindowTitle(m_setup.identity, m_setup.channel)));
    setWindowIcon(ProgramIcon());
    resize(kWindowWidth, kWindowHeight);
    CreateMenuAndToolbar();
    CreateStatusBar();
    m_view = new CVideoView(this);
    setCentralWidget(m_view);
    connect(m_view, &CVideoView::MouseReadoutChanged, this,
            [this](const QString& readout) { SetStatus(9, readout); });
    CreateAcquisition();
    CreateWhiteBalanceMode();
    ReadImageSize();
    // Set last: until then KickIdle(), Play() and Stop() return at once, so a callback that
    // arrives during set-up cannot reach parts that do not exist yet.
    m_initialized = true;
    KickIdle();
}

// Hands the acquisition a set of callbacks that capture this window. They test the dialog pointers
// at the time of the call, so dialogs may open and close while images are coming in.
void CVideoWindow::CreateAcquisition() {
    WINDOW_ACQUISITION_EVENTS events;
    events.ended = [this] {
        Stop();
        KickIdle();
    };
    events.statistics = [this](const std::vector<STATS_RECORD>& records) {
        if (m_statistics != nullptr) {
            m_statistics->Update(records);
        }
    };
    events.paramsLocked = [this](bool locked) {
        if (m_deviceConfig != nullptr) {
            m_deviceConfig->SetLocked(locked);
        }
    };
    events.multiSnapshot = [this](const MULTI_SNAPSHOT_STATE& state) {
        if (m_multiSnapshot != nullptr) {
            m_multiSnapshot->SetState(state);
        }
    };
    events.imageSize = [this](uint32_t width, uint32_t height) {
        m_imageWidth = static_cast<int>(width);
        m_imageHeight = static_cast<int>(height);
        SetStatus(2, QString::asprintf(" %u x %u", width, height));
    };
    m_acquisition =
        std::make_unique<CWindowAcquisition>(m_context, *this, *m_setup.maps, m_setup.device,
                                             m_setup.channel, *m_view, std::move(events));
    m_acquisition->SetUpStream();
}

// If the camera does not offer the mode, m_whiteBalance stays null and the menu item is hidden.
// The measuring signal is connected only after the mode exists, and the destructor disconnects the
// picture before releasing it, which is why that handler uses the pointer without a test.
void CVideoWindow::CreateWhiteBalanceMode() {
    QAction* item = m_actions.at(ID_WHITE_BALANCE);
    if (!CWhiteBalanceMode::Available(*m_setup.maps->camera)) {
        item->setVisible(false);
        item->setEnabled(false);
        return;
    }
    m_whiteBalance =
        std::make_unique<CWhiteBalanceMode>(*m_setup.maps->camera, m_context.prompts, this);
    item->setCheckable(true);
    connect(item, &QAction::triggered, this, &CVideoWindow::ToggleWhiteBalance);
    // No picture is drawn while a rectangle is dragged over it.
    connect(m_view, &CVideoView::DragChanged, this, [this](bool dragging) {
        if (m_acquisition != nullptr) {
            m_acquisition->SetPaused(dragging);
        }
    });
    connect(m_view, &CVideoView::WhiteBalanceMeasured, this,
            [this](const WHITE_BALANCE_RESULT& result) {
                m_whiteBalance->Measured(result);
                ShowWhiteBalanceMode();
            });
}

void CVideoWindow::ToggleWhiteBalance() {
    if (m_whiteBalance == nullptr) {
        return;
    }
    if (m_whiteBalance->Active()) {
        m_whiteBalance->Leave();
    } else {
        m_whiteBalance->Enter();
    }
    // The click has already flipped the tick of the checkable action, so tick and picture are set
    // again from what Active() reports after Enter() or Leave().
    ShowWhiteBalanceMode();
}

void CVideoWindow::ShowWhiteBalanceMode() {
    const bool active = m_whiteBalance != nullptr && m_whiteBalance->Active();
    m_actions.at(ID_WHITE_BALANCE)->setChecked(active);
    m_view->SetWhiteBalanceMode(active);
}

void CVideoWindow::ReadImageSize() {
    // Optional here: the stream set-up checks them as mandatory features.
    auto integer = [this](const char* name) -> int {
        // The cast gives null both for a missing node and for one that is not an integer, and a
        // failed read throws. These cases end as 0, so a camera with neither feature shows 0 x 0
        // and the window still opens.
        auto* node = dynamic_cast<GenApi::IInteger*>(m_setup.maps->camera->_GetNode(name));
        try {
            return node != nullptr ? static_cast<int>(node->GetValue()) : 0;
        } catch (const GenICam::GenericException&) {
            return 0;
        }
    };
    m_imageWidth = integer("Width");
    m_imageHeight = integer("Height");
    if (auto* format =
            dynamic_cast<GenApi::IEnumeration*>(m_setup.maps->camera->_GetNode("PixelFormat"))) {
        // A format that cannot be read leaves the previous text in part 3.
        try {
            SetStatus(3, " " + QString::fromStdString(format->ToString()));
        } catch (const GenICam::GenericException&) {
        }
    }
    SetStatus(2, QString::asprintf(" %d x %d", m_imageWidth, m_imageHeight));
}

// The window owns the action as its QObject parent; the menu merely lists it, and the toolbar can
// show the same object. Registering it in m_actions is what lets KickIdle() find it, so a command
// number must be used once: a second action would replace the first in the map.
QAction* CVideoWindow::AddAction(QMenu* menu, int command, const QString& text) {
    auto* action = new QAction(text, this);
    menu->addAction(action);
    m_actions[command] = action;
    return action;
}

void CVideoWindow::CreateMenuAndToolbar() {
    QMenu* video = menuBar()->addMenu("&Video");
    connect(AddAction(video, ID_VIDEO_PLAY, "&Play"), &QAction::triggered, this,
            [this] { Play(); });
    connect(AddAction(video, ID_VIDEO_STOP, "&Stop"), &QAction::triggered, this,
            [this] { Stop(); });
    video->addSeparator();
    QMenu* streams = video->addMenu("Open  &video stream");
    // k is the menu digit, the command offset and the channel number at once: the item with the
    // digit 3 opens channel 3. Channels from 10 upwards are reached through the "More..." item.
    for (int k = 0; k < kMaxStreamItems; ++k) {
        QAction* item = AddAction(streams, StreamCommand(k), QString("&%1").arg(k));
        item->setCheckable(true);
        connect(item, &QAction::triggered, this, [this, k] {
            // The tick shows the window's existence, not a toggle.
            m_actions.at(StreamCommand(k))->setChecked(m_owner.FindCameraWindow(DeviceKey(), k));
            OpenStreamChannel(static_cast<uint32_t>(k));
        });
    }
    streams->addSeparator();
    connect(AddAction(streams, ID_STREAM_MORE, "&More..."), &QAction::triggered, this,
            &CVideoWindow::AskStreamChannel);

    QMenu* tools = menuBar()->addMenu("&Tools");
    connect(AddAction(tools, ID_SAVE_SNAPSHOT, "&Save snapshot..."), &QAction::triggered, this,
            &CVideoWindow::SaveSnapshot);
    QAction* multi = AddAction(tools, ID_SAVE_MULTI_SNAPSHOT, "Save &multi snapshot");
    multi->setCheckable(true);
    connect(multi, &QAction::triggered, this, &CVideoWindow::ToggleMultiSnapshot);
    QMenu* configuration = tools->addMenu("&Device configuration");
    connect(AddAction(configuration, ID_CONFIG_EXPORT, "&Export..."), &QAction::triggered, this,
            &CVideoWindow::ExportConfiguration);
    connect(AddAction(configuration, ID_CONFIG_IMPORT, "&Import..."), &QAction::triggered, this,
            &CVideoWindow::ImportConfiguration);
    AddAction(tools, ID_WHITE_BALANCE, "&Calculate white balance");

    QMenu* view = menuBar()->addMenu("&View");
    QAction* parameters = AddAction(view, ID_DEVICE_PARAMETERS, "&Device parameters");
    parameters->setCheckable(true);
    connect(parameters, &QAction::triggered, this, &CVideoWindow::ToggleDeviceConfiguration);
    QAction* showVideo = AddAction(view, ID_VIEW_VIDEO, "&Video");
    showVideo->setCheckable(true);
    connect(showVideo, &QAction::triggered, this, [this] {
        // The member holds the state, not the action's tick; KickIdle() copies it to the tick.
        m_showVideo = !m_showVideo;
        m_acquisition->SetShowVideo(m_showVideo);
    });
    QAction* statistics = AddAction(view, ID_VIEW_STATISTICS, "&Statistics");
    statistics->setCheckable(true);
    connect(statistics, &QAction::triggered, this, &CVideoWindow::ToggleStatistics);
    QMenu* zoom = view->addMenu("&Zoom");
    connect(AddAction(zoom, ID_ZOOM_IN, "Zoom &in"), &QAction::triggered, this,
            [this] { m_view->ZoomIn(); });
    connect(AddAction(zoom, ID_ZOOM_OUT, "Zoom &out"), &QAction::triggered, this,
            [this] { m_view->ZoomOut(); });
    connect(AddAction(zoom, ID_ZOOM_FIT, "&Fit to window"), &QAction::triggered, this,
            [this] { FitToWindow(true); });
    connect(AddAction(zoom, ID_ZOOM_ACTUAL, "&Actual pixels"), &QAction::triggered, this,
            [this] { FitToWindow(false); });
    QMenu* rotate = view->addMenu("&Rotate");
    connect(AddAction(rotate, ID_ROTATE_LEFT, "&Left 90" + QString(QChar(0x00B0))),
            &QAction::triggered, this, [this] { m_view->RotateLeft(); });
    connect(AddAction(rotate, ID_ROTATE_RIGHT, "&Right 90" + QString(QChar(0x00B0))),
            &QAction::triggered, this, [this] { m_view->RotateRight(); });

    QMenu* options = menuBar()->addMenu("&Options");
    connect(AddAction(options, ID_IMAGE_TIMEOUT, "&Image timeout..."), &QAction::triggered, this,
            &CVideoWindow::AskImageTimeout);
    connect(AddAction(options, ID_BUFFER_SIZE, "&Buffer size..."), &QAction::triggered, this,
            &CVideoWindow::AskBufferSize);
    connect(AddAction(options, ID_MULTICAST, "M&ulticast address..."), &QAction::triggered, this,
            &CVideoWindow::AskMulticast);
    connect(AddAction(options, ID_MAX_DISPLAY_FPS, "&Max. display FPS..."), &QAction::triggered,
            this, &CVideoWindow::AskMaxDisplayRate);

    QToolBar* toolbar = addToolBar("Toolbar");
    toolbar->setObjectName("toolbar");
    toolbar->setMovable(false);
    toolbar->setIconSize(QSize(22, 22));
    // Zeros fill up the shorter rows and are skipped. Icons are numbered by position across the
    // rows, so play and stop take images 0 and 1 and device parameters takes image 2; moving a
    // command here also changes its icon. A separator precedes each row but the first, where image
    // is still 0.
    const int groups[][4] = {{ID_VIDEO_PLAY, ID_VIDEO_STOP, 0, 0},
                             {ID_DEVICE_PARAMETERS, 0, 0, 0},
                             {ID_VIEW_VIDEO, ID_VIEW_STATISTICS, 0, 0},
                             {ID_ZOOM_IN, ID_ZOOM_OUT, ID_ZOOM_FIT, ID_ZOOM_ACTUAL},
                             {ID_ROTATE_LEFT, ID_ROTATE_RIGHT, 0, 0}};
    int image = 0;
    for (const auto& group : groups) {
        if (image != 0) {
            toolbar->addSeparator();
        }
        for (const int command : group) {
            if (command != 0) {
                QAction* action = m_actions.at(command);
                action->setIcon(QIcon(ToolbarImage(image++)));
                toolbar->addAction(action);
            }
        }
    }
}

void CVideoWindow::CreateStatusBar() {
    int left = 0;
    for (int part = 0; part < 10; ++part) {
        m_statusParts[part] = new QLabel(this);
        // The table holds right edges, so a width is the distance to the previous edge: 70, then
        // 160 - 70 = 90, then 240 - 160 = 80.
        m_statusParts[part]->setFixedWidth(kStatusPartEdges[part] - left);
        left = kStatusPartEdges[part];
        statusBar()->addWidget(m_statusParts[part]);
    }
    SetStatus(0, StateText(false));
}

// Parts written by this class: 0 state, 1 frame count, 2 image size, 3 pixel format, 4 frame rate,
// 7 zoom, 8 rotation, 9 mouse readout. An unchanged text is not set again, which keeps the
// frequent refresh cheap. The index is not checked and must be 0 to 9.
void CVideoWindow::SetStatus(int part, const QString& text) {
    if (m_statusParts[part] != nullptr && m_statusParts[part]->text() != text) {
        m_statusParts[part]->setText(text);
    }
}

QString CVideoWindow::StatusText(int part) const {
    return m_statusParts[part] != nullptr ? m_statusParts[part]->text() : QString();
}

// Returns null for an unknown command, whereas the at() lookups elsewhere in this class throw.
QAction* CVideoWindow::Action(int command) const {
    const auto it = m_actions.find(command);
    return it == m_actions.end() ? nullptr : it->second;
}

// Can be called at any time after set-up, and repeatedly, because it recomputes everything from
// the current state. Setting a tick here does not start a command: setChecked() emits toggled,
// while the handlers are connected to triggered.
void CVideoWindow::KickIdle() {
    if (!m_initialized) {
        return;
    }
    const bool running = IsRunning();
    const bool configOpen = m_deviceConfig != nullptr;
    const bool statisticsOpen = m_statistics != nullptr;
    m_actions.at(ID_VIDEO_PLAY)->setEnabled(!running);
    m_actions.at(ID_VIDEO_STOP)->setEnabled(running);
    m_actions.at(ID_SAVE_SNAPSHOT)->setEnabled(running);
    m_actions.at(ID_BUFFER_SIZE)->setEnabled(!running);
    m_actions.at(ID_IMAGE_TIMEOUT)->setEnabled(!running);
    m_actions.at(ID_MULTICAST)->setEnabled(!running);
    m_actions.at(ID_CONFIG_IMPORT)->setEnabled(!running);
    m_actions.at(ID_VIEW_VIDEO)->setChecked(m_showVideo);
    m_actions.at(ID_VIEW_STATISTICS)->setChecked(statisticsOpen);
    m_actions.at(ID_DEVICE_PARAMETERS)->setChecked(configOpen);
    m_actions.at(ID_SAVE_MULTI_SNAPSHOT)->setEnabled(running);
    m_actions.at(ID_SAVE_MULTI_SNAPSHOT)->setChecked(m_multiSnapshot != nullptr);
    for (int k = 0; k < kMaxStreamItems; ++k) {
        QAction* item = m_actions.at(StreamCommand(k));
        // With 4 stream channels, items 0 to 3 are enabled and 4 to 9 are greyed out. The tick
        // says that a window for that channel exists, which may be this one.
        item->setEnabled(static_cast<uint32_t>(k) < m_streamChannels);
        item->setChecked(m_owner.FindCameraWindow(DeviceKey(), static_cast<uint32_t>(k)) !=
                         nullptr);
    }
    for (const auto& [command, action] : m_actions) {
        const QString tip = CommandToolTip(command, configOpen, m_showVideo, statisticsOpen);
        if (!tip.isEmpty()) {
            action->setToolTip(tip);
        }
    }

    SetStatus(0, StateText(running));
    if (running) {
        SetStatus(1, FrameCountText(FrameCount()));
        const double fps = Fps();
        const uint32_t now = platform::Clock().GetTickCount();
        // A new rate is shown at most about three times a second so that the digits stay readable.
        // The unsigned subtraction survives the wrap of the tick counter: from 0xFFFFFF00 to
        // 0x00000100 it gives 512 ms, which exceeds 300.
        if (fps != 0 && now - m_lastFpsTick > kFpsRefreshMs && StatusText(4) != FpsText(fps)) {
            SetStatus(4, FpsText(fps));
            m_lastFpsTick = now;
        }
    } else {
        // The rate is cleared when nothing runs, while the frame count in part 1 keeps its last
        // value.
        SetStatus(4, QString());
    }
    const VIEW_SIZE picture = m_view->PictureSize();
    SetStatus(7, ZoomText(m_view->DisplaySize().width, picture.width));
    SetStatus(8, RotationText(m_view->Angle()));

    // Done once, on the first refresh; repeating it would pull the window to the front and take
    // the focus whenever the state is refreshed.
    if (!m_broughtToFront) {
        m_broughtToFront = true;
        raise();
        activateWindow();
    }
}

// Returns false before set-up, while already running, or when the acquisition refuses to start. A
// successful start fits the picture to the window, which replaces the zoom chosen earlier.
bool CVideoWindow::Play() {
    if (!m_initialized || IsRunning()) {
        return false;
    }
    if (!m_acquisition->Play()) {
        return false;
    }
    SetStatus(0, acquisition_text::kPlaying);
    m_view->FitToWindow();
    KickIdle();
    return true;
}

// Runs for the menu command and also when the acquisition reports its own end, so it does not ask
// whether the thread is still running. An open multi-snapshot dialog is given the state as it
// stands after the stop.
void CVideoWindow::Stop() {
    if (!m_initialized) {
        return;
    }
    m_acquisition->Stop();
    if (m_multiSnapshot != nullptr) {
        m_multiSnapshot->SetState(m_acquisition->MultiSnapshot());
    }
    SetStatus(0, acquisition_text::kStopped);
    KickIdle();
}

void CVideoWindow::FitToWindow(bool fit) {
    if (fit) {
        m_view->FitToWindow();
    } else {
        m_view->ActualPixels();
    }
}

bool CVideoWindow::SaveBitmap(const std::string& path) {
    // The flag is tested first because m_acquisition is null until set-up has created it.
    return m_initialized && m_acquisition->SaveBitmap(path);
}

void CVideoWindow::SaveSnapshot() {
    const QString path =
        m_context.prompts.GetSaveFileName(this, "Save snapshot", QString(), kSnapshotFilter);
    // An empty path means that no file was chosen, so nothing is saved and no error is shown.
    if (path.isEmpty()) {
        return;
    }
    std::string error;
    if (!m_acquisition->SaveSnapshot(path.toStdString(), error)) {
        ShowError(QString::fromStdString(error));
    }
}

void CVideoWindow::ToggleStatistics() {
    if (m_statistics != nullptr) {
        // Statistics are switched off before their window goes away. The delete also clears
        // m_statistics, so the refresh below takes the tick off the menu item.
        m_acquisition->SetStatisticsWanted(false);
        delete m_statistics.data();
        KickIdle();
        return;
    }
    auto* window = new CStatisticsWindow(
        m_acquisition->StatisticsRecords(),
        [this] {
            // Queued, so that the window is deleted from the event loop and not from inside its
            // own callback, whose code would still be running.
            QMetaObject::invokeMethod(this, &CVideoWindow::ToggleStatistics, Qt::QueuedConnection);
        },
        this);
    m_statistics = window;
    window->show();
    window->move(geometry().center() - window->rect().center());
    m_acquisition->SetStatisticsWanted(true);
    KickIdle();
}

void CVideoWindow::ToggleMultiSnapshot() {
    if (m_multiSnapshot != nullptr) {
        delete m_multiSnapshot.data();
        KickIdle();
        return;
    }
    CMultiSnapDlg::HOOKS hooks;
    hooks.apply = [this](const MULTI_SNAPSHOT_STATE& state) {
        m_acquisition->SetMultiSnapshot(state);
    };
    hooks.close = [this] {
        QMetaObject::invokeMethod(this, &CVideoWindow::ToggleMultiSnapshot, Qt::QueuedConnection);
    };
    MULTI_SNAPSHOT_STATE state = m_acquisition->MultiSnapshot();
    // Without an active series the dialog starts counting at 0; an active one keeps its count, so
    // opening the dialog in the middle of a series shows where it stands.
    if (!state.active) {
        state.counter = 0;
    }
    auto* dialog = new CMultiSnapDlg(m_context.prompts, state, std::move(hooks), this);
    m_multiSnapshot = dialog;
    dialog->show();
    dialog->move(geometry().center() - dialog->rect().center());
    KickIdle();
}

void CVideoWindow::ExportConfiguration() {
    const QString path = m_context.prompts.GetSaveFileName(
        this, "Export device configuration", QString(), "Device configuration files (*.dcf)");
    if (path.isEmpty()) {
        return;
    }
    // The progress window lives on the stack and is destroyed on return, which also takes it off
    // this window's list of children. Unlike the import, the export is not blocked while images
    // are running.
    CDevCfgExportImportDlg progress(this, "Exporting device configuration...");
    progress.show();
    ExportDeviceConfiguration(path.toStdString(), *m_setup.maps->camera->_Ptr(), progress,
                              [this](const std::string& text) {
                                  m_context.prompts.MessageBox(this, kProgramName,
                                                               QString::fromStdString(text),
                                                               EIcon::Error, EButtons::Ok);
                              });
}

void CVideoWindow::ImportConfiguration() {
    // The menu item is disabled during acquisition, but this is a public slot and can be called
    // directly, so the state is checked here too.
    if (IsRunning()) {
        return;
    }
    const QString path = m_context.prompts.GetOpenFileName(
        this, "Import device configuration", QString(), "Device configuration files (*.dcf)");
    if (path.isEmpty()) {
        return;
    }
    CDevCfgExportImportDlg progress(this, "Importing device configuration...");
    progress.show();
    if (ImportDeviceConfiguration(path.toStdString(), *m_setup.maps->camera->_Ptr(), progress,
                                  [this](const std::string& text) {
                                      m_context.prompts.MessageBox(this, kProgramName,
                                                                   QString::fromStdString(text),
                                                                   EIcon::Error, EButtons::Ok);
                                  })) {
        progress.close();
        // Imported values may change the image format, so the stream is released and set up again
        // before the size and pixel format are read back. After a failed import the stream is left
        // as it was.
        m_acquisition->ReleaseStream();
        m_acquisition->SetUpStream();
        ReadImageSize();
    }
}

void CVideoWindow::AskImageTimeout() {
    CImageTimeoutDlg dialog(m_acquisition->ImageTimeoutMs(), m_acquisition->TimeoutCheck(), this);
    if (dialog.exec() == QDialog::Accepted) {
        m_acquisition->SetImageTimeout(dialog.TimeoutMs(), dialog.Check());
    }
}

void CVideoWindow::AskBufferSize() {
    // The factory returns a raw pointer that this function takes over. Deleting the dialog on
    // return removes it from its parent; without that, one dialog per call would pile up until the
    // window closes.
    std::unique_ptr<CNumberDlg> dialog(NewBufferSizeDlg(m_acquisition->PoolMegabytes(), this));
    if (dialog->exec() == QDialog::Accepted) {
        m_acquisition->SetPoolMegabytes(dialog->Value());
    }
}

void CVideoWindow::AskMulticast() {
    uint32_t address = 0;
    // If the current destination cannot be read there is nothing to start from, and no dialog
    // appears.
    if (!m_acquisition->ReadDestination(address)) {
        return;
    }
    CMulticastDlg dialog(address, this);
    if (dialog.exec() == QDialog::Accepted) {
        m_acquisition->SetDestination(dialog.Address());
        ReadImageSize();
    }
}

void CVideoWindow::AskMaxDisplayRate() {
    std::unique_ptr<CNumberDlg> dialog(NewMaxFrameRateDlg(m_acquisition->MaxDisplayRate(), this));
    if (dialog->exec() == QDialog::Accepted) {
        m_acquisition->SetMaxDisplayRate(dialog->Value());
    }
}

void CVideoWindow::ShowError(const QString& text) {
    m_context.prompts.MessageBox(this, "Error", text, EIcon::Error, EButtons::Ok);
}

// Keeps to one window per device and channel: an existing window is restored, if minimised, and
// activated. Only when there is none does the owner open another, with this window passed along as
// the source.
void CVideoWindow::OpenStreamChannel(uint32_t channel) {
    if (CVideoWindow* existing = m_owner.FindCameraWindow(DeviceKey(), channel)) {
        existing->showNormal();
        existing->activateWindow();
        return;
    }
    m_owner.OpenChannelWindow(*this, channel);
}

void CVideoWindow::AskStreamChannel() {
    COpenVideoStreamDlg dialog(m_streamChannels, this);
    if (dialog.exec() == QDialog::Accepted) {
        OpenStreamChannel(dialog.Channel());
    }
}

void CVideoWindow::ToggleDeviceConfiguration() {
    // The same command closes an open dialog. The delete clears m_deviceConfig, so a cancel
    // handler still waiting in the queue finds null and deletes nothing.
    if (m_deviceConfig != nullptr) {
        m_deviceConfig->close();
        delete m_deviceConfig.data();
        KickIdle();
        return;
    }
    CAMERA_NODEMAPS& maps = *m_setup.maps;
    // Drops the values cached in the camera's node map, so that later reads fetch them from the
    // device.
    maps.camera->_InvalidateNodes();
    CCameraConfigDlg::HOOKS hooks;
    hooks.onCancel = [this] {
        // Queued for the same reason as in the other dialogs: the dialog must not be deleted while
        // its own cancel code is on the stack.
        QMetaObject::invokeMethod(
            this,
            [this] {
                delete m_deviceConfig.data();
                KickIdle();
            },
            Qt::QueuedConnection);
    };
    hooks.onNodeChanged = [this](const char* name, intptr_t lParam) {
        return OnNodeChanged(name, lParam);
    };
    auto* dialog = new CCameraConfigDlg(m_context.prompts, "Device Configuration", maps.deviceXml,
                                        maps.cameraPortName, m_cameraComPort.get(),
                                        m_acquisition->MonitorMode(), this, std::move(hooks));
    m_deviceConfig = dialog;
    // m_deviceConfig is already set at this point, so callbacks can reach the dialog while it
    // initializes. If that fails, deleting the dialog clears the pointer again and the refresh
    // removes the tick.
    if (!dialog->Initialize()) {
        delete dialog;
        KickIdle();
        return;
    }
    dialog->show();
    dialog->move(geometry().center() - dialog->rect().center());
    // The lock callback reports changes while the dialog is open; a dialog opened during
    // acquisition has missed the last one and gets the current state here.
    dialog->SetLocked(IsRunning());
    KickIdle();
}

intptr_t CVideoWindow::OnNodeChanged(const char* nodeName, intptr_t) {
    // A null name is passed on as an empty string. The result goes back to the dialog unchanged,
    // and the refresh runs whether or not the change was refused.
    const intptr_t refused = m_acquisition->FeatureChanged(nodeName != nullptr ? nodeName : "");
    KickIdle();
    return refused;
}

void CVideoWindow::closeEvent(QCloseEvent* event) {
    // A close event can arrive more than once, for example when the owner closes the window again
    // in response; the flag makes sure that the owner is told once.
    if (!m_closing) {
        m_closing = true;
        m_owner.OnCameraWindowClosed(*this);
    }
    QMainWindow::closeEvent(event);
}

}  // namespace snapview
