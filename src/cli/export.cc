// The exports: dashboard summary JSON, pages as JSON Lines, client report.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "app/client_report.h"
#include "cli/commands.h"
#include "cli/frame.h"
#include "cli/service.h"
#include "common/absl_view.h"
#include "common/status_macros.h"
#include "crawl/pdf.h"

namespace orbisk::cli {

namespace {

// The options every export shares; returns the -output value.
std::string* AddExportFlags(Command& cmd) {
  cmd.AddPropertyIDFlag();
  return cmd.flags().String("output", "-", "Output file path (- for stdout)");
}

std::string ErrnoText(int err) { return std::strerror(err); }

// A named output file written whole or not at all: the data goes to a
// temporary file beside it, which replaces the file only when everything
// was written. A failed export leaves an existing file as it was.
class ReplacingFile {
 public:
  // Creates the temporary file (mode 0666 less the umask, as a new file
  // would get). Errors: "open <path>: <reason>".
  static absl::StatusOr<std::unique_ptr<ReplacingFile>> Create(const std::string& path) {
    std::string tmp = absl::StrCat(path, ".tmp-XXXXXX");
    const int fd = ::mkstemp(tmp.data());
    if (fd < 0) return absl::PermissionDeniedError(absl::StrCat("open ", path, ": ", ErrnoText(errno)));
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    return std::unique_ptr<ReplacingFile>(new ReplacingFile(path, std::move(tmp), fd));
  }
  ~ReplacingFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_) ::unlink(tmp_.c_str());
  }
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  absl::Status Write(std::string_view data) {
    while (!data.empty()) {
      const ssize_t n = ::write(fd_, data.data(), data.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return absl::UnavailableError(absl::StrCat("write ", path_, ": ", ErrnoText(errno)));
      }
      data.remove_prefix(static_cast<size_t>(n));
    }
    return absl::OkStatus();
  }

  // Flushes the data to disk and puts the file in place.
  absl::Status Commit() {
    if (::fsync(fd_) != 0 || ::close(std::exchange(fd_, -1)) != 0) {
      return absl::UnavailableError(absl::StrCat("write ", path_, ": ", ErrnoText(errno)));
    }
    if (::rename(tmp_.c_str(), path_.c_str()) != 0) {
      return absl::UnavailableError(absl::StrCat("rename ", tmp_, " to ", path_, ": ",
                                                 ErrnoText(errno)));
    }
    committed_ = true;
    return absl::OkStatus();
  }

 private:
  ReplacingFile(std::string path, std::string tmp, int fd)
      : path_(std::move(path)), tmp_(std::move(tmp)), fd_(fd) {}
  std::string path_;
  std::string tmp_;
  int fd_;
  bool committed_ = false;
};

bool WantsPDF(std::string_view path) {
  return path.size() > 4 && absl::AsciiStrToLower(AV(path.substr(path.size() - 4))) == ".pdf";
}

}  // namespace

absl::Status RunExportDashboardSummary(Command& cmd) {
  AddExportFlags(cmd);
  cmd.Parse();
  return NotAvailable(cmd);
}

absl::Status RunExportWebpages(Command& cmd) {
  AddExportFlags(cmd);
  cmd.Parse();
  return NotAvailable(cmd);
}

absl::Status RunExportClientReport(Command& cmd) {
  const std::string* output = AddExportFlags(cmd);
  cmd.Parse();
  const std::string path = *output;
  const bool to_stdout = path.empty() || path == "-";
  // The file is opened before the report is built, so a path that cannot
  // be written fails at once.
  std::unique_ptr<ReplacingFile> file;
  if (!to_stdout) {
    ASSIGN_OR_RETURN(file, ReplacingFile::Create(path));
  }
  ASSIGN_OR_RETURN(ServiceSet s, OpenService(cmd));
  ASSIGN_OR_RETURN(const int64_t property_id, cmd.ResolvePropertyID(*s.set.db));
  app::ExportService exports(*s.service);
  std::string html;
  RETURN_IF_ERROR(exports.ExportClientReportToWriter(
      cmd.context(),
      [&html](std::string_view data) {
        html.append(data);
        return absl::OkStatus();
      },
      property_id, "html"));
  if (to_stdout) return WriteStdout(html);
  if (WantsPDF(path)) {
    ASSIGN_OR_RETURN(std::string pdf, crawl::PrintHTMLToPDF(cmd.context(), "", html));
    RETURN_IF_ERROR(file->Write(pdf));
  } else {
    RETURN_IF_ERROR(file->Write(html));
  }
  RETURN_IF_ERROR(file->Commit());
  std::fprintf(stderr, "Wrote client report to %s\n", path.c_str());
  std::fflush(stderr);
  return absl::OkStatus();
}

}  // namespace orbisk::cli
