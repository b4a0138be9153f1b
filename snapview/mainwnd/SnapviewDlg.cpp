/*
 * Runs the main window: it fills the device tree from a search, opens camera windows for the
 * selected device and answers remote requests. Slow device calls are posted to the worker with
 * copies of what they need, and their results come back through PostToWindow, where the tree, the
 * flags and the window set are changed. m_busy marks a running search and m_opening a running
 * open; both hold off the poll and a second open. The poll timer looks for changed devices while
 * no current camera window is set, and m_tl passes from one search to the next.
 */
#include "snapview/mainwnd/SnapviewDlg.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QSysInfo>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>
#include <set>
#include <vector>

#include "snapview/app/Icons.h"
#include "snapview/app/Status.h"
#include "snapview/camwnd/CameraSetup.h"
#include "snapview/camwnd/VideoWindow.h"
#include "snapview/mainwnd/WaitDlg.h"

namespace snapview {

namespace {

// These two roles hold the interface's full name and the device name. Only openable devices get
// them, so an empty device role marks a row that cannot be opened, whether it is the computer, a
// group, an interface or an inaccessible device.
constexpr int kRoleInterface = Qt::UserRole;
constexpr int kRoleDevice = Qt::UserRole + 1;
constexpr int kTooltipMs = 15000;
constexpr int kTipSize = 1024;  // the tree's info-tip buffer
constexpr int kIdleMs = 150;
constexpr const char* kVersion = "1.0.5.0";
constexpr const char* kConfirmClose = "This will close all open camera windows\n\nContinue?";

QLabel* Heading(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    font.setPointSize(font.pointSize() + 3);
    label->setFont(font);
    return label;
}

// The id serves as both the link target and the object name. The target is what linkActivated
// delivers, so it must be one of the strings OnLink compares with.
QLabel* Link(const QString& id, const QString& text, QWidget* parent) {
    auto* label = new QLabel(QString("<a href=\"%1\">%2</a>").arg(id, text), parent);
    label->setObjectName(id);
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    return label;
}

REMOTE_REPLY Result(const REMOTE_REQUEST& request, int64_t result) {
    REMOTE_REPLY reply;
    reply.name = request.name;
    reply.result = result;
    return reply;
}

}  // namespace

CSnapviewDlg::CSnapviewDlg(SNAPVIEW_CONTEXT& context, bool embedding, QWidget* parent)
    : QWidget(parent), m_context(context), m_embedding(embedding) {
    setWindowTitle(kProgramName);
    setWindowIcon(ProgramIcon());
    BuildPage();
    // Single shot, because the next poll is due after the worker has answered the last one. The
    // answer in OnPollTimer starts the timer again.
    m_pollTimer.setSingleShot(true);
    connect(&m_pollTimer, &QTimer::timeout, this, &CSnapviewDlg::OnPollTimer);
    connect(&m_idleTimer, &QTimer::timeout, this, &CSnapviewDlg::KickIdle);
    m_idleTimer.setInterval(kIdleMs);
    if (!m_embedding) {
        // After the window is up, as the posted start-up message does.
        QTimer::singleShot(0, this, [this] { SearchDevices(false); });
    }
}

CSnapviewDlg::~CSnapviewDlg() {
    m_pollTimer.stop();
    m_idleTimer.stop();
    // The windows go first so that the closing of their devices is queued on the worker ahead of
    // the TLClose posted below.
    CloseAllCameraWindows();
    delete m_wait.data();
    if (m_tl != nullptr) {
        // The job can run after this object is gone, so it captures the handle and the API
        // reference and not this.
        TL_HANDLE tl = m_tl;
        IPortixApi& api = m_context.api;
        m_context.worker.Post([&api, tl] { api.TLClose(tl); });
    }
}

void CSnapviewDlg::BuildPage() {
    setAutoFillBackground(true);
    QPalette page = palette();
    page.setColor(QPalette::Window, QColor("gainsboro"));
    setPalette(page);
    resize(776, 480);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 8);
    auto* banner = new QLabel(this);
    banner->setObjectName("banner");
    banner->setPixmap(Banner());
    banner->setFixedHeight(80);
    layout->addWidget(banner);

