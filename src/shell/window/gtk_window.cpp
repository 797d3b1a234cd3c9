// The studio window: GTK 3 with a WebKitWebView on the studio's own page. All GTK work runs on
// the thread that opened the window (the program's main thread); other threads hand it closures.
// Built as the window module: it reaches the program only through its WindowHost.
#ifdef ZORVI_WINDOW_MODULE
#include "shell/window/window_module.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>
#include <future>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

// Passed to posix_spawnp in open_external, so that the browser inherits this program's
// environment, including the display it should appear on.
extern char **environ;

namespace zorvi::shell {
namespace {

// Runs `fn` on the GTK thread.
void on_gtk(std::function<void()> fn) {
    // The closure moves to the heap because it may run long after this call has returned. The
    // destroy callback below frees it once GLib is done with it. A caller that already owns the
    // main context gets the closure run inline, before on_gtk returns.
    auto *heap = new std::function<void()>(std::move(fn));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            (*static_cast<std::function<void()> *>(p))();
            // One run per call: any other answer would keep the source alive and run the closure
            // again.
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer p) { delete static_cast<std::function<void()> *>(p); });
}

// "Ctrl+Shift+A" -> "<Control><Shift>a", for the label GTK shows beside an item.
std::string gtk_accelerator(std::string_view text) {
    std::string out;
    // Takes one modifier off the front per round and stops when no plus is left or the plus is the
    // last character. "Ctrl++" therefore gives "<Control>" and leaves "+" as the key. A modifier
    // that matches no name below is dropped without a word.
    while (true) {
        size_t plus = text.find('+');
        if (plus == std::string_view::npos || plus + 1 == text.size())
            break;
        std::string_view mod = text.substr(0, plus);
        if (mod == "Ctrl" || mod == "CmdOrCtrl" || mod == "CommandOrControl")
            out += "<Control>";
        else if (mod == "Shift")
            out += "<Shift>";
        else if (mod == "Alt")
            out += "<Alt>";
        text.remove_prefix(plus + 1);
    }
    // GTK's parser wants key names, not the punctuation itself: "Ctrl+," has to become
    // "<Control>comma".
    static const std::pair<std::string_view, std::string_view> named[] = {
        {",", "comma"},    {"/", "slash"},       {".", "period"},
        {"?", "question"}, {"[", "bracketleft"}, {"]", "bracketright"}};
    for (auto [k, n] : named)
        if (text == k)
            return out + std::string(n);
    // The cast to unsigned char matters, since tolower is undefined for negative values. Longer
    // names such as "F5" skip this and go through unchanged.
    if (text.size() == 1)
        return out + static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return out + std::string(text);
}

// The help address goes to the desktop's browser by argument vector, never through a shell.
void open_external(const std::string &uri, const WindowHost &host) {
    // Closes every descriptor from 3 up in the child, so the browser does not hold on to the
    // program's files and sockets. Standard input, output and error stay open.
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    const char *argv[] = {"xdg-open", uri.c_str(), nullptr};
    pid_t pid = 0;
    // posix_spawnp returns the error number itself, so rc and not errno is what strerror gets
    // below.
    int rc = posix_spawnp(&pid, "xdg-open", &fa, nullptr, const_cast<char *const *>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
        host.warn(fmt::format("[shell] cannot open the help page: {}", std::strerror(rc)));
        return;
    }
    // This module links none of the studio's libraries, so its one reaper is its own thread: the
    // browser may run as long as it likes and still leaves no zombie.
    std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
}

std::string origin_of(std::string_view uri) {
    size_t scheme = uri.find("://");
    if (scheme == std::string_view::npos)
        return {};
    size_t end = uri.find_first_of("/?#", scheme + 3);
    return std::string(uri.substr(0, end));
}

// Owns the window's widgets and turns their signals into calls on the host. Construct it, call
// build once on the GTK thread, and only then use the rest. The handlers are static functions that
// get this object as a raw pointer, so it must keep its address and outlive the widgets. The
// public methods may be called from other threads because they pass their work through on_gtk,
// which keeps the widget, menu and drag fields on one thread without a lock.
class GtkNativeWindow final : public WindowModule {
public:
    GtkNativeWindow(WindowOptions o, WindowHost h) : opts_(std::move(o)), host_(std::move(h)) {}

