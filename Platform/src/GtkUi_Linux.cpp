/*
 * Implements the platform's windowed UI with GTK on X11: it opens the display once, then builds
 * progress windows, alert dialogs (modal or as sheets) and an installer window whose panes wait
 * for a button press. GLib's default main context is not run on its own; GlibPump dispatches it
 * from the program's RunLoop and turns GLib's descriptors and time-out into run-loop watches and a
 * timer. After each change to a window, GtkUi::changed() schedules another pump pass so that the
 * redraws GTK queues are serviced. Each visible change is also written as a line to an optional
 * transcript file, and windows can be saved as PNG screenshots once drawn. Shared `alive` flags
 * let callbacks posted to the run loop notice that their object is already gone.
 */
#include "platform/GtkUi.h"

#include <gtkmm.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <list>
#include <map>
#include <optional>
#include <stdexcept>

#include "platform/Bundle.h"
#include "platform/Services.h"
#include "platform/UiTranscript.h"

namespace platform {
namespace {

using transcript::textField;

// The key stands in for any text that has no translation, so an empty text still shows something.
std::string shown(const UiText& t) { return t.text.empty() ? t.key : t.text; }

// Maps the GDK modifier state onto the UI's key flags: Super or Mod4 gives 0x0100, Shift 0x0200,
// Mod1 0x0800 and Control 0x1000, so Shift+Control yields 0x1200.
unsigned modifierBits(GdkModifierType state) {
  unsigned keys = 0;
  if (state & (GDK_SUPER_MASK | GDK_MOD4_MASK)) keys |= 0x0100;
  if (state & GDK_SHIFT_MASK) keys |= 0x0200;
  if (state & GDK_MOD1_MASK) keys |= 0x0800;
  if (state & GDK_CONTROL_MASK) keys |= 0x1000;
  return keys;
}

// ---- GLib's main context, driven from the run loop ----

// After every dispatch, and after any call of ours into GTK (which may add
// sources, such as a redraw), GLib is asked again what to wait for: its
// descriptors become watches, its time-out a timer. The context stays
// acquired by the main thread, so other threads wake it through its own
// wake-up descriptor, which is one of the watched ones.
class GlibPump {
 public:
  // Acquiring the context makes this thread its owner for as long as the pump lives; the
  // destructor releases it.
  explicit GlibPump(RunLoop& loop) : loop_(loop), context_(g_main_context_default()) {
    g_main_context_acquire(context_);
  }
  ~GlibPump() {
    *alive_ = false;
    clear();
    g_main_context_release(context_);
  }
  GlibPump(const GlibPump&) = delete;
  GlibPump& operator=(const GlibPump&) = delete;

  // On the next pass of the run loop.
  void schedule() {
    // Any number of calls before the pass runs collapse into one posted pass.
    if (posted_) return;
    posted_ = true;
    // The flag is captured as its own shared pointer, so the lambda can still read it after the
    // pump is destroyed.
    loop_.post([this, alive = alive_] {
      if (!*alive) return;
      // Reset before pumping, so that work done during this pass can schedule the next one.
      posted_ = false;
      pump();
    });
  }

 private:
  void pump() {
    // Bounded, so that a source that is always ready cannot starve the run
    // loop: what is left is picked up by the zero time-out below.
    for (int i = 0; i < 64 && g_main_context_iteration(context_, FALSE); ++i) {
    }
    // The watches and timer of the previous pass are dropped; the new set is rebuilt from what
    // GLib asks for now.
    clear();
    gint maxPriority = 0;
    // Prepare yields the highest priority among ready sources; query then reports only the
    // descriptors of sources at that priority or above.
    g_main_context_prepare(context_, &maxPriority);
    gint timeout = -1;
    std::vector<GPollFD> fds(16);
    for (;;) {
      // Query returns how many descriptors it needs; with 20 needed and 16 slots, the vector grows
      // to 20 and the query repeats, and 20 <= 20 ends the loop.
      int n = g_main_context_query(context_, maxPriority, &timeout, fds.data(), static_cast<gint>(fds.size()));
      if (n <= static_cast<int>(fds.size())) {
        fds.resize(n);
        break;
      }
      fds.resize(n);
    }
    // Several GPollFD entries may name the same descriptor; the map merges their events so each
    // descriptor gets a single watch.
    std::map<int, unsigned> wanted;
    for (const GPollFD& p : fds) {
      unsigned events = 0;
      // Hang-up and error count as readable, so the loop wakes and GLib sees the condition when it
      // dispatches.
      if (p.events & (G_IO_IN | G_IO_PRI | G_IO_HUP | G_IO_ERR)) events |= RunLoop::kReadable;
      if (p.events & G_IO_OUT) events |= RunLoop::kWritable;
      wanted[p.fd] |= events;
    }
    for (const auto& [fd, events] : wanted) {
      // The event mask passed to the callback is ignored: the next iteration polls the descriptors
      // again itself.
      watches_.push_back(loop_.watchFd(fd, events, [this](unsigned) { schedule(); }));
    }
    // A time-out of -1 means no timer is needed; 0 means a source is ready now, so the timer fires
    // on the next pass.
    if (timeout >= 0) {
      timer_ = loop_.addTimer(std::chrono::milliseconds(timeout), [this] {
        // Zeroed before scheduling, so that clear() in the next pass does not cancel a timer that
        // has already fired.
        timer_ = 0;
        schedule();
      });
    }
  }
  void clear() {
    for (RunLoop::Id id : watches_) loop_.removeWatch(id);
    watches_.clear();
    if (timer_) loop_.cancelTimer(timer_);
    timer_ = 0;
  }

