#pragma once
#include "demo/Tessel_TLB.h"

#include <QWidget>

namespace vistafold::demo {

// The control's place on a Qt form: owns the wrapper, and hands the widget's enabled
// state on to the control whenever it changes.
class VistafoldWidget : public QWidget {
public:
    explicit VistafoldWidget(QWidget* parent);  // creates the control; may throw EOleException
    TVistafold& Control() { return control_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    TVistafold control_;
};

} // namespace vistafold::demo