    // Creates things in order of dependence: storage, web context, user script, view, window,
    // menu, and last the page load. Its one error return comes before any GTK or WebKit object
    // exists, so a failure leaves nothing to undo.
    Result<void> build() {
        // Website data and cache get separate folders under this one, so a single mode set on the
        // parent governs both.
        std::filesystem::path base = std::filesystem::path(opts_.data_dir) / "zorvi" / "webview";
        std::error_code ec;
        std::filesystem::create_directories(base, ec);
        if (ec)
            return fail(fmt::format("cannot create the window's storage folder: {}", ec.message()));
        ::chmod(base.c_str(), 0700);
        std::string data = (base / "data").string();
        std::string cache = (base / "cache").string();
        WebKitWebsiteDataManager *manager = webkit_website_data_manager_new(
            "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
        WebKitWebContext *context = webkit_web_context_new_with_website_data_manager(manager);
        // The context holds its own reference, so ours is dropped here; the same goes for the
        // script, context and content manager below.
        g_object_unref(manager);
        // Downloads are announced on the context and not on the view, hence a handler here apart
        // from the others.
        g_signal_connect(context, "download-started", G_CALLBACK(&on_download), this);

        WebKitUserContentManager *content = webkit_user_content_manager_new();
        // The key tells the shell that the page is the window's own; only our origin gets it.
        std::string script = "window.__zorviWindowKey=\"" + opts_.window_key + "\";";
        // Patterns name no port: the host part still keeps the key to the studio's loopback.
        std::string allow = opts_.origin.substr(0, opts_.origin.rfind(':')) + "/*";
        const char *allow_list[] = {allow.c_str(), nullptr};
        // Document start puts the key in place before the page's own scripts run, and the
        // top-frame limit keeps it out of embedded frames.
        WebKitUserScript *us = webkit_user_script_new(
            script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
        webkit_user_content_manager_add_script(content, us);
        webkit_user_script_unref(us);

        // Both properties can be set only while the view is constructed, so they go into
        // g_object_new and cannot be added later.
        view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                             "user-content-manager", content, nullptr));
        g_object_unref(context);
        g_object_unref(content);
        g_signal_connect(view_, "decide-policy", G_CALLBACK(&on_policy), this);
        g_signal_connect(view_, "create", G_CALLBACK(&on_create), this);
        // Handlers connected here run before the view's built-in ones for these four signals. That
        // lets them claim a file drag, and leave every other drag to WebKit by returning without
        // claiming it.
        g_signal_connect(view_, "drag-motion", G_CALLBACK(&on_drag_motion), this);
        g_signal_connect(view_, "drag-leave", G_CALLBACK(&on_drag_leave), this);
        g_signal_connect(view_, "drag-drop", G_CALLBACK(&on_drag_drop), this);
        g_signal_connect(view_, "drag-data-received", G_CALLBACK(&on_drag_data), this);

        window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
        gtk_window_set_title(window_, opts_.config.title.c_str());
        gtk_window_set_default_size(window_, opts_.config.width, opts_.config.height);
        // The mask passed below names the minimum size alone, so GTK ignores the zeroed fields.
        GdkGeometry hints{};
        hints.min_width = opts_.config.min_width;
        hints.min_height = opts_.config.min_height;
        gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
        g_signal_connect(window_, "delete-event", G_CALLBACK(&on_delete), this);
        g_signal_connect(window_, "window-state-event", G_CALLBACK(&on_state), this);

        box_ = GTK_BOX(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
        gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(box_));
        // The view is packed from the end and the menu bar from the start, so a bar installed
        // later still lands above the page. The view takes all the space the bar leaves.
        gtk_box_pack_end(box_, GTK_WIDGET(view_), TRUE, TRUE, 0);
        install_menu(opts_.start_menu);
        gtk_widget_show_all(GTK_WIDGET(window_));
        // Loaded last, with all handlers connected. This first load passes on_policy too, so the
        // url must lie on opts_.origin or the window stays empty.
        webkit_web_view_load_uri(view_, opts_.url.c_str());
        return {};
    }