  RunLoop& loop_;
  GMainContext* context_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool posted_ = false;
  std::vector<RunLoop::Id> watches_;
  RunLoop::Id timer_ = 0;
};

class GtkUi;

// Saves `window` as a PNG once it has been drawn while `ready` says so. The
// window draws itself into the picture, so what the X server holds at that
// moment (a window half resized, another one over it) does not matter.
// `still` tells whether the window shows the same thing when the picture is
// taken as when it was drawn.
void screenshotWhenDrawn(Gtk::Window& window, const std::string& path, std::shared_ptr<bool> alive,
                         std::function<bool()> ready = {}, std::function<bool()> still = {}) {
  // An empty path means screenshots are off.
  if (path.empty()) return;
  // Shared by both lambdas: set while a picture is pending or done, so later frames do not start
  // another.
  auto taken = std::make_shared<bool>(false);
  window.signal_draw().connect(
      [&window, path, taken, alive, ready, still](const Cairo::RefPtr<Cairo::Context>&) {
        // Returning false lets the draw signal continue; the handler only watches frames.
        if (*taken || (ready && !ready())) return false;
        *taken = true;
        // Once the layout has settled after this frame.
        Glib::signal_timeout().connect_once(
            [&window, path, alive, still, taken] {
              if (!*alive || (still && !still())) return;
              GtkWidget* widget = GTK_WIDGET(window.gobj());
              int width = window.get_allocated_width(), height = window.get_allocated_height();
              // Not drawable now: tried again at the next frame.
              *taken = false;
              if (!gtk_widget_is_drawable(widget) || width <= 0 || height <= 0) return;
              // The picture is drawn into an off-screen ARGB surface, so transparent pixels show
              // where nothing was painted.
              auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, width, height);
              auto cr = Cairo::Context::create(surface);
              gtk_widget_draw(widget, cr->cobj());
              surface->flush();
              // A window caught between two layouts draws nothing at all.
              const unsigned char* data = surface->get_data();
              bool drawn = false;
              // Every fourth pixel of every fourth row is sampled; any pixel with a non-zero alpha
              // counts as drawn.
              for (int y = 0; y < height && !drawn; y += 4) {
                // Rows are addressed through the stride, which may be wider than four bytes per
                // pixel.
                const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * surface->get_stride());
                for (int x = 0; x < width && !drawn; x += 4) drawn = (row[x] >> 24) != 0;
              }
              if (!drawn) return;
              *taken = true;
              // Once `taken` is set here the window is not tried again, even when the file cannot
              // be written.
              if (cairo_surface_write_to_png(surface->cobj(), path.c_str()) != CAIRO_STATUS_SUCCESS) {
                std::fprintf(stderr, "window UI: cannot save %s\n", path.c_str());
              }
            },
            150);
        // The final `true` connects the handler after the default one, so it runs once the window
        // has drawn its frame.
        return false;
      },
      true);
}

class GtkProgressWindow;

// The installer's window: the sections on the left, the pane on the right,
// Quit, Go Back and Continue along the bottom.
class InstallerWindow {
 public:
  // Builds the fixed frame once; each pane later replaces only the sidebar labels and the grid
  // inside the content box.
  InstallerWindow() {
    window_.set_title("Installer");
    window_.set_default_size(640, 440);
    window_.set_position(Gtk::WIN_POS_CENTER);

    sidebar_.set_orientation(Gtk::ORIENTATION_VERTICAL);
    sidebar_.set_spacing(10);
    sidebar_.set_size_request(170, -1);
    sidebar_.property_margin() = 20;
    sidebarBackground_.get_style_context()->add_class("sidebar");
    sidebarBackground_.add(sidebar_);

    title_.set_xalign(0);
    title_.set_line_wrap(true);
    title_.set_margin_bottom(14);
    content_.set_orientation(Gtk::ORIENTATION_VERTICAL);
    content_.property_margin() = 20;
    content_.set_hexpand(true);
    content_.pack_start(title_, Gtk::PACK_SHRINK);

    body_.pack_start(sidebarBackground_, Gtk::PACK_SHRINK);
    body_.pack_start(content_, Gtk::PACK_EXPAND_WIDGET);

    buttons_.set_spacing(8);
    // Lined up with the pane's own right edge.
    buttons_.set_margin_top(12);
    buttons_.set_margin_bottom(12);
    buttons_.set_margin_start(20);
    buttons_.set_margin_end(20);
    // Packed from the end, Continue goes first and so sits rightmost, with Go Back to its left.
    buttons_.pack_start(quit_, Gtk::PACK_SHRINK);
    buttons_.pack_end(continue_, Gtk::PACK_SHRINK);
    buttons_.pack_end(back_, Gtk::PACK_SHRINK);
    quit_.set_label("Quit");
    back_.set_label("Go Back");
    // Continue may become the default button, so that show() can make Enter press it.
    continue_.set_can_default(true);

    outer_.set_orientation(Gtk::ORIENTATION_VERTICAL);
    outer_.pack_start(body_, Gtk::PACK_EXPAND_WIDGET);
    outer_.pack_start(bottomSeparator_, Gtk::PACK_SHRINK);
    outer_.pack_start(buttons_, Gtk::PACK_SHRINK);
    window_.add(outer_);
  }
  // The pane's widgets are taken out of their containers before the fixed members they sit in are
  // destroyed.
  ~InstallerWindow() { clearPane(); }