    auto* body = new QGridLayout();
    body->setContentsMargins(9, 4, 9, 0);
    body->addWidget(Heading("Devices", this), 0, 0);
    body->addWidget(Heading("Tasks", this), 0, 1);
    m_tree = new QTreeWidget(this);
    m_tree->setObjectName("deviceTree");
    m_tree->setHeaderHidden(true);
    m_tree->setRootIsDecorated(true);
    m_tree->setIconSize(QSize(16, 16));
    m_tree->setMinimumSize(476, 340);
    m_tree->setToolTipDuration(kTooltipMs);
    body->addWidget(m_tree, 1, 0);

    auto* tasks = new QVBoxLayout();
    QLabel* discover = Link("discover", "Search for connected devices", this);
    m_openLink = Link("open", "Open selected device", this);
    QLabel* about = Link("about", "About KVS-Software", this);
    QLabel* exit = Link("exit", "Exit KVS-Software", this);
    for (QLabel* link : {discover, m_openLink, about, exit}) {
        tasks->addWidget(link);
        connect(link, &QLabel::linkActivated, this, &CSnapviewDlg::OnLink);
    }
    tasks->addStretch();
    body->addLayout(tasks, 1, 1);
    body->setColumnStretch(0, 3);
    body->setColumnStretch(1, 2);
    layout->addLayout(body);
    // Puts the open link into its disabled state from the start, as the tree is still empty and no
    // selection signal has come.
    UpdateLinks();

    connect(m_tree, &QTreeWidget::itemSelectionChanged, this, &CSnapviewDlg::UpdateLinks);
    connect(m_tree, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem*, int) { OpenSelectedDevice(); });
}

void CSnapviewDlg::OnLink(const QString& id) {
    if (id == "discover") {
        SearchDevices(true);
    } else if (id == "open") {
        OpenSelectedDevice();
    } else if (id == "about") {
        ShowAboutBox();
    } else if (id == "exit") {
        // Goes through closeEvent, so the user is asked here as well when camera windows are open.
        close();
    }
}

bool CSnapviewDlg::OpenLinkEnabled() const {
    return m_openLink->isEnabled();
}

void CSnapviewDlg::UpdateLinks() {
    QTreeWidgetItem* item = m_tree->currentItem();
    // The current item of a tree can be unselected, so both are tested besides the device role.
    const bool device =
        item != nullptr && item->isSelected() && !item->data(0, kRoleDevice).toString().isEmpty();
    m_openLink->setEnabled(device);
    // A disabled link looks like plain grey text, as the page shows it.
    m_openLink->setText(device ? "<a href=\"open\">Open selected device</a>"
                               : "<span style=\"color:gray\">Open selected device</span>");
}

// Returns true without asking when no camera window is open, so callers can use it
// unconditionally.
bool CSnapviewDlg::ConfirmCloseWindows() {
    if (CameraWindowCount() == 0) {
        return true;
    }
    return m_context.prompts.MessageBox(this, kProgramName, kConfirmClose, EIcon::Question,
                                        EButtons::YesNo) == EAnswer::Yes;
}

