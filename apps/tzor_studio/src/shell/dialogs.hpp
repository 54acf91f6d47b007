#pragma once
// The native file and folder dialogs: a request, and an answer of a path, a cancel or a
// failure text. Callable from any thread; the dialog itself runs on the GUI thread.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tzor::studio {

struct DialogFileFilter {
  std::string name;
  std::vector<std::string> patterns;    // "*.csv", ...
  std::vector<std::string> mime_types;  // for entries that admit programs
  friend bool operator==(const DialogFileFilter&, const DialogFileFilter&) = default;
};

struct DialogRequest {
  bool folder = false;
  std::optional<std::string> title;
  std::optional<std::string> directory;  // none: the platform's choice
  std::vector<DialogFileFilter> filters;
  friend bool operator==(const DialogRequest&, const DialogRequest&) = default;
};

// The chosen path, or none for a cancel; the error is a failure of the dialog itself.
using DialogOutcome = std::expected<std::optional<std::string>, std::string>;

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  virtual DialogOutcome pick(const DialogRequest& request) = 0;
};

inline constexpr const char* kDialogsNeedWindowsText = "file dialogs need the windowed program";

// Every request fails: there is no screen to show a dialog on.
class HeadlessDialogs final : public Dialogs {
 public:
  DialogOutcome pick(const DialogRequest&) override {
    return std::unexpected(std::string(kDialogsNeedWindowsText));
  }
};

// The file-type entry of a list of extensions: "*.ext" per extension; programs carry no
// extension on this system, so an entry naming "exe" also admits them by type.
DialogFileFilter dialog_file_filter(std::string name, const std::vector<std::string>& extensions);
// The only entry when none is given: every file, with or without a dot in its name.
DialogFileFilter all_files_filter();
// A directory given by the page: "" means none; a leading "\\?\" is dropped.
std::optional<std::string> dialog_directory(const std::optional<std::string>& directory);

// Chosen at link time: the GTK dialogs, or the headless ones in builds without a GUI.
std::unique_ptr<Dialogs> make_platform_dialogs();

}  // namespace tzor::studio