  Gtk::Window& window() { return window_; }
  Gtk::Button& quitButton() { return quit_; }
  Gtk::Button& backButton() { return back_; }
  Gtk::Button& continueButton() { return continue_; }

  // Fills the window with `pane`; `onButton` gets a pane button's control name.
  void show(const InstallerPaneDisplay& pane, const std::function<void(const std::string&)>& onButton) {
    // Each call rebuilds the pane from scratch; nothing from the previous pane survives except the
    // fixed frame.
    clearPane();
    for (int i = 0; i < static_cast<int>(pane.sections.size()); ++i) {
      auto label = std::make_unique<Gtk::Label>();
      std::string text = Glib::Markup::escape_text(pane.sections[i]);
      // Section names are escaped before the markup goes around them, so a name containing '<' or
      // '&' is shown as written: the current section in bold, the others dimmed.
      label->set_markup(i == pane.currentSection ? "<b>" + text + "</b>" : "<span alpha='60%'>" + text + "</span>");
      label->set_xalign(0);
      label->set_line_wrap(true);
      label->set_max_width_chars(18);
      sidebar_.pack_start(*label, Gtk::PACK_SHRINK);
      sectionLabels_.push_back(std::move(label));
    }
    title_.set_markup("<span size='large' weight='bold'>" + Glib::Markup::escape_text(pane.paneTitle) + "</span>");

    // A "labelX" field followed by a "settingX" field is one row: the label
    // right-aligned before the setting, shown as a read-only text field.
    grid_ = std::make_unique<Gtk::Grid>();
    grid_->set_row_spacing(10);
    grid_->set_column_spacing(12);
    int row = 0;
    std::vector<bool> used(pane.fields.size(), false);
    // For a field named "labelX", finds the first unused field named "settingX" ("label2" pairs
    // with "setting2"); any other name, or a setting already taken, gives -1.
    auto settingFor = [&](const std::string& name) -> int {
      if (name.rfind("label", 0) != 0) return -1;
      std::string setting = "setting" + name.substr(5);
      for (std::size_t j = 0; j < pane.fields.size(); ++j) {
        if (pane.fields[j].first == setting && !used[j]) return static_cast<int>(j);
      }
      return -1;
    };
    // Every setting field wide enough for the longest folder, so none is cut.
    int settingChars = 30;
    // Width in characters is at least 30, or the longest setting's UTF-8 length plus 2, capped at
    // 80: a 40-character folder gives 42.
    for (const auto& [name, text] : pane.fields) {
      if (name.rfind("setting", 0) == 0) {
        settingChars = std::max(settingChars, static_cast<int>(g_utf8_strlen(text.c_str(), -1)) + 2);
      }
    }
    settingChars = std::min(settingChars, 80);
    // Fields are laid out in their given order; a setting placed before its label is shown as
    // plain text, and its label then shows alone.
    for (std::size_t i = 0; i < pane.fields.size(); ++i) {
      if (used[i]) continue;
      used[i] = true;
      const auto& [name, text] = pane.fields[i];
      int setting = settingFor(name);
      if (setting >= 0) {
        used[setting] = true;
        auto label = std::make_unique<Gtk::Label>(text);
        label->set_xalign(1);
        auto entry = std::make_unique<Gtk::Entry>();
        entry->set_text(pane.fields[setting].second);
        entry->set_editable(false);
        entry->set_can_focus(false);
        entry->set_hexpand(true);
        entry->set_width_chars(settingChars);
        grid_->attach(*label, 0, row);
        grid_->attach(*entry, 1, row);
        widgets_.push_back(std::move(label));
        widgets_.push_back(std::move(entry));
        ++row;
        continue;
      }
      // A plain field with no text takes no row.
      if (text.empty()) continue;
      auto label = std::make_unique<Gtk::Label>(text);
      label->set_xalign(0);
      label->set_line_wrap(true);
      label->set_max_width_chars(56);
      label->set_margin_bottom(6);
      // Plain text spans both columns of the grid.
      grid_->attach(*label, 0, row, 2, 1);
      widgets_.push_back(std::move(label));
      ++row;
    }
    if (!pane.buttons.empty()) {
      auto box = std::make_unique<Gtk::ButtonBox>(Gtk::ORIENTATION_HORIZONTAL);
      box->set_layout(Gtk::BUTTONBOX_END);
      box->set_spacing(8);
      box->set_margin_top(6);
      for (const auto& [name, title] : pane.buttons) {
        auto button = std::make_unique<Gtk::Button>(title);
        // The control name is copied into the handler, so the button reports it no matter what
        // happens to `pane` later.
        button->signal_clicked().connect([onButton, name = name] { onButton(name); });
        box->pack_start(*button, Gtk::PACK_SHRINK);
        // Raw pointers only, for setActive(); `widgets_` owns the buttons.
        paneButtons_.push_back(button.get());
        widgets_.push_back(std::move(button));
      }
      grid_->attach(*box, 0, row, 2, 1);
      widgets_.push_back(std::move(box));
    }
    content_.pack_start(*grid_, Gtk::PACK_EXPAND_WIDGET);

    // On the last pane the forward button reads Close.
    continue_.set_label(pane.lastPane ? "Close" : "Continue");
    setActive(true, pane.previousEnabled, pane.nextEnabled);
    window_.show_all();
    // Continue is the default even when disabled; it takes the focus only when it can be pressed.
    continue_.grab_default();
    if (pane.nextEnabled) continue_.grab_focus();
  }

