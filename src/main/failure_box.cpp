#include "main/failure_box.h"

#include <QApplication>
#include <QMessageBox>
#include <QString>

#include "main/toolkit.h"

namespace vesnel::shell {

void show_failure_box(const std::string& text) {
    if (QCoreApplication::instance() || !display_reachable()) return;

    // Qt's own chatter while the box is up goes nowhere: app_main's message handler, installed
    // before anything else, drops it.
    ToolkitArguments arguments;
    QApplication application(arguments.argc(), arguments.argv());
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Vesnel could not start"),
                    QString::fromUtf8(text.data(), qsizetype(text.size())), QMessageBox::Ok);
    box.exec();
}

}  // namespace vesnel::shell
