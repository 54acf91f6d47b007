// The desktop shell over GTK 3 and WebKitGTK 4.1. Every GTK and WebKit call happens on the
// thread that runs the GTK main loop; requests from other threads are queued to it in order.
#include "shell/shell_linux.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "assets/asset_store.hpp"
#include "logging/studio_log.hpp"
#include "shell/bridge.hpp"
#include "tzor/base/text.hpp"

namespace tzor::studio {
namespace {

constexpr std::string_view kTarget = "tzor_studio::shell";

class LinuxShell;

// What the shell keeps for one window. Its raw address is the user data of the GTK and WebKit
// callbacks, so it must stay put and live until destroy_cb has disconnected them.
struct View {
  LinuxShell* shell = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* web = nullptr;
  WebKitUserContentManager* content = nullptr;  // owned by the web view
  bool fullscreen = false;
};

// Public calls reach the GUI thread through on_gui(), which waits for a result, or post(), which
// does not. Callbacks from GTK and WebKit already run there and use views_ directly.
class LinuxShell final : public Shell {
 public:
  LinuxShell(const AppContext& ctx, ShellOptions options)
      : ctx_(ctx), options_(std::move(options)) {
    gate_->shell = this;
  }
  ~LinuxShell() override {
    // Waits for an answer that is inside the gate, then clears the pointer; an answer that comes
    // later finds null and returns without touching the shell.
    std::lock_guard lock(gate_->mu);
    gate_->shell = nullptr;
  }