// With confirm set, open camera windows are closed only after the user agrees; without it they are
// closed unasked. done is also called when the user refuses or another search is running, so a
// caller can rely on it to undo what it set up, such as a wait cursor. SearchFinished is emitted
// only after a search that ran.
void CSnapviewDlg::SearchDevices(bool confirm, std::function<void()> done) {
    if (confirm) {
        if (!ConfirmCloseWindows()) {
            if (done) {
                done();
            }
            return;
        }
        CloseAllCameraWindows();
    }
    if (m_busy) {
        if (done) {
            done();
        }
        return;
    }
    ShowWait("Searching for connected devices...");
    m_busy = true;
    m_pollTimer.stop();
    CloseAllCameraWindows();
    // The handle is handed over to the search, which closes it on the worker. Clearing m_tl at
    // once keeps the destructor from closing it a second time and makes a poll return early.
    const TL_HANDLE previous = m_tl;
    m_tl = nullptr;
    m_tree->clear();
    IPortixApi& api = m_context.api;
    const std::string computer = QSysInfo::machineHostName().toStdString();
    QPointer<CSnapviewDlg> self(this);
    m_context.worker.Post([self, &api, previous, computer, done = std::move(done)]() mutable {
        // The qualified name is needed because the member function of the same name hides the free
        // one. The result is held by a shared pointer, so passing it on to the UI callback copies
        // no tree data.
        auto result =
            std::make_shared<SEARCH_RESULT>(::snapview::SearchDevices(api, previous, computer));
        // Without a window to receive it, the result is dropped with the window.
        PostToWindow(self, [self, result, done]() {
            // The tree is filled and m_busy cleared before done runs, so done can select or open a
            // device straight away.
            self->ApplySearch(*result);
            if (done) {
                done();
            }
            emit self->SearchFinished();
        });
    });
}

// Takes over the new handle and the counts the poll compares with, and builds the tree from
// whatever the search found, even if it ended with an error. An error leaves the poll stopped
// here, so a failing search does not repeat itself and show its message again and again.
void CSnapviewDlg::ApplySearch(const SEARCH_RESULT& result) {
    m_tl = result.tl;
    m_interfaceCount = result.interfaceCount;
    m_deviceCounts = result.deviceCounts;
    if (result.rootInserted) {
        auto* root = new QTreeWidgetItem(m_tree, {QString::fromStdString(result.computerName)});
        root->setIcon(0, QIcon(TreeImage(IMAGE_COMPUTER)));
        std::map<std::string, QTreeWidgetItem*> groups;
        QTreeWidgetItem* lastDevice = nullptr;
        for (const SEARCH_INTERFACE& iface : result.interfaces) {
            // operator[] creates a null entry for a new group, and the reference lets the
            // assignment below store the new row in the map. Interfaces "A\1" and "A\2" thus share
            // one row "A".
            QTreeWidgetItem*& group = groups[iface.group];
            if (group == nullptr) {
                group = new QTreeWidgetItem(root, {QString::fromStdString(iface.group)});
                group->setIcon(0, QIcon(TreeImage(IMAGE_GROUP)));
                group->setExpanded(true);
            }
            auto* item = new QTreeWidgetItem(group, {QString::fromStdString(iface.label)});
            item->setIcon(0, QIcon(TreeImage(IMAGE_INTERFACE)));
            for (const SEARCH_DEVICE& device : iface.devices) {
                auto* entry = new QTreeWidgetItem(item, {QString::fromStdString(device.name)});
                entry->setIcon(0, QIcon(TreeImage(device.image)));
                if (device.openable) {
                    entry->setData(0, kRoleInterface, QString::fromStdString(iface.fullName));
                    entry->setData(0, kRoleDevice, QString::fromStdString(device.name));
                }
                if (!device.tooltip.empty()) {
                    // At most 1023 characters are kept, one less than the buffer size.
                    entry->setToolTip(0, QString::fromStdString(device.tooltip).left(kTipSize - 1));
                }
                lastDevice = entry;
            }
            // lastDevice carries over from one interface to the next, so one without devices does
            // not clear the selection. In the end the last device of the whole tree is selected.
            if (lastDevice != nullptr) {
                m_tree->setCurrentItem(lastDevice);
            }
            item->setExpanded(true);
        }
        root->setExpanded(true);
    }
    UpdateLinks();
    m_busy = false;
    if (!result.error.empty()) {
        ShowError(QString::fromStdString(result.error));
        CloseWait();
        return;
    }
    // No polling while a current camera window is set; OnCameraWindowClosed starts it again.
    if (m_current == nullptr) {
        m_pollTimer.start(m_pollInterval);
    }
    CloseWait();
}

