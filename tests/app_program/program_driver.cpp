// A test driver preloaded into the Ostrevane program (LD_PRELOAD): once the application object
// exists it watches the window's items by objectName and acts as a user would, writing what it
// sees, one line each, to the file named by OSTREVANE_DRIVER_LOG:
//   screen:<import|client>   the home screen shown (each change once)
//   pasted                   it put OSTREVANE_DRIVER_PASTE's file into the clipboard and pressed
//                            the import screen's paste button
//   listed:<text>            an item shows OSTREVANE_DRIVER_EXPECT
//   error:<text>             the import screen's error line (each text once)
//   <name>:<text>            for each objectName in the comma-separated OSTREVANE_DRIVER_WATCH, the
//                            `text` of the first shown item of that name, whenever it changes
//                            (line breaks written as spaces)
//   clicked:<name>           it clicked the first shown item of that name, as the next line
//                            "click:<name>" of the file OSTREVANE_DRIVER_COMMANDS asked (each
//                            command waits until such an item is shown)
//   grabbed:<path>           it saved a picture of the window to <path>, as a line "grab:<path>" asked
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
#include <map>
#include <optional>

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
    if (const char* watch = std::getenv("OSTREVANE_DRIVER_WATCH")) {
      for (const QString& name : QString::fromUtf8(watch).split(',', Qt::SkipEmptyParts)) watched_[name] = std::nullopt;
    }
    commands_.setFileName(QString::fromLocal8Bit(std::getenv("OSTREVANE_DRIVER_COMMANDS") ? std::getenv("OSTREVANE_DRIVER_COMMANDS") : ""));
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
    Watch(items);
    if (Command(window, items)) return;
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

  void Watch(const std::vector<QQuickItem*>& items) {
    std::map<QString, bool> seen;
    for (QQuickItem* item : items) {
      auto watched = watched_.find(item->objectName());
      if (watched == watched_.end() || seen[watched->first] || !Shown(item)) continue;
      seen[watched->first] = true;
      QString text = item->property("text").toString();
      text.replace('\n', ' ');
      if (watched->second == text) continue;
      watched->second = text;
      Log(watched->first + ":" + text);
    }
  }

  // Runs the next command once its item is shown; true when it clicked (the items may be gone).
  bool Command(QQuickWindow* window, const std::vector<QQuickItem*>& items) {
    if (pending_.isEmpty()) {
      if (!commands_.isOpen() && (commands_.fileName().isEmpty() || !commands_.open(QIODevice::ReadOnly | QIODevice::Text))) {
        return false;
      }
      // Only whole lines: the test may be writing the next one.
      const QByteArray line = commands_.readLine();
      if (!line.endsWith('\n')) {
        commands_.seek(commands_.pos() - line.size());
        return false;
      }
      pending_ = QString::fromUtf8(line).trimmed();
    }
    if (pending_.startsWith("grab:")) {
      const QString path = pending_.mid(5);
      pending_.clear();
      if (window->grabWindow().save(path, "PNG")) Log("grabbed:" + path);
      return false;
    }
    if (!pending_.startsWith("click:")) {
      pending_.clear();
      return false;
    }
    const QString name = pending_.mid(6);
    for (QQuickItem* item : items) {
      if (item->objectName() != name || !Shown(item)) continue;
      pending_.clear();
      const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
      QTest::mouseClick(window, Qt::LeftButton, {}, centre.toPoint());
      Log("clicked:" + name);
      return true;
    }
    return false;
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
  std::map<QString, std::optional<QString>> watched_;
  QFile commands_;
  QString pending_;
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