  ShellResult create_window(const WindowSpec& spec) override {
    // Stricter than the other requests, which run directly before run(): a window needs the web
    // context, and only init_context() makes that.
    if (!running_) return std::unexpected(std::string("the shell is not running"));
    return on_gui<ShellResult>([&]() { return create_window_gui(spec); });
  }
  std::vector<std::string> window_labels() override {
    return on_gui<std::vector<std::string>>([&]() {
      std::vector<std::string> out;
      for (const auto& [label, view] : views_) out.push_back(label);
      return out;
    });
  }
  bool has_window(std::string_view label) override {
    std::string l(label);
    return on_gui<bool>([&]() { return views_.contains(l); });
  }
  ShellResult show(std::string_view label) override {
    // Shows the window together with the web view inside it.
    return with_view(label, [](View& v) { gtk_widget_show_all(v.window); });
  }
  ShellResult hide(std::string_view label) override {
    return with_view(label, [](View& v) { gtk_widget_hide(v.window); });
  }
  ShellResult unminimize(std::string_view label) override {
    return with_view(label, [](View& v) { gtk_window_deiconify(GTK_WINDOW(v.window)); });
  }
  ShellResult focus(std::string_view label) override {
    return with_view(label, [](View& v) { gtk_window_present(GTK_WINDOW(v.window)); });
  }
  ShellResult set_fullscreen(std::string_view label, bool on) override {
    // This only asks the window manager. View::fullscreen changes later, in state_cb, so
    // is_fullscreen() can still give the old answer right after this returns.
    return with_view(label, [on](View& v) {
      if (on)
        gtk_window_fullscreen(GTK_WINDOW(v.window));
      else
        gtk_window_unfullscreen(GTK_WINDOW(v.window));
    });
  }
  std::expected<bool, std::string> is_fullscreen(std::string_view label) override {
    return query(label, [](View& v) { return v.fullscreen; });
  }
  std::expected<bool, std::string> is_visible(std::string_view label) override {
    return query(label, [](View& v) { return gtk_widget_get_visible(v.window) != FALSE; });
  }
  ShellResult destroy(std::string_view label) override {
    // Destroys without a CloseRequested event, so the handler cannot prevent it. destroy_cb runs
    // inside this call and frees the View, so v must not be used afterwards.
    return with_view(label, [](View& v) { gtk_widget_destroy(v.window); });
  }
  ShellResult set_icon(std::string_view label, const WindowIcon& icon) override {
    return with_view(label, [&icon](View& v) {
      // Four bytes per pixel with no row padding: a 32 by 32 icon needs exactly 4096 bytes. Any
      // other length leaves the window's icon as it was, and the call still succeeds. Widening to
      // size_t first keeps the product from wrapping at 32 bits.
      if (icon.rgba.size() != std::size_t{icon.width} * icon.height * 4 || icon.width == 0) return;
      // g_bytes_new copies the pixels, so the caller's icon need not outlive the call; the window
      // takes its own reference to the pixbuf, and both local ones are dropped below.
      GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
      GdkPixbuf* pb = gdk_pixbuf_new_from_bytes(
          bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
          static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
      gtk_window_set_icon(GTK_WINDOW(v.window), pb);
      g_object_unref(pb);
      g_bytes_unref(bytes);
    });
  }

  bool emit(std::string_view name, const std::string& payload_json) override {
    // An event goes two ways: listeners in the program run now, on the calling thread, while pages
    // get it later from flush_cb on the GUI thread.
    std::vector<EventListener> app;
    {
      std::lock_guard lock(m_);
      pending_.emplace_back(std::string(name), payload_json);
      for (auto& [id, l] : listeners_)
        if (l.first == name) app.push_back(l.second);
      // One flush serves all events queued before it runs: three quick emits add three entries to
      // pending_ but schedule a single callback. The default priority keeps the flush from waiting
      // behind redraws, as an ordinary idle callback would.
      if (!flush_scheduled_) {
        flush_scheduled_ = true;
        g_idle_add_full(G_PRIORITY_DEFAULT, &LinuxShell::flush_cb, this, nullptr);
      }
    }
    // Called without the lock, so a listener may itself call emit(), listen() or unlisten(). One
    // that is removed after the copy was taken can still get this event.
    for (auto& l : app) l(name, payload_json);
    return true;
  }
  int listen(std::string_view name, EventListener listener) override {
    std::lock_guard lock(m_);
    // Ids start at 1 and are not reused after unlisten(), so an old id cannot remove a newer
    // listener.
    int id = next_listener_++;
    listeners_[id] = {std::string(name), std::move(listener)};
    return id;
  }
  void unlisten(int id) override {
    std::lock_guard lock(m_);
    listeners_.erase(id);
  }

  // Neither handler is guarded by a lock, and the GUI thread reads both when messages and window
  // events arrive. Set them before run() or inside its setup.
  void set_command_handler(CommandHandler handler) override { handler_ = std::move(handler); }
  void set_window_event_handler(WindowEventHandler handler) override {
    window_events_ = std::move(handler);
  }

  std::expected<int, std::string> run(std::function<ShellResult()> setup) override {
    // The checking form returns false when there is no display, where gtk_init would end the
    // process.
    if (!gtk_init_check(nullptr, nullptr))
      return std::unexpected(std::string("cannot open display"));
    // Both are set before the windows and setup, so that calls made from setup count as GUI thread
    // calls and run inline; create_window() would otherwise refuse.
    gui_thread_ = std::this_thread::get_id();
    running_ = true;
    if (auto r = init_context(); !r) return std::unexpected(r.error());
    for (const auto& w : ctx_.config.windows)
      if (w.create_at_startup) {
        // Startup windows exist before setup runs, so setup can look them up by label. The first
        // one that fails ends run() with its error.
        if (auto r = create_window_gui(window_spec_from_config(w)); !r)
          return std::unexpected(r.error());
      }
    // Page messages wait in WebKit's queue until the loop runs, so setup finishes first.
    if (setup) {
      if (auto r = setup(); !r) return std::unexpected(r.error());
    }
    // Setup may already have called exit(). gtk_main_quit only ends a loop that is running, so in
    // that case the loop must not be started at all.
    if (!exit_requested_) gtk_main();
    {
      // Under the lock that post() takes, each job is either queued and counted before this point,
      // and so picked up by the drain below, or it sees stopped_ and is refused.
      std::lock_guard lock(post_mu_);
      running_ = false;
      stopped_ = true;
    }
    // What other threads posted before the end runs now, on this thread: nothing iterates the
    // loop after this, and a caller waiting on its answer would wait for ever.
    while (posted_.load() > 0 && g_main_context_iteration(nullptr, FALSE)) {
    }
    return exit_code_.load();
  }

  void exit(int code) override {
    // Stored at once on the caller's thread, ahead of the job that ends the loop. With several
    // calls, the last code stored before run() reads it is returned.
    exit_code_ = code;
    post([this]() {
      // Covers both moments: with no loop running yet, the flag makes run() skip gtk_main; with
      // one running, gtk_main_quit ends it.
      exit_requested_ = true;
      if (gtk_main_level() > 0) gtk_main_quit();
    });
  }

  std::filesystem::path app_data_dir() const override {
    // An explicit directory in the options wins over the one derived from the application
    // identifier. The web view's data and cache also live below this directory.
    if (options_.data_dir) return *options_.data_dir;
    return application_data_dir(ctx_.config.identifier);
  }

  void evaluate_script(std::string_view label, std::string script,
                       std::function<void(std::expected<std::string, std::string>)> done) override {
    using Done = std::function<void(std::expected<std::string, std::string>)>;
    // The job can run after this call has returned, so it keeps its own copy of the label.
    std::string l(label);
    // Shared with the job, so that a script refused after the loop's end is still answered.
    auto answer = std::make_shared<Done>(std::move(done));
    const bool posted = post([this, l, script = std::move(script), answer]() {
      auto it = views_.find(l);
      if (it == views_.end()) {
        // From here on the answer is given on the GUI thread. The callback can be empty, so it is
        // tested before each call.
        if (*answer) (*answer)(std::unexpected(std::string("window not found")));
        return;
      }
      // WebKit carries only a raw pointer, so the callback moves to the heap and script_done
      // deletes it. The shared one is empty afterwards, but it is used below only if the job was
      // refused, and then this line never ran.
      auto* cb = new Done(std::move(*answer));
      // The text runs as the body of an async function: it needs a return statement to hand back a
      // value, and it may await promises.
      webkit_web_view_call_async_javascript_function(it->second->web, script.c_str(), -1, nullptr,
                                                     nullptr, nullptr, nullptr,
                                                     &LinuxShell::script_done, cb);
    });
    if (!posted && *answer) (*answer)(std::unexpected(std::string("the shell is not running")));
  }

  // Reads views_ without going through on_gui(), so call it on the GUI thread. The pointer is
  // borrowed and ends with the window; an unknown label gives null.
  void* native_window(std::string_view label) {
    auto it = views_.find(std::string(label));
    return it == views_.end() ? nullptr : it->second->window;
  }

 private:
  // The answer to a call from another thread once the loop has ended: GTK and the views are the
  // GUI thread's alone, so the call is refused rather than run there.
  template <class R>
  static R stopped_answer() {
    // Results of the std::expected kind carry the error text. The others have nowhere to put one
    // and give their empty value: has_window() says false and window_labels() returns an empty
    // list.
    if constexpr (requires { typename R::error_type; })
      return std::unexpected(std::string("the shell is not running"));
    else
      return R{};
  }

  // Runs f on the GUI thread and returns its result. Calls from other threads block until then, so
  // the caller must not hold a lock that code on the GUI thread may want.
  template <class R, class F>
  R on_gui(F&& f) {
    const bool gui = std::this_thread::get_id() == gui_thread_;
    // Direct on the GUI thread, where waiting for the own queue would never end, and direct before
    // run(), when no loop exists to serve a queued job.
    if (gui || (!running_ && !stopped_)) return f();
    std::promise<R> p;
    auto fut = p.get_future();
    // Capturing by reference works because get() keeps this frame alive until the job has set the
    // value. A job accepted just before the loop ends is still run by the drain in run().
    if (!post([&]() { p.set_value(f()); })) return stopped_answer<R>();
    return fut.get();
  }

  // Runs on the GUI thread, in the order posted; false once the loop has ended.
  bool post(std::function<void()> f) {
    // Work from the GUI thread runs at once, ahead of anything other threads have queued. During
    // the final drain running_ is already false, so a post from this thread is refused as well.
    if (running_ && std::this_thread::get_id() == gui_thread_) {
      f();
      return true;
    }
    std::lock_guard lock(post_mu_);
    if (stopped_) return false;
    struct Job {
      LinuxShell* shell;
      std::function<void()> f;
    };
    // Counted before it is queued and still under the lock, so the drain cannot read zero while an
    // accepted job is waiting.
    ++posted_;
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          static_cast<Job*>(data)->f();
          return G_SOURCE_REMOVE;
        },
        new Job{this, std::move(f)},
        [](gpointer data) {
          // GLib calls this after the job has run and also if the source is removed without
          // running, so the count drops and the captures are freed either way. It uses the shell,
          // which must therefore still exist.
          auto* job = static_cast<Job*>(data);
          --job->shell->posted_;
          delete job;
        });
    return true;
  }

