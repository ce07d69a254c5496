// IControlProperties over Qt widgets: a control is the widget below the
// owner whose object name matches (without regard to case); its properties
// map onto the widget's own (line edits' text, combo and list items, plain
// text lines, spin box values, check states, tree items and column widths,
// geometry).
#pragma once

#include <QPointer>
#include <QWidget>

#include "projects/control_settings_file.h"

namespace dorvan::ui {

class TWidgetProperties : public IControlProperties {
 public:
  explicit TWidgetProperties(QWidget* owner) : owner_(owner) {}

  std::optional<TControlKind> FindControl(const std::string& control) override;
  std::string ClassName(const std::string& control) override;
  TPropertyValue Get(const std::string& control, TPropertyKind property) override;
  void Set(const std::string& control, TPropertyKind property, const TPropertyValue& value) override;

  QWidget* Widget(const std::string& control) const;

 private:
  QPointer<QWidget> owner_;
};

}  // namespace dorvan::ui
