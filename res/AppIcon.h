#pragma once
// The application icon: an 8x8 crosspoint grid with one route lit, drawn in
// code at the sizes window managers ask for.

#include <QIcon>

class AppIcon {
public:
    static QIcon Create();
};
