// The service object for the commands that work through it: the statement
// set opened as OpenStatementSet does, and the AppService on top of it
// (no window, no event receiver).
//
//   ASSIGN_OR_RETURN(ServiceSet s, OpenService(cmd));
//   ASSIGN_OR_RETURN(const int64_t property_id, cmd.ResolvePropertyID(*s.set.db));
//   ... s.service->ListCrawlSnapshots(property_id) ...
//
// Thread-compatible: a ServiceSet belongs to the command's thread.
#ifndef ORBISK_CLI_SERVICE_H_
#define ORBISK_CLI_SERVICE_H_

#include <memory>
#include <utility>

#include "absl/status/statusor.h"
#include "app/app_service.h"
#include "cli/frame.h"
#include "common/status_macros.h"

namespace orbisk::cli {

struct ServiceSet {
  StatementSet set;
  // Declared after `set`, so it goes first: it stops its refresh thread
  // before the handles it uses are closed.
  std::unique_ptr<app::AppService> service;
};

// Opens the statement set (errors as OpenStatementSet) and constructs the
// service object on it.
inline absl::StatusOr<ServiceSet> OpenService(const Command& cmd) {
  ServiceSet s;
  ASSIGN_OR_RETURN(s.set, OpenStatementSet(cmd));
  s.service = app::NewAppService(/*app=*/nullptr, /*emitter=*/nullptr, s.set.q.get(),
                                 s.set.db.get());
  return s;
}

}  // namespace orbisk::cli

#endif  // ORBISK_CLI_SERVICE_H_
