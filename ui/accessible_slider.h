#pragma once
// The accessible face of a slider: what assistive technology reads (role slider, value, 0..1)
// and the three actions it may take (increment, decrement, set a value). The actions never
// move anything themselves: they ask for a new value through requested(), and the slider's user
// decides (the players send it to the engine, whose next snapshot moves the slider).

#include <QQuickItem>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

namespace vesnel::ui {

class AccessibleSlider : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    // The value shown, set by the markup.
    Q_PROPERTY(double current READ current WRITE setCurrent NOTIFY currentChanged)
    // Step of increment and decrement; not reported to assistive technology.
    Q_PROPERTY(double step READ step WRITE setStep NOTIFY stepChanged)
    // Read by Qt's accessibility bridge as the slider's value; a write is the set-value action.
    Q_PROPERTY(QVariant value READ value WRITE requestValue NOTIFY currentChanged)
    Q_PROPERTY(double minimumValue READ minimumValue CONSTANT)
    Q_PROPERTY(double maximumValue READ maximumValue CONSTANT)

public:
    explicit AccessibleSlider(QQuickItem* parent = nullptr);

    double current() const { return current_; }
    void setCurrent(double value);
    double step() const { return step_; }
    void setStep(double step);
    QVariant value() const { return current_; }
    double minimumValue() const { return 0.0; }
    double maximumValue() const { return 1.0; }

    // requested(min(current + step, 1)) and requested(max(current - step, 0)).
    void increment();
    void decrement();
    // The pointer at `x` (item coordinates) along the slider: requested(clamp(x / width, 0, 1)).
    Q_INVOKABLE void requestAt(double x);
    // The set-value action: a value whose text reads as a finite number v asks for
    // clamp(v, 0, 1); anything else (also "nan" or "inf") does nothing.
    void requestValue(const QVariant& value);
    // The increment and decrement actions as Qt's accessibility bridge finds them, by name.
    // Every action does nothing while the slider is hidden (under the settings page).
    Q_INVOKABLE void accessibleIncreaseAction() { increment(); }
    Q_INVOKABLE void accessibleDecreaseAction() { decrement(); }

signals:
    void currentChanged();
    void stepChanged();
    void requested(double value);

private:
    double current_ = 0.0;
    double step_ = 0.01;
};

}  // namespace vesnel::ui