    // Blocks the caller until the GTK thread has filled in the snapshot, so all the values come
    // from one moment on that thread.
    WindowState state() override {
        return on_gtk_wait<WindowState>([this] {
            WindowState s;
            s.title = gtk_window_get_title(window_) ? gtk_window_get_title(window_) : "";
            gtk_window_get_size(window_, &s.width, &s.height);
            s.min_width = opts_.config.min_width;
            s.min_height = opts_.config.min_height;
            s.maximized = gtk_window_is_maximized(window_);
            // Fullscreen and minimized come from the flags on_state stored at the last state
            // event, so a change just asked for shows up only after the window system has reported
            // it.
            s.fullscreen = (window_state_ & GDK_WINDOW_STATE_FULLSCREEN) != 0;
            s.minimized = (window_state_ & GDK_WINDOW_STATE_ICONIFIED) != 0;
            s.focused = gtk_window_is_active(window_);
            s.visible = gtk_widget_get_visible(GTK_WIDGET(window_));
            s.menu_bar = menu_titles_;
            return s;
        });
    }

    void set_menu(MenuModel model) override {
        on_gtk([this, model = std::move(model)] { install_menu(model); });
    }
    // Returns without waiting for the change; the window manager decides, and state() tells the
    // outcome.
    void set_maximized(bool on) override {
        on_gtk([this, on] { on ? gtk_window_maximize(window_) : gtk_window_unmaximize(window_); });
    }
    void set_fullscreen(bool on) override {
        on_gtk(
            [this, on] { on ? gtk_window_fullscreen(window_) : gtk_window_unfullscreen(window_); });
    }
    // Hands the move over to the window manager, as if the user had gripped a title bar with the
    // primary button, which is button 1. The position is in root coordinates, as the call
    // requires. Without a pointer device the request is dropped.
    void start_dragging() override {
        on_gtk([this] {
            GdkSeat *seat = gdk_display_get_default_seat(gdk_display_get_default());
            GdkDevice *pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
            if (!pointer)
                return;
            int x = 0, y = 0;
            gdk_device_get_position(pointer, nullptr, &x, &y);
            gtk_window_begin_move_drag(window_, 1, x, y, GDK_CURRENT_TIME);
        });
    }

    // Returns at once. `done` is called once, on the GTK thread, after the dialog has closed. It
    // gets an empty list for a message and for a cancelled file dialog, so a caller that must tell
    // these apart has to remember the request.
    void dialog(DialogRequest request,
                std::function<void(std::vector<std::string>)> done) override {
        on_gtk([this, request = std::move(request), done = std::move(done)] {
            if (request.kind == DialogRequest::Kind::Message) {
                message_dialog(request);
                return done({});
            }
            done(file_dialog(request));
        });
    }

    // Takes the same last step as a drop by mouse, including the reset of any drag in progress.
    void drop(std::vector<std::string> paths, double x, double y) override {
        on_gtk([this, paths = std::move(paths), x, y] { finish_drop(paths, x, y); });
    }

    // Shares on_delete with the title bar's close button and the Quit item, so one flag covers all
    // three ways to close.
    void close() override {
        on_gtk([this] { on_delete(GTK_WIDGET(window_), nullptr, this); });
    }

    [[noreturn]] void run() override {
        gtk_main();
        // The loop ends only with the process (the close path exits); never return.
        for (;;)
            pause();
    }

private:
    // The lambda may hold references to this frame because get() keeps the frame alive until the
    // value is set. On the GTK thread the closure runs inline, so the value is ready before get()
    // and nothing deadlocks. From another thread the call waits until the main loop gets round to
    // it.
    template <class T> T on_gtk_wait(std::function<T()> fn) {
        std::promise<T> done;
        auto fut = done.get_future();
        on_gtk([&] { done.set_value(fn()); });
        return fut.get();
    }