  template <class F>
  ShellResult with_view(std::string_view label, F&& f) {
    // views_ is keyed by std::string and has no transparent comparison, so the lookup needs a real
    // string.
    std::string l(label);
    return on_gui<ShellResult>([&]() -> ShellResult {
      auto it = views_.find(l);
      if (it == views_.end()) return std::unexpected(std::string("window not found"));
      // For destroy() this call erases the entry, so neither the iterator nor the View may be used
      // after it.
      f(*it->second);
      return {};
    });
  }

  template <class F>
  std::expected<bool, std::string> query(std::string_view label, F&& f) {
    std::string l(label);
    return on_gui<std::expected<bool, std::string>>([&]() -> std::expected<bool, std::string> {
      auto it = views_.find(l);
      if (it == views_.end()) return std::unexpected(std::string("window not found"));
      return f(*it->second);
    });
  }

  // Prepares what the windows share: stored data, cache, the scheme that serves the packaged pages
  // and the download rules. It must run before the first window is created, because each web view
  // is built on web_context_.
  ShellResult init_context() {
    auto base = app_data_dir() / "webview";
    std::error_code ec;
    std::filesystem::create_directories(base, ec);
    auto data = (base / "data").string();
    auto cache = (base / "cache").string();
    WebKitWebsiteDataManager* mgr = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    web_context_ = webkit_web_context_new_with_website_data_manager(mgr);
    // The context holds its own reference to the manager.
    g_object_unref(mgr);
    std::string scheme(kPackagedScheme);
    webkit_web_context_register_uri_scheme(web_context_, scheme.c_str(), &LinuxShell::serve_cb,
                                           this, nullptr);
    WebKitSecurityManager* sec = webkit_web_context_get_security_manager(web_context_);
    // Secure, so that packaged pages may use features browsers keep for secure contexts, such as
    // media capture; CORS enabled, so that cross-origin requests to the scheme are possible.
    webkit_security_manager_register_uri_scheme_as_secure(sec, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, scheme.c_str());
    // Not registered as local: a local scheme loses fetch, XHR and blob workers on its own pages.
    g_signal_connect(web_context_, "download-started", G_CALLBACK(&LinuxShell::download_cb), this);
    return {};
  }

