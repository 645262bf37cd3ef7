/*
 * Sets the names by which a default-constructed QSettings finds its store, and the version.
 */
#include "ui/startup.h"

#include <QApplication>

#include "engine/version.h"

namespace marlow {

void SetUpApplication() {
  QApplication::setApplicationName(QStringLiteral("marlow-csv"));
  QApplication::setOrganizationName(QStringLiteral("marlow-csv"));
  QApplication::setApplicationVersion(QString::fromLatin1(MarlowVersion));
}

}  // namespace marlow
