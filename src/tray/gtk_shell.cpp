// The GTK 3 backend: a status icon in the desktop's notification area (any XEmbed tray, such as trayer), its
// popup menu on a left or right button release, and message dialogs. It records the same transcript as the
// headless backend when one is named, and reads "quit" from the control FIFO, so that a test can end it.
#include "tray/headless_shell.h"

#ifdef VORN_TRAY_GTK
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <gtk/gtk.h>

namespace vorn::tray {

namespace {

// Overrides that change the icon call HeadlessShell first, so the transcript line is written, and
// then act on GTK. Clicks and menu choices land in the inherited queues, which the caller empties
// after pump(). The signal handlers hold a bare pointer to this object, so it must stay at one
// address while the icon and menu exist.
class GtkShell : public HeadlessShell {
 public:
  GtkShell() = default;
  ~GtkShell() override {
    if (menu_widget_) gtk_widget_destroy(menu_widget_);
    if (icon_) g_object_unref(icon_);
  }

  Result<void> add(const IconImage& image, const std::string& tooltip, const std::vector<MenuItem>& menu) override {
    // This also stores the menu that "menu" lines of the control input are checked against. The
    // line is recorded before the icon exists, so the transcript shows an add even when icon
    // creation fails.
    HeadlessShell::add(image, tooltip, menu);
    icon_ = gtk_status_icon_new();
    if (!icon_) return fail("無法建立系統列圖示");
    g_signal_connect(icon_, "button-release-event", G_CALLBACK(&GtkShell::on_release), this);
    apply_image(image);
    gtk_status_icon_set_tooltip_text(icon_, tooltip.c_str());
    build_menu(menu);
    gtk_status_icon_set_visible(icon_, TRUE);
    return {};
  }
  void remove() override {
    HeadlessShell::remove();
    // The icon is hidden, not destroyed: readd() shows the same object again with its handler,
    // image and tooltip.
    if (icon_) gtk_status_icon_set_visible(icon_, FALSE);
  }
  void readd() override {
    HeadlessShell::readd();
    if (icon_) gtk_status_icon_set_visible(icon_, TRUE);
  }
  void set_image(const IconImage& image) override {
    HeadlessShell::set_image(image);
    apply_image(image);
  }
  void set_tooltip(const std::string& tooltip) override {
    HeadlessShell::set_tooltip(tooltip);
    if (icon_) gtk_status_icon_set_tooltip_text(icon_, tooltip.c_str());
  }
  void set_menu(const std::vector<MenuItem>& menu) override {
    HeadlessShell::set_menu(menu);
    build_menu(menu);
  }
  // Control input is queued first, then GTK events are handled until none is pending. FALSE keeps
  // an iteration from blocking, so the caller's loop keeps its pace.
  void pump() override {
    HeadlessShell::pump();
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  }
  int show_message(const std::string& caption, const std::string& text, unsigned style) override {
    // The low four bits of style choose the buttons and the next four the icon; a style that is
    // not yes/no gets the single OK button.
    const bool yes_no = (style & 0xF) == kMbYesNo;
    GtkMessageType type = GTK_MESSAGE_INFO;
    if ((style & 0xF0) == kMbIconWarning) type = GTK_MESSAGE_WARNING;
    if ((style & 0xF0) == kMbIconQuestion) type = GTK_MESSAGE_QUESTION;
    // The text goes in through "%s", so a percent sign in it is not read as a format.
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), caption.c_str());
    if (yes_no) {
      gtk_dialog_add_buttons(GTK_DIALOG(dialog), "否", GTK_RESPONSE_NO, "是", GTK_RESPONSE_YES, nullptr);
    } else {
      gtk_dialog_add_button(GTK_DIALOG(dialog), "確定", GTK_RESPONSE_OK);
    }
    if (style & kMbTopmost) gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    // This runs a nested main loop until the user answers; the caller waits here meanwhile.
    const int response = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    // Closing the window gives neither YES nor NO as response, and so counts as no in a yes/no
    // box.
    const int result = yes_no ? (response == GTK_RESPONSE_YES ? kIdYes : kIdNo) : kIdOk;
    record({{"event", "box"}, {"caption", caption}, {"text", text}, {"style", style},
            {"answer", result == kIdYes ? "yes" : result == kIdNo ? "no" : "ok"}});
    return result;
  }
  int small_icon_width() override {
    // These values stand if GTK cannot look up the size.
    int w = 16, h = 16;
    gtk_icon_size_lookup(GTK_ICON_SIZE_MENU, &w, &h);
    return w;
  }

