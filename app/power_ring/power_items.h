#pragma once

#include <QColor>
#include <QQuickPaintedItem>
#include <QVariantAnimation>

#include <optional>

#include "app/power_ring/power_disc_painter.h"
#include "app/power_ring/power_ring_painter.h"

namespace ostrevane::app {

// The instrument ring, repainted whenever one of its inputs changes (the pulse on every tick).
class PowerRingPainterItem : public QQuickPaintedItem {
  Q_OBJECT
  Q_PROPERTY(QColor accent MEMBER accent_ NOTIFY lookChanged)
  Q_PROPERTY(QColor secondary MEMBER secondary_ NOTIFY lookChanged)
  Q_PROPERTY(QColor tertiary MEMBER tertiary_ NOTIFY lookChanged)
  Q_PROPERTY(QColor borderColor MEMBER border_ NOTIFY lookChanged)
  Q_PROPERTY(QColor mutedText MEMBER mutedText_ NOTIFY lookChanged)
  Q_PROPERTY(bool active MEMBER active_ NOTIFY lookChanged)
  Q_PROPERTY(qreal pulse MEMBER pulse_ NOTIFY lookChanged)
  Q_PROPERTY(bool pressed MEMBER pressed_ NOTIFY lookChanged)
  Q_PROPERTY(bool mesh MEMBER mesh_ NOTIFY lookChanged)

 public:
  explicit PowerRingPainterItem(QQuickItem* parent = nullptr);
  void paint(QPainter* painter) override;

 signals:
  void lookChanged();

 private:
  QColor accent_, secondary_, tertiary_, border_, mutedText_;
  bool active_ = false;
  qreal pulse_ = 0;
  bool pressed_ = false;
  bool mesh_ = false;
};

// The classic disc's decoration and inner glow; the item is the disc grown by `shadowMargin`. A
// change of the disc's look (colours, active, pressed, mesh) moves the decoration to the new one
// over 135 ms from wherever it is.
class PowerDiscItem : public QQuickPaintedItem {
  Q_OBJECT
  Q_PROPERTY(QColor accent MEMBER accent_ NOTIFY lookChanged)
  Q_PROPERTY(QColor secondary MEMBER secondary_ NOTIFY lookChanged)
  Q_PROPERTY(bool active MEMBER active_ NOTIFY lookChanged)
  Q_PROPERTY(bool pressed MEMBER pressed_ NOTIFY lookChanged)
  Q_PROPERTY(bool mesh MEMBER mesh_ NOTIFY lookChanged)
  Q_PROPERTY(qreal glow MEMBER glow_ NOTIFY lookChanged)
  Q_PROPERTY(qreal shadowMargin MEMBER shadowMargin_ NOTIFY lookChanged)

 public:
  explicit PowerDiscItem(QQuickItem* parent = nullptr);
  void paint(QPainter* painter) override;

 signals:
  void lookChanged();

 private:
  void followLook();

  QColor accent_, secondary_;
  bool active_ = false;
  bool pressed_ = false;
  bool mesh_ = false;
  qreal glow_ = 0;
  qreal shadowMargin_ = 0;
  // The look the decoration moves to, the decoration it moves from and the one painted last.
  std::optional<PowerDiscLook> look_;
  platform::paint::BoxDecoration from_;
  std::optional<platform::paint::BoxDecoration> painted_;
  QVariantAnimation* transition_ = nullptr;
};

// The tactile power button's face for `material` (a TactileMaterial index), filling the item.
class TactilePowerFaceItem : public QQuickPaintedItem {
  Q_OBJECT
  Q_PROPERTY(int material MEMBER material_ NOTIFY lookChanged)

 public:
  explicit TactilePowerFaceItem(QQuickItem* parent = nullptr);
  void paint(QPainter* painter) override;

 signals:
  void lookChanged();

 private:
  int material_ = 0;
};

// A circular progress ring with a stroke width and track; `value` below 0 draws a quarter arc
// for QML to spin (the indeterminate ring).
class CircularProgressItem : public QQuickPaintedItem {
  Q_OBJECT
  Q_PROPERTY(qreal value MEMBER value_ NOTIFY lookChanged)
  Q_PROPERTY(qreal strokeWidth MEMBER strokeWidth_ NOTIFY lookChanged)
  Q_PROPERTY(QColor color MEMBER color_ NOTIFY lookChanged)
  Q_PROPERTY(QColor trackColor MEMBER track_ NOTIFY lookChanged)
  Q_PROPERTY(bool roundCap MEMBER roundCap_ NOTIFY lookChanged)

 public:
  explicit CircularProgressItem(QQuickItem* parent = nullptr);
  void paint(QPainter* painter) override;

 signals:
  void lookChanged();

 private:
  qreal value_ = -1;
  qreal strokeWidth_ = 4;
  QColor color_ = Qt::white;
  QColor track_ = Qt::transparent;
  bool roundCap_ = false;
};

// Registers PowerRingController, PowerRingPainter, PowerDisc, TactilePowerFace and
// CircularProgress as "Ostrevane.Ui" 1.0; the composed control is qrc:/ostrevane/power_ring/PowerRing.qml.
void RegisterPowerRingTypes();

}  // namespace ostrevane::app
