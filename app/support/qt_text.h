#pragma once

// The models hand their UTF-8 texts to QML as QString.

#include <QString>

#include <string>

namespace ostrevane::app {

inline QString toQString(const std::string& text) { return QString::fromStdString(text); }

}  // namespace ostrevane::app