void CSnapviewDlg::OnPollTimer() {
    m_pollTimer.stop();
    // Returns without restarting the timer. A running search starts it again when it succeeds, and
    // a running open when it yields no window.
    if (m_busy || m_opening || m_tl == nullptr) {
        return;
    }
    IPortixApi& api = m_context.api;
    // The handle and counts are copied because the job runs while the UI thread may already
    // replace the members. They also let the answer be matched to the search it belongs to.
    const TL_HANDLE tl = m_tl;
    const uint32_t interfaces = m_interfaceCount;
    const std::vector<uint32_t> counts = m_deviceCounts;
    QPointer<CSnapviewDlg> self(this);
    m_context.worker.Post([self, &api, tl, interfaces, counts] {
        const bool changed = ConfigurationChanged(api, tl, interfaces, counts);
        PostToWindow(self, [self, changed, tl] {
            // A search or an open that started meanwhile decides for itself.
            if (self->m_busy || self->m_opening || self->m_tl != tl || self->m_current) {
                return;
            }
            // Closing one of several camera windows clears m_current, so the poll can run while
            // others are still open. The user is therefore asked before they are closed for a new
            // search.
            if (changed) {
                self->SearchDevices(true);
            } else {
                self->m_pollTimer.start(self->m_pollInterval);
            }
        });
    });
}

bool CSnapviewDlg::SelectDevice(const std::string& deviceName) {
    const auto items = m_tree->findItems(QString::fromStdString(deviceName),
                                         Qt::MatchExactly | Qt::MatchRecursive);
    if (items.isEmpty()) {
        return false;
    }
    m_tree->setCurrentItem(items.front());
    return true;
}

// Accepts a device name, a position, the end of a name after "MAC", or an IP text; a non-empty bus
// limits the choice to that interface. The first row that matches in tree order wins. Positions
// start at 0 and count only openable devices that pass the bus filter, so "1" means the second of
// them unless the first one matches in another way.
bool CSnapviewDlg::SelectDeviceBy(const std::string& what, const std::string& bus) {
    const QString wanted = QString::fromStdString(what);
    bool isNumber = false;
    const int number = wanted.toInt(&isNumber);
    int index = 0;
    for (QTreeWidgetItemIterator it(m_tree); *it != nullptr; ++it) {
        QTreeWidgetItem* item = *it;
        const QString name = item->data(0, kRoleDevice).toString();
        if (name.isEmpty() || (!bus.empty() && item->data(0, kRoleInterface).toString() !=
                                                   QString::fromStdString(bus))) {
            continue;
        }
        // The IP test depends on the layout Tooltip builds, where the IP line is followed by the
        // XML line. The line breaks on both sides keep an address from matching a longer one that
        // starts with it. A device without a tooltip cannot be found by IP.
        const bool matches = name == wanted || (isNumber && number == index) ||
                             name.endsWith("MAC" + wanted, Qt::CaseInsensitive) ||
                             item->toolTip(0).contains("\nIP: " + wanted + "\n");
        if (matches) {
            m_tree->setCurrentItem(item);
            return true;
        }
        ++index;
    }
    return false;
}

