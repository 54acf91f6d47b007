/*
 * Holds independent helpers for building a bundle: a second-order filter, a recursive copy that
 * keeps symbolic links as links, a string sort, channel assembly and a device family label. They
 * share no state.
 */
#include "tzor/api/bundle/shared_routines.hpp"

#include "tzor/api/bundle/catalogue.hpp"

#include <algorithm>

namespace tzor::api::bundle {

namespace fs = std::filesystem;

std::vector<double> biquad_filter(const std::vector<double>& x, const BiquadCoefficients& c) {
  std::vector<double> y(x.size());
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  for (std::size_t n = 0; n < x.size(); ++n) {
    // The history starts at zero and a0 is taken as 1. With b0 = b1 = 0.5 and the other
    // coefficients 0, the input 2, 4 gives 1, 3. The older history values must be shifted before
    // the newer ones are replaced.
    const double v = ((c.b0 * x[n] + c.b1 * x1) + c.b2 * x2) - c.a1 * y1 - c.a2 * y2;
    x2 = x1;
    x1 = x[n];
    y2 = y1;
    y1 = v;
    y[n] = v;
  }
  return y;
}

std::expected<void, WorkerError> copy_dir_recursive(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  // Links are tested before directories because is_directory follows a link, which would copy the
  // target's contents instead of the link.
  const auto link_status = fs::symlink_status(from, ec);
  if (!ec && fs::is_symlink(link_status)) {
    const fs::path target = fs::read_symlink(from, ec);
    if (ec) return std::unexpected(WorkerError::os(ctx::reading(from), ec));
    if (!to.parent_path().empty()) {
      fs::create_directories(to.parent_path(), ec);
      if (ec) return std::unexpected(WorkerError::os(ctx::creating(to.parent_path()), ec));
    }
    // create_symlink fails on an existing name, so the old entry goes first. An error from this
    // removal is overwritten by the next call, which reports its own.
    fs::remove(to, ec);
    fs::create_symlink(target, to, ec);
    if (ec) return std::unexpected(WorkerError::os(ctx::copying(from, to), ec));
    return {};
  }
  if (!fs::is_directory(from, ec)) {
    if (!to.parent_path().empty()) {
      fs::create_directories(to.parent_path(), ec);
      if (ec) return std::unexpected(WorkerError::os(ctx::creating(to.parent_path()), ec));
    }
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) return std::unexpected(WorkerError::os(ctx::copying(from, to), ec));
    return {};
  }
  // An existing destination is merged into: files with no counterpart in the source stay.
  fs::create_directories(to, ec);
  if (ec) return std::unexpected(WorkerError::os(ctx::creating(to), ec));
  fs::directory_iterator it(from, ec);
  if (ec) return std::unexpected(WorkerError::os(ctx::reading(from), ec));
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    if (auto r = copy_dir_recursive(it->path(), to / it->path().filename()); !r) return r;
  }
  if (ec) return std::unexpected(WorkerError::os(ec));
  return {};
}

void sort_strings(std::vector<std::string>& texts) {
  std::stable_sort(texts.begin(), texts.end());
}

// An absent or empty series, or a name without a spec, is dropped silently, so callers see no
// error and no new channel.
void push_direct_channel(std::vector<decode::BundleChannel>& channels, std::string_view name,
                         std::optional<std::vector<std::int32_t>> values) {
  if (!values || values->empty()) return;
  auto spec = bundle::direct_channel_spec(name);
  if (!spec) return;
  channels.push_back(decode::BundleChannel{std::move(*values), *spec, true});
}

std::string_view device_family_text(format_kvd::DeviceFamily f) {
  return f == format_kvd::DeviceFamily::wrist ? "Wrist" : "Core";
}

}  // namespace tzor::api::bundle
