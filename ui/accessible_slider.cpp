/*
 * Turns accessibility actions and pointer positions into requested() signals that carry a fraction
 * clamped to 0..1, while current and step only hold what the markup sets. No action here changes
 * current_; each one only emits.
 */
#include "accessible_slider.h"

#include <algorithm>
#include <cmath>

namespace vesnel::ui {

AccessibleSlider::AccessibleSlider(QQuickItem* parent) : QQuickItem(parent) {}

void AccessibleSlider::setCurrent(double value) {
    if (value == current_) return;
    current_ = value;
    emit currentChanged();
}

void AccessibleSlider::setStep(double step) {
    if (step == step_) return;
    step_ = step;
    emit stepChanged();
}

void AccessibleSlider::increment() {
    // At current 0.995 with step 0.01 this asks for 1.0, not 1.005.
    if (isVisible()) emit requested(std::min(current_ + step_, 1.0));
}

void AccessibleSlider::decrement() {
    if (isVisible()) emit requested(std::max(current_ - step_, 0.0));
}

void AccessibleSlider::requestAt(double x) {
    // The negated test also rejects a NaN width, and a zero width would divide by zero.
    if (!(width() > 0.0)) return;
    emit requested(std::clamp(x / width(), 0.0, 1.0));
}

void AccessibleSlider::requestValue(const QVariant& value) {
    if (!isVisible()) return;
    bool ok = false;
    const double number = value.toString().trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(number)) return;  // "nan" and "inf" read as numbers
    emit requested(std::clamp(number, 0.0, 1.0));
}

}  // namespace vesnel::ui