// Opens the device of the selected row, or brings its window to the front when channel 0 of that
// device is already open. done receives a window id or -1, and OpenFinished follows it, on the
// early returns as well as after the worker's answer.
void CSnapviewDlg::OpenSelectedDevice(std::function<void(int64_t)> done) {
    auto finish = [this, done](bool ok) {
        if (done) {
            done(ok && m_current != nullptr ? m_current->WindowId() : -1);
        }
        emit OpenFinished();
    };
    QTreeWidgetItem* item = m_tree->currentItem();
    // Rows without a device role and calls during a search or another open end here with -1. The
    // user is not shown a message.
    if (item == nullptr || item->data(0, kRoleDevice).toString().isEmpty() || m_opening || m_busy) {
        finish(false);
        return;
    }
    const std::string interfaceName = item->data(0, kRoleInterface).toString().toStdString();
    const std::string deviceName = item->data(0, kRoleDevice).toString().toStdString();
    const std::string key = DeviceKey(interfaceName, deviceName);
    if (CVideoWindow* existing = FindCameraWindow(key, 0)) {
        existing->showNormal();
        existing->raise();
        existing->activateWindow();
        finish(true);
        return;
    }
    ShowWait("Opening device...");
    // From here until the worker's answer a second open is turned down and a poll does nothing.
    m_opening = true;
    m_pollTimer.stop();
    IPortixApi& api = m_context.api;
    const TL_HANDLE tl = m_tl;
    const XML_LOADER_OPTIONS options = m_context.xml;
    QPointer<CSnapviewDlg> self(this);
    m_context.worker.Post([self, &api, tl, interfaceName, deviceName, key, options, finish] {
        auto setup = std::make_shared<CAMERA_SETUP>();
        std::string error;
        // The exception is caught inside the job and travels to the UI thread as text, since
        // message boxes belong there.
        try {
            const DEV_HANDLE device = OpenDeviceForWindow(api, tl, interfaceName, deviceName);
            *setup = PrepareCamera(api, tl, device, 0, key, options);
        } catch (const CSnapviewError& failure) {
            error = failure.what();
        }
        PostToWindow(self, [self, setup, error, finish] {
            self->m_opening = false;
            bool ok = false;
            if (!error.empty()) {
                self->ShowError(QString::fromStdString(error));
                self->m_current = nullptr;
            } else if (CVideoWindow* window = self->CreateCameraWindow(std::move(*setup))) {
                self->m_current = window;
                ok = true;
            } else {
                self->m_current = nullptr;
            }
            self->CloseWait();
            // Without a window the poll has to resume here. If a search is running, it restarts
            // the timer itself when it succeeds.
            if (self->m_current == nullptr && !self->m_busy) {
                self->m_pollTimer.start(self->m_pollInterval);
            }
            finish(ok);
        });
    });
}

// Returns a window that is set up, entered in m_windows and shown, or null after the error has
// been reported. Initialize comes before AddCameraWindow, so the idle refresh does not reach a
// window that is not ready.
CVideoWindow* CSnapviewDlg::CreateCameraWindow(CAMERA_SETUP setup) {
    // Copied first, because setup is moved into the window on the next line and the message still
    // needs the text.
    const std::string error = setup.error;
    auto* window = new CVideoWindow(m_context, *this, std::move(setup));
    if (!window->Constructed()) {
        HideWait();
        m_context.prompts.MessageBox(this, "Error", QString::fromStdString(error), EIcon::Error,
                                     EButtons::Ok);
        delete window;
        return nullptr;
    }
    window->Initialize();
    AddCameraWindow(window);
    window->show();
    return window;
}

void CSnapviewDlg::OpenChannelWindow(CVideoWindow& from, uint32_t channel) {
    // The device stays open for the new window while its set-up runs on the worker.
    const DEV_HANDLE device = from.Device();
    m_context.sharing.Add(device);
    IPortixApi& api = m_context.api;
    const TL_HANDLE tl = from.TransportLayer();
    const std::string key = from.DeviceKey();
    const XML_LOADER_OPTIONS options = m_context.xml;
    QPointer<CSnapviewDlg> self(this);
    m_context.worker.Post([self, &api, tl, device, channel, key, options] {
        auto setup =
            std::make_shared<CAMERA_SETUP>(PrepareCamera(api, tl, device, channel, key, options));
        PostToWindow(self, [self, setup, device, key, channel] {
            // Checked when the set-up is back, not before: two requests for the same channel can
            // both be under way, and the second then finds the first one's window. m_current stays
            // as it is, so remote commands keep going to the window they addressed before.
            if (self->FindCameraWindow(key, channel) == nullptr) {
                self->CreateCameraWindow(std::move(*setup));
            }
            // Ends the hold taken by Add, whether or not a new window was created.
            self->m_context.sharing.Remove(device);
        });
    });
}

