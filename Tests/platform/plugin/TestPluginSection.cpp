// The installer's test plug-in. Copies of its bundle go into a test
// package under different names ("Pre.bundle", "Post.bundle"); each copy's
// section is named after its bundle and appends one line per call it gets
// to the file TSL_TEST_PLUGIN_LOG:
//   <section> shouldLoad modifiers=0x0000 -> yes|no
//   <section>#<n> willEnterPane forward|backward installed=yes|no
//   <section>#<n> didEnterPane | willExitPane | didExitPane forward|backward
//   <section>#<n> shouldExitPane forward|backward modifiers=0x0000 -> yes|no
//   <section>#<n> click skip            (the pane's button; it goes on)
//   <section>#<n> sheetDidEnd 1000
//   <section> willTerminate | destroyed
// "installed" tells whether TSL_TEST_PLUGIN_WATCH exists. Configuration,
// each a comma-separated list of section names unless said otherwise:
//   TSL_TEST_PLUGIN_PANES         panes per section (a number, default 1)
//   TSL_TEST_PLUGIN_DECLINE       shouldLoad answers false
//   TSL_TEST_PLUGIN_FAIL          the factory answers null
//   TSL_TEST_PLUGIN_REFUSE_ONCE   the first forward shouldExitPane refuses
//                                 with an alert sheet titled "test_refused"
//   TSL_TEST_PLUGIN_NO_PREVIOUS   each pane disables Previous on entry
// Apart from the sections, the shared object appends "loaded" to the file
// TSL_TEST_PLUGIN_LOAD_LOG the moment it is loaded, before any call: proof
// that none of its code ran is that file's absence.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "installer/InstallerPane.h"
#include "installer/InstallerSection.h"
#include "installer/InstallerTypes.h"
#include "platform/Environment.h"

namespace {

const char* directionName(InstallerSectionDirection direction) {
  switch (direction) {
    case InstallerDirectionForward: return "forward";
    case InstallerDirectionBackward: return "backward";
    default: return "undefined";
  }
}

bool listed(const platform::Environment& env, const char* variable, const std::string& name) {
  std::istringstream names(env.getOr(variable, ""));
  for (std::string item; std::getline(names, item, ',');) {
    if (item == name) return true;
  }
  return false;
}

std::string hex(unsigned value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%04x", value);
  return buf;
}

class TestSection;

class TestPane final : public InstallerPane {
 public:
  TestPane(TestSection& section, std::string name);
  std::string title() override { return name_ + " title"; }
  void willEnterPane(InstallerSectionDirection direction) override;
  void didEnterPane(InstallerSectionDirection direction) override;
  bool shouldExitPane(InstallerSectionDirection direction) override;
  void willExitPane(InstallerSectionDirection direction) override;
  void didExitPane(InstallerSectionDirection direction) override;
  InstallerPane* nextPane() override { return next_; }
  void setNext(InstallerPane* next) { next_ = next; }

 private:
  TestSection& owner_;
  std::string name_;
  InstallerPane* next_ = nullptr;
};

class TestSection final : public InstallerSection {
 public:
  TestSection(InstallerHost& host, platform::Bundle bundle, std::string name)
      : InstallerSection(host, std::move(bundle)), name_(std::move(name)) {
    const auto& env = host.services().env;
    log_ = env.getOr("TSL_TEST_PLUGIN_LOG", "");
    int panes = std::max(1, std::atoi(env.getOr("TSL_TEST_PLUGIN_PANES", "1").c_str()));
    refuseOnce_ = listed(env, "TSL_TEST_PLUGIN_REFUSE_ONCE", name_);
    for (int i = 1; i <= panes && i <= 9; ++i) {
      panes_.push_back(std::make_unique<TestPane>(*this, name_ + "#" + std::to_string(i)));
      if (i > 1) panes_[i - 2]->setNext(panes_.back().get());
    }
  }
  ~TestSection() override {
    host().services().notifications.removeObserver(this);
    record(name_ + " destroyed");
  }

