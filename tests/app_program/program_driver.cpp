// A test driver preloaded into the Ostrevane program (LD_PRELOAD): once the application object
// exists it watches the window's items by objectName and acts as a user would, writing what it
// sees, one line each, to the file named by OSTREVANE_DRIVER_LOG:
//   screen:<import|client>   the home screen shown (each change once)
//   pasted                   it put OSTREVANE_DRIVER_PASTE's file into the clipboard and pressed
//                            the import screen's paste button
//   listed:<text>            an item shows OSTREVANE_DRIVER_EXPECT
//   error:<text>             the import screen's error line (each text once)
// OSTREVANE_DRIVER_STEPS holds steps separated by ";", each run once the frame is shown and its
// item is shown and enabled, at least 400 ms after the previous one (page transitions end):
//   click:<name>             clicks the item's centre; logs "clicked:<name>"
//   type:<name>:<text>       clicks the item, types the text; logs "typed:<name>"
//   prop:<name>:<property>   logs "prop:<name>:<property>=<value>"; with "<property>=<value>" it
//                            waits until the property has that value
// Nothing of this is part of the program; it only reads the window's public item tree.
#include <QClipboard>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QTimer>

#include <cstdlib>

namespace {

class Driver : public QObject {
 public:
  Driver() {
    log_.setFileName(QString::fromLocal8Bit(std::getenv("OSTREVANE_DRIVER_LOG")));
    log_.open(QIODevice::Append | QIODevice::Text);
    if (const char* paste = std::getenv("OSTREVANE_DRIVER_PASTE")) {
      QFile file(QString::fromLocal8Bit(paste));
      if (file.open(QIODevice::ReadOnly)) paste_ = QString::fromUtf8(file.readAll());
    }
    expect_ = QString::fromUtf8(std::getenv("OSTREVANE_DRIVER_EXPECT") ? std::getenv("OSTREVANE_DRIVER_EXPECT") : "");
    if (const char* steps = std::getenv("OSTREVANE_DRIVER_STEPS")) {
      steps_ = QString::fromUtf8(steps).split(QLatin1Char(';'), Qt::SkipEmptyParts);
    }
    connect(&timer_, &QTimer::timeout, this, &Driver::Look);
    timer_.start(100);
  }

 private:
  static void Collect(QQuickItem* item, std::vector<QQuickItem*>& out) {
    out.push_back(item);
    for (QQuickItem* child : item->childItems()) Collect(child, out);
  }

  static bool Shown(const QQuickItem* item) {
    for (const QQuickItem* at = item; at != nullptr; at = at->parentItem()) {
      if (!at->isVisible() || at->opacity() <= 0) return false;
    }
    return true;
  }

  void Look() {
    QQuickWindow* window = nullptr;
    for (QWindow* w : QGuiApplication::topLevelWindows()) {
      if (auto* quick = qobject_cast<QQuickWindow*>(w); quick && quick->isExposed()) window = quick;
    }
    if (window == nullptr) return;
    std::vector<QQuickItem*> items;
    Collect(window->contentItem(), items);
    for (QQuickItem* item : items) {
      if (!Shown(item)) continue;
      const QString name = item->objectName();
      if (name == "import-screen") Screen("import");
      if (name == "ostrevane-shell") Screen("client");
      if (name == "import-paste-button" && !paste_.isEmpty() && !pasted_) {
        // The click may change the screen: the items seen so far can be gone.
        return Paste(window, item);
      }
      if (name == "import-error-line" && item->property("text").toString() != error_) {
        error_ = item->property("text").toString();
        Log("error:" + error_);
      }
      if (!expect_.isEmpty() && !listed_ && item->property("text").toString() == expect_) {
        listed_ = true;
        Log("listed:" + expect_);
      }
    }
    if (screen_ == "client" && !steps_.isEmpty()) Step(window, items);
  }

  void Step(QQuickWindow* window, const std::vector<QQuickItem*>& items) {
    if (sinceStep_.isValid() && sinceStep_.elapsed() < 400) return;
    const QStringList parts = steps_.front().split(QLatin1Char(':'));
    if (parts.size() < 2) return steps_.removeFirst();
    QQuickItem* target = nullptr;
    for (QQuickItem* item : items) {
      if (item->objectName() == parts[1] && Shown(item) && item->isEnabled()) target = item;
    }
    if (target == nullptr) return;
    const QString action = parts[0];
    if (action == "click" || action == "type") Click(window, target);
    if (action == "click") Log("clicked:" + parts[1]);
    if (action == "type") {
      // ASCII text: one key press per character.
      for (const char c : parts.mid(2).join(QLatin1Char(':')).toLatin1()) QTest::keyClick(window, c);
      Log("typed:" + parts[1]);
    }
    if (action == "prop" && parts.size() >= 3) {
      const QString wanted = parts.mid(2).join(QLatin1Char(':'));
      const QString property = wanted.section(QLatin1Char('='), 0, 0);
      const QString value = target->property(property.toUtf8().constData()).toString();
      if (wanted.contains(QLatin1Char('=')) && value != wanted.section(QLatin1Char('='), 1)) return;
      Log("prop:" + parts[1] + ":" + property + "=" + value);
    }
    steps_.removeFirst();
    sinceStep_.start();
  }

  static void Click(QQuickWindow* window, QQuickItem* item) {
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(window, Qt::LeftButton, {}, centre.toPoint());
  }

  void Screen(const QString& name) {
    if (screen_ == name) return;
    screen_ = name;
    Log("screen:" + name);
  }

  void Paste(QQuickWindow* window, QQuickItem* button) {
    pasted_ = true;
    QGuiApplication::clipboard()->setText(paste_);
    Click(window, button);
    Log("pasted");
  }

  void Log(const QString& line) {
    log_.write((line + "\n").toUtf8());
    log_.flush();
  }

  QTimer timer_;
  QFile log_;
  QString paste_;
  QString expect_;
  QString screen_;
  QString error_;
  QStringList steps_;
  QElapsedTimer sinceStep_;
  bool pasted_ = false;
  bool listed_ = false;
};

void StartDriver() {
  if (std::getenv("OSTREVANE_DRIVER_LOG") == nullptr) return;
  // After the program has set up its window: the first turn of the event loop.
  QTimer::singleShot(0, QCoreApplication::instance(), [] { new Driver(); });
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(StartDriver)
