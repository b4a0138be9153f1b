// addrset: finds GigE Vision cameras on one adapter, checks their IP settings against it,
// gives them temporary addresses (AutoConfig) and writes their persistent settings.
//
//   addrset [--select NIC] [--scan] [--screenshot FILE]
//
// --select picks an adapter by interface name or address, --scan runs "Scan and Check" at
// start, and --screenshot saves the main dialog as a PNG picture and ends instead of waiting
// for the user.
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QItemSelectionModel>
#include <QPixmap>
#include <QTableWidget>
#include <cstdio>
#include <cstring>
#include <string>

#include "addrset/core/AddrsetTexts.h"
#include "addrset/ui/AddrsetDlg.h"
#include "addrset/ui/ControlIds.h"
#include "addrset/ui/MessageService.h"
#include "platform/Adapters.h"
#include "platform/FileDescriptor.h"

namespace {

struct OPTIONS {
    std::string select;
    bool scan = false;
    std::string screenshot;
};

constexpr char kUsage[] =
    "usage: addrset [--select NIC] [--scan] [--screenshot FILE]\n"
    "Finds GigE Vision cameras by broadcast and sets their IP configuration.\n"
    "  --select NIC       select this adapter (its name or address) at the start\n"
    "  --scan             search the selected adapter at the start\n"
    "  --screenshot FILE  save the dialog as an image and exit\n"
    "  --help             show this text\n";

bool ParseOptions(const QStringList& arguments, OPTIONS& out, std::string& error) {
    for (int i = 1; i < arguments.size(); ++i) {
        const QString option = arguments[i];
        const bool takesValue = option == "--select" || option == "--screenshot";
        if (takesValue && i + 1 >= arguments.size()) {
            error = "option " + option.toStdString() + " needs a value";
            return false;
        }
        if (option == "--select") {
            out.select = arguments[++i].toStdString();
        } else if (option == "--screenshot") {
            out.screenshot = arguments[++i].toStdString();
        } else if (option == "--scan") {
            out.scan = true;
        } else {
            error = "unknown option " + option.toStdString() +
                    "; usage: addrset [--select NIC] [--scan] [--screenshot FILE]";
            return false;
        }
    }
    return true;
}

// UDP sockets are all the tool needs of the system.
bool SocketsWork() {
    return platform::CFileDescriptor(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)).IsValid();
}

}  // namespace

int main(int argc, char** argv) {
    // Before Qt starts, so that the help shows without a display.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
    QApplication application(argc, argv);
    OPTIONS options;
    std::string error;
    if (!ParseOptions(QApplication::arguments(), options, error)) {
        std::fprintf(stderr, "addrset: %s\n", error.c_str());
        return 2;
    }
    addrset::CMessageBoxService messages;
    if (!SocketsWork()) {
        messages.Show(nullptr, QString::fromUtf8(addrset::text::kSocketsFailed), true);
        return 1;
    }
    const std::vector<addrset::ADAPTER_ENTRY> adapters =
        addrset::BuildAdapterTable(platform::Adapters().List());
    addrset::CUdpTransport transport;
    addrset::CIpConfigurator configurator(transport);
    addrset::CAddrsetDlg dialog(configurator, adapters, messages);

    if (!options.select.empty()) {
        int row = -1;
        for (size_t i = 0; i < adapters.size(); ++i) {
            if (adapters[i].name == options.select ||
                addrset::FormatIp(adapters[i].ip) == options.select) {
                row = static_cast<int>(i);
            }
        }
        if (row < 0) {
            std::fprintf(stderr, "addrset: no adapter '%s' with an IPv4 address\n",
                         options.select.c_str());
            return 2;
        }
        auto* list =
            static_cast<QTableWidget*>(addrset::FindControl(dialog, addrset::IDC_NIC_LIST));
        list->setCurrentCell(row, 0,
                             QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    dialog.show();
    if (options.screenshot.empty()) {
        dialog.ShowAdapterConflicts();
    }
    if (options.scan) {
        dialog.OnScanAndCheck();
    }
    if (!options.screenshot.empty()) {
        QApplication::processEvents();
        if (!dialog.grab().save(QString::fromStdString(options.screenshot), "PNG")) {
            std::fprintf(stderr, "addrset: cannot write %s\n", options.screenshot.c_str());
            return 1;
        }
        return 0;
    }
    dialog.exec();
    return 0;
}