  // Joins base and path with exactly one slash between them when each brings at most one:
  // "index.html" becomes "/index.html", and a development base ending in "/" loses that slash
  // first. An empty url gives the root page.
  std::string page_address(const std::string& url) const {
    std::string path = url.starts_with("/") ? url : "/" + url;
    if (options_.dev_build) {
      std::string dev = ctx_.config.dev_url;
      if (dev.ends_with("/")) dev.pop_back();
      return dev + path;
    }
    return std::string(kPackagedOrigin) + path;
  }

  // Builds one window with its web view, on the GUI thread. A label names one live window, since
  // views_, events and subscriptions are all keyed by it; a second window with the same label is
  // refused before anything is made.
  ShellResult create_window_gui(const WindowSpec& spec) {
    if (views_.contains(spec.label))
      return std::unexpected("a window with label `" + spec.label + "` already exists");
    // On the heap from the start, because the callbacks below store its address; moving the
    // unique_ptr into views_ at the end does not move the View.
    auto view = std::make_unique<View>();
    view->shell = this;
    view->label = spec.label;

    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    // Injected at document start, so the bridge exists before the page's own scripts run, and in
    // the top frame only, so embedded frames do not get it.
    std::string script = bridge_script(spec.label);
    WebKitUserScript* us =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, us);
    webkit_user_script_unref(us);
    std::string handler(kBridgeHandlerName);
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, handler.c_str(),
                                                                           nullptr);
    // The part after "::" limits the signal to messages for this handler name.
    std::string signal = "script-message-with-reply-received::" + handler;
    g_signal_connect(ucm, signal.c_str(), G_CALLBACK(&LinuxShell::message_cb), view.get());
    view->content = ucm;