  // Buttons answer only while the window waits for the user.
  void setActive(bool active, bool previous = false, bool next = false) {
    // With `active` false every button is disabled, whatever the pane allows.
    back_.set_sensitive(active && previous);
    continue_.set_sensitive(active && next);
    quit_.set_sensitive(active);
    for (Gtk::Button* b : paneButtons_) b->set_sensitive(active);
  }

 private:
  void clearPane() {
    // The raw pointers go before the buttons they point to are freed.
    paneButtons_.clear();
    // Children first: each takes itself out of its container.
    for (auto it = widgets_.rbegin(); it != widgets_.rend(); ++it) it->reset();
    widgets_.clear();
    // The grid leaves the content box before it is freed.
    if (grid_) content_.remove(*grid_);
    grid_.reset();
    for (auto& label : sectionLabels_) sidebar_.remove(*label);
    sectionLabels_.clear();
  }

  Gtk::Window window_;
  Gtk::Box outer_, body_, sidebar_, content_, buttons_;
  Gtk::EventBox sidebarBackground_;
  Gtk::Separator bottomSeparator_{Gtk::ORIENTATION_HORIZONTAL};
  Gtk::Label title_;
  Gtk::Button quit_, back_, continue_;
  std::unique_ptr<Gtk::Grid> grid_;
  std::vector<std::unique_ptr<Gtk::Widget>> widgets_;
  std::vector<std::unique_ptr<Gtk::Label>> sectionLabels_;
  std::vector<Gtk::Button*> paneButtons_;
};

class GtkUi final : public Ui {
 public:
  GtkUi(RunLoop& loop, const std::string& transcriptPath, std::string screenshotDir)
      : loop_(loop), pump_(loop), screenshotDir_(std::move(screenshotDir)) {
    if (!transcriptPath.empty()) {
      // The "e" mode flag opens the file close-on-exec, and "a" appends to any existing
      // transcript; a file that cannot be opened makes construction throw.
      transcript_ = std::fopen(transcriptPath.c_str(), "ae");
      if (!transcript_) {
        throw std::runtime_error("cannot write the UI transcript " + transcriptPath + ": " + std::strerror(errno));
      }
    }
    // The first pass registers GLib's own sources with the run loop from the start.
    pump_.schedule();
  }
  ~GtkUi() override {
    *alive_ = false;
    sheets_.clear();
    installer_.reset();
    if (transcript_) std::fclose(transcript_);
  }

