/*
 * Wraps the painters in QML painted items that expose their inputs as properties and repaint on
 * each lookChanged. PowerDiscItem also blends the disc decoration from the last painted frame to
 * the new look with a 135 ms animation. RegisterPowerRingTypes publishes the controller and the
 * four items under one QML module.
 */
#include "app/power_ring/power_items.h"

#include <QPainter>
#include <QtQml/qqml.h>

#include "app/power_ring/power_control_painter.h"
#include "app/power_ring/power_disc_painter.h"
#include "app/power_ring/power_ring_controller.h"
#include "platform/paint/asset_images.h"

namespace ostrevane::app {

namespace {

// Every property of these items notifies lookChanged, so a single connection covers all repaints.
template <typename Item>
void repaintOnChange(Item* item) {
  QObject::connect(item, &Item::lookChanged, item, [item] { item->update(); });
  item->setAntialiasing(true);
}

}  // namespace

PowerRingPainterItem::PowerRingPainterItem(QQuickItem* parent) : QQuickPaintedItem(parent) { repaintOnChange(this); }

void PowerRingPainterItem::paint(QPainter* painter) {
  PaintPowerRing(*painter, size(),
                 PowerRingLook{accent_, secondary_, tertiary_, border_, mutedText_, active_, pulse_, pressed_, mesh_});
}

PowerDiscItem::PowerDiscItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
  repaintOnChange(this);
  // The animation runs 0 to 1, and each step only schedules a paint; paint reads the current value
  // to blend.
  transition_ = new QVariantAnimation(this);
  transition_->setStartValue(0.0);
  transition_->setEndValue(1.0);
  transition_->setDuration(135);
  connect(transition_, &QVariantAnimation::valueChanged, this, [this] { update(); });
  // update() only schedules the paint, so followLook has recorded the start frame before the next
  // paint runs.
  connect(this, &PowerDiscItem::lookChanged, this, &PowerDiscItem::followLook);
}

// The glow and the margin change the item too, but not the decoration: only a new look moves it.
void PowerDiscItem::followLook() {
  // mutedText is left empty and kept out of the comparison, since the disc decoration and glow do
  // not read it.
  const PowerDiscLook look{accent_, secondary_, QColor(), active_, pressed_, mesh_};
  // Changes to glow and the shadow margin also fire lookChanged and reach this point, but they
  // compare equal and return.
  const bool same = look_ && look_->accent == look.accent && look_->secondary == look.secondary &&
                    look_->active == look.active && look_->pressed == look.pressed && look_->mesh == look.mesh;
  if (same) return;
  look_ = look;
  // Before the first paint there is nothing on screen to move from.
  if (!painted_) return;
  // Starting from the frame painted last means an interrupted transition continues from where it
  // is instead of jumping.
  from_ = *painted_;
  // Stopping first makes start() begin again from 0.
  transition_->stop();
  transition_->start();
}

void PowerDiscItem::paint(QPainter* painter) {
  const PowerDiscLook look{accent_, secondary_, QColor(), active_, pressed_, mesh_};
  // Insetting by the margin on each side keeps the shadows inside the item.
  const QRectF disc = QRectF(0, 0, width(), height()).adjusted(shadowMargin_, shadowMargin_, -shadowMargin_, -shadowMargin_);
  const platform::paint::BoxDecoration target = PowerDiscDecoration(look);
  const bool moving = transition_->state() == QAbstractAnimation::Running;
  // painted_ is refreshed on every paint so that followLook can capture the current frame.
  painted_ = moving ? platform::paint::LerpBoxDecoration(from_, target, transition_->currentValue().toReal()) : target;
  platform::paint::PaintBoxDecoration(*painter, disc, *painted_);
  PaintPowerDiscGlow(*painter, disc, look, glow_);
}

TactilePowerFaceItem::TactilePowerFaceItem(QQuickItem* parent) : QQuickPaintedItem(parent) { repaintOnChange(this); }

void TactilePowerFaceItem::paint(QPainter* painter) {
  // Out-of-range indices are clamped, so −3 paints the first material and 99 the last.
  const int index = std::clamp(material_, 0, static_cast<int>(kAllTactileMaterials.size()) - 1);
  PaintTactilePowerFace(*painter, QRectF(0, 0, width(), height()), TactileTheme(kAllTactileMaterials[index]),
                        platform::paint::AssetImages::shared());
}

CircularProgressItem::CircularProgressItem(QQuickItem* parent) : QQuickPaintedItem(parent) { repaintOnChange(this); }

void CircularProgressItem::paint(QPainter* painter) {
  // A negative value becomes a quarter arc for QML to rotate.
  PaintCircularProgress(*painter, QRectF(0, 0, width(), height()), value_ < 0 ? 0.25 : value_, strokeWidth_, color_,
                        track_, roundCap_);
}

void RegisterPowerRingTypes() {
  qmlRegisterType<PowerRingController>("Ostrevane.Ui", 1, 0, "PowerRingController");
  qmlRegisterType<PowerRingPainterItem>("Ostrevane.Ui", 1, 0, "PowerRingPainter");
  qmlRegisterType<PowerDiscItem>("Ostrevane.Ui", 1, 0, "PowerDisc");
  qmlRegisterType<TactilePowerFaceItem>("Ostrevane.Ui", 1, 0, "TactilePowerFace");
  qmlRegisterType<CircularProgressItem>("Ostrevane.Ui", 1, 0, "CircularProgress");
}

}  // namespace ostrevane::app
