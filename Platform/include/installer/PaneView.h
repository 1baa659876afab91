#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace installer {

// The controls a pane shows, in the order it added them. A pane makes its
// controls once (in its constructor, like loading its interface file) and
// then only changes their contents; the host draws them.
class TextField {
 public:
  explicit TextField(std::string name) : name_(std::move(name)) {}
  const std::string& name() const { return name_; }
  const std::string& stringValue() const { return value_; }
  void setStringValue(std::string value) { value_ = std::move(value); }

 private:
  std::string name_;
  std::string value_;
};

class Button {
 public:
  explicit Button(std::string name) : name_(std::move(name)) {}
  const std::string& name() const { return name_; }
  const std::string& title() const { return title_; }
  void setTitle(std::string title) { title_ = std::move(title); }
  void setAction(std::function<void()> action) { action_ = std::move(action); }
  // What the host does when the user presses the button.
  void performClick() const {
    if (action_) action_();
  }

 private:
  std::string name_;
  std::string title_;
  std::function<void()> action_;
};

class PaneView {
 public:
  TextField& addTextField(std::string name) {
    fields_.push_back(std::make_unique<TextField>(std::move(name)));
    return *fields_.back();
  }
  Button& addButton(std::string name) {
    buttons_.push_back(std::make_unique<Button>(std::move(name)));
    return *buttons_.back();
  }
  const std::vector<std::unique_ptr<TextField>>& textFields() const { return fields_; }
  const std::vector<std::unique_ptr<Button>>& buttons() const { return buttons_; }
  Button* button(const std::string& name) const {
    for (const auto& b : buttons_) {
      if (b->name() == name) return b.get();
    }
    return nullptr;
  }

 private:
  std::vector<std::unique_ptr<TextField>> fields_;
  std::vector<std::unique_ptr<Button>> buttons_;
};

}  // namespace installer