  std::unique_ptr<ProgressWindow> createProgressWindow() override;
  // Takes the primary monitor, else the first one, else a fixed 1440x900; the origin is reported
  // as 0,0 in every case.
  Rect mainScreenFrame() const override {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    if (!monitor && display && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return {0, 0, 1440, 900};
    GdkRectangle r{};
    gdk_monitor_get_geometry(monitor, &r);
    return {0, 0, static_cast<double>(r.width), static_cast<double>(r.height)};
  }
  void activateIgnoringOtherApps() override;
  int runModal(const AlertSpec& alert) override;
  void beginSheet(ProgressWindow& window, const AlertSpec& alert, std::function<void(int)> completion) override;
  void beginSheet(const AlertSpec& alert, std::function<void(int)> completion) override {
    beginSheetOn(mainWindow(), alert, std::move(completion));
  }
  InstallerAction runInstallerPane(const InstallerPaneDisplay& pane) override;
  unsigned currentKeyModifiers() const override {
    // Once any installer action has been taken, the modifiers held at that button press are
    // reported instead of the live keyboard state.
    if (acted_) return pressModifiers_;
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return 0;
    return modifierBits(static_cast<GdkModifierType>(gdk_keymap_get_modifier_state(gdk_keymap_get_for_display(display))));
  }

  void record(const std::string& line) {
    if (!transcript_) return;
    // Each line is flushed at once, so the transcript is complete up to the last event even if the
    // process stops abruptly.
    std::fputs(line.c_str(), transcript_);
    std::fputc('\n', transcript_);
    std::fflush(transcript_);
  }
  void changed() { pump_.schedule(); }
  std::string screenshotPath(const std::string& name) const {
    // An empty directory gives an empty path, which turns the screenshot off.
    return screenshotDir_.empty() ? std::string() : screenshotDir_ + "/" + name;
  }
  const std::shared_ptr<bool>& alive() const { return alive_; }
  void windowShown(Gtk::Window* window) { lastWindow_ = window; }
  // Clears the pointer only when it names this window, so dialogs never get a destroyed parent.
  void windowGone(Gtk::Window* window) {
    if (lastWindow_ == window) lastWindow_ = nullptr;
  }

 private:
  Gtk::Window* mainWindow() {
    // A visible installer window wins; otherwise the progress window last brought to the front, or
    // null, giving a dialog with no parent.
    if (installer_ && installer_->window().get_visible()) return &installer_->window();
    return lastWindow_;
  }
  std::unique_ptr<Gtk::MessageDialog> makeDialog(Gtk::Window* parent, const AlertSpec& alert);
  void beginSheetOn(Gtk::Window* parent, const AlertSpec& alert, std::function<void(int)> completion);
  void recordAlert(const char* kind, const AlertSpec& alert, int chosen) {
    record(transcript::alertLine(kind, alert, chosen));
  }
  // The unattended choice if it names a button, else the keyboard default clamped to the buttons:
  // with 2 buttons, no unattended choice and a default of 5, the result is 1; with no buttons it
  // is 0.
  int fallbackChoice(const AlertSpec& alert) const {
    const int count = static_cast<int>(alert.buttons.size());
    if (alert.unattendedChoice >= 0 && alert.unattendedChoice < count) return alert.unattendedChoice;
    return std::clamp(alert.keyboardDefault, 0, std::max(count - 1, 0));
  }

  RunLoop& loop_;
  GlibPump pump_;
  std::string screenshotDir_;
  std::FILE* transcript_ = nullptr;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  // Open sheets live here until their response has been handled.
  std::list<std::unique_ptr<Gtk::MessageDialog>> sheets_;
  std::unique_ptr<InstallerWindow> installer_;
  Gtk::Window* lastWindow_ = nullptr;
  // Set by the first press during a pane; empty until then.
  std::optional<InstallerAction> action_;
  // The nested main loop that runs only while a pane waits for the user.
  Glib::RefPtr<Glib::MainLoop> waiting_;
  std::function<void(InstallerAction::Kind, const std::string&)> installerAct_;
  bool acted_ = false;
  unsigned pressModifiers_ = 0;
  // Counts panes shown, to number their screenshots and to tell a stale screenshot from the
  // current pane.
  int panesShown_ = 0;
};

// The image `name` among the resources of the bundle holding the running
// program, or nothing.
Glib::RefPtr<Gdk::Pixbuf> bundleImage(const std::string& name) {
  // An empty name, or one with a '/', yields nothing.
  if (name.empty() || name.find('/') != std::string::npos) return {};
  char exe[4096];
  // readlink does not add a terminator, so the string is built from the returned length.
  ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return {};
  auto bundle = Bundle::forExecutable(std::string(exe, static_cast<std::size_t>(n)));
  if (!bundle) return {};
  auto path = bundle->pathForResource(name);
  if (!path) return {};
  try {
    // An unreadable or malformed image throws a Glib::Error, which is turned into nothing.
    return Gdk::Pixbuf::create_from_file(*path);
  } catch (const Glib::Error&) {
    return {};
  }
}

// Title, icon, description, a determinate bar with its percentage, Cancel.
class GtkProgressWindow final : public ProgressWindow {
 public:
  explicit GtkProgressWindow(GtkUi& ui) : ui_(ui) {
    window_.set_resizable(false);
    window_.set_type_hint(Gdk::WINDOW_TYPE_HINT_DIALOG);
    window_.set_position(Gtk::WIN_POS_NONE);

    grid_.property_margin() = 20;
    grid_.set_column_spacing(16);
    grid_.set_row_spacing(10);
    icon_.set_pixel_size(48);
    icon_.set_valign(Gtk::ALIGN_START);
    description_.set_xalign(0);
    description_.set_line_wrap(true);
    description_.set_max_width_chars(46);
    description_.set_width_chars(46);
    bar_.set_hexpand(true);
    bar_.set_valign(Gtk::ALIGN_CENTER);
    percentage_.set_xalign(1);
    percentage_.set_width_chars(5);
    percentage_.get_style_context()->add_class("dim-label");
    buttons_.set_layout(Gtk::BUTTONBOX_END);
    buttons_.set_margin_top(8);
    buttons_.pack_start(cancel_, Gtk::PACK_SHRINK);
    grid_.attach(icon_, 0, 0, 1, 3);
    grid_.attach(description_, 1, 0, 2, 1);
    grid_.attach(bar_, 1, 1, 1, 1);
    grid_.attach(percentage_, 2, 1, 1, 1);
    grid_.attach(buttons_, 1, 2, 2, 1);
    window_.add(grid_);
    // Only the contents are shown here; the window itself appears in makeKeyAndOrderFront().
    grid_.show_all();
    cancel_.set_can_default(true);
    cancel_.grab_default();
    cancel_.grab_focus();

    cancel_.signal_clicked().connect([this] {
      ui_.record("window cancel-pressed");
      if (delegate_) delegate_->cancel();
      ui_.changed();
    });
    // The close box only asks; whether the window goes is the delegate's word.
    window_.signal_delete_event().connect([this](GdkEventAny*) {
      // Returning true keeps GTK from destroying the window; it is only hidden, and only when the
      // delegate agrees or there is none.
      bool closes = delegate_ ? delegate_->windowShouldClose() : true;
      ui_.record(std::string("window close-box closes=") + (closes ? "yes" : "no"));
      if (closes) window_.hide();
      ui_.changed();
      return true;
    });
    // Taken part-way, so that the picture shows a bar that moves.
    screenshotWhenDrawn(window_, ui_.screenshotPath("progress-window.png"), ui_.alive(),
                        [this] { return bar_.get_fraction() >= 0.4; });
  }
  ~GtkProgressWindow() override {
    // Forgets this window as a dialog parent before it is destroyed.
    ui_.windowGone(&window_);
    ui_.changed();
  }