void CSnapviewDlg::AddCameraWindow(CVideoWindow* window) {
    {
        // The inner block releases the lock before the timer is started. Device key and channel
        // together form the map key, so several channels of one device can each have a window.
        std::lock_guard<std::mutex> hold(m_windowSetLock);
        m_windows[WINDOW_KEY{window->DeviceKey(), window->Channel()}] = window;
    }
    // The idle refresh runs only while camera windows are open.
    m_idleTimer.start();
}

CVideoWindow* CSnapviewDlg::FindCameraWindow(const std::string& deviceKey, uint32_t channel) {
    std::lock_guard<std::mutex> hold(m_windowSetLock);
    const auto it = m_windows.find(WINDOW_KEY{deviceKey, channel});
    return it == m_windows.end() ? nullptr : it->second;
}

size_t CSnapviewDlg::CameraWindowCount() {
    std::lock_guard<std::mutex> hold(m_windowSetLock);
    return m_windows.size();
}

// Takes a window out of the set, forgets the current one and polls almost at once, so that devices
// changed while polling was paused are noticed quickly.
void CSnapviewDlg::OnCameraWindowClosed(CVideoWindow& window) {
    {
        std::lock_guard<std::mutex> hold(m_windowSetLock);
        const auto it = m_windows.find(WINDOW_KEY{window.DeviceKey(), window.Channel()});
        // The pointer is compared as well as the key, so a late call from an old window cannot
        // remove another one that has since taken its place.
        if (it != m_windows.end() && it->second == &window) {
            m_windows.erase(it);
        }
    }
    m_current = nullptr;
    m_pollTimer.start(1);
}

// The pointers are copied and the map is emptied under the lock, but the windows are deleted after
// it is released. A window that calls back into the set while it is destroyed would otherwise wait
// on a mutex its own thread holds.
void CSnapviewDlg::CloseAllCameraWindows() {
    std::vector<CVideoWindow*> windows;
    {
        std::lock_guard<std::mutex> hold(m_windowSetLock);
        for (const auto& [key, window] : m_windows) {
            windows.push_back(window);
        }
        m_windows.clear();
    }
    // Deleted now, not later: their devices close on the worker before anything the caller
    // posts next (a search closes the transport layer).
    for (CVideoWindow* window : windows) {
        delete window;
    }
    m_current = nullptr;
}

void CSnapviewDlg::KickIdle() {
    // Guarded pointers are used because the lock is not held during the calls: refreshing one
    // window may lead to another being deleted, and its pointer then reads as null and is skipped.
    std::vector<QPointer<CVideoWindow>> windows;
    {
        std::lock_guard<std::mutex> hold(m_windowSetLock);
        for (const auto& [key, window] : m_windows) {
            windows.emplace_back(window);
        }
    }
    if (windows.empty()) {
        // The timer ends itself at the first tick without windows, and AddCameraWindow starts it
        // again.
        m_idleTimer.stop();
        return;
    }
    for (const auto& window : windows) {
        if (window != nullptr) {
            window->KickIdle();
        }
    }
}

// Replaces a wait window that is still there. While the main window is hidden the new one is
// created but not shown, so HideWait and CloseWait work the same in both cases.
void CSnapviewDlg::ShowWait(const QString& text) {
    delete m_wait.data();
    m_wait = new CWaitDlg(text, this);
    if (isVisible()) {
        m_wait->show();
        // Subtracting the wait window's own centre places centre on centre, not its corner on the
        // main window's centre.
        m_wait->move(geometry().center() - m_wait->rect().center());
    }
}

