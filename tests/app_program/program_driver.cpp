// A test driver preloaded into the Ostrevane program (LD_PRELOAD): once the application object
// exists it watches the window's items by objectName and acts as a user would, writing what it
// sees, one line each, to the file named by OSTREVANE_DRIVER_LOG:
//   screen:<import|client>   the home screen shown (each change once)
//   pasted                   it put OSTREVANE_DRIVER_PASTE's file into the clipboard and pressed
//                            the import screen's paste button
//   listed:<text>            an item shows OSTREVANE_DRIVER_EXPECT
//   error:<text>             the import screen's error line (each text once)
// Nothing of this is part of the program; it only reads the window's public item tree.
#include <QClipboard>
#include <QCoreApplication>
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
  }

  void Screen(const QString& name) {
    if (screen_ == name) return;
    screen_ = name;
    Log("screen:" + name);
  }

  void Paste(QQuickWindow* window, QQuickItem* button) {
    pasted_ = true;
    QGuiApplication::clipboard()->setText(paste_);
    const QPointF centre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2));
    QTest::mouseClick(window, Qt::LeftButton, {}, centre.toPoint());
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