    // --- menu ---------------------------------------------------------------------------------
    void add_entries(GtkMenuShell *shell, const std::vector<MenuEntry> &items) {
        for (const auto &e : items) {
            GtkWidget *w = nullptr;
            switch (e.kind) {
            case MenuEntry::Kind::Separator:
                w = gtk_separator_menu_item_new();
                break;
            case MenuEntry::Kind::Submenu: {
                w = gtk_menu_item_new_with_label(e.text.c_str());
                GtkWidget *sub = gtk_menu_new();
                add_entries(GTK_MENU_SHELL(sub), e.items);
                gtk_menu_item_set_submenu(GTK_MENU_ITEM(w), sub);
                break;
            }
            case MenuEntry::Kind::Item: {
                w = gtk_menu_item_new_with_label(e.text.c_str());
                gtk_widget_set_sensitive(w, e.enabled);
                if (!e.accelerator.empty()) {
                    // key stays 0 when GTK cannot parse the text; the item then appears without a
                    // shortcut.
                    guint key = 0;
                    GdkModifierType mods{};
                    gtk_accelerator_parse(gtk_accelerator(e.accelerator).c_str(), &key, &mods);
                    GtkWidget *label = gtk_bin_get_child(GTK_BIN(w));
                    // Shown only: the page handles its keys, so no accelerator group.
                    if (key && GTK_IS_ACCEL_LABEL(label))
                        gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, mods);
                }
                // The id is copied onto the widget because the model may be gone by the time the
                // item is clicked. g_free releases the copy together with the widget.
                g_object_set_data_full(G_OBJECT(w), "zorvi-id", g_strdup(e.id.c_str()), g_free);
                g_signal_connect(w, "activate", G_CALLBACK(&on_item), this);
                break;
            }
            case MenuEntry::Kind::Predefined: {
                static const std::pair<std::string_view, const char *> texts[] = {
                    {"quit", "Quit"},
                    {"undo", "Undo"},
                    {"redo", "Redo"},
                    {"cut", "Cut"},
                    {"copy", "Copy"},
                    {"paste", "Paste"},
                    {"select_all", "Select All"},
                    {"about", "About zorvi"}};
                // A name missing from the table still yields an item, labelled "?", and
                // on_predefined does nothing for it.
                const char *text = "?";
                for (auto [k, t] : texts)
                    if (k == e.predefined)
                        text = t;
                w = gtk_menu_item_new_with_label(text);
                g_object_set_data_full(G_OBJECT(w), "zorvi-predefined",
                                       g_strdup(e.predefined.c_str()), g_free);
                g_signal_connect(w, "activate", G_CALLBACK(&on_predefined), this);
                break;
            }
            }
            gtk_menu_shell_append(shell, w);
        }
    }

    // Replaces the whole bar instead of editing it. Destroying the old one also takes its
    // submenus, their handlers and the copied ids. On the first call, from build, there is no old
    // bar. menu_titles_ is rebuilt alongside, so state() reports the titles in the order shown.
    void install_menu(const MenuModel &model) {
        if (menubar_)
            gtk_widget_destroy(menubar_);
        menubar_ = gtk_menu_bar_new();
        menu_titles_.clear();
        for (const auto &m : model.menus) {
            GtkWidget *top = gtk_menu_item_new_with_label(m.text.c_str());
            GtkWidget *sub = gtk_menu_new();
            add_entries(GTK_MENU_SHELL(sub), m.items);
            gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), sub);
            gtk_menu_shell_append(GTK_MENU_SHELL(menubar_), top);
            menu_titles_.push_back(m.text);
        }
        gtk_box_pack_start(box_, menubar_, FALSE, FALSE, 0);
        gtk_widget_show_all(menubar_);
    }

    // Reads back the id add_entries attached and passes it to the host; without a menu_activated
    // callback a click has no effect.
    static void on_item(GtkMenuItem *item, gpointer self) {
        auto *id = static_cast<const char *>(g_object_get_data(G_OBJECT(item), "zorvi-id"));
        auto *w = static_cast<GtkNativeWindow *>(self);
        if (id && w->host_.events.menu_activated)
            w->host_.events.menu_activated(id);
    }

    static void on_predefined(GtkMenuItem *item, gpointer self) {
        auto *w = static_cast<GtkNativeWindow *>(self);
        // A string_view must not be built from null; add_entries sets this data on each item it
        // connects to this handler.
        std::string_view p =
            static_cast<const char *>(g_object_get_data(G_OBJECT(item), "zorvi-predefined"));
        // Calls the close handler directly. The null event is fine because on_delete does not read
        // it.
        if (p == "quit")
            return (void)on_delete(GTK_WIDGET(w->window_), nullptr, w);
        if (p == "about") {
            gtk_show_about_dialog(w->window_, "program-name", w->opts_.config.title.c_str(),
                                  "version", ZORVI_VERSION, nullptr);
            return;
        }
        // Maps the remaining names to WebKit's editing commands, which act inside the page.
        static const std::pair<std::string_view, const char *> commands[] = {
            {"undo", WEBKIT_EDITING_COMMAND_UNDO},
            {"redo", WEBKIT_EDITING_COMMAND_REDO},
            {"cut", WEBKIT_EDITING_COMMAND_CUT},
            {"copy", WEBKIT_EDITING_COMMAND_COPY},
            {"paste", WEBKIT_EDITING_COMMAND_PASTE},
            {"select_all", WEBKIT_EDITING_COMMAND_SELECT_ALL}};
        for (auto [k, c] : commands)
            if (k == p)
                webkit_web_view_execute_editing_command(w->view_, c);
    }

    // --- window -------------------------------------------------------------------------------
    static gboolean on_delete(GtkWidget *, GdkEvent *, gpointer self) {
        auto *w = static_cast<GtkNativeWindow *>(self);
        // The close path ends the process once the page and the engine are flushed.
        if (!w->closing_.exchange(true) && w->host_.events.close_requested)
            w->host_.events.close_requested();
        return TRUE;
    }

    static gboolean on_state(GtkWidget *, GdkEventWindowState *e, gpointer self) {
        // new_window_state holds the full set of flags, not just those that changed, so it can
        // replace the old value outright.
        static_cast<GtkNativeWindow *>(self)->window_state_ = e->new_window_state;
        return FALSE;
    }

    // --- navigation ---------------------------------------------------------------------------
    static gboolean on_policy(WebKitWebView *, WebKitPolicyDecision *d, WebKitPolicyDecisionType t,
                              gpointer self) {
        auto *w = static_cast<GtkNativeWindow *>(self);
        if (t == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
            WebKitNavigationAction *a = webkit_navigation_policy_decision_get_navigation_action(
                WEBKIT_NAVIGATION_POLICY_DECISION(d));
            const char *uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(a));
            if (!uri || origin_of(uri) != w->opts_.origin) {
                webkit_policy_decision_ignore(d);
                return TRUE;
            }
            return FALSE;
        }
        if (t == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            WebKitNavigationAction *a = webkit_navigation_policy_decision_get_navigation_action(
                WEBKIT_NAVIGATION_POLICY_DECISION(d));
            const char *uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(a));
            // Only a URI equal to help_url, character for character, reaches the desktop's
            // browser. With help_url empty, none does.
            if (uri && !w->opts_.help_url.empty() && w->opts_.help_url == uri)
                open_external(uri, w->host_);
            webkit_policy_decision_ignore(d);
            return TRUE;
        }
        if (t == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
            auto *r = WEBKIT_RESPONSE_POLICY_DECISION(d);
            if (!webkit_response_policy_decision_is_mime_type_supported(r)) {
                // Turning the response into a download leads to on_download and from there to
                // on_destination.
                webkit_policy_decision_download(d);
                return TRUE;
            }
        }
        return FALSE;
    }

    static GtkWidget *on_create(WebKitWebView *, WebKitNavigationAction *, gpointer) {
        return nullptr; // the studio has one window
    }

    // The target is asked for per download, once WebKit has a name to suggest.
    static void on_download(WebKitWebContext *, WebKitDownload *download, gpointer self) {
        g_signal_connect(download, "decide-destination", G_CALLBACK(&on_destination), self);
    }

    // Asks the user where to save. gtk_dialog_run spins a nested main loop, so other closures and
    // signals can run while the chooser is open.
    static gboolean on_destination(WebKitDownload *download, gchar *suggested, gpointer self) {
        auto *w = static_cast<GtkNativeWindow *>(self);
        GtkWidget *chooser = gtk_file_chooser_dialog_new(
            "Save File", w->window_, GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel", GTK_RESPONSE_CANCEL,
            "_Save", GTK_RESPONSE_ACCEPT, nullptr);
        gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
        if (suggested)
            gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), suggested);
        if (gtk_dialog_run(GTK_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
            // The chooser's string belongs to us and is freed once the download has been given it.
            // It is a URI, not a path.
            char *uri = gtk_file_chooser_get_uri(GTK_FILE_CHOOSER(chooser));
            webkit_download_set_destination(download, uri);
            g_free(uri);
        } else {
            webkit_download_cancel(download);
        }
        gtk_widget_destroy(chooser);
        // Tells WebKit the matter is settled, both after a choice and after a cancel.
        return TRUE;
    }

    // --- file drops ---------------------------------------------------------------------------
    static bool external_files(GdkDragContext *ctx) {
        if (gtk_drag_get_source_widget(ctx))
            return false; // a drag inside the page is the page's own
        for (GList *l = gdk_drag_context_list_targets(ctx); l; l = l->next) {
            // gdk_atom_name returns a new string each time, so it is freed before the result is
            // used. The target list belongs to the drag context and is left alone.
            gchar *name = gdk_atom_name(GDK_POINTER_TO_ATOM(l->data));
            bool uris = std::strcmp(name, "text/uri-list") == 0;
            g_free(name);
            if (uris)
                return true;
        }
        return false;
    }

    // A file drag runs through several handlers. The first motion asks for the paths, on_drag_data
    // stores and reports them, and later motions report the new position with the stored paths.
    // Then comes a leave, followed by a drop if the user let go over the page. Returning TRUE
    // claims the drag for this window.
    static gboolean on_drag_motion(GtkWidget *widget, GdkDragContext *ctx, gint x, gint y,
                                   guint time, gpointer self) {
        auto *w = static_cast<GtkNativeWindow *>(self);
        if (!external_files(ctx))
            return FALSE;
        gdk_drag_status(ctx, GDK_ACTION_COPY, time);
        w->drag_x_ = x;
        w->drag_y_ = y;
        if (!w->drag_known_) {
            w->drag_known_ = true;
            w->drag_dropping_ = false;
            // The data arrives later, through on_drag_data. drag_known_ is already set, so further
            // motions do not ask again; until the answer comes they report an empty list of paths.
            gtk_drag_get_data(widget, ctx, gdk_atom_intern_static_string("text/uri-list"), time);
        } else {
            w->host_.events.emit("window-drag-over", w->host_.drop_payload(w->drag_paths_, x, y));
        }
        return TRUE;
    }

    static void on_drag_leave(GtkWidget *widget, GdkDragContext *ctx, guint, gpointer self) {
        auto *w = static_cast<GtkNativeWindow *>(self);
        if (!w->drag_known_)
            return;
        // WebKit was not shown this drag's motion, so it is not told of its end either.
        g_signal_stop_emission_by_name(widget, "drag-leave");
        (void)ctx;
        // GTK sends a leave before every drop; the drop itself says when the drag ended.
        g_idle_add(
            [](gpointer p) -> gboolean {
                auto *self = static_cast<GtkNativeWindow *>(p);
                // By the time this idle callback runs, a drop has either set drag_dropping_ or
                // already finished and cleared drag_known_. Both cases stay silent, so the page
                // hears of a leave only when the drag really went away.
                if (self->drag_known_ && !self->drag_dropping_) {
                    self->reset_drag();
                    self->host_.events.emit("window-drag-leave", "null");
                }
                return G_SOURCE_REMOVE;
            },
            w);
    }

    // Fetches the paths afresh and does not reuse those from the motion. Returning TRUE accepts
    // the drop and obliges us to call gtk_drag_finish, which on_drag_data does.
    static gboolean on_drag_drop(GtkWidget *widget, GdkDragContext *ctx, gint x, gint y, guint time,
                                 gpointer self) {
        auto *w = static_cast<GtkNativeWindow *>(self);
        if (!external_files(ctx))
            return FALSE;
        w->drag_known_ = true;
        // Marks the next data reply as the drop's, and keeps the idle callback queued by the leave
        // from reporting one.
        w->drag_dropping_ = true;
        w->drag_x_ = x;
        w->drag_y_ = y;
        gtk_drag_get_data(widget, ctx, gdk_atom_intern_static_string("text/uri-list"), time);
        return TRUE;
    }

    // Receives the answers to both requests, the one made on first motion and the one made on
    // drop; drag_dropping_ tells them apart.
    static void on_drag_data(GtkWidget *widget, GdkDragContext *ctx, gint, gint,
                             GtkSelectionData *data, guint, guint time, gpointer self) {
        auto *w = static_cast<GtkNativeWindow *>(self);
        // Without a file drag of ours the data is left to WebKit. This also passes over a reply
        // that arrives after the drag has left.
        if (!w->drag_known_)
            return;
        g_signal_stop_emission_by_name(widget, "drag-data-received");
        std::vector<std::string> paths;
        if (gchar **uris = gtk_selection_data_get_uris(data)) {
            for (gchar **u = uris; *u; ++u)
                if (gchar *file = g_filename_from_uri(*u, nullptr, nullptr)) {
                    paths.emplace_back(file);
                    g_free(file);
                }
            g_strfreev(uris);
        }
        if (w->drag_dropping_) {
            // TRUE reports success to the source; FALSE tells it not to delete its files, since
            // this was a copy.
            gtk_drag_finish(ctx, TRUE, FALSE, time);
            w->finish_drop(paths, w->drag_x_, w->drag_y_);
            return;
        }
        // Kept for the motions that follow, which report these paths with each new position.
        w->drag_paths_ = std::move(paths);
        w->host_.events.emit("window-drag-over",
                             w->host_.drop_payload(w->drag_paths_, w->drag_x_, w->drag_y_));
    }

    void finish_drop(const std::vector<std::string> &paths, double x, double y) {
        // Reset first, so that a pending leave callback finds no drag to report. It also empties
        // drag_paths_, so callers must not pass that field as `paths`.
        reset_drag();
        host_.events.emit("window-drag-drop", host_.drop_payload(paths, x, y));
    }

    // Leaves the position as it is, since a motion or a drop writes a new one before it is read
    // again.
    void reset_drag() {
        drag_known_ = false;
        drag_dropping_ = false;
        drag_paths_.clear();
    }

    // --- dialogs ------------------------------------------------------------------------------
    void message_dialog(const DialogRequest &r) {
        // Any kind other than "warning" or "error", an empty one included, is shown as
        // information.
        GtkMessageType type = r.message_kind == "warning" ? GTK_MESSAGE_WARNING
                              : r.message_kind == "error" ? GTK_MESSAGE_ERROR
                                                          : GTK_MESSAGE_INFO;
        // The message goes in through "%s", so a percent sign in it is printed and not read as a
        // format.
        GtkWidget *d = gtk_message_dialog_new(window_, GTK_DIALOG_MODAL, type, GTK_BUTTONS_OK, "%s",
                                              r.message.c_str());
        gtk_window_set_title(GTK_WINDOW(d), r.title.empty() ? "zorvi" : r.title.c_str());
        gtk_dialog_run(GTK_DIALOG(d));
        gtk_widget_destroy(d);
    }

    // Runs the chooser to its end and returns the chosen paths, or an empty list on cancel. For a
    // save, the `multiple` and `directory` settings are ignored.
    std::vector<std::string> file_dialog(const DialogRequest &r) {
        bool save = r.kind == DialogRequest::Kind::Save;
        bool multiple = !save && r.multiple;
        GtkFileChooserAction action = save          ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : r.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                    : GTK_FILE_CHOOSER_ACTION_OPEN;
        GtkWidget *d = gtk_file_chooser_dialog_new(
            r.title.empty() ? (save ? "Save" : "Open") : r.title.c_str(), window_, action,
            "_Cancel", GTK_RESPONSE_CANCEL, save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
        auto *chooser = GTK_FILE_CHOOSER(d);
        gtk_file_chooser_set_select_multiple(chooser, multiple);
        if (save)
            gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        const std::string &start = r.default_path;
        // An existing folder is opened as such. Otherwise a save splits the path, so "/tmp/a.txt"
        // opens /tmp with "a.txt" filled in, while a bare "a.txt" sets just the name. An open
        // dialog tries to select the file itself.
        if (!start.empty()) {
            // With an error code, is_directory answers false for a path it cannot examine and does
            // not throw.
            std::error_code ec;
            if (std::filesystem::is_directory(start, ec))
                gtk_file_chooser_set_current_folder(chooser, start.c_str());
            else if (save) {
                auto p = std::filesystem::path(start);
                if (p.has_parent_path())
                    gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
                gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
            } else {
                gtk_file_chooser_set_filename(chooser, start.c_str());
            }
        }
        for (const DialogFilter &f : r.filters) {
            GtkFileFilter *ff = gtk_file_filter_new();
            gtk_file_filter_set_name(ff, f.name.c_str());
            // Extensions are expected without a dot: "png" becomes the pattern "*.png".
            for (const std::string &e : f.extensions)
                gtk_file_filter_add_pattern(ff, ("*." + e).c_str());
            gtk_file_chooser_add_filter(chooser, ff);
        }
        std::vector<std::string> chosen;
        if (gtk_dialog_run(GTK_DIALOG(d)) == GTK_RESPONSE_ACCEPT) {
            // Both the list and its strings belong to us: each string is freed after it is copied,
            // the list itself at the end.
            GSList *files = gtk_file_chooser_get_filenames(chooser);
            for (GSList *l = files; l; l = l->next) {
                chosen.emplace_back(static_cast<char *>(l->data));
                g_free(l->data);
            }
            g_slist_free(files);
        }
        gtk_widget_destroy(d);
        return chosen;
    }

    WindowOptions opts_;
    WindowHost host_;
    GtkWindow *window_ = nullptr;
    GtkBox *box_ = nullptr;
    GtkWidget *menubar_ = nullptr;
    WebKitWebView *view_ = nullptr;
    // Top-level menu titles in bar order, written by install_menu and copied out by state().
    std::vector<std::string> menu_titles_;
    GdkWindowState window_state_{};
    // Set by the first close request and not cleared again, so close_requested is called at most
    // once.
    std::atomic<bool> closing_{false};
    // True from the first motion or drop of a file drag until reset_drag.
    bool drag_known_ = false;
    // True between the drop and the arrival of its data.
    bool drag_dropping_ = false;
    // Last pointer position over the view, kept because the data handler reports this and not the
    // coordinates it is given.
    double drag_x_ = 0;
    double drag_y_ = 0;
    std::vector<std::string> drag_paths_;
};

} // namespace
} // namespace zorvi::shell

// The module's one entry point, with C linkage and default visibility so that the loader can find
// it by its plain name. It must be called on the thread that will later call run. On failure it
// sets `error` and leaves `window` alone; the options and host are moved out only after the first
// two checks pass.
extern "C" __attribute__((visibility("default"))) void
zorvi_window_open(zorvi::shell::WindowModuleOpen *open) {
    using namespace zorvi::shell;
    // The abi number is compared first, and the key is read only if it matches.
    if (open->abi != kWindowModuleAbi || std::strcmp(open->key, kWindowModuleKey) != 0) {
        open->error = fmt::format("the window module is not of this build ({})", kWindowModuleKey);
        return;
    }
    // Unlike gtk_init, this returns false when no display can be opened and does not end the
    // process.
    if (!gtk_init_check(nullptr, nullptr)) {
        open->error = "no display";
        return;
    }
    auto w = std::make_unique<GtkNativeWindow>(std::move(open->options), std::move(open->host));
    if (auto built = w->build(); !built) {
        open->error = built.error().text();
        return;
    }
    // Moving the pointer leaves the object where it is, so the addresses held by the signal
    // handlers stay valid.
    open->window = std::move(w);
}
#endif