  bool shouldLoad() override {
    bool load = !listed(host().services().env, "TSL_TEST_PLUGIN_DECLINE", name_);
    record(name_ + " shouldLoad modifiers=" + hex(host().currentEventKeyModifiers()) + " -> " + (load ? "yes" : "no"));
    host().services().notifications.addObserver(this, installer::kWillTerminateNotification,
                                                [this](const platform::Notification&) { record(name_ + " willTerminate"); });
    return load;
  }
  std::string title() override { return name_ + " section"; }
  InstallerPane* firstPane() override { return panes_.front().get(); }

  void record(const std::string& line) const {
    if (log_.empty()) return;
    int fd = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    std::string text = line + "\n";
    if (::write(fd, text.data(), text.size()) < 0) std::perror("test plug-in");
    ::close(fd);
  }
  bool installed() const {
    auto watch = host().services().env.get("TSL_TEST_PLUGIN_WATCH");
    std::error_code ec;
    return watch && std::filesystem::exists(*watch, ec);
  }
  bool takeRefusal() {
    bool refuse = refuseOnce_;
    refuseOnce_ = false;
    return refuse;
  }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  std::string log_;
  bool refuseOnce_ = false;
  std::vector<std::unique_ptr<TestPane>> panes_;
};

TestPane::TestPane(TestSection& section, std::string name)
    : InstallerPane(section), owner_(section), name_(std::move(name)) {
  view().addTextField("description").setStringValue(name_ + " description");
  auto& skip = view().addButton("skip");
  skip.setTitle("Skip");
  skip.setAction([this] {
    owner_.record(name_ + " click skip");
    gotoNextPane();
  });
}

void TestPane::willEnterPane(InstallerSectionDirection direction) {
  owner_.record(name_ + " willEnterPane " + directionName(direction) +
                " installed=" + (owner_.installed() ? "yes" : "no"));
  if (listed(owner_.host().services().env, "TSL_TEST_PLUGIN_NO_PREVIOUS", owner_.name())) setPreviousEnabled(false);
}

void TestPane::didEnterPane(InstallerSectionDirection direction) {
  owner_.record(name_ + " didEnterPane " + directionName(direction));
}

bool TestPane::shouldExitPane(InstallerSectionDirection direction) {
  bool leave = direction != InstallerDirectionForward || !owner_.takeRefusal();
  owner_.record(name_ + " shouldExitPane " + directionName(direction) +
                " modifiers=" + hex(owner_.host().currentEventKeyModifiers()) + " -> " + (leave ? "yes" : "no"));
  if (!leave) {
    platform::AlertSpec alert;
    alert.title = {"test_refused", "Not yet."};
    alert.buttons = {{"OK", "OK"}};
    owner_.host().beginAlertSheet(alert, [this](int code) { owner_.record(name_ + " sheetDidEnd " + std::to_string(code)); });
  }
  return leave;
}

void TestPane::willExitPane(InstallerSectionDirection direction) {
  owner_.record(name_ + " willExitPane " + directionName(direction));
}

void TestPane::didExitPane(InstallerSectionDirection direction) {
  owner_.record(name_ + " didExitPane " + directionName(direction));
}

}  // namespace

__attribute__((constructor)) static void recordLoad() {
  const char* log = std::getenv("TSL_TEST_PLUGIN_LOAD_LOG");
  if (log == nullptr || *log == '\0') return;
  int fd = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (::write(fd, "loaded\n", 7) < 0) std::perror("test plug-in");
  ::close(fd);
}

extern "C" __attribute__((visibility("default"))) InstallerSection* TSLInstallerCreateSection(InstallerHost* host,
                                                                                              const char* bundlePath) {
  if (host == nullptr || bundlePath == nullptr) return nullptr;
  try {
    std::string name = std::filesystem::path(bundlePath).stem().string();
    if (listed(host->services().env, "TSL_TEST_PLUGIN_FAIL", name)) return nullptr;
    auto bundle = platform::Bundle::open(bundlePath);
    if (!bundle) return nullptr;
    return new TestSection(*host, std::move(*bundle), name);
  } catch (...) {
    return nullptr;
  }
}
