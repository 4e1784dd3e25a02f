// The headers precompiled for each Qt target. A module's headers are taken only when the target
// links the module (its QT_<MODULE>_LIB is then defined), so every target finds what it takes;
// a Qt-side target may also link no Qt at all.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#ifdef QT_CORE_LIB
#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QVariant>
#endif

#ifdef QT_GUI_LIB
#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#endif
#ifdef QT_QML_LIB
#include <QQmlEngine>
#include <QtQml/qqml.h>
#endif
#ifdef QT_QUICK_LIB
#include <QQuickItem>
#include <QQuickPaintedItem>
#include <QQuickView>
#include <QQuickWindow>
#endif
#ifdef QT_TESTLIB_LIB
#include <QSignalSpy>
#include <QTest>
#endif
#ifdef GTEST_HAS_PTHREAD
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#endif
