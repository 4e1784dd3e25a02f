#pragma once

// What the floating update card shows and where: the update controller's offer as texts, the
// height the card covers at the bottom of every screen, and the card's two actions. The
// controller pushes its state with `setState` and hears the actions through the signals. GUI
// thread only.

#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <string>

namespace ostrevane::app {

enum class UpdateStage { idle, checking, available, downloading, downloaded, installing, error };

struct UpdateOfferInfo {
  std::string versionName;
  bool mandatory = false;
  std::optional<std::string> sizeLabel;
  bool operator==(const UpdateOfferInfo&) const = default;
};

struct UpdateBannerState {
  UpdateStage stage = UpdateStage::idle;
  std::optional<UpdateOfferInfo> info;
  double downloadProgress = 0;
  std::optional<std::string> message;
  bool dismissed = false;
  bool operator==(const UpdateBannerState&) const = default;
};

// The banner's texts for one state, by stage.
struct UpdateCardTexts {
  QString title;
  QString subtitle;
  QString buttonLabel;  // empty when the card has no button
  QString buttonIcon;   // "download" or "systemUpdate"
  QString trailingText; // the percentage or "Ожидаем" when the card has no button
};
UpdateCardTexts updateCardTexts(const UpdateBannerState& state);

// The controller's progress as a whole percentage, clamped to 0..100, followed by "%".
QString updatePercentText(double progress);

class UpdateOverlayModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool offered READ offered NOTIFY changed)
  Q_PROPERTY(bool shown READ shown NOTIFY changed)
  Q_PROPERTY(int stage READ stage NOTIFY changed)
  Q_PROPERTY(QString title READ title NOTIFY changed)
  Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed)
  Q_PROPERTY(QString buttonLabel READ buttonLabel NOTIFY changed)
  Q_PROPERTY(QString buttonIcon READ buttonIcon NOTIFY changed)
  Q_PROPERTY(QString trailingText READ trailingText NOTIFY changed)
  Q_PROPERTY(bool hasButton READ hasButton NOTIFY changed)
  Q_PROPERTY(bool downloading READ downloading NOTIFY changed)
  Q_PROPERTY(double progress READ progress NOTIFY changed)
  Q_PROPERTY(bool dismissible READ dismissible NOTIFY changed)
  // The height the card covers at the bottom: 120 while it is shown, else 0. Notified only when
  // it changes, so screens that keep clear of it rebuild only then.
  Q_PROPERTY(double reservedHeight READ reservedHeight NOTIFY reservedHeightChanged)
  Q_PROPERTY(bool keyboardOpen READ keyboardOpen WRITE setKeyboardOpen NOTIFY changed)

 public:
  static constexpr double kTextScale = 1.0;
  static constexpr double kReservedHeight = 120;

  explicit UpdateOverlayModel(QObject* parent = nullptr);

  void setState(const UpdateBannerState& state);
  const UpdateBannerState& state() const { return state_; }

  bool offered() const;
  bool shown() const { return offered() && !keyboardOpen_; }
  int stage() const { return static_cast<int>(state_.stage); }
  QString title() const { return texts_.title; }
  QString subtitle() const { return texts_.subtitle; }
  QString buttonLabel() const { return texts_.buttonLabel; }
  QString buttonIcon() const { return texts_.buttonIcon; }
  QString trailingText() const { return texts_.trailingText; }
  bool hasButton() const { return !texts_.buttonLabel.isEmpty(); }
  bool downloading() const { return state_.stage == UpdateStage::downloading; }
  double progress() const { return state_.downloadProgress; }
  bool dismissible() const;
  double reservedHeight() const { return shown() ? kReservedHeight * kTextScale : 0; }
  bool keyboardOpen() const { return keyboardOpen_; }
  void setKeyboardOpen(bool open);

  // Two rows when the card has a button and is narrower than 310 (or the text is scaled up).
  Q_INVOKABLE bool twoRows(double cardWidth) const;
  // The card's bottom edge above the frame's bottom: above the client frame's navigation when
  // `bottomInset` is not 0, else 12 above the bottom (or the bottom padding when larger).
  Q_INVOKABLE static double bottomOffset(double bottomInset, double bottomPadding);

  Q_INVOKABLE void primary() { emit primaryActionRequested(); }
  Q_INVOKABLE void dismiss() { emit dismissRequested(); }

 signals:
  void changed();
  void reservedHeightChanged();
  void primaryActionRequested();
  void dismissRequested();

 private:
  void update(const std::function<void()>& change);

  UpdateBannerState state_;
  UpdateCardTexts texts_;
  bool keyboardOpen_ = false;
};

}  // namespace ostrevane::app
