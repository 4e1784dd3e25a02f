/*
 * Renders the gallery QML scene once for each accent theme and saves a PNG of each under a "qml"
 * folder inside out, returning the paths it wrote. The scene is loaded into a QQuickView, and its
 * ThemeController is taken from the root object's "controller" property. For each theme the code
 * sets the theme and a "stage" value, waits, grabs the window and saves it. If the scene fails to
 * load or has no controller, the list comes back empty.
 */
#include <QEventLoop>
#include <QQmlComponent>
#include <QTimer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>

#include "app/gallery/gallery_pages.h"
#include "app/pastel_themes/accent_spec.h"
#include "app/pastel_themes/theme_controller.h"

namespace ostrevane::app::gallery {

QStringList RenderQmlScenes(const QDir& out, const Themes& themes) {
  QStringList written;
  const QDir dir(out.filePath(QStringLiteral("qml")));
  dir.mkpath(QStringLiteral("."));
  QQuickView view;
  view.setResizeMode(QQuickView::SizeViewToRootObject);
  view.setSource(QUrl(QStringLiteral("qrc:/ostrevane/gallery/GalleryScene.qml")));
  if (view.status() != QQuickView::Ready || !view.rootObject()) {
    for (const QQmlError& error : view.errors()) qWarning("%s", qPrintable(error.toString()));
    return written;
  }
  view.show();
  auto* controller = view.rootObject()->property("controller").value<ThemeController*>();
  if (!controller) return written;
  for (AppAccentTheme theme : themes) {
    controller->setAccentTheme(static_cast<int>(theme));
    // Connected for the classic themes, the busy spinner for every other tactile one.
    view.rootObject()->setProperty("stage", static_cast<int>(theme) % 2 == 0 ? 5 : 0);
    // Let the 200 ms selection animations of the chooser finish before the picture.
    QEventLoop settle;
    // The local event loop keeps animations and queued events running during the wait and stops
    // itself after 260 ms.
    QTimer::singleShot(260, &settle, &QEventLoop::quit);
    settle.exec();
    const QImage image = view.grabWindow();
    const QString path = dir.filePath(QString::fromUtf8(AccentThemeName(theme)) + QStringLiteral(".png"));
    // A theme whose grab is null or whose file fails to save is skipped, so the list can be
    // shorter than themes.
    if (!image.isNull() && image.save(path, "PNG")) written << path;
  }
  return written;
}

}  // namespace ostrevane::app::gallery
