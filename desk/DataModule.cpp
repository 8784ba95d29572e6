// The data module (see DataModule.h).
#include "desk/DataModule.h"

#include <QPointer>

namespace desk {

namespace {

QPointer<TBD>& Slot() {
    static QPointer<TBD> module;
    return module;
}

}  // namespace

TBD::TBD(QObject* parent) : QObject(parent) {
    setObjectName("BD");
}

TBD* BD() {
    return Slot().data();
}

void SetBD(TBD* module) {
    Slot() = module;
}

}  // namespace desk
