// Opens the studio's window through the window module, so GTK and WebKit are mapped only when a
// window is to open. The page's dialog options are read here; the module gets plain values.
#include "shell/window/window_module.hpp"

#include "platform/log.hpp"
#include "records/json/writer.hpp"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>

namespace zorvi::shell {
#ifdef ZORVI_HAVE_WEBKIT
namespace {

constexpr const char *kWindowLoaderLog = "app_lib::shell";
using records::json::JsonValue;

// A value that is missing, of another type, or looked up in something other than an object reads
// as empty text, so malformed options from the page never raise an error here.
std::string text_of(const JsonValue &o, std::string_view key) {
    const JsonValue *v = o.is_object() ? o.find(key) : nullptr;
    return v && v->is_string() ? v->as_string() : std::string();
}
// Only a JSON true counts; 1 or "true" reads as false.
bool flag_of(const JsonValue &o, std::string_view key) {
    const JsonValue *v = o.is_object() ? o.find(key) : nullptr;
    return v && v->is_bool() && v->as_bool();
}

// A message has its fields at the top level of the arguments, while open and save keep theirs
// under "options". Any command other than "message" and "save" is read as open.
DialogRequest read_dialog(std::string_view command, const JsonValue &args) {
    DialogRequest r;
    if (command == "message") {
        r.kind = DialogRequest::Kind::Message;
        r.message_kind = text_of(args, "kind");
        r.message = text_of(args, "message");
        r.title = text_of(args, "title");
        return r;
    }
    r.kind = command == "save" ? DialogRequest::Kind::Save : DialogRequest::Kind::Open;
    const JsonValue *o = args.is_object() ? args.find("options") : nullptr;
    // Takes the place of absent options, so the reads below yield their defaults. It is a named
    // local because `opt` may refer to it until the function returns.
    JsonValue none;
    const JsonValue &opt = o ? *o : none;
    r.directory = flag_of(opt, "directory");
    r.multiple = flag_of(opt, "multiple");
    r.title = text_of(opt, "title");
    r.default_path = text_of(opt, "defaultPath");
    if (const JsonValue *filters = opt.is_object() ? opt.find("filters") : nullptr;
        filters && filters->is_array())
        for (const JsonValue &f : filters->as_array()) {
            // Non-string extensions are skipped: a filter "Images" with ["png", 3] keeps "png"
            // alone. An entry that is no object still adds a filter, with no name and no patterns.
            DialogFilter ff{text_of(f, "name"), {}};
            if (const JsonValue *ext = f.is_object() ? f.find("extensions") : nullptr;
                ext && ext->is_array())
                for (const JsonValue &e : ext->as_array())
                    if (e.is_string())
                        ff.extensions.push_back(e.as_string());
            r.filters.push_back(std::move(ff));
        }
    return r;
}

// The reply's shape follows the request and not the number of paths. An open with `multiple` set
// gives an array even for one file, any other file dialog a plain string, and an empty list gives
// null.
void answer_dialog(const DialogRequest &r, std::vector<std::string> chosen,
                   app::Responder &responder) {
    if (chosen.empty())
        return responder.resolve("null");
    records::json::JsonWriter w;
    if (r.kind == DialogRequest::Kind::Open && r.multiple)
        records::json::json_write_string_array(w, chosen);
    else
        w.string(chosen.front());
    // Finishing the JSON can fail; the page then gets a rejection, so its request does not stay
    // unanswered.
    auto body = std::move(w).finish();
    if (!body)
        return responder.reject(body.error().text());
    responder.resolve(std::move(*body));
}

// Adapts the module's window to the program's interface. Most calls pass straight through; dialog
// also translates JSON to plain values and back.
class LoadedWindow final : public NativeWindow {
public:
    explicit LoadedWindow(std::unique_ptr<WindowModule> w) : w_(std::move(w)) {}
    WindowState state() override { return w_->state(); }
    void set_menu(MenuModel model) override { w_->set_menu(std::move(model)); }
    void set_maximized(bool on) override { w_->set_maximized(on); }
    void set_fullscreen(bool on) override { w_->set_fullscreen(on); }
    void start_dragging() override { w_->start_dragging(); }
    void dialog(std::string command, JsonValue options, app::Responder responder) override {
        DialogRequest request = read_dialog(command, options);
        // std::function needs a copyable closure, so the moved-in responder sits behind a shared
        // pointer that all copies use. The request is captured as well, because answer_dialog
        // needs its kind.
        auto shared = std::make_shared<app::Responder>(std::move(responder));
        w_->dialog(request, [request, shared](std::vector<std::string> chosen) {
            answer_dialog(request, std::move(chosen), *shared);
        });
    }
    void drop(std::vector<std::string> paths, double x, double y) override {
        w_->drop(std::move(paths), x, y);
    }
    void close() override { w_->close(); }
    [[noreturn]] void run() override {
        w_->run();
        std::abort(); // the module's loop never returns
    }

private:
    std::unique_ptr<WindowModule> w_;
};

// Installed beside the program, wherever that was started from.
std::filesystem::path module_path() {
    std::error_code ec;
    // If the link cannot be read, the result is the bare file name without a folder.
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return (ec ? std::filesystem::path() : self.parent_path()) / kWindowModuleFile;
}

} // namespace
#endif

Result<std::unique_ptr<NativeWindow>> open_native_window(WindowOptions options,
                                                         WindowEvents events) {
#ifndef ZORVI_HAVE_WEBKIT
    (void)options;
    (void)events;
    return fail("this build has no window");
#else
    // Checked before the module is loaded, so a session without a display does not map GTK at all.
    // A variable that is set but empty counts as missing.
    const char *x11 = std::getenv("DISPLAY");
    const char *wayland = std::getenv("WAYLAND_DISPLAY");
    if ((!x11 || !*x11) && (!wayland || !*wayland))
        return fail("no display");
    // Never unloaded: GTK cannot be unloaded once it has run.
    void *module = dlopen(module_path().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module)
        return fail(fmt::format("cannot load the window module: {}", dlerror()));
    auto entry = reinterpret_cast<zorvi_window_open_fn>(dlsym(module, kWindowModuleEntry));
    if (!entry)
        return fail(fmt::format("cannot load the window module: it has no {}", kWindowModuleEntry));
    WindowModuleOpen open;
    open.options = std::move(options);
    open.host.events = std::move(events);
    // The module links none of the program's code, so it gets the payload builder and the log as
    // callables.
    open.host.drop_payload = [](const std::vector<std::string> &paths, double x, double y) {
        return drop_payload(paths, x, y);
    };
    open.host.warn = [](std::string message) { log::warn(kWindowLoaderLog, "{}", message); };
    entry(&open);
    // The window pointer decides success; the error text is used only when there is no window.
    if (!open.window)
        return fail(open.error.empty() ? "the window module opened no window" : open.error);
    return std::unique_ptr<NativeWindow>(std::make_unique<LoadedWindow>(std::move(open.window)));
#endif
}

} // namespace zorvi::shell
