// A test driver preloaded into the Ostrevane program (LD_PRELOAD): once the application object
// exists it watches the window's items by objectName and acts as a user would. Nothing of this
// is part of the program; it only reads the window's public item tree and sends it input events.
//
// What it sees goes, one line each, to the file named by OSTREVANE_DRIVER_LOG (texts with their
// line breaks written as "\n"):
//   screen:<import|client>   the home screen shown (each change once)
//   shown:<name>             an item of that objectName became visible (once per appearance)
//   hidden:<name>            no item of that objectName is visible any more
//   text:<path>=<text>       a shown named item's `text` changed (not of text fields); <path>
//                            is the objectName, put after its nearest named ancestor's
//                            ("card/latency-value") when the item is inside one
//   stage:<name>=<n>         a shown named item's `stage` changed (the connect control)
//   pasted                   OSTREVANE_DRIVER_PASTE's file went to the clipboard and the import
//                            screen's paste button was pressed
//   listed:<text>            an item shows OSTREVANE_DRIVER_EXPECT
//   error:<text>             the import screen's error line (each text once)
//   done:<command>           a command below was carried out
//
// Commands come as lines appended to the file named by OSTREVANE_DRIVER_COMMANDS, carried out in
// order, at least 400 ms apart (page transitions end); one whose item is not shown and enabled
// yet waits for it:
//   click <name>             a left click in the middle of the shown item (`name*` matches by prefix)
//   type <name> <text>       clicks the item, then types the (Latin-1) text into it as keystrokes
//   key <name> <Return|Escape|Tab>
//   prop <name> <property>   logs "prop:<name>:<property>=<value>"
//   shot <path>              saves the window as an image
// The same file also takes "click:<name>" (the first shown item of that name, enabled or not;
// logs "clicked:<name>") and "grab:<path>" (logs "grabbed:<path>" once saved). For each objectName
// in the comma-separated OSTREVANE_DRIVER_WATCH, "<name>:<text>" is logged whenever the `text` of
// the first shown item of that name changes (line breaks written as spaces).
// OSTREVANE_DRIVER_STEPS gives commands up front, separated by ";", as "click:<name>",
// "type:<name>:<text>" and "prop:<name>:<property>"; they start once the client frame is shown
// and log "clicked:<name>", "typed:<name>" and the prop line instead of done:. The commands file
// takes "type:" and "prop:" lines too, as such steps.
#include <QClipboard>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <map>
#include <optional>

namespace {

QString Env(const char* name) { return QString::fromUtf8(std::getenv(name) ? std::getenv(name) : ""); }

QString Escaped(QString text) { return text.replace("\\", "\\\\").replace("\n", "\\n"); }

class Driver : public QObject {
 public:
  Driver() {
    log_.setFileName(Env("OSTREVANE_DRIVER_LOG"));
    log_.open(QIODevice::Append | QIODevice::Text);
    commands_.setFileName(Env("OSTREVANE_DRIVER_COMMANDS"));
    if (!Env("OSTREVANE_DRIVER_PASTE").isEmpty()) {
      QFile file(Env("OSTREVANE_DRIVER_PASTE"));
      if (file.open(QIODevice::ReadOnly)) paste_ = QString::fromUtf8(file.readAll());
    }
    expect_ = Env("OSTREVANE_DRIVER_EXPECT");
    for (const QString& name : Env("OSTREVANE_DRIVER_WATCH").split(',', Qt::SkipEmptyParts)) watched_[name] = std::nullopt;
    for (const QString& step : Env("OSTREVANE_DRIVER_STEPS").split(';', Qt::SkipEmptyParts)) {
      if (auto command = Step(step)) pending_.push_back(*command);
    }
    connect(&timer_, &QTimer::timeout, this, &Driver::Look);
    timer_.start(100);
  }

 private:
  struct Seen {
    QQuickItem* item;
    QString path;
  };
  struct Command {
    QString line;
    bool step = false;  // from OSTREVANE_DRIVER_STEPS: waits for the client frame
  };

