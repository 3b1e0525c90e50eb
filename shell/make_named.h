// Controls and menu actions made with their caption and the object name the window knows them by.
#pragma once

#include <QString>

namespace qv {

// A control or menu action with its caption and the object name the window is known by.
template <typename Made, typename Parent>
Made* MakeNamed(Parent* parent, const char* name, const char* caption) {
    auto* made = new Made(QString::fromLatin1(caption), parent);
    made->setObjectName(QString::fromLatin1(name));
    return made;
}

}  // namespace qv
