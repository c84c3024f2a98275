#pragma once
// The group box "使用说明" beside the tabs, holding the usage guide (help_guide.h) in a
// read-only, selectable text view. The view receives the guide right after it is first
// painted (not while the window is being built), so that the window's first frame does
// not wait for it.

#include <QGroupBox>

namespace korvane {

class HelpPanel : public QGroupBox {
    Q_OBJECT
public:
    explicit HelpPanel(QWidget *parent = nullptr);
};

}  // namespace korvane
