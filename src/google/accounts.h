// The Google account linked to a property and the parameters of a call to
// the product web service on the property's behalf: the service access
// token and the account's e-mail.
//
// Thread-safety: the functions are safe for concurrent use; they lease
// connections from the Database pool.
#ifndef ORBISK_GOOGLE_ACCOUNTS_H_
#define ORBISK_GOOGLE_ACCOUNTS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "common/context.h"
#include "net/http_client.h"
#include "storage/database.h"

namespace orbisk::google {

// A row of integration_accounts; the lookup fills id, provider, e-mail and
// updated_at only.
struct Account {
  int64_t id = 0;
  std::string provider;
  std::string account_email;
  std::vector<std::string> scopes;
  std::string created_at;
  std::string updated_at;
};

// `GetGoogleAccountByID`: the provider 'google' row with that id;
// NotFound("sql: no rows in result set") when there is none.
absl::StatusOr<Account> GetGoogleAccountByID(const ContextPtr& ctx, storage::Database* db,
                                             int64_t account_id);

// `getGoogleEmailForConnection`: the account's e-mail; "" for an id <= 0 or
// when the lookup fails.
std::string getGoogleEmailForConnection(const ContextPtr& ctx, storage::Database* db,
                                        int64_t account_id);

// `googleEmailForProperty`: the e-mail of the account named by the
// property's Google connection setting; "" for an id <= 0, an unreadable
// setting or no linked account.
std::string googleEmailForProperty(const ContextPtr& ctx, storage::Database* db,
                                   int64_t property_id);

struct CallParams {
  std::string token;
  std::string email;
};

// `gscCallParamsForProperty`: the service access token (its error when
// there is none, see service_config.h) and the property's Google e-mail.
absl::StatusOr<CallParams> gscCallParamsForProperty(const ContextPtr& ctx, storage::Database* db,
                                                    int64_t property_id);

// `analyticsProxyClient`: a new client whose transport re-wraps Google API
// requests for the service (GoogleProxyTransport over the default
// transport), with the token and e-mail of gscCallParamsForProperty.
absl::StatusOr<std::unique_ptr<net::Client>> analyticsProxyClient(const ContextPtr& ctx,
                                                                  storage::Database* db,
                                                                  int64_t property_id);

}  // namespace orbisk::google

#endif  // ORBISK_GOOGLE_ACCOUNTS_H_
