/*
 * Gives the markup the loaded Qt library's version string.
 */
#include "toolkit_info.h"

#include <QtGlobal>

namespace vesnel::ui {

ToolkitInfo::ToolkitInfo(QObject* parent) : QObject(parent) {}

// qVersion returns a plain C string, converted here as Latin-1.
QString ToolkitInfo::version() const { return QString::fromLatin1(qVersion()); }

}  // namespace vesnel::ui
