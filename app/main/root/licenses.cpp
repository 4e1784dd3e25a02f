/*
 * Builds licence entries whose text is read from disk only when the entry's function is called.
 */
#include "app/main/root/licenses.h"

#include <QFile>

namespace ostrevane::app {

LicenseEntry robotoLicense(const QString& dataDirectory) {
  const QString path = dataDirectory + QStringLiteral("/assets/fonts/roboto_license.txt");
  // The path is captured by value; each call reopens the file, and an unreadable file gives an
  // empty QString.
  return {QStringLiteral("fonts-roboto"), [path] {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly)) return QString();
            return QString::fromUtf8(file.readAll());
          }};
}

}  // namespace ostrevane::app