    // The context and content manager can only be given at construction, which is why the view is
    // made through g_object_new.
    view->web = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                             "user-content-manager", ucm, nullptr));
    // The web view now holds the manager, so view->content is a borrowed pointer that is valid as
    // long as the view.
    g_object_unref(ucm);
    WebKitSettings* settings = webkit_web_view_get_settings(view->web);
    // This only makes the capture interface available to pages; whether a request is granted is
    // decided in permission_cb.
    webkit_settings_set_enable_media_stream(settings, TRUE);
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    webkit_settings_set_enable_developer_extras(settings, options_.dev_build ? TRUE : FALSE);
    g_signal_connect(view->web, "decide-policy", G_CALLBACK(&LinuxShell::policy_cb), view.get());
    g_signal_connect(view->web, "permission-request", G_CALLBACK(&LinuxShell::permission_cb),
                     view.get());

    view->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* win = GTK_WINDOW(view->window);
    gtk_window_set_title(win, spec.title.c_str());
    gtk_window_set_default_size(win, static_cast<int>(spec.size.width),
                                static_cast<int>(spec.size.height));
    if (spec.min_size) {
      // Only the minimum size is flagged as set, so GTK ignores the other fields of the struct.
      GdkGeometry hints{};
      hints.min_width = static_cast<int>(spec.min_size->width);
      hints.min_height = static_cast<int>(spec.min_size->height);
      gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_resizable(win, spec.resizable ? TRUE : FALSE);
    gtk_container_add(GTK_CONTAINER(view->window), GTK_WIDGET(view->web));
    // A close by the user arrives as delete-event first, where it can be prevented, and then as
    // destroy; destroy() goes straight to the second.
    g_signal_connect(view->window, "delete-event", G_CALLBACK(&LinuxShell::delete_cb), view.get());
    g_signal_connect(view->window, "destroy", G_CALLBACK(&LinuxShell::destroy_cb), view.get());
    g_signal_connect(view->window, "window-state-event", G_CALLBACK(&LinuxShell::state_cb),
                     view.get());
    // is_visible() asks the window and not the web view, so a window created hidden still reports
    // false.
    gtk_widget_show(GTK_WIDGET(view->web));
    webkit_web_view_load_uri(view->web, page_address(spec.url).c_str());
    if (spec.visible) gtk_widget_show_all(view->window);
    views_.emplace(spec.label, std::move(view));
    return {};
  }

  bool dev_build() const { return options_.dev_build; }
  const std::string& dev_url() const { return ctx_.config.dev_url; }

  // Answers requests for the packaged scheme from the built-in assets. Each request gets a
  // response, a 404 with a short text body when there is no asset.
  static void serve_cb(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<LinuxShell*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    std::string origin = origin_of(uri != nullptr ? uri : "");
    // Assets are looked up by decoded path: "/a%20b.js" is searched as "/a b.js".
    std::string path = *base::percent_decode(webkit_uri_scheme_request_get_path(request),
                                             base::MalformedEscape::keep);
    if (path.empty()) path = "/";
    std::optional<ServedAsset> served;
    // Only the exact packaged origin is served. The same scheme with another host, or a request
    // without an address, gets the 404.
    if (origin == kPackagedOrigin) {
      served = serve_asset(self->ctx_.assets, path, [](std::string_view from, std::string_view to) {
        log_debug(kTarget, "asset " + std::string(from) + " not found, trying " + std::string(to));
      });
    }
    GBytes* bytes = nullptr;
    const char* type = "text/plain";
    int status = 200;
    std::string body;
    if (served) {
      body = std::move(served->body);
      // Points into served, which therefore has to live until the type and headers are set below.
      type = served->media_type.c_str();
    } else {
      status = 404;
      body = "Not Found";
    }
    // Copies the body, so the stream does not depend on the local string, which is gone before
    // WebKit has read it all.
    bytes = g_bytes_new(body.data(), body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
    webkit_uri_scheme_response_set_status(response, status, status == 200 ? "OK" : "Not Found");
    webkit_uri_scheme_response_set_content_type(response, type);
    // Without explicit headers the page's fetch() sees no Content-Type at all.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", type);
    soup_message_headers_replace(headers, "Cache-Control", "no-store");
    // The response takes over the headers, so they are not released here like the other objects.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  // Takes one message from a page to the bridge and arranges for its reply, which may come much
  // later and from another thread.
  static gboolean message_cb(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer data) {
    auto* view = static_cast<View*>(data);
    LinuxShell* self = view->shell;
    char* json = jsc_value_to_json(value, 0);
    // A value with no JSON form reaches the bridge as the text "null".
    std::string message = json != nullptr ? json : "null";
    g_free(json);
    // The reply and its script context are used after this callback has returned, so each gets an
    // extra reference here; the job that sends the reply releases both.
    JSCContext* js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
    webkit_script_message_reply_ref(reply);
    auto answer =
        std::make_unique<Answer>([gate = self->gate_, reply, js](bool ok, std::string payload) {
          // Held across the post, so the shell's destructor cannot finish in between. On the GUI
          // thread the job runs right here, inside the lock.
          std::lock_guard lock(gate->mu);
          if (gate->shell == nullptr) return;  // the page and its reply went with the shell
          gate->shell->post([reply, js, ok, payload = std::move(payload)]() {
            if (ok) {
              // A successful payload has to be JSON, because it becomes a script value; an error
              // payload is passed on as plain text.
              JSCValue* v = jsc_value_new_from_json(js, payload.c_str());
              webkit_script_message_reply_return_value(reply, v);
              g_object_unref(v);
            } else {
              webkit_script_message_reply_return_error_message(reply, payload.c_str());
            }
            webkit_script_message_reply_unref(reply);
            g_object_unref(js);
          });
        });
    // Read from the web view and not from the message, so a page cannot state a different address
    // for itself.
    const char* uri = webkit_web_view_get_uri(view->web);
    std::string page = uri != nullptr ? uri : "";
    BridgeContext ctx;
    ctx.page_uri = page;
    ctx.window_label = view->label;
    ctx.dev_build = self->dev_build();
    ctx.dev_url = self->dev_url();
    // These point at the shell's own tables and handler; nothing is copied for the message.
    ctx.permissions = &self->ctx_.permissions;
    ctx.subscriptions = &self->subscriptions_;
    ctx.invoke = &self->handler_;
    handle_bridge_message(ctx, message, std::move(answer));
    return TRUE;
  }

  // Decides where a link or navigation goes: stay in the view, become a download, open in the
  // system browser, or nowhere. Other decision types return FALSE and keep WebKit's default.
  static gboolean policy_cb(WebKitWebView*, WebKitPolicyDecision* decision,
                            WebKitPolicyDecisionType type, gpointer data) {
    auto* view = static_cast<View*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
      return FALSE;
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* req = webkit_navigation_action_get_request(action);
    std::string uri = webkit_uri_request_get_uri(req);
    bool stays = navigation_stays_in_view(uri, view->shell->dev_build(), view->shell->dev_url());
    // Only a plain navigation passes. A request for a new window to the program's own address is
    // ignored below, and since it stays it is not handed to the browser either.
    if (stays && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    // A page's own Blob link is a file it hands the user: save it instead of navigating.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        download_for_uri(uri, view->shell->dev_build(), view->shell->dev_url())) {
      // WebKit then raises download-started, and download_cb applies its own check to the address.
      webkit_policy_decision_download(decision);
      return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    // Outside addresses the operator follows open in the system browser; nothing else leaves.
    if (!stays &&
        (uri.starts_with("http://") || uri.starts_with("https://") || uri.starts_with("mailto:"))) {
      GError* err = nullptr;
      if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err)) {
        log_warn(kTarget, "could not open " + uri + " in the browser: " +
                              (err != nullptr ? err->message : "unknown error"));
        g_clear_error(&err);
      }
    }
    return TRUE;
  }

  // Every download, whether WebKit started it from a download link or the policy above did: only
  // the page's own blobs are saved, in the user's download folder, never over an existing file.
  static void download_cb(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    // Connected on the context and not on one view, so the user data is the shell.
    auto* self = static_cast<LinuxShell*>(data);
    WebKitURIRequest* req = webkit_download_get_request(download);
    const char* raw = req != nullptr ? webkit_uri_request_get_uri(req) : nullptr;
    std::string uri = raw != nullptr ? raw : "";
    if (!download_for_uri(uri, self->dev_build(), self->dev_url())) {
      // Cut to 120 bytes, since a data address can hold a whole file.
      log_warn(kTarget, "download refused: " + uri.substr(0, 120));
      webkit_download_cancel(download);
      return;
    }
    webkit_download_set_allow_overwrite(download, FALSE);
    g_signal_connect(download, "decide-destination", G_CALLBACK(&LinuxShell::destination_cb),
                     nullptr);
    g_signal_connect(download, "failed", G_CALLBACK(&LinuxShell::download_failed_cb), self);
    g_signal_connect(download, "finished", G_CALLBACK(&LinuxShell::download_finished_cb), self);
  }

  static gboolean destination_cb(WebKitDownload* download, gchar* suggested, gpointer) {
    // The special folder can be null when the user has none configured; the home directory is
    // passed along as well.
    auto folder =
        download_folder(g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD), g_get_home_dir());
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    auto target = download_destination(folder, suggested != nullptr ? suggested : "");
    // Kept on the download itself so that download_failed_cb can name the file; g_free releases
    // the copy together with the download.
    g_object_set_data_full(G_OBJECT(download), "tzor-download-name",
                           g_strdup(target.filename().c_str()), g_free);
    gchar* dest = g_filename_to_uri(target.c_str(), nullptr, nullptr);
    if (dest != nullptr) webkit_download_set_destination(download, dest);
    g_free(dest);
    return TRUE;
  }

  static void download_failed_cb(WebKitDownload* download, GError* error, gpointer data) {
    // WebKit signals "finished" after "failed" too. This mark lets download_finished_cb return
    // early, so a failed file is not also announced as saved.
    g_object_set_data(G_OBJECT(download), "tzor-download-failed", GINT_TO_POINTER(1));
    const std::string why = error != nullptr ? error->message : "unknown error";
    log_warn(kTarget, "download failed: " + why);
    // Null when the download failed before a destination was chosen; the event then carries an
    // empty name.
    const auto* name =
        static_cast<const char*>(g_object_get_data(G_OBJECT(download), "tzor-download-name"));
    static_cast<LinuxShell*>(data)->emit("download/failed",
                                         download_failed_payload(name != nullptr ? name : "", why));
  }

  // The page hears where its file went, so it can say so.
  static void download_finished_cb(WebKitDownload* download, gpointer data) {
    if (g_object_get_data(G_OBJECT(download), "tzor-download-failed") != nullptr) return;
    const char* dest = webkit_download_get_destination(download);
    // The destination is a file URI, turned back into a plain path here. If that fails, the log
    // shows "?" and no event is sent.
    gchar* path = dest != nullptr ? g_filename_from_uri(dest, nullptr, nullptr) : nullptr;
    log_info(kTarget, std::string("download saved to ") + (path != nullptr ? path : "?"));
    if (path != nullptr)
      static_cast<LinuxShell*>(data)->emit("download/saved", download_saved_payload(path));
    g_free(path);
  }

  static gboolean permission_cb(WebKitWebView* web, WebKitPermissionRequest* request,
                                gpointer data) {
    auto* view = static_cast<View*>(data);
    const char* uri = webkit_web_view_get_uri(web);
    // Two conditions must hold: the page is one the bridge accepts, and it asks for media capture
    // or the clipboard. A location request from the program's own page is denied, and so is a
    // microphone request from any other page.
    bool own = bridge_origin_allowed(uri != nullptr ? uri : "", view->shell->dev_build(),
                                     view->shell->dev_url());
    if (own && (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request) ||
                WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)))
      webkit_permission_request_allow(request);
    else
      webkit_permission_request_deny(request);
    return TRUE;
  }

  static gboolean delete_cb(GtkWidget*, GdkEvent*, gpointer data) {
    auto* view = static_cast<View*>(data);
    // Lives on this stack frame, so the handler has to decide before it returns. With no handler
    // it stays false and the window closes.
    bool prevent = false;
    WindowEvent ev{WindowEventKind::CloseRequested, &prevent};
    if (view->shell->window_events_) view->shell->window_events_(view->label, ev);
    // TRUE stops the close; FALSE lets GTK destroy the window, which leads to destroy_cb.
    return prevent ? TRUE : FALSE;
  }

  static void destroy_cb(GtkWidget*, gpointer data) {
    auto* view = static_cast<View*>(data);
    LinuxShell* self = view->shell;
    // Copied because the erase at the end frees the View that holds the original.
    std::string label = view->label;
    // Messages still queued for this view must not reach it once it is gone.
    g_signal_handlers_disconnect_by_data(view->content, view);
    g_signal_handlers_disconnect_by_data(view->web, view);
    WindowEvent ev{WindowEventKind::Destroyed, nullptr};
    // The view is still in views_ at this point, so has_window() called from the handler answers
    // true for this label.
    if (self->window_events_) self->window_events_(label, ev);
    // Without this, a later window with the same label would inherit the old page's subscriptions.
    self->subscriptions_.drop_window(label);
    // Frees the View, so it has to be the last step.
    self->views_.erase(label);
  }

  static gboolean state_cb(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* view = static_cast<View*>(data);
    // Taken from the reported state, so it also follows changes the user makes through the window
    // manager.
    view->fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    return FALSE;
  }

  static gboolean flush_cb(gpointer data) {
    auto* self = static_cast<LinuxShell*>(data);
    std::vector<std::pair<std::string, std::string>> batch;
    {
      std::lock_guard lock(self->m_);
      // Emptying the queue and clearing the flag under one lock means an event emitted from now on
      // starts a new batch with its own flush, and none is left behind.
      batch.swap(self->pending_);
      self->flush_scheduled_ = false;
    }
    // Each window gets one script with just the events it subscribed to, in the order emitted:
    // from a batch of a, b, a, a window that wants only a gets both a's in one script. With no
    // match no script is run.
    for (auto& [label, view] : self->views_) {
      std::string script;
      for (const auto& [name, payload] : batch)
        if (self->subscriptions_.wants(label, name)) script += dispatch_script(name, payload);
      if (!script.empty())
        webkit_web_view_evaluate_javascript(view->web, script.c_str(),
                                            static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
    }
    return G_SOURCE_REMOVE;
  }

  static void script_done(GObject* source, GAsyncResult* result, gpointer data) {
    // Takes back the callback that evaluate_script() released to WebKit, so it is deleted on each
    // way out.
    std::unique_ptr<std::function<void(std::expected<std::string, std::string>)>> done(
        static_cast<std::function<void(std::expected<std::string, std::string>)>*>(data));
    GError* err = nullptr;
    JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                        result, &err);
    // No value means the script threw or could not run; the error text goes to the caller as the
    // failure.
    if (v == nullptr) {
      std::string text = err != nullptr ? err->message : "script failed";
      g_clear_error(&err);
      if (*done) (*done)(std::unexpected(text));
      return;
    }
    char* json = jsc_value_to_json(v, 0);
    std::string out = json != nullptr ? json : "null";
    g_free(json);
    g_object_unref(v);
    if (*done) (*done)(out);
  }

  // Held by reference, so the context must outlive the shell.
  const AppContext& ctx_;
  ShellOptions options_;
  WebKitWebContext* web_context_ = nullptr;
  std::map<std::string, std::unique_ptr<View>> views_;  // GUI thread only
  // Meaningful only once run() has set it; before that it matches no thread.
  std::thread::id gui_thread_;
  std::atomic<bool> running_{false};
  std::atomic<bool> stopped_{false};  // the loop has run and ended
  std::mutex post_mu_;                // orders a post against the loop's end
  std::atomic<int> posted_{0};        // posted jobs not yet run or dropped
  // A command's answer can be dropped after the shell is gone (a coroutine destroyed with the
  // pool that runs it, at exit): it reaches the shell only through this, never by a bare pointer.
  // Recursive because an answer given on the GUI thread runs its reply inside the lock.
  struct Gate {
    std::recursive_mutex mu;
    LinuxShell* shell = nullptr;
  };
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
  // Written by the job that exit() posts and read by run() before it starts the loop.
  bool exit_requested_ = false;
  std::atomic<int> exit_code_{0};
  CommandHandler handler_;
  WindowEventHandler window_events_;
  Subscriptions subscriptions_;
  // Guards pending_, flush_scheduled_, listeners_ and next_listener_, which emit(), listen() and
  // unlisten() may touch from several threads.
  std::mutex m_;
  std::vector<std::pair<std::string, std::string>> pending_;
  bool flush_scheduled_ = false;
  std::map<int, std::pair<std::string, EventListener>> listeners_;
  int next_listener_ = 1;
};

}  // namespace

std::unique_ptr<Shell> make_platform_shell(const AppContext& context, ShellOptions options) {
  return std::make_unique<LinuxShell>(context, std::move(options));
}

void* gtk_window_of(Shell& shell, std::string_view label) {
  // Another kind of Shell, such as the headless one, gives null here instead of a bad cast. Like
  // native_window(), this belongs on the GUI thread.
  auto* linux_shell = dynamic_cast<LinuxShell*>(&shell);
  return linux_shell != nullptr ? linux_shell->native_window(label) : nullptr;
}

}  // namespace tzor::studio