  // "verb:<name>[:<rest>]" as the command "verb <name> <rest>" of a step.
  static std::optional<Command> Step(const QString& step) {
    const QStringList parts = step.split(':');
    if (parts.size() < 2) return std::nullopt;
    return Command{parts[0] + " " + parts[1] + (parts.size() > 2 ? " " + parts.mid(2).join(':') : ""), true};
  }

  static bool Shown(const QQuickItem* item) {
    for (const QQuickItem* at = item; at != nullptr; at = at->parentItem()) {
      if (!at->isVisible() || at->opacity() <= 0) return false;
    }
    return true;
  }

  // The shown items in tree order, each with its path of the nearest named ancestor.
  static void Collect(QQuickItem* item, const QString& ancestor, std::vector<Seen>& out) {
    if (!item->isVisible() || item->opacity() <= 0) return;
    const QString name = item->objectName();
    out.push_back({item, ancestor.isEmpty() || name.isEmpty() ? name : ancestor + "/" + name});
    for (QQuickItem* child : item->childItems()) Collect(child, name.isEmpty() ? ancestor : name, out);
  }

  static QQuickWindow* ExposedWindow() {
    QQuickWindow* window = nullptr;
    for (QWindow* w : QGuiApplication::topLevelWindows()) {
      if (auto* quick = qobject_cast<QQuickWindow*>(w); quick && quick->isExposed()) window = quick;
    }
    return window;
  }

  void Look() {
    QQuickWindow* window = ExposedWindow();
    if (window == nullptr) return;
    std::vector<Seen> items;
    Collect(window->contentItem(), {}, items);
    Report(items);
    Watch(items);
    if (Paste(window, items)) return;
    ReadCommands();
    if (pending_.isEmpty() || (pending_.front().step && screen_ != "client")) return;
    if (sinceCommand_.isValid() && sinceCommand_.elapsed() < 400) return;
    // A command may change the screen: the items seen so far can be gone after it.
    if (Carry(window, items, pending_.front())) {
      pending_.pop_front();
      sinceCommand_.start();
    }
  }

  void Report(const std::vector<Seen>& items) {
    QSet<QString> shown;
    for (const Seen& seen : items) {
      const QString name = seen.item->objectName();
      if (name.isEmpty()) continue;
      shown.insert(name);
      if (!shown_.contains(name)) Log("shown:" + name);
      // What the user types (an activation code) is not written down.
      if (!seen.item->inherits("QQuickTextInput")) Property(seen, "text");
      Property(seen, "stage");
      const QString text = seen.item->property("text").toString();
      if (name == "import-error-line" && text != error_) {
        error_ = text;
        Log("error:" + error_);
      }
    }
    for (const QString& name : shown_) {
      if (!shown.contains(name)) Log("hidden:" + name);
    }
    // An import page opened over the client frame is the screen shown.
    if (shown.contains("import-screen")) {
      Screen("import");
    } else if (shown.contains("ostrevane-shell")) {
      Screen("client");
    }
    shown_ = shown;
    if (expect_.isEmpty() || listed_) return;
    for (const Seen& seen : items) {
      if (seen.item->property("text").toString() != expect_) continue;
      listed_ = true;
      Log("listed:" + expect_);
      return;
    }
  }

  void Watch(const std::vector<Seen>& items) {
    std::map<QString, bool> seen;
    for (const Seen& item : items) {
      auto watched = watched_.find(item.item->objectName());
      if (watched == watched_.end() || seen[watched->first]) continue;
      seen[watched->first] = true;
      QString text = item.item->property("text").toString();
      text.replace('\n', ' ');
      if (watched->second == text) continue;
      watched->second = text;
      Log(watched->first + ":" + text);
    }
  }

  void Property(const Seen& seen, const char* property) {
    const QVariant value = seen.item->property(property);
    if (!value.isValid()) return;
    const QString key = QString::fromLatin1(property) + ":" + seen.path;
    const QString text = value.toString();
    auto known = values_.find(key);
    if (known != values_.end() && *known == text) return;
    values_.insert(key, text);
    Log(key + "=" + text);
  }

  void Screen(const QString& name) {
    if (screen_ == name) return;
    screen_ = name;
    Log("screen:" + name);
  }