  Gtk::Window& window() { return window_; }

  void setDelegate(ProgressWindowDelegate* delegate) override { delegate_ = delegate; }
  void setTitle(const UiText& title) override {
    window_.set_title(shown(title));
    ui_.record("window title=" + textField(title));
    ui_.changed();
  }
  void setIcon(const std::string& name) override {
    // The named image is a resource of the program's own bundle; without
    // one there, an icon of the desktop's theme by that name (without its
    // extension) or a generic download icon stands in.
    if (auto image = bundleImage(name)) {
      window_.set_icon(image);
      icon_.set(image->scale_simple(48, 48, Gdk::INTERP_BILINEAR));
    } else {
      // The extension is cut at the last dot ("Setup.png" gives "Setup"); a name without a dot
      // stays whole. The first candidate the theme has wins; if it has none, the icon is left as
      // it was.
      std::string stem = name.substr(0, name.rfind('.'));
      auto theme = Gtk::IconTheme::get_default();
      for (const char* candidate : {stem.c_str(), "system-software-update", "software-update-available",
                                    "folder-download", "emblem-downloads"}) {
        if (theme->has_icon(candidate)) {
          icon_.set_from_icon_name(candidate, Gtk::ICON_SIZE_DIALOG);
          window_.set_icon_name(candidate);
          break;
        }
      }
    }
    ui_.record("window icon=" + name);
    ui_.changed();
  }
  void setDescription(const UiText& text) override {
    description_.set_text(shown(text));
    ui_.record("window description=" + textField(text));
    ui_.changed();
  }
  void setCancelTitle(const UiText& title) override {
    cancel_.set_label(shown(title));
    ui_.record("window cancel=" + textField(title));
    ui_.changed();
  }
  void setIndeterminate(bool indeterminate) override {
    indeterminate_ = indeterminate;
    // The bar is pulsed once; the flag itself is stored but changes nothing else here.
    if (indeterminate) bar_.pulse();
    // The transcript states the inverse: indeterminate is written as determinate=no.
    ui_.record(std::string("window determinate=") + (indeterminate ? "no" : "yes"));
    ui_.changed();
  }
  void setProgress(double percent) override {
    // Percent is clamped to 0..100 and scaled to a fraction: 42.5 gives 0.425 and 150 gives 1.0,
    // while the transcript keeps the unclamped value.
    bar_.set_fraction(std::clamp(percent, 0.0, 100.0) / 100.0);
    char buf[64];
    std::snprintf(buf, sizeof buf, "progress %.2f", percent);
    ui_.record(buf);
    ui_.changed();
  }
  void display() override { ui_.changed(); }
  void setPercentageText(const std::string& text) override {
    percentage_.set_text(text);
    ui_.record("percentage " + text);
    ui_.changed();
  }
  Rect frame() const override {
    int w = 0, h = 0;
    // A realized window reports its real size; before that, its natural requested size is used.
    if (window_.get_realized()) {
      window_.get_size(w, h);
    } else {
      Gtk::Requisition minimum, natural;
      window_.get_preferred_size(minimum, natural);
      w = natural.width;
      h = natural.height;
    }
    // The origin is the one last set, not read back from the window system.
    return {x_, y_, static_cast<double>(w), static_cast<double>(h)};
  }
  void setFrameOrigin(double x, double y) override {
    x_ = x;
    y_ = y;
    // The origin is the lower-left corner, counted from the screen's bottom.
    Rect screen = ui_.mainScreenFrame();
    Rect f = frame();
    // Converts the lower-left origin into GTK's top-left: on a 900-pixel screen, y=100 with a
    // 200-pixel window gives a top edge at 600.
    window_.move(static_cast<int>(x), static_cast<int>(screen.height - (y + f.height)));
    char buf[96];
    std::snprintf(buf, sizeof buf, "window origin=%g,%g", x, y);
    ui_.record(buf);
    ui_.changed();
  }
  void makeKeyAndOrderFront() override {
    window_.show();
    window_.present();
    // From now on this window is the parent for alerts and sheets while no installer window is
    // visible.
    ui_.windowShown(&window_);
    ui_.record("window front");
    ui_.changed();
  }

