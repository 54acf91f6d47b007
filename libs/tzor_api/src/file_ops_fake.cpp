/*
 * Wraps the real file operations so that chosen steps fail. One class counts the steps that pass
 * through fail_now(), including those of the files it hands out, and fails the step whose number
 * equals fail_at_. The other keeps a plan of failures, each bound to an operation and a path. A
 * step that isn't picked goes on to the system operations or to the FileOps defaults, so real
 * files are touched.
 */
#include "tzor/api/file_ops_fake.hpp"

#include <cerrno>

namespace tzor::api {
namespace {

std::error_code injected() {
  return {EIO, std::generic_category()};
}

class FailingFile final : public OutputFile {
 public:
  // Takes over the real file but only borrows ops, which must outlive this object because each
  // write and close counts its step there.
  FailingFile(FailingFileOps& ops, std::unique_ptr<OutputFile> real)
      : ops_(ops), real_(std::move(real)) {}
  std::error_code write(std::string_view bytes) override {
    if (ops_.fail_now()) return injected();
    return real_->write(bytes);
  }
  std::error_code write_at(std::uint64_t offset, std::string_view bytes) override {
    if (ops_.fail_now()) return injected();
    return real_->write_at(offset, bytes);
  }
  std::error_code close() override {
    // The step is counted first, but the real file is closed even when the step fails, so the
    // descriptor isn't leaked. The injected error then hides whatever the real close returned.
    const bool fail = ops_.fail_now();
    const auto ec = real_->close();
    return fail ? injected() : ec;
  }

 private:
  FailingFileOps& ops_;
  std::unique_ptr<OutputFile> real_;
};

}  // namespace

// The count is compared before it is raised: with steps_ and fail_at_ both 3, this call fails and
// leaves steps_ at 4, so the next one passes.
bool FailingFileOps::fail_now() {
  if (steps_++ != fail_at_) return false;
  failed_ = true;
  return true;
}

std::error_code FailingFileOps::create_directories(const std::filesystem::path& dir) {
  if (fail_now()) return injected();
  return system_file_ops().create_directories(dir);
}

std::expected<std::unique_ptr<OutputFile>, std::error_code> FailingFileOps::create(
    const std::filesystem::path& file) {
  // Failing before the real create leaves the disk untouched: no file is made and an existing one
  // isn't truncated.
  if (fail_now()) return std::unexpected(injected());
  auto real = system_file_ops().create(file);
  if (!real) return std::unexpected(real.error());
  return std::make_unique<FailingFile>(*this, std::move(*real));
}

std::error_code FailingFileOps::rename(const std::filesystem::path& from,
                                       const std::filesystem::path& to) {
  if (fail_now()) return injected();
  return system_file_ops().rename(from, to);
}

std::error_code FailingFileOps::remove_file(const std::filesystem::path& file) {
  if (fail_now()) return injected();
  return system_file_ops().remove_file(file);
}

void ScriptedFileOps::fail(Op op, std::filesystem::path path, int errno_value, int times) {
  plan_.push_back(Planned{op, std::move(path), errno_value, times});
}

// Uses up one count of the first entry that matches the operation and path and has counts left.
// Two entries for the same pair therefore apply in the order they were added: EIO once, then
// ENOSPC twice, gives three failures before calls pass. Paths compare by their text, so "a/b" and
// "a/./b" differ. The empty code returned at the end tests false, which sends the caller on to the
// real operation.
std::error_code ScriptedFileOps::planned(Op op, const std::filesystem::path& p) {
  for (Planned& f : plan_)
    if (f.op == op && f.left > 0 && f.path == p) {
      --f.left;
      ++used_;
      return {f.errno_value, std::generic_category()};
    }
  return {};
}

std::error_code ScriptedFileOps::create_directories(const std::filesystem::path& dir) {
  return system_file_ops().create_directories(dir);
}
std::expected<std::unique_ptr<OutputFile>, std::error_code> ScriptedFileOps::create(
    const std::filesystem::path& file) {
  if (auto ec = planned(Op::create, file)) return std::unexpected(ec);
  return system_file_ops().create(file);
}
std::error_code ScriptedFileOps::rename(const std::filesystem::path& from,
                                        const std::filesystem::path& to) {
  // Only the source path is matched against the plan, not the target.
  if (auto ec = planned(Op::rename, from)) return ec;
  return system_file_ops().rename(from, to);
}
std::error_code ScriptedFileOps::remove_file(const std::filesystem::path& file) {
  return system_file_ops().remove_file(file);
}
std::error_code ScriptedFileOps::remove_all(const std::filesystem::path& p) {
  if (auto ec = planned(Op::remove_all, p)) return ec;
  // The qualified name runs the base version; an unqualified call would come straight back here.
  return FileOps::remove_all(p);
}
std::expected<std::vector<std::filesystem::path>, std::error_code> ScriptedFileOps::list_dir(
    const std::filesystem::path& dir) {
  if (auto ec = planned(Op::list_dir, dir)) return std::unexpected(ec);
  return FileOps::list_dir(dir);
}

}  // namespace tzor::api