 private:
  static gboolean on_release(GtkStatusIcon*, GdkEventButton* event, gpointer self_ptr) {
    auto* self = static_cast<GtkShell*>(self_ptr);
    // Button 1 is left and 3 is right; FALSE leaves the others to GTK. Either of the two also
    // opens the menu below.
    if (event->button != 1 && event->button != 3) return FALSE;
    // The click is reported first; the menu's choice follows it, as the Windows icon window orders them.
    self->icon_events_.push_back(event->button == 1 ? MouseButton::left : MouseButton::right);
    if (self->menu_widget_) {
      gtk_menu_popup(GTK_MENU(self->menu_widget_), nullptr, nullptr, gtk_status_icon_position_menu, self->icon_,
                     event->button, event->time);
    }
    return TRUE;
  }
  static void on_activate(GtkMenuItem* item, gpointer self_ptr) {
    auto* self = static_cast<GtkShell*>(self_ptr);
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "vorn-id"));
    // The choice is only queued here and is carried out later by the caller, outside the GTK
    // callback.
    if (id) self->menu_events_.push_back(id);
  }
  // g_bytes_new copies the pixels and the pixbuf keeps its own reference to that copy, so the
  // image may go away afterwards. A row takes width * 4 bytes, 80 for a 20 pixel icon. The caller
  // owns the result, which is null for an image without width.
  static GdkPixbuf* pixbuf_of(const IconImage& image) {
    if (image.width <= 0) return nullptr;
    GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, image.width, image.height,
                                                  image.width * 4);
    g_bytes_unref(bytes);
    return pixbuf;
  }
  void apply_image(const IconImage& image) {
    if (!icon_) return;
    if (GdkPixbuf* pixbuf = pixbuf_of(image)) {
      gtk_status_icon_set_from_pixbuf(icon_, pixbuf);
      g_object_unref(pixbuf);
    }
  }
  void build_menu(const std::vector<MenuItem>& menu) {
    // Destroying the old menu also ends its items, their handlers and their id copies.
    if (menu_widget_) gtk_widget_destroy(menu_widget_);
    menu_widget_ = gtk_menu_new();
    for (const MenuItem& m : menu) {
      GtkWidget* w = nullptr;
      if (m.separator()) {
        w = gtk_separator_menu_item_new();
      } else if (m.image_kind) {
        w = gtk_image_menu_item_new_with_label(m.label.c_str());
        if (GdkPixbuf* pixbuf = pixbuf_of(icon_from_png(*m.image_kind, 20))) {
          gtk_image_menu_item_set_image(GTK_IMAGE_MENU_ITEM(w), gtk_image_new_from_pixbuf(pixbuf));
          gtk_image_menu_item_set_always_show_image(GTK_IMAGE_MENU_ITEM(w), TRUE);
          g_object_unref(pixbuf);
        }
      } else {
        w = gtk_menu_item_new_with_label(m.label.c_str());
      }
      if (!m.separator()) {
        gtk_widget_set_sensitive(w, m.enabled);
        // The item keeps its own copy of the id, since the menu vector may be gone by the time of
        // a click; g_free releases the copy with the item.
        g_object_set_data_full(G_OBJECT(w), "vorn-id", g_strdup(m.id.c_str()), g_free);
        g_signal_connect(w, "activate", G_CALLBACK(&GtkShell::on_activate), this);
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_widget_), w);
    }
    // For a GtkMenu this shows the items, not the menu itself; on_release opens it.
    gtk_widget_show_all(menu_widget_);
  }

  GtkStatusIcon* icon_ = nullptr;
  GtkWidget* menu_widget_ = nullptr;
};

}  // namespace

std::unique_ptr<TrayShell> make_gtk_shell() {
  // gtk_init_check returns false without a display instead of ending the process, and the null
  // tells make_tray_shell to report a missing area.
  if (!gtk_init_check(nullptr, nullptr)) return nullptr;
  return std::make_unique<GtkShell>();
}

}  // namespace vorn::tray
#pragma GCC diagnostic pop

#else

namespace vorn::tray {
std::unique_ptr<TrayShell> make_gtk_shell() { return nullptr; }
}  // namespace vorn::tray

#endif
