/*
 * Keeps the embedded control's enabled state in step with the Qt widget's, then lets QWidget
 * handle the event as usual.
 */
#include "demo/qt/VistafoldWidget.h"

#include <QEvent>

namespace vistafold::demo {

VistafoldWidget::VistafoldWidget(QWidget* parent) : QWidget(parent) {}

void VistafoldWidget::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::EnabledChange)
        control_.SetEnabled(isEnabled());
    QWidget::changeEvent(event);
}

} // namespace vistafold::demo
