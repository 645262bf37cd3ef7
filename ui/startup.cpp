#include "ui/startup.h"

#include <QApplication>

namespace marlow {

void SetUpApplication() {
  QApplication::setApplicationName(QStringLiteral("marlow-csv"));
  QApplication::setOrganizationName(QStringLiteral("marlow-csv"));
  QApplication::setApplicationVersion(QStringLiteral(MARLOW_VERSION));
}

}  // namespace marlow