 private:
  GtkUi& ui_;
  Gtk::Window window_;
  Gtk::Grid grid_;
  Gtk::Image icon_;
  Gtk::Label description_;
  Gtk::ProgressBar bar_;
  Gtk::Label percentage_;
  Gtk::ButtonBox buttons_{Gtk::ORIENTATION_HORIZONTAL};
  Gtk::Button cancel_{"Cancel"};
  ProgressWindowDelegate* delegate_ = nullptr;
  bool indeterminate_ = false;
  double x_ = 0, y_ = 0;
};

std::unique_ptr<ProgressWindow> GtkUi::createProgressWindow() {
  auto window = std::make_unique<GtkProgressWindow>(*this);
  changed();
  return window;
}

void GtkUi::activateIgnoringOtherApps() {
  if (Gtk::Window* w = mainWindow()) w->present();
  record("activate");
  changed();
}

std::unique_ptr<Gtk::MessageDialog> GtkUi::makeDialog(Gtk::Window* parent, const AlertSpec& alert) {
  // Critical alerts get the warning icon; every other style gets the info icon.
  auto type = alert.style == AlertStyle::Critical ? Gtk::MESSAGE_WARNING : Gtk::MESSAGE_INFO;
  // The last constructor argument makes the dialog modal; with a parent it is also transient for
  // that window.
  std::unique_ptr<Gtk::MessageDialog> dialog =
      parent ? std::make_unique<Gtk::MessageDialog>(*parent, shown(alert.title), false, type, Gtk::BUTTONS_NONE, true)
             : std::make_unique<Gtk::MessageDialog>(shown(alert.title), false, type, Gtk::BUTTONS_NONE, true);
  // Found by its title when nothing manages the windows (tests).
  dialog->set_title(shown(alert.title));
  std::string message = shown(alert.message);
  // A message that is empty or only spaces leaves the secondary text off.
  if (message.find_first_not_of(' ') != std::string::npos) dialog->set_secondary_text(message);
  // The first button is the rightmost one.
  for (int i = static_cast<int>(alert.buttons.size()) - 1; i >= 0; --i) dialog->add_button(shown(alert.buttons[i]), i);
  const int count = static_cast<int>(alert.buttons.size());
  if (count > 0) {
    // The keyboard default is clamped into range, then made the default response and given the
    // focus.
    int keyboard = std::clamp(alert.keyboardDefault, 0, count - 1);
    dialog->set_default_response(keyboard);
    if (Gtk::Widget* button = dialog->get_widget_for_response(keyboard)) button->grab_focus();
  }
  return dialog;
}

int GtkUi::runModal(const AlertSpec& alert) {
  auto dialog = makeDialog(mainWindow(), alert);
  const int count = static_cast<int>(alert.buttons.size());
  int chosen = -1;
  // Escape and the close box choose nothing: the alert stays. Bounded, so a
  // window that keeps being closed ends in the unattended choice.
  for (int i = 0; i < 1000 && chosen < 0; ++i) {
    // run() blocks in GTK's own nested loop until a response arrives.
    int response = dialog->run();
    // Escape and the close box give negative responses, which are not button indices, so the
    // dialog runs again.
    if (response >= 0 && response < count) chosen = response;
    if (response == Gtk::RESPONSE_NONE) break;  // the dialog is gone
  }
  if (chosen < 0) chosen = fallbackChoice(alert);
  dialog->hide();
  recordAlert("alert", alert, chosen);
  changed();
  // Button indices are offset from kAlertFirstButtonReturn: the second button returns that value
  // plus 1.
  return kAlertFirstButtonReturn + chosen;
}

void GtkUi::beginSheet(ProgressWindow& window, const AlertSpec& alert, std::function<void(int)> completion) {
  // Progress windows of another kind fall back to the main window as parent.
  auto* ours = dynamic_cast<GtkProgressWindow*>(&window);
  beginSheetOn(ours ? &ours->window() : mainWindow(), alert, std::move(completion));
}

void GtkUi::beginSheetOn(Gtk::Window* parent, const AlertSpec& alert, std::function<void(int)> completion) {
  auto owned = makeDialog(parent, alert);
  Gtk::MessageDialog* dialog = owned.get();
  // The list keeps the dialog alive after this function returns; only the raw pointer goes into
  // the handler.
  sheets_.push_back(std::move(owned));
  const int count = static_cast<int>(alert.buttons.size());
  dialog->signal_response().connect([this, dialog, alert, count, completion = std::move(completion)](int response) {
    if (response < 0 || response >= count) return;  // Escape: the sheet stays
    dialog->hide();
    recordAlert("sheet", alert, response);
    // The completion runs on a later pass of the run loop, outside the GTK signal.
    loop_.post([completion, response] { completion(kAlertFirstButtonReturn + response); });
    // Freed on a later pass, not inside its own signal.
    loop_.post([this, dialog, alive = alive_] {
      if (!*alive) return;
      sheets_.remove_if([dialog](const auto& d) { return d.get() == dialog; });
    });
    changed();
  });
  // Unlike runModal, this returns at once; the answer arrives through the response signal.
  dialog->show();
  dialog->present();
  changed();
}

InstallerAction GtkUi::runInstallerPane(const InstallerPaneDisplay& pane) {
  record(transcript::paneLine(pane));

  // The window and its handlers are made on the first pane and reused for every later one.
  if (!installer_) {
    installer_ = std::make_unique<InstallerWindow>();
    auto act = [this](InstallerAction::Kind kind, const std::string& button) {
      // Presses count only while a pane waits and only until one has been taken, so a double click
      // yields a single action.
      if (!waiting_ || action_) return;
      GdkModifierType state{};
      // The modifiers come from the event that caused the click; without a current event they are
      // 0.
      bool known = gtk_get_current_event_state(&state);
      pressModifiers_ = known ? modifierBits(state) : 0;
      action_ = InstallerAction{kind, button};
      waiting_->quit();
    };
    installer_->quitButton().signal_clicked().connect([act] { act(InstallerAction::Quit, {}); });
    installer_->backButton().signal_clicked().connect([act] { act(InstallerAction::Back, {}); });
    installer_->continueButton().signal_clicked().connect([act] { act(InstallerAction::Continue, {}); });
    // The close box acts as Quit, and returning true keeps the window in place.
    installer_->window().signal_delete_event().connect([act](GdkEventAny*) {
      act(InstallerAction::Quit, {});
      return true;
    });
    // Kept so that the pane buttons, rebuilt by each show(), reach the same handler.
    installerAct_ = act;
  }
  ++panesShown_;
  installer_->show(pane, [this](const std::string& name) { installerAct_(InstallerAction::Button, name); });
  screenshotWhenDrawn(installer_->window(), screenshotPath("installer-pane-" + std::to_string(panesShown_) + ".png"),
                      alive_, {}, [this, shown = panesShown_] { return panesShown_ == shown && waiting_; });
  installer_->window().present();

  // A press left over from an earlier pane is discarded before waiting.
  action_.reset();
  waiting_ = Glib::MainLoop::create(false);
  // Blocks here, dispatching GTK events, until a press handler quits the loop.
  waiting_->run();
  waiting_.reset();
  // Buttons stay disabled while the program works on the answer, until the next pane enables them.
  installer_->setActive(false);
  // A loop that ended without any press counts as Quit.
  InstallerAction action = action_.value_or(InstallerAction{InstallerAction::Quit, {}});
  acted_ = true;
  record(transcript::pressLine(action, pressModifiers_));
  changed();
  return action;
}

bool openDisplay(const std::string& display) {
  // GTK is set up once; a later UI in the same process uses the same display.
  static int state = 0;  // 0 not tried, 1 open, -1 failed
  static std::string opened;
  // After a successful open, only the same display name succeeds; a failed attempt does not stop a
  // later one from trying again.
  if (state > 0) return display == opened;
  // An empty display name fails without touching GTK.
  if (display.empty()) return false;
  // Nothing here speaks to the accessibility bus; without one, trying would
  // only delay the start and warn.
  g_setenv("NO_AT_BRIDGE", "1", FALSE);
  gdk_set_allowed_backends("x11");
  // A fake argv passes --display to GTK; argc and argv go by pointer because gtk_init_check may
  // consume arguments.
  std::string arg0 = program_invocation_short_name, arg1 = "--display", arg2 = display;
  char* args[] = {arg0.data(), arg1.data(), arg2.data(), nullptr};
  int argc = 3;
  char** argv = args;
  if (!gtk_init_check(&argc, &argv)) {
    state = -1;
    return false;
  }
  // The gtkmm wrappers are set up only after GTK itself has started.
  Gtk::Main::init_gtkmm_internals();
  state = 1;
  opened = display;
  return true;
}

std::unique_ptr<Ui> windowUiFromEnvironment(const Environment& env, RunLoop& loop) {
  // A missing variable becomes an empty string, which turns the display, transcript or screenshots
  // off.
  return makeGtkUi(loop, env.getOr("DISPLAY", ""), env.getOr(env::kUiTranscript, ""),
                   env.getOr(env::kUiScreenshotDir, ""));
}

}  // namespace

std::unique_ptr<Ui> makeGtkUi(RunLoop& loop, const std::string& display, const std::string& transcriptPath,
                              const std::string& screenshotDir) {
  // Null means no window UI, as when the display cannot be opened.
  if (!openDisplay(display)) return nullptr;
  return std::make_unique<GtkUi>(loop, transcriptPath, screenshotDir);
}

// Makes the window UI available by registering the environment-driven factory.
void enableWindowUi() { setWindowUiFactory(&windowUiFromEnvironment); }

}  // namespace platform
