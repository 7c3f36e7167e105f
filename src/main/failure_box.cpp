#include "main/failure_box.h"

#include <QApplication>
#include <QMessageBox>
#include <QString>

#include "main/toolkit.h"

namespace vesnel::shell {
namespace {

// Standard error carries only the failure line; Qt's own chatter while the box is up is dropped.
void drop_message(QtMsgType, const QMessageLogContext&, const QString&) {}

}  // namespace

void show_failure_box(const std::string& text) {
    if (QCoreApplication::instance() || !display_reachable()) return;

    ToolkitArguments arguments;
    QtMessageHandler previous = qInstallMessageHandler(drop_message);
    {
        QApplication application(arguments.argc(), arguments.argv());
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Vesnel could not start"),
                        QString::fromUtf8(text.data(), qsizetype(text.size())), QMessageBox::Ok);
        box.exec();
    }
    qInstallMessageHandler(previous);
}

}  // namespace vesnel::shell
