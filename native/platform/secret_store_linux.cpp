#include "platform/secret_store.h"

#include <libsecret/secret.h>

namespace velmo::platform {
namespace {

constexpr const char* kEntryAttribute = "entry";
constexpr const char* kEntryName = "anthropic-api-key";
constexpr const char* kEntryLabel = "velmo Desktop: Anthropic API key";

const SecretSchema* api_key_schema() {
  static const SecretSchema schema = {
      kApiKeySchemaName,
      SECRET_SCHEMA_NONE,
      {{kEntryAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

Failure failure_from(GError* error) {
  Failure failure{error->message};
  g_error_free(error);
  return failure;
}

}  // namespace

Result<std::monostate> store_api_key(std::string_view api_key) {
  const std::string secret(api_key);
  GError* error = nullptr;
  const gboolean stored = secret_password_store_sync(
      api_key_schema(), SECRET_COLLECTION_DEFAULT, kEntryLabel, secret.c_str(), nullptr, &error,
      kEntryAttribute, kEntryName, nullptr);
  if (!stored) return failure_from(error);
  return std::monostate{};
}

Result<std::optional<std::string>> load_api_key() {
  GError* error = nullptr;
  gchar* secret = secret_password_lookup_sync(api_key_schema(), nullptr, &error, kEntryAttribute,
                                              kEntryName, nullptr);
  if (error) return failure_from(error);
  if (!secret) return std::optional<std::string>{};
  std::optional<std::string> api_key{secret};
  // Wipes the store's copy before it goes back to the allocator.
  secret_password_free(secret);
  return api_key;
}

}  // namespace velmo::platform
