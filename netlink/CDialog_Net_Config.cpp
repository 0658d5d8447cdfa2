#include "CDialog_Net_Config.h"

CDialog_Net_Config::CDialog_Net_Config(QWidget* parent) : QWidget(parent) {}