void CSnapviewDlg::HideWait() {
    if (m_wait != nullptr) {
        m_wait->hide();
    }
}

// Deletes the wait window, whereas HideWait only takes it out of sight while a message is up.
// Without one this does nothing, as the guarded pointer is null.
void CSnapviewDlg::CloseWait() {
    delete m_wait.data();
}

void CSnapviewDlg::ShowError(const QString& text) {
    HideWait();
    m_context.prompts.MessageBox(this, "Error", text, EIcon::Error, EButtons::Ok);
}

void CSnapviewDlg::ShowAboutBox() {
    QDialog about(this);
    about.setWindowTitle("About KVS-Software");
    auto* layout = new QGridLayout(&about);
    auto* icon = new QLabel(&about);
    icon->setPixmap(ProgramIcon().pixmap(32, 32));
    layout->addWidget(icon, 0, 0, 2, 1, Qt::AlignTop);
    layout->addWidget(new QLabel(QString("KVS-Software version %1").arg(kVersion), &about), 0, 1);
    layout->addWidget(new QLabel("Camera control for GigE Vision cameras", &about), 1, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &about);
    connect(buttons, &QDialogButtonBox::accepted, &about, &QDialog::accept);
    layout->addWidget(buttons, 2, 0, 1, 2);
    about.exec();
}

// A refusal keeps the main window and its camera windows open. After consent the camera windows
// are deleted before the event is accepted.
void CSnapviewDlg::closeEvent(QCloseEvent* event) {
    if (!ConfirmCloseWindows()) {
        event->ignore();
        return;
    }
    CloseAllCameraWindows();
    event->accept();
}

