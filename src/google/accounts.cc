/*
 * Looks up the Google integration account linked to a property and turns it, with the service
 * access token, into the call parameters and HTTP client used for proxied Google API calls. The
 * chain runs from analyticsProxyClient through gscCallParamsForProperty and googleEmailForProperty
 * down to GetGoogleAccountByID. Only the token lookup and the client construction report errors;
 * every failed e-mail lookup becomes an empty e-mail, so a call can still go out without one.
 */
#include "google/accounts.h"

#include <utility>

#include "common/status_macros.h"
#include "google/proxy.h"
#include "google/service_config.h"
#include "storage/settings.h"
#include "storage/sqlite.h"

namespace orbisk::google {

absl::StatusOr<Account> GetGoogleAccountByID(const ContextPtr& ctx, storage::Database* db,
                                             int64_t account_id) {
  if (db == nullptr) return absl::FailedPreconditionError("sql: database is closed");
  ASSIGN_OR_RETURN(storage::Lease conn, db->Acquire(ctx));
  ASSIGN_OR_RETURN(storage::Statement * stmt,
                   conn->Cached("SELECT id, provider, account_email, updated_at "
                                "FROM integration_accounts WHERE id = ? AND provider = 'google'"));
  RETURN_IF_ERROR(stmt->BindAll(account_id));
  // StepRow's error is returned as it is, so an id that is missing or belongs to another provider
  // surfaces as its no-rows status, which storage::IsNoRows recognises.
  RETURN_IF_ERROR(stmt->StepRow());
  Account account;
  account.id = stmt->ColumnInt64(0);
  account.provider = stmt->ColumnText(1);
  account.account_email = stmt->ColumnText(2);
  account.updated_at = stmt->ColumnText(3);
  (void)stmt->Reset();
  return account;
}

std::string getGoogleEmailForConnection(const ContextPtr& ctx, storage::Database* db,
                                        int64_t account_id) {
  if (account_id <= 0) return "";
  absl::StatusOr<Account> account = GetGoogleAccountByID(ctx, db, account_id);
  if (!account.ok()) return "";
  return account->account_email;
}

std::string googleEmailForProperty(const ContextPtr& ctx, storage::Database* db,
                                   int64_t property_id) {
  if (property_id <= 0) return "";
  int64_t account_id = 0;
  // A failed settings read and a stored id of zero or less both mean no linked account, which
  // gives an empty e-mail.
  if (!storage::GetPropertyGoogleConnection(ctx, db, property_id, &account_id).ok() ||
      account_id <= 0) {
    return "";
  }
  return getGoogleEmailForConnection(ctx, db, account_id);
}

absl::StatusOr<CallParams> gscCallParamsForProperty(const ContextPtr& ctx, storage::Database* db,
                                                    int64_t property_id) {
  // The token is resolved first, so without one the call fails before any database read for the
  // e-mail.
  ASSIGN_OR_RETURN(std::string token, ServiceAccessToken());
  return CallParams{std::move(token), googleEmailForProperty(ctx, db, property_id)};
}

absl::StatusOr<std::unique_ptr<net::Client>> analyticsProxyClient(const ContextPtr& ctx,
                                                                  storage::Database* db,
                                                                  int64_t property_id) {
  ASSIGN_OR_RETURN(CallParams params, gscCallParamsForProperty(ctx, db, property_id));
  return std::make_unique<net::Client>(std::make_shared<GoogleProxyTransport>(
      std::move(params.email), net::DefaultTransport(), std::move(params.token),
      ServiceBaseURL()));
}

}  // namespace orbisk::google
