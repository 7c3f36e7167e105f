#include "main/failure_box.h"

#include <xcb/xcb.h>

#include <QApplication>
#include <QMessageBox>
#include <QString>

namespace vesnel::shell {
namespace {

// Qt ends the process when its platform cannot connect, so the display is tried first.
bool display_reachable() {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    bool reachable = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return reachable;
}

// Standard error carries only the failure line; Qt's own chatter while the box is up is dropped.
void drop_message(QtMsgType, const QMessageLogContext&, const QString&) {}

}  // namespace

void show_failure_box(const std::string& text) {
    if (QCoreApplication::instance() || !display_reachable()) return;

    // Qt gets its own arguments, never the user's, so nothing of theirs is taken as a Qt option.
    char program[] = "vesnel";
    char platform_option[] = "-platform";
    char platform[] = "xcb";
    char* argv[] = {program, platform_option, platform, nullptr};
    int argc = 3;

    QtMessageHandler previous = qInstallMessageHandler(drop_message);
    {
        QApplication application(argc, argv);
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Vesnel could not start"),
                        QString::fromUtf8(text.data(), qsizetype(text.size())), QMessageBox::Ok);
        box.exec();
    }
    qInstallMessageHandler(previous);
}

}  // namespace vesnel::shell