// Reads or writes one 32-bit register of the current camera on the worker and replies from the UI
// thread. m_current must not be null, which HandleRemote has checked. The address is taken from
// wParam and the value from lParam, both cut to 32 bits.
void CSnapviewDlg::RegisterAccess(const REMOTE_REQUEST& request, bool write,
                                  CRemoteServer::ReplyFunction reply) {
    IPortixApi& api = m_context.api;
    const DEV_HANDLE device = m_current->Device();
    const uint32_t address = static_cast<uint32_t>(request.wParam);
    const uint32_t value = static_cast<uint32_t>(request.lParam);
    QPointer<CSnapviewDlg> self(this);
    // The request arrives by reference and may be gone when the job runs, so the callbacks work on
    // a copy.
    const REMOTE_REQUEST copy = request;
    m_context.worker.Post([self, &api, device, address, value, write, copy, reply] {
        // The highest byte goes first: 0x12345678 is sent as 12 34 56 78, and the answer is put
        // together again in the same order. For a read these bytes are only a buffer to be
        // overwritten.
        uint8_t bytes[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                            static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
        uint32_t size = sizeof(bytes);
        const GC_ERROR status = write ? api.GCWriteData(device, address, bytes, &size)
                                      : api.GCReadData(device, address, bytes, &size);
        const uint32_t read = uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 |
                              uint32_t{bytes[2]} << 8 | bytes[3];
        PostToWindow(self, [self, status, read, write, address, copy, reply] {
            REMOTE_REPLY answer = Result(copy, status);
            answer.status = status;
            // On failure the message box comes before the reply, so the client has its answer once
            // the box has been dismissed.
            if (status != GC_ERR_SUCCESS) {
                self->m_context.prompts.MessageBox(
                    self, kProgramName,
                    QString::asprintf("%s error. error code = %d, address = 0x%x",
                                      write ? "write" : "read", status, address),
                    EIcon::Error, EButtons::Ok);
            } else if (!write) {
                answer.hasValue = true;
                answer.value = read;
                // The client that last sent WM_MYMSG_CONNECT gets the value as a message of its
                // own, besides the reply to the request.
                if (self->m_client != 0 && self->m_remote != nullptr) {
                    REMOTE_REPLY posted;
                    posted.name = "WM_MYMSG_GET_RESULT";
                    posted.result = 11;
                    posted.lParam = read;
                    self->m_remote->Post(self->m_client, posted);
                }
            }
            reply(answer);
        });
    });
}

// Connect, search and open work without a camera window; the other names need a current one and
// get -1 without it, as does an unknown name. Search, open and register access reply later from
// their callbacks, the rest before this function returns.
void CSnapviewDlg::HandleRemote(const REMOTE_REQUEST& request, int clientId,
                                CRemoteServer::ReplyFunction reply) {
    const std::string& name = request.name;
    if (name == "WM_MYMSG_CONNECT") {
        m_client = clientId;
        reply(Result(request, 0));
        return;
    }
    if (name == "WM_MYMSG_SEARCHDEVICE") {
        // The override cursor is restored in the callback. SearchDevices calls that on a refusal
        // and during another search too, so the two calls stay paired.
        QApplication::setOverrideCursor(Qt::WaitCursor);
        SearchDevices(true, [request, reply] {
            QApplication::restoreOverrideCursor();
            reply(Result(request, 0));
        });
        return;
    }
    if (name == "WM_MYMSG_OPENDEVICE") {
        OpenSelectedDevice([request, reply](int64_t id) { reply(Result(request, id)); });
        return;
    }
    // These names are accepted without any action: they get 0 while a camera window is current and
    // -1 otherwise.
    static const std::set<std::string> kNothing = {
        "WM_MYMSG_SHOW_WFM", "WM_MYMSG_MOVE_SLIDER", "WM_MYMSG_STRETCH_WFM",
        "WM_MYMSG_11_WFM",   "WM_MYMSG_NOISE_WFM",   "WM_MYMSG_SCROLL_WFM",
        "WM_MYMSG_GAIN0DB",  "WM_MYMSG_GET_NOISE",   "WM_MYMSG_SHOW_ADJ"};
    const bool known = kNothing.count(name) != 0 || name == "WM_MYMSG_VIDEOPLAY" ||
                       name == "WM_MYMSG_VIDEOSTOP" || name == "WM_MYMSG_FITWND" ||
                       name == "WM_MYMSG_READ_REGISTER" || name == "WM_MYMSG_WRITE_REGISTER" ||
                       name == "WM_MYMSG_ANCONNECT" || name == "WM_MYMSG_GET_AVERAGE" ||
                       name == "WM_COPYDATA";
    if (!known || m_current == nullptr) {
        reply(Result(request, -1));
        return;
    }
    CVideoWindow* window = m_current;
    if (name == "WM_MYMSG_VIDEOPLAY") {
        reply(Result(request, window->Play() ? 0 : -1));
    } else if (name == "WM_MYMSG_VIDEOSTOP") {
        window->Stop();
        reply(Result(request, 0));
    } else if (name == "WM_MYMSG_FITWND") {
        // Only an lParam of exactly 1 is passed on as true.
        window->FitToWindow(request.lParam == 1);
        reply(Result(request, 0));
    } else if (name == "WM_MYMSG_READ_REGISTER" || name == "WM_MYMSG_WRITE_REGISTER") {
        RegisterAccess(request, name == "WM_MYMSG_WRITE_REGISTER", reply);
    } else if (name == "WM_MYMSG_ANCONNECT") {
        // The window may be gone after close(), so the reply is built from the request alone.
        window->close();
        reply(Result(request, 0));
    } else if (name == "WM_MYMSG_GET_AVERAGE") {
        reply(Result(request, -1));
    } else if (name == "WM_COPYDATA") {
        std::string path;
        if (!CopyDataPath(request, path)) {
            reply(Result(request, -1));
            return;
        }
        // A frame that cannot be saved is reported, not answered as saved.
        reply(Result(request, window->SaveBitmap(path) ? 0 : -1));
    } else {
        reply(Result(request, 0));
    }
}

}  // namespace snapview