  bool Paste(QQuickWindow* window, const std::vector<Seen>& items) {
    if (paste_.isEmpty() || pasted_) return false;
    QQuickItem* button = Find(items, "import-paste-button");
    if (button == nullptr) return false;
    pasted_ = true;
    QGuiApplication::clipboard()->setText(paste_);
    Click(window, button);
    Log("pasted");
    return true;
  }

  void ReadCommands() {
    if (commands_.fileName().isEmpty()) return;
    if (!commands_.isOpen() && !commands_.open(QIODevice::ReadOnly)) return;
    partial_ += commands_.readAll();
    qsizetype end;
    while ((end = partial_.indexOf('\n')) >= 0) {
      const QString line = QString::fromUtf8(partial_.left(end));
      // The file also takes steps in their "type:" and "prop:" form.
      if (line.startsWith("type:") || line.startsWith("prop:")) {
        if (auto command = Step(line)) pending_.push_back(*command);
      } else {
        pending_.push_back({line});
      }
      partial_.remove(0, end + 1);
    }
  }

  // The last shown and enabled item of that name (the topmost page's).
  static QQuickItem* Find(const std::vector<Seen>& items, const QString& name) {
    const bool prefix = name.endsWith('*');
    const QString stem = prefix ? name.chopped(1) : name;
    QQuickItem* found = nullptr;
    for (const Seen& seen : items) {
      const QString own = seen.item->objectName();
      if ((own == stem || (prefix && own.startsWith(stem))) && seen.item->isEnabled()) found = seen.item;
    }
    return found;
  }

  static void Click(QQuickWindow* window, QQuickItem* item) {
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(window, Qt::LeftButton, {}, centre.toPoint());
  }

  // True once the command is carried out (or cannot ever be).
  bool Carry(QQuickWindow* window, const std::vector<Seen>& items, const Command& command) {
    if (command.line.startsWith("grab:")) {
      if (window->grabWindow().save(command.line.mid(5), "PNG")) Log("grabbed:" + command.line.mid(5));
      return true;
    }
    if (command.line.startsWith("click:")) {
      const QString name = command.line.mid(6);
      for (const Seen& seen : items) {
        if (seen.item->objectName() != name) continue;
        Click(window, seen.item);
        Log("clicked:" + name);
        return true;
      }
      return false;
    }
    const QString verb = command.line.section(' ', 0, 0);
    const QString name = command.line.section(' ', 1, 1);
    const QString rest = command.line.section(' ', 2);
    if (verb == "shot") {
      window->grabWindow().save(command.line.section(' ', 1));
      return Done(command.line);
    }
    QQuickItem* item = Find(items, name);
    if (item == nullptr) return false;
    if (verb == "click") {
      Click(window, item);
    } else if (verb == "type") {
      Click(window, item);
      item->forceActiveFocus();
      for (QChar c : rest) QTest::keyClick(window, c.toLatin1());
    } else if (verb == "key") {
      static const QHash<QString, Qt::Key> keys = {{"Return", Qt::Key_Return}, {"Escape", Qt::Key_Escape}, {"Tab", Qt::Key_Tab}};
      item->forceActiveFocus();
      QTest::keyClick(window, keys.value(rest, Qt::Key_unknown));
    } else if (verb == "prop") {
      Log("prop:" + name + ":" + rest + "=" + item->property(rest.toUtf8().constData()).toString());
      return command.step || Done(verb + " " + name);
    } else {
      Log("error:unknown command " + verb);
      return true;
    }
    if (command.step) {
      Log((verb == "click" ? "clicked:" : verb == "type" ? "typed:" : "done:") + name);
      return true;
    }
    // Type commands carry secrets (activation codes): only the verb and the item are written.
    return Done(verb + " " + name);
  }

  bool Done(const QString& what) {
    Log("done:" + what);
    return true;
  }

  void Log(const QString& line) {
    log_.write((Escaped(line) + "\n").toUtf8());
    log_.flush();
  }

  QTimer timer_;
  QFile log_;
  QFile commands_;
  QByteArray partial_;
  QList<Command> pending_;
  QElapsedTimer sinceCommand_;
  QSet<QString> shown_;
  std::map<QString, std::optional<QString>> watched_;
  QHash<QString, QString> values_;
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
