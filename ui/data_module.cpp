/*
 * Runs TDM's create and destroy hooks; constructing one does not set DM.
 */
#include "ui/data_module.h"

namespace marlow {

TDM* DM = nullptr;

TDM::TDM(QObject* Parent) : QObject(Parent) {
  setObjectName(QStringLiteral("DM"));
  DataModuleCreate();
}

TDM::~TDM() {
  DataModuleDestroy();
}

}  // namespace marlow
