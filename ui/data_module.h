#pragma once
// TDM: the data module, a non-visual container that holds nothing any operation uses.

#include <QObject>

namespace marlow {

class TDM : public QObject {
  Q_OBJECT

 public:
  explicit TDM(QObject* Parent = nullptr);
  ~TDM() override;

  void DataModuleCreate() {}
  void DataModuleDestroy() {}
};

// The instance made at start-up; owned by the start-up.
extern TDM* DM;

}  // namespace marlow
