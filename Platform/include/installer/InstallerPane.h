#pragma once

#include <string>

#include "installer/InstallerSection.h"
#include "installer/InstallerTypes.h"
#include "installer/PaneView.h"

// One page of a section. The host calls, in order: willEnterPane,
// didEnterPane; on Continue or Back shouldExitPane, and when that answers
// true willExitPane, then the next pane's entry, then didExitPane.
class InstallerPane {
 public:
  explicit InstallerPane(InstallerSection& section) : section_(section) {}
  virtual ~InstallerPane() = default;
  InstallerPane(const InstallerPane&) = delete;
  InstallerPane& operator=(const InstallerPane&) = delete;

  InstallerSection& section() const { return section_; }
  virtual std::string title() { return section_.title(); }
  virtual void willEnterPane(InstallerSectionDirection) {}
  virtual void didEnterPane(InstallerSectionDirection) {}
  virtual bool shouldExitPane(InstallerSectionDirection) { return true; }
  virtual void willExitPane(InstallerSectionDirection) {}
  virtual void didExitPane(InstallerSectionDirection) {}
  // The pane after this one in the section; null: the next section.
  virtual InstallerPane* nextPane() { return nullptr; }

  void gotoNextPane() { section_.host().gotoNextPane(*this); }
  void gotoPreviousPane() { section_.host().gotoPreviousPane(*this); }
  void setPreviousEnabled(bool enabled) { section_.host().setPreviousEnabled(*this, enabled); }
  void setNextEnabled(bool enabled) { section_.host().setNextEnabled(*this, enabled); }

  installer::PaneView& view() { return view_; }
  const installer::PaneView& view() const { return view_; }

 private:
  InstallerSection& section_;
  installer::PaneView view_;
};
